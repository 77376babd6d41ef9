// Reading and writing a 20 kB RTF conclusion: the codec alone, and through
// the editor's QTextDocument.
#include <benchmark/benchmark.h>

#include <string>

#include <QApplication>
#include <QTextDocument>
#include <QTextEdit>

#include "dialogs/RtfTextDocument.h"
#include "platform/RtfReader.h"
#include "platform/RtfWriter.h"

namespace {

// A long conclusion as the rich-edit control writes it: accents, bullets,
// several fonts, sizes, styles and colours, about 20 kB.
std::string conclusion20k()
{
    // RTF header with a font table of three fonts and a colour table. The blocks below refer to
    // these fonts and colours by number.
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang3082{\\fonttbl{\\f0\\fswiss\\fcharset0 Tahoma;}"
        "{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\fnil\\fcharset2 Symbol;}}\r\n"
        "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue128;}\r\n\\viewkind4\\uc1";
    const std::string block =
        "\\pard\\qc\\f0\\fs20\\b Conclusi\\'f3n del estudio\\b0\\par\r\n"
        "\\pard\\f0\\fs16 Ritmo sinusal con frecuencia card\\'edaca media de 72 lpm. Eje el\\'e9ctrico "
        "normal. \\i Conducci\\'f3n\\i0  auriculoventricular sin alteraciones; intervalo PR 0,16 s.\\par\r\n"
        "\\pard{\\pntext\\f2\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf2\\pnindent0{\\pntxtb\\'b7}}\\fi-720\\li720 "
        "\\cf1 Extras\\'edstoles ventriculares\\cf0  aisladas y monomorfas\\par\r\n"
        "{\\pntext\\f2\\'b7\\tab}\\ul Bloqueo\\ulnone  incompleto de rama derecha\\par\r\n"
        "\\pard\\qr\\f1\\fs24\\cf2 Dr. P\\'e9rez \\endash  Cardiolog\\'eda \\'80 \\u8364?\\cf0\\par\r\n";
    // Whole blocks are appended while the result stays under 20480 bytes. Only the closing "}\r\n"
    // goes past the last block.
    while (rtf.size() + block.size() < 20 * 1024)
        rtf += block;
    rtf += "}\r\n";
    return rtf;
}

void BM_ReadRtf20k(benchmark::State& state)
{
    const std::string rtf = conclusion20k();
    // DoNotOptimize keeps the parse result, so the call stays in the timed loop.
    for (auto _ : state)
        benchmark::DoNotOptimize(readRtf(rtf));
    // The throughput counts the whole RTF text once per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rtf.size()));
}
BENCHMARK(BM_ReadRtf20k)->Unit(benchmark::kMicrosecond);

void BM_WriteRtf20k(benchmark::State& state)
{
    // The document is parsed once outside the loop, so only writing is timed.
    const richtext::RichDocument document = readRtf(conclusion20k()).document;
    for (auto _ : state)
        benchmark::DoNotOptimize(writeRtf(document));
}
BENCHMARK(BM_WriteRtf20k)->Unit(benchmark::kMicrosecond);

void BM_RtfToTextDocument20k(benchmark::State& state)
{
    const std::string rtf = conclusion20k();
    QTextDocument document;
    // The same QTextDocument is refilled on each iteration.
    for (auto _ : state)
        setDocumentRtf(document, rtf);
}
BENCHMARK(BM_RtfToTextDocument20k)->Unit(benchmark::kMicrosecond);

// Into the editor: its document is laid out as it fills, as on the screen.
void BM_RtfIntoEditor20k(benchmark::State& state)
{
    const std::string rtf = conclusion20k();
    QTextEdit editor;
    // The fixed size gives the editor the same width on every iteration while its document fills.
    editor.resize(800, 400);
    for (auto _ : state)
        setDocumentRtf(*editor.document(), rtf);
}
BENCHMARK(BM_RtfIntoEditor20k)->Unit(benchmark::kMicrosecond);

void BM_TextDocumentToRtf20k(benchmark::State& state)
{
    QTextDocument document;
    // The document is filled once before the loop; only the conversion back to RTF is timed.
    setDocumentRtf(document, conclusion20k());
    for (auto _ : state)
        benchmark::DoNotOptimize(documentRtf(document));
}
BENCHMARK(BM_TextDocumentToRtf20k)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // Unlike the other benchmarks, this one forces the off-screen platform even when
    // QT_QPA_PLATFORM is set.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
