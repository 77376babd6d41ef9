/*
 * Tests the RTF reader and writer against hand-written rich-edit style fixtures, broken and
 * randomly damaged input, plain text, a long shared font name and length limits. Each fixture
 * pairs RTF with the plain text it must give and an optional check on the parsed RichDocument. The
 * same fixtures drive a plain read test and a read-write-read round trip that also demands
 * byte-identical rewriting and 7-bit output. The memory-heavy cases run inside runBounded with a
 * 64LL << 20 limit and must report finished. The random-damage test takes two fixtures by index,
 * so reordering fixtures() changes what it damages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "BoundedChild.h"
#include "platform/Cp1252.h"
#include "platform/RtfReader.h"
#include "platform/RtfWriter.h"

using namespace richtext;

namespace {

// RTF as a Windows rich-edit control writes it (font table first, colour
// table when a colour is used, \viewkind4\uc1, one \par per paragraph and a
// closing brace after a line break), written by hand.
const char* const rtfHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang3082{\\fonttbl{\\f0\\fswiss\\fcharset0 Tahoma;}"
    "{\\f1\\froman\\fprq2\\fcharset0 Times New Roman;}{\\f2\\fmodern\\fprq1\\fcharset0 Courier New;}"
    "{\\f3\\fnil\\fcharset2 Symbol;}}\r\n"
    "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue128;}\r\n"
    "{\\*\\generator Riched20 5.50.99.2050;}\\viewkind4\\uc1";

// One reading case: name labels the SCOPED_TRACE, text is what plainText() must return with
// paragraphs joined by newlines, and check, when not null, inspects the parsed document further.
struct Fixture {
    const char* name;
    std::string rtf;
    std::string text;
    std::function<void(const RichDocument&)> check;
};

// Finds the first run whose text contains piece, so a check need not know where the reader split
// runs; with no match it records a non-fatal failure and returns a static default run, so the
// caller's field reads stay valid.
const TextRun& runWith(const Paragraph& p, const std::string& piece)
{
    for (const TextRun& r : p.runs)
        if (r.text.find(piece) != std::string::npos)
            return r;
    static const TextRun none;
    ADD_FAILURE() << "no run holds " << piece;
    return none;
}

// Built anew on each call, so callers share no state; RandomDamageStaysReadable depends on index 3
// being the bullet list and index 4 the mixed formatting case.
std::vector<Fixture> fixtures()
{
    const std::string h = rtfHeader;
    return {
        {"spanish accents",
         h + "\\pard\\lang3082\\f0\\fs16 Ritmo sinusal. Eje el\\'e9ctrico normal. Conducci\\'f3n AV sin "
             "alteraciones; \\'bfisquemia? No. Se\\'f1al \\'cdndice\\par\r\n}\r\n",
         "Ritmo sinusal. Eje eléctrico normal. Conducción AV sin alteraciones; ¿isquemia? No. Señal Índice",
         [](const RichDocument& d) {
             // One paragraph with one run: the escaped accents join the run's text rather than
             // splitting it.
             ASSERT_EQ(d.paragraphs.size(), 1u);
             ASSERT_EQ(d.paragraphs[0].runs.size(), 1u);
             EXPECT_EQ(d.fontName(d.paragraphs[0].runs[0].format), "Tahoma");
             // \fs16 is kept as 16 half-points, not converted to points.
             EXPECT_EQ(d.paragraphs[0].runs[0].format.halfPoints, 16);
             EXPECT_FALSE(d.paragraphs[0].runs[0].format.color);
         }},
        {"portuguese accents and unicode with fallback",
         h + "\\pard\\f0\\fs20 Extra-s\\'edstoles; n\\'e3o h\\'e1 altera\\'e7\\'f5es. Cora\\u231?\\u227?o "
             "\\uc2\\u245\\'6f\\'6f normal.\\par\r\n}\r\n",
         "Extra-sístoles; não há alterações. Coração õ normal.",
         [](const RichDocument& d) { EXPECT_EQ(d.paragraphs[0].runs[0].format.halfPoints, 20); }},
        {"euro sign",
         h + "\\pard\\f0\\fs16 Honorarios: 50 \\'80 o 50\\u8364?.\\par\r\n}\r\n",
         "Honorarios: 50 € o 50€.",
         nullptr},
        {"bullet list",
         h + "\\pard\\f0\\fs16 Hallazgos:\\par\r\n"
             "\\pard{\\pntext\\f3\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf3\\pnindent0{\\pntxtb\\'b7}}\\fi-720\\li720 "
             "Extras\\'edstoles ventriculares aisladas\\par\r\n"
             "{\\pntext\\f3\\'b7\\tab}Bloqueo de rama derecha\\par\r\n"
             "\\pard Sin otros hallazgos.\\par\r\n}\r\n",
         "Hallazgos:\nExtrasístoles ventriculares aisladas\nBloqueo de rama derecha\nSin otros hallazgos.",
         [](const RichDocument& d) {
             // Four paragraphs: the \pntext group gives the bullet glyph but adds no text, bullet
             // and indents carry over to the next paragraph that has no \pard, and the last \pard
             // resets them.
             ASSERT_EQ(d.paragraphs.size(), 4u);
             EXPECT_FALSE(d.paragraphs[0].bullet);
             EXPECT_TRUE(d.paragraphs[1].bullet);
             EXPECT_TRUE(d.paragraphs[2].bullet);
             EXPECT_FALSE(d.paragraphs[3].bullet);
             EXPECT_EQ(d.paragraphs[1].leftIndent, 720);
             EXPECT_EQ(d.paragraphs[2].firstIndent, -720);
             EXPECT_EQ(d.paragraphs[3].leftIndent, 0);
         }},
        {"mixed fonts, sizes, styles and colours",
         h + "\\pard\\f0\\fs16 Normal \\b negrita\\b0  \\i it\\'e1lica\\i0  \\ul subrayado\\ulnone  "
             "\\f1\\fs24 Times \\f2\\fs32\\cf1 Courier rojo\\cf2  azul\\cf0  \\plain sin formato\\par\r\n}\r\n",
         "Normal negrita itálica subrayado Times Courier rojo azul sin formato",
         [](const RichDocument& d) {
             // at() throws instead of reading past the end if the reader made no paragraph.
             const Paragraph& p = d.paragraphs.at(0);
             EXPECT_TRUE(runWith(p, "negrita").format.bold);
             EXPECT_FALSE(runWith(p, "negrita").format.italic);
             EXPECT_TRUE(runWith(p, "itálica").format.italic);
             EXPECT_TRUE(runWith(p, "subrayado").format.underline);
             // fontName looks the run's font index up in the document's font table, so \f1 and \f2
             // must name the second and third header entries.
             EXPECT_EQ(d.fontName(runWith(p, "Times").format), "Times New Roman");
             EXPECT_EQ(runWith(p, "Times").format.halfPoints, 24);
             EXPECT_EQ(d.fontName(runWith(p, "Courier").format), "Courier New");
             EXPECT_EQ(runWith(p, "Courier").format.halfPoints, 32);
             // Colours are 0xRRGGBB: table entry 1 is red 255, green 0, blue 0, giving 0xFF0000;
             // entry 2, blue 128, gives 0x000080.
             EXPECT_EQ(runWith(p, "rojo").format.color, 0xFF0000u);
             EXPECT_EQ(runWith(p, "azul").format.color, 0x000080u);
             // \plain goes back to the default font at 12 points.
             EXPECT_EQ(d.fontName(runWith(p, "sin formato").format), "Tahoma");
             EXPECT_EQ(runWith(p, "sin formato").format.halfPoints, 24);
             // \plain also drops the colour set by \cf2 earlier in the paragraph.
             EXPECT_FALSE(runWith(p, "sin formato").format.color);
         }},
        {"centred and right-aligned paragraphs",
         h + "\\pard\\qc\\f0\\fs20\\b CONCLUSIONES\\b0\\par\r\n\\pard\\qr Dr. P\\'e9rez\\par\r\n"
             "\\pard\\qj Texto justificado.\\par\r\n\\pard Izquierda\\par\r\n}\r\n",
         "CONCLUSIONES\nDr. Pérez\nTexto justificado.\nIzquierda",
         [](const RichDocument& d) {
             // \qc, \qr, \qj and a bare \pard give the four alignments, and each \pard resets the
             // previous paragraph's alignment.
             ASSERT_EQ(d.paragraphs.size(), 4u);
             EXPECT_EQ(d.paragraphs[0].alignment, Alignment::center);
             EXPECT_EQ(d.paragraphs[1].alignment, Alignment::right);
             EXPECT_EQ(d.paragraphs[2].alignment, Alignment::justify);
             EXPECT_EQ(d.paragraphs[3].alignment, Alignment::left);
         }},
        {"line breaks, tabs, empty paragraphs and escaped symbols",
         h + "\\pard\\f0\\fs16 FC:\\tab 72 lpm\\line PR:\\tab 0,16 s\\par\r\n\\par\r\n"
             "Llaves \\{ \\} y barra \\\\ \\~fin\\par\r\n}\r\n",
         "FC:\t72 lpm\nPR:\t0,16 s\n\nLlaves { } y barra \\ \u00A0fin",
         [](const RichDocument& d) {
             // Three paragraphs: \line stays inside the first run as lineBreak instead of starting
             // a paragraph, and the bare \par makes an empty second paragraph with no runs.
             ASSERT_EQ(d.paragraphs.size(), 3u);
             EXPECT_NE(d.paragraphs[0].runs[0].text.find(lineBreak), std::string::npos);
             EXPECT_TRUE(d.paragraphs[1].runs.empty());
         }},
        {"unknown words and destinations are skipped",
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Tahoma{\\*\\panose 020b0604030504040204};}}"
         "{\\stylesheet{\\s0 Normal;}}{\\info{\\title Informe}{\\author Dr}}"
         "{\\*\\unknowndest ignorado {\\b nada}}\\viewkind4\\pard\\sa200\\sl276\\slmult1\\lang10\\f0\\fs22 "
         "Antes {\\pict\\wmetafile8\\picw10\\pich10 0102ffff}{\\*\\shppict{\\pict\\pngblip 89504e47}}"
         "despu\\'e9s \\highlight3\\frobnicate42 fin\\par\r\n}\r\n",
         "Antes después fin",
         [](const RichDocument& d) { EXPECT_EQ(d.paragraphs.at(0).runs.at(0).format.halfPoints, 22); }},
        {"last paragraph without \\par and nested groups",
         h + "\\pard\\f0\\fs16 Uno {\\b dos {\\i tres}} cuatro\\par cinco}",
         "Uno dos tres cuatro\ncinco",
         [](const RichDocument& d) {
             // Formatting nests with groups: tres inherits bold from the outer group and adds
             // italic, and closing the bold group restores non-bold for cuatro.
             const Paragraph& p = d.paragraphs.at(0);
             EXPECT_TRUE(runWith(p, "tres").format.italic);
             EXPECT_TRUE(runWith(p, "tres").format.bold);
             EXPECT_FALSE(runWith(p, "cuatro").format.bold);
         }},
        {"characters beyond the basic plane",
         h + "\\pard\\f0\\fs16 Coraz\\u243?n \\u-10179?\\u-8704? ok\\par}",
         "Corazón \U0001F600 ok",
         nullptr},
    };
}

TEST(RtfCodecTest, FixturesReadWithTextAndFormatting)
{
    // SCOPED_TRACE tags every failure in the loop with the fixture name, including those raised
    // inside check.
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const RtfReadResult r = readRtf(f.rtf);
        EXPECT_TRUE(r.ok()) << r.problem;
        EXPECT_EQ(r.document.plainText(), f.text);
        // A null check means the text alone is compared.
        if (f.check)
            f.check(r.document);
    }
}

TEST(RtfCodecTest, ReadWriteReadKeepsTextAndFormatting)
{
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        // The first read's ok() is not checked here; FixturesReadWithTextAndFormatting covers it.
        const RichDocument first = readRtf(f.rtf).document;
        const std::string written = writeRtf(first);
        const RtfReadResult again = readRtf(written);
        EXPECT_TRUE(again.ok()) << again.problem;
        // Whole documents are compared, so any run or format the writer loses fails here, with the
        // written RTF printed.
        EXPECT_EQ(again.document, first) << written;
        // Our own output reads back to the same bytes when written again.
        EXPECT_EQ(writeRtf(again.document), written);
        // Every output byte must be below 0x80, so each non-ASCII character has to come out as an
        // escape.
        for (char c : written)
            ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "output is 7-bit ASCII";
    }
}

TEST(RtfCodecTest, WriterOutputHasTheRichEditShape)
{
    // Builds a document by hand and pins the writer's exact bytes for it.
    RichDocument d;
    // The expected output lists this font as \f0, the first entry of the table.
    const int tahoma = d.fontIndex("Tahoma");
    Paragraph title;
    title.alignment = Alignment::center;
    // The format gives the font, 20 half-points, bold set with two flags clear, and colour
    // 0xC00000, which the output shows as \fs20, \b and table entry 192, 0, 0.
    title.runs.push_back({"Conclusión", {tahoma, 20, true, false, false, 0xC00000}});
    Paragraph item;
    item.bullet = true;
    item.leftIndent = 360;
    item.firstIndent = -360;
    // Empty colour braces leave the run without colour, written as \cf0; the euro sign and the
    // literal braces need escapes.
    item.runs.push_back({"Euro € y {llaves}", {tahoma, 16, false, false, false, {}}});
    d.paragraphs = {title, item};
    const std::string rtf = writeRtf(d);
    // A Symbol font follows the document's own fonts for the bullet glyph, and between paragraphs
    // only changes are written: \cf0 and \b0 undo the title's settings and \fs16 its size.
    EXPECT_EQ(rtf,
              "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang3082{\\fonttbl{\\f0\\fnil\\fcharset0 Tahoma;}"
              "{\\f1\\fnil\\fcharset2 Symbol;}}\r\n"
              "{\\colortbl ;\\red192\\green0\\blue0;}\r\n"
              "\\viewkind4\\uc1\\pard\\qc\\f0\\cf1\\b\\fs20 Conclusi\\'f3n\\par\r\n"
              "\\pard{\\pntext\\f1\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'b7}}\\fi-360\\li360"
              "\\cf0\\b0\\fs16 Euro \\'80 y \\{llaves\\}\\par\r\n"
              "}\r\n");
    // Reading the exact expected bytes back must give the hand-built document.
    EXPECT_EQ(readRtf(rtf).document, d);
}

TEST(RtfCodecTest, EmptyDocumentsAndPlainText)
{
    // Empty input and the writer's output for a default document both read as no paragraphs at
    // all.
    EXPECT_TRUE(readRtf("").document.paragraphs.empty());
    EXPECT_TRUE(readRtf(writeRtf({})).document.paragraphs.empty());

    // A conclusion stored before it was rich text reads as plain text: UTF-8
    // when well-formed, else the Windows code page.
    const RtfReadResult utf8 = readRtf("Ritmo sinusal\r\nSin alteraciones, \xE2\x82\xAC");
    // Input not starting as RTF is plain text, and CRLF gives one paragraph break.
    EXPECT_TRUE(utf8.ok());
    EXPECT_EQ(utf8.document.plainText(), "Ritmo sinusal\nSin alteraciones, €");
    // \xF3 and \x80 alone are not well-formed UTF-8, so these bytes go through the code page.
    EXPECT_EQ(readRtf("Conducci\xF3n \x80").document.plainText(), "Conducción €");
}

// Plain text takes the editor's size, so that writing what was read and
// reading it again gives the same document and the same RTF.
TEST(RtfCodecTest, PlainTextKeepsItsSizeThroughWriteAndRead)
{
    // One line, CRLF lines whose braces must be escaped on writing, and a tab with an empty line
    // between paragraphs.
    for (const char* plain : {"Ritmo sinusal", "Ritmo sinusal\r\nSin alteraciones {agudas}", "a\tb\n\nc"}) {
        const RichDocument read = readRtf(plain).document;
        ASSERT_FALSE(read.paragraphs.empty()) << plain;
        ASSERT_FALSE(read.paragraphs[0].runs.empty()) << plain;
        // Plain text carries no size of its own, so its runs get editorHalfPoints.
        EXPECT_EQ(read.paragraphs[0].runs[0].format.halfPoints, editorHalfPoints) << plain;
        const std::string written = writeRtf(read);
        const RichDocument again = readRtf(written).document;
        EXPECT_EQ(again, read) << plain;
        EXPECT_EQ(writeRtf(again), written) << plain;
    }
}

// Broken input ends with text or a problem, never a crash or a hang.
TEST(RtfCodecTest, BrokenInputEndsWithAProblemOrText)
{
    // text is what plainText() must return despite the damage; problem says whether readRtf must
    // report not ok().
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;  // the best-effort text
        bool problem;
    };
    const std::vector<Case> cases = {
        {"missing closing brace", "{\\rtf1\\ansi{\\fonttbl{\\f0 Tahoma;}}\\f0 Hola\\par mundo", "Hola\nmundo", true},
        {"extra closing braces", "{\\rtf1 Hola}}}} resto ignorado", "Hola", true},
        {"braces opened after the end", "{\\rtf1 texto}}}}{{{", "texto", true},
        {"what a rich-edit control leaves after the end", std::string("{\\rtf1 Hola}\r\n\0", 15), "Hola", false},
        {"truncated escape at the end", "{\\rtf1 caf\\'e", "caf", true},
        {"truncated escape before text", "{\\rtf1 caf\\'eZ ok}", "cafZ ok", true},
        {"escape with no hex digits", "{\\rtf1 a\\'zzb}", "azzb", true},
        {"backslash at the end", "{\\rtf1 abc\\", "abc", true},
        {"huge font size", "{\\rtf1 \\fs99999999999999999999999 x\\par}", "x", true},
        {"huge unicode value", "{\\rtf1 \\u99999999 ?x}", "\xEF\xBF\xBDx", false},
        {"huge fallback count", "{\\rtf1 {\\uc99999999999\\u233 abc}def}", "édef", true},
        {"huge binary length", "{\\rtf1 a\\bin999999999 bcdef}", "a", true},
        {"negative binary length", "{\\rtf1 a\\bin-5 b}", "ab", false},
        {"unterminated ignored group", "{\\rtf1 antes{\\*\\pict 0102", "antes", true},
        {"unterminated font table", "{\\rtf1{\\fonttbl{\\f0 Taho", "", true},
        {"lone low surrogate", "{\\rtf1 \\u-8704?x}", "\xEF\xBF\xBDx", false},
        {"header only", "{\\rtf", "", true},
        {"nul bytes", std::string("{\\rtf1 a\0b}", 11), "ab", false},
        {"very long control word", "{\\rtf1 \\" + std::string(100000, 'a') + " x}", "x", false},
        {"very long number", "{\\rtf1 \\fs" + std::string(100000, '9') + " x}", "x", true},
        {"deep nesting", "{\\rtf1 a" + std::string(100000, '{') + "b" + std::string(100000, '}') + "c}", "ac", true},
        {"deep nesting never closed", "{\\rtf1 a" + std::string(100000, '{'), "a", true},
    };
    // The problem flag is compared both ways, so a case fails if it is reported without being
    // marked as well as the reverse.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RtfReadResult r = readRtf(c.rtf);
        EXPECT_EQ(r.document.plainText(), c.text);
        EXPECT_EQ(!r.ok(), c.problem) << r.problem;
    }
}

// Random damage to a rich document: every result is well-formed text that
// our writer and reader carry through unchanged.
TEST(RtfCodecTest, RandomDamageStaysReadable)
{
    // The mixed formatting fixture followed by the bullet list one, so the damage also hits text
    // after a first closing brace.
    const std::string base = fixtures()[4].rtf + fixtures()[3].rtf;
    // A fixed seed makes the 3000 rounds the same on every run, so a failure can be reproduced.
    std::mt19937 random(20261214);
    // The inserted bytes are mostly RTF syntax: braces, backslash, quote, hex digits, letters of
    // control words, and two bytes above 0x7F.
    const std::string alphabet = "{}\\'0123456789abcdefuclinepar-* \r\n\x80\xFF";
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = base;
        // One to eight edits per round.
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // at may equal the size, inserting at the very end or truncating to the whole string.
            const std::size_t at = random() % (damaged.size() + 1);
            switch (random() % 3) {
            case 0:
                damaged.insert(at, 1, alphabet[random() % alphabet.size()]);
                break;
            case 1:
                // At the end there is nothing to erase; a count past the end erases only to the
                // end.
                if (at < damaged.size())
                    damaged.erase(at, 1 + random() % 16);
                break;
            default:
                damaged.resize(at);
                break;
            }
        }
        const RtfReadResult r = readRtf(damaged);
        const std::string text = r.document.plainText();
        // Whatever the damage, the text must stay valid UTF-8.
        ASSERT_TRUE(isValidUtf8(text)) << damaged;
        // A copy whose start is no longer {\rtf is read as plain text, and the round trip is not
        // demanded of it.
        if (damaged.rfind("{\\rtf", 0) != 0)
            continue;  // read as plain text
        const std::string written = writeRtf(r.document);
        // The reader's result, however partial, must come back unchanged after writing and reading
        // again.
        ASSERT_EQ(readRtf(written).document, r.document) << damaged;
    }
}

}  // namespace

namespace {

// The font table with one long name that every run uses: 155 KB of RTF.
std::string sharedLongFontName(int runs)
{
    // A 65536-letter font name used once; each repetition below toggles bold and gives two runs,
    // so 10000 repetitions make the 20000 runs expected.
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 " + std::string(65536, 'N') + ";}}\\pard\\f0 ";
    for (int i = 0; i < runs; ++i)
        rtf += "\\b a\\b0 a";
    return rtf + "}";
}

// Memory follows the input, not the runs times the font name: the name is
// kept once (and cut to a font name's length), however many runs use it.
TEST(RtfCodecTest, LongFontNameSharedByManyRunsStaysSmall)
{
    // Runs the read under the 64LL << 20 limit; the result carries whether it finished and the
    // string the lambda returned.
    const BoundedResult r = runBounded([] {
        const RtfReadResult read = readRtf(sharedLongFontName(10000));
        const Paragraph& p = read.document.paragraphs.at(0);
        // Run count, font count and the second run's font name in one string, so that all three
        // can be checked outside the bounded run.
        return std::to_string(p.runs.size()) + " " + std::to_string(read.document.fonts.size()) + " " +
               read.document.fontName(p.runs[1].format);
    }, 64LL << 20);
    ASSERT_TRUE(r.finished) << r;
    // One font only, its name cut to maxRtfFontNameLength letters.
    EXPECT_EQ(r.text, "20000 1 " + std::string(maxRtfFontNameLength, 'N'));
}

// A reader with a length limit reads the text up to it, counted as the
// rich-edit control counts (a paragraph break is one character), and says
// the rest was refused; the heavy shapes of text stay small and quick.
TEST(RtfCodecTest, LengthLimitCutsTheTextAndSaysSo)
{
    struct Case {
        const char* name;
        std::string input;
        std::size_t limit;
        std::string text;
        bool cut;
    };
    // 200000 repetitions of a bold and a plain letter make 400000 runs with no space, so the cut
    // cannot land on a word break.
    std::string manyRuns = "{\\rtf1\\ansi ";
    for (int i = 0; i < 200000; ++i)
        manyRuns += "\\b a\\b0 b";
    manyRuns += "}";
    std::string manyParagraphs;
    // 2 << 20 is 2097152 paragraph breaks, about 10 MB at five bytes each.
    for (int i = 0; i < (2 << 20); ++i)
        manyParagraphs += "\\par ";
    // The final \par ends the last paragraph without counting, so ab, a break and cd make exactly
    // 5; a second \par opens one more paragraph, the sixth character, and a pair beyond the BMP
    // after abc would make 5 of 4 and is left out whole.
    const std::vector<Case> cases = {
        {"fits exactly", "{\\rtf1 ab\\par cd\\par}", 5, "ab\ncd", false},
        {"one paragraph break too many", "{\\rtf1 ab\\par cd\\par\\par}", 5, "ab\ncd", true},
        {"one character too many", "{\\rtf1 ab\\par cde}", 5, "ab\ncd", true},
        {"a character outside the BMP counts two", "{\\rtf1 abc\\u-10179?\\u-8704?}", 4, "abc", true},
        {"plain text lines", "ab\r\ncd\nef", 5, "ab\ncd", true},
        {"plain text that fits", "ab\r\ncd", 5, "ab\ncd", false},
        {"ten megabytes of newlines", std::string(10 << 20, '\n'), 950, std::string(950, '\n'), true},
        {"ten megabytes of RTF paragraphs", "{\\rtf1 " + manyParagraphs + "}", 950, std::string(950, '\n'), true},
        {"an unbreakable word of 400 000 runs", manyRuns, 950, [] {
             // The expected cut: 475 copies of ab, exactly the 950 characters allowed.
             std::string word;
             for (int i = 0; i < 475; ++i)
                 word += "ab";
             return word;
         }(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoundedResult r = runBounded([&] {
            const RtfReadResult read = readRtf(c.input, c.limit);
            // The cut flag and the text go into one string; a cut read must also report not ok()
            // and a whole read ok(), otherwise the mismatch marker appears.
            return std::string(read.cut ? "cut:" : "whole:") + (read.ok() == !read.cut ? "" : "problem-mismatch:") +
                   read.document.plainText();
        }, 64LL << 20);
        ASSERT_TRUE(r.finished) << r;
        EXPECT_EQ(r.text, (c.cut ? "cut:" : "whole:") + c.text);
    }
}

}  // namespace

namespace {

// A bullet paragraph with no indent, in the format of the paragraph before
// it: its text follows the bullet group's closing brace directly, and no
// space creeps in at each writing.
TEST(RtfCodecTest, BulletParagraphWithoutIndentsKeepsItsText)
{
    // Both runs use the default format, so the writer has no format or indent words to put between
    // the bullet group and the item's text.
    RichDocument d;
    Paragraph title;
    title.runs.push_back({"Hallazgos", {}});
    Paragraph item;
    item.bullet = true;
    item.runs.push_back({"Bloqueo", {}});
    d.paragraphs = {title, item};
    // A single write and read must give the document back exactly.
    const RtfReadResult read = readRtf(writeRtf(d));
    EXPECT_TRUE(read.ok()) << read.problem;
    EXPECT_EQ(read.document, d);
}

}  // namespace
