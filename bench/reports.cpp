// Preparing and writing the resting-ECG report PDF of a 10-second 12-lead
// study (the PTB record at 1000 Hz in a scratch study database).
//
// The record's reader names a field like a Qt keyword: it comes before Qt.
#include "tools/ecgrecording/WfdbRecord.h"
#include "tools/qrseval/AcquisitionScale.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "analysis/TBeatClassification.h"
#include "reports/TFormEcgReport.h"
#include "reports/engine/Report.h"
#include "study/FixedText.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"

namespace {

// Builds a patient and a study record at 1000 Hz on 13 channels and fills its signal from the PTB
// record. It then saves, closes and reopens the study, so the pointer returned is the study as
// loaded from the database.
TErgoStudy* makeStudy(TVclErgoDatabase& db)
{
    TErgoDatabase::PatientData patient;
    setField(patient.name, "Ana");
    setField(patient.surname, "Pérez");
    db.addPatient(patient);
    TErgoDatabase::StudyData data;
    data.patientId = patient.id;
    setField(data.studyDateTime, "20261214093000");
    setField(data.recordingDateTime, "20261214093512");
    setField(data.ECGSampleFormat, "signed short");
    setField(data.ECGSamplingRate, "1000");
    setField(data.ECGChannels, "13");
    setField(data.ECGResolution, "12");
    setField(data.ECGGainMin, "-9.09");
    setField(data.ECGGainMax, "9.09");
    setField(data.protocolType, "ECG");
    TErgoStudy* study = db.createStudy(data);
    const WfdbRecord record = WfdbRecord::load(ECG_DATA_DIR "/ptbdb/s0010_re");
    const auto leads = record.twelveLeads();
    // Ten seconds of frames: at 1000 samples a second, n is 10 × 1000 = 10000 frames.
    const std::size_t n = 10 * static_cast<std::size_t>(record.sampleRate());
    std::vector<std::int16_t> frames;
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& lead : leads)
            frames.push_back(acquisition_scale::toCode(lead[i]));
        // The thirteenth sample of each frame is zero, so each frame holds the 13 channels the
        // record declares.
        frames.push_back(0);
    }
    // appendData takes a byte count. Each int16 sample is two bytes, so 10000 frames × 13 samples
    // × 2 gives 260000 bytes.
    study->getSignal()->appendData(frames.data(), static_cast<int>(frames.size() * 2));
    // Every channel spans 0 s to 10 s of the recording.
    float start[13] = {}, stop[13] = {};
    for (float& t : stop)
        t = 10.0f;
    study->getSignal()->setChannelTimes(start, stop);
    const int id = study->getId();
    db.saveStudy(study);
    db.closeStudy(study);
    study = db.openStudy(id);
    // The protocol type is set on the reopened study, after the saved one has been closed.
    study->getProtocol()->setType(ProtocolType::ECG);
    return study;
}

void BM_RestingEcgReportPdf(benchmark::State& state)
{
    QTemporaryDir scratch;
    // Settings and data paths point into the scratch folder, and the application's data folder is
    // created before the database opens.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        setenv(name, scratch.filePath(QString::fromLatin1(name)).toUtf8().constData(), 1);
    std::filesystem::create_directories(scratch.filePath(QStringLiteral("XDG_DATA_HOME/Ostelmar/HeltrixECGPortatil")).toStdString());
    // The beat labels are set only when reading label 0 throws, so labels already set in the
    // process are kept.
    try {
        TBeatClassification::getBasicTypeLabel(0);
    } catch (const std::exception&) {
        const char* labels[] = {"Normal", "Ventricular", "Supra ventricular", "Fusión", "Indeterminado"};
        for (int code = 0; code < 5; ++code)
            TBeatClassification::setBasicTypeLabel(code, labels[code]);
    }
    TVclErgoDatabase db;
    ergoDatabase = &db;
    HeadingData letterhead;
    letterhead.name = "Hospital Central";
    // One letterhead, selected, with printSign "0", is saved before the study is made.
    letterhead.printSign = "0";
    letterhead.selected = "true";
    db.getHeadings() = {letterhead};
    db.saveHeadings();
    TErgoStudy* study = makeStudy(db);
    TFormEcgReport form;
    const QString pdf = scratch.filePath(QStringLiteral("report.pdf"));
    for (auto _ : state) {
        form.prepare(study);
        // The argument picks the second page: 0 hides it and 1 shows it. The PDF is written with
        // the page as chosen.
        form.report1->findPage(QStringLiteral("Page2"))->visible = state.range(0) != 0;
        form.report1->prepare()->exportPdf(pdf, QStringLiteral("Informe ECG"), QStringLiteral("Heltrix Ergometria"));
    }
    // Size of the last PDF written, in kilobytes.
    state.counters["pdf_kB"] = QFileInfo(pdf).size() / 1024.0;
    db.closeStudy(study);
    ergoDatabase = nullptr;
}
// The two page settings are each measured over five repetitions, and only their aggregates are
// reported.
BENCHMARK(BM_RestingEcgReportPdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
