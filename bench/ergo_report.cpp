// Preparing and writing the full stress-test report PDF of a 20-minute
// 12-lead test (the PTB record at 1000 Hz played in a loop into a scratch
// study): seven stages, trends every 2 s, ST results of every lead,
// averaged beats, four printed events and four pages of full disclosure.
//
// The record's reader names a field like a Qt keyword: it comes before Qt.
#include "tools/ecgrecording/WfdbRecord.h"
#include "tools/qrseval/AcquisitionScale.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "analysis/TBeatClassification.h"
#include "analysis/TTrend.h"
#include "analysis/TValue.h"
#include "analysis/TValueArray.h"
#include "reports/TFormErgoReport.h"
#include "reports/engine/Report.h"
#include "study/FixedText.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoReportData.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"

namespace {

// Length of the simulated test. It sets the frame count, the stop time of every channel and the
// span of every trend: 20 × 60 = 1200 s.
constexpr double minutes = 20.0;

// Returns the study reopened from the database, with its protocol, results, events and report
// options filled in. The caller closes it.
TErgoStudy* makeStudy(TVclErgoDatabase& db)
{
    TErgoDatabase::PatientData patient;
    setField(patient.name, "Carlos");
    setField(patient.surname, "Ibáñez");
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
    setField(data.protocolType, "TREADMILL");
    TErgoStudy* study = db.createStudy(data);
    const WfdbRecord record = WfdbRecord::load(ECG_DATA_DIR "/ptbdb/s0010_re");
    const auto leads = record.twelveLeads();
    const std::size_t loop = leads.at(0).size();
    // At the record's rate of 1000 Hz this is 1,200,000 frames of 13 shorts, about 31 MB. The
    // record is indexed modulo its own length, so it repeats until the 20 minutes are full.
    const std::size_t n = static_cast<std::size_t>(minutes * 60 * record.sampleRate());
    std::vector<std::int16_t> frames;
    frames.reserve(n * 13);
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& lead : leads)
            frames.push_back(acquisition_scale::toCode(lead[i % loop]));
        // The thirteenth channel is written as zero in every frame.
        frames.push_back(0);
    }
    study->getSignal()->appendData(frames.data(), static_cast<int>(frames.size() * 2));
    float start[13] = {}, stop[13] = {};
    for (float& t : stop)
        t = static_cast<float>(minutes * 60);
    // Every channel is marked as running from 0 s to 1200 s.
    study->getSignal()->setChannelTimes(start, stop);
    // Averaged beats: 0.8 s of every lead per stage.
    std::vector<std::int16_t> beats(frames.begin(), frames.begin() + 7 * 800 * 13);
    study->getAverages()->appendData(beats.data(), static_cast<int>(beats.size() * 2));
    const int id = study->getId();
    db.saveStudy(study);
    db.closeStudy(study);
    // From here on, set-up and the report work on the reopened study object, not on the one that
    // was created.
    study = db.openStudy(id);

    TErgoProtocol* protocol = study->getProtocol();
    protocol->setType(ProtocolType::TREADMILL);
    protocol->setName("Bruce");
    protocol->clearStages();
    // Stage 0 is rest for 120 s, stages 1–4 are exercise and stages 5–6 are recovery, each 180 s.
    // 120 + 6 × 180 = 1200 s matches the recording. Speed rises from 1.7 to 6.5 km/h and incline
    // from 10 to 22 %.
    for (int k = 0; k < 7; ++k) {
        TErgoProtocolStage& stage = protocol->insertStage(k);
        stage.setPhase(k == 0 ? StagePhase::REST : k < 5 ? StagePhase::EXERCISE : StagePhase::RECOVERY);
        stage.setDuration(k == 0 ? 120 : 180);
        stage.setParameter("speed", 1.7 + k * 0.8, "km/h");
        stage.setParameter("incline", 10 + 2 * k, "%");
    }
    TErgoResultSet* results = study->getResultSet();
    for (const char* name : {"PREDICTED_MAX_BPM", "MAX_BPM", "MAX_SYS_BP", "MAX_DIA_BP", "MAX_METS", "MAX_DP"})
        static_cast<TValue*>(results->getResult(name))->setValue(100);
    // Adds a point every 2 s from 0 to 1200 s, which is 601 points. They form a half sine that
    // reaches `scale` near 600 s and falls back to about zero.
    auto trend = [&](const std::string& name, double scale) {
        auto* t = static_cast<TTrend*>(results->getResult(name));
        for (double x = 0; x <= minutes * 60; x += 2)
            t->addPoint(x, scale * std::sin(x / (minutes * 60) * 3.14159));
    };
    for (const char* name : {"BPM_TREND", "METS_TREND", "DP_TREND", "SYS_BP_TREND", "DIA_BP_TREND"})
        trend(name, 100);
    for (int lead = 0; lead < 13; ++lead) {
        // The ST level dips to −1 and the slope rises to 10. The per-stage level goes 0, −0.1, …
        // −0.6.
        trend("STLEVEL_TREND(" + std::to_string(lead) + ")", -1);
        trend("STSLOPE_TREND(" + std::to_string(lead) + ")", 10);
        auto* level = static_cast<TValueArray*>(results->getResult("STLEVEL_PER_STAGE(" + std::to_string(lead) + ")"));
        for (int k = 0; k < 7; ++k)
            level->setValue(static_cast<std::uint32_t>(k), -0.1 * k);
    }
    for (int e = 0; e < 4; ++e) {
        TErgoEvent* event = study->getEventList()->addEvent();
        // Four events, at positions 100, 350, 600 and 850.
        event->setPosition(100 + 250 * e);
        event->setDescription("Evento");
    }
    TErgoReportData* report = study->getReportData();
    // Turns on every section, and below it every lead from 0 to 12, so the report is the full one.
    for (const char* key : {"printProtocolTable", "printSTLevelTable", "printSTSlopeTable", "printProtocolGraphic",
                            "printSTLevelGraphic", "printSTSlopeGraphic", "printAveragedBeats", "printFullDisclosure"})
        report->setOption(key, "true");
    for (int lead = 0; lead < 13; ++lead)
        report->setOption("printLead(" + std::to_string(lead) + ")", "true");
    return study;
}

void BM_StressTestReportPdf(benchmark::State& state)
{
    QTemporaryDir scratch;
    // Points home, config and data at the temporary folder, so the database and its settings are
    // written there and removed with it.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        setenv(name, scratch.filePath(QString::fromLatin1(name)).toUtf8().constData(), 1);
    // Creates the application's data folder inside the scratch data home before the database is
    // built.
    std::filesystem::create_directories(scratch.filePath(QStringLiteral("XDG_DATA_HOME/Ostelmar/HeltrixECGPortatil")).toStdString());
    // Each repetition runs this function again. The labels are assigned only when reading label 0
    // throws, so the first run sets them and later runs find them already set.
    try {
        TBeatClassification::getBasicTypeLabel(0);
    } catch (const std::exception&) {
        const char* labels[] = {"Normal", "Ventricular", "Supra ventricular", "Fusión", "Indeterminado"};
        for (int code = 0; code < 5; ++code)
            TBeatClassification::setBasicTypeLabel(code, labels[code]);
    }
    TVclErgoDatabase db;
    // The global database pointer is set for the study's lifetime and cleared after the study is
    // closed.
    ergoDatabase = &db;
    HeadingData letterhead;
    letterhead.name = "Hospital Central";
    letterhead.printSign = "0";
    letterhead.selected = "true";
    // A single selected letterhead is saved, so the report has a heading to print.
    db.getHeadings() = {letterhead};
    db.saveHeadings();
    db.setConfigBool("show/CM5", true);
    TErgoStudy* study = makeStudy(db);
    TFormErgoReport form;
    const QString pdf = scratch.filePath(QStringLiteral("report.pdf"));
    int pages = 0;
    // Only this loop is timed. Building the study is not. With one iteration and five repetitions,
    // each repetition builds its own study and times one prepare and one PDF export.
    for (auto _ : state) {
        form.prepare(study);
        auto prepared = form.report->prepare();
        prepared->exportPdf(pdf, QStringLiteral("Informe"), QStringLiteral("Heltrix Ergometria"));
        // The PDF path is overwritten on each iteration, so the counters below read the last
        // export.
        pages = prepared->pageCount();
    }
    state.counters["pages"] = pages;
    state.counters["pdf_kB"] = QFileInfo(pdf).size() / 1024.0;
    db.closeStudy(study);
    ergoDatabase = nullptr;
}
BENCHMARK(BM_StressTestReportPdf)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    // Uses the offscreen platform unless one is already chosen, so the benchmark runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The QApplication exists for the whole run, before any benchmark makes its Qt objects.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
