// Opening a one-hour 12-lead study as after a recording (classification,
// reopening, rhythm analyses, study window with the first paint of its ECG
// view), step by step, and the cost of scrolling the ECG view.
//
// The study is record 119 of the MIT-BIH database played twice (one hour),
// at the acquisition unit's 800 samples per second on 13 channels, its
// beats found by the online detector as the acquisition engine runs it.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "analysis/TBeatClassification.h"
#include "app/StudyOpening.h"
#include "app/TFormStudy.h"
#include "app/TFrameECGView.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "ScratchHome.h"
#include "tests/app/RecordedStudy.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Bench {
    ScratchHome home{"bench-study-opening"};
    std::unique_ptr<TVclErgoDatabase> db;
    int studyId = 0;
    std::filesystem::path beats, classes;

    Bench()
    {
        const char* labels[] = {"Normal", "Ventricular", "Fusión", "Supra ventricular", "Indeterminado"};
        for (int code = 0; code < 5; ++code)
            TBeatClassification::setBasicTypeLabel(code, labels[code]);
        TBeatClassification::labelRRUndetermined = "RR indeterminado";
        TBeatClassification::labelRRPremature = "RR prematuro";
        TBeatClassification::labelRRCompensatory = "RR compensatorio";
        TBeatClassification::labelRRNormal = "RR normal";
        db = std::make_unique<TVclErgoDatabase>();
        ergoDatabase = db.get();
        TErgoStudy* study = recordStudy(*db, mitdbRecord("119"), 1800.0, 2);
        studyId = study->getId();
        std::fprintf(stderr, "study: %d beats, %.0f s, 13 channels at 800 Hz\n", study->getBeatList()->getCount(),
                     study->getSignal()->getDuration());
        db->closeStudy(study);
        beats = db->studyFile(studyId, "beats").path();
        classes = db->studyFile(studyId, "class").path();
        std::filesystem::copy_file(beats, beats.string() + ".fresh");
        std::filesystem::copy_file(classes, classes.string() + ".fresh");
    }
    ~Bench()
    {
        ergoDatabase = nullptr;
        db.reset();
    }

    // The study as the session left it: beats not yet classified.
    void restoreFresh()
    {
        using std::filesystem::copy_options;
        std::filesystem::copy_file(beats.string() + ".fresh", beats, copy_options::overwrite_existing);
        std::filesystem::copy_file(classes.string() + ".fresh", classes, copy_options::overwrite_existing);
    }
};

Bench& bench()
{
    static Bench instance;
    return instance;
}

void BM_OpenRecordedStudy(benchmark::State& state)
{
    Bench& b = bench();
    for (auto _ : state) {
        b.restoreFresh();
        const auto total = Clock::now();
        auto at = Clock::now();
        TErgoStudy* study = b.db->openStudy(b.studyId);
        const double open = secondsSince(at);

        at = Clock::now();
        StudyOpening::classifyBeats(nullptr, study, true);
        const double classify = secondsSince(at);

        at = Clock::now();
        b.db->closeStudy(study);
        study = b.db->openStudy(b.studyId);
        const double reopen = secondsSince(at);

        at = Clock::now();
        StudyOpening::updateStudyResults(study);
        const double analyses = secondsSince(at);

        at = Clock::now();
        auto* window = new TFormStudy(nullptr, study, b.db.get());
        window->setWindowState(Qt::WindowNoState);
        window->resize(1366, 768);
        window->show();
        QApplication::processEvents();
        // The first paint: the strips' pictures drawn and copied to the screen.
        const QImage picture = window->grab().toImage();
        const double firstPaint = secondsSince(at);
        benchmark::DoNotOptimize(picture.constBits());

        state.SetIterationTime(secondsSince(total));
        state.counters["1_open_s"] = open;
        state.counters["2_classify_s"] = classify;
        state.counters["3_reopen_s"] = reopen;
        state.counters["4_analyses_s"] = analyses;
        state.counters["5_window_first_paint_s"] = firstPaint;
        delete window;  // closes the study
    }
}
BENCHMARK(BM_OpenRecordedStudy)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// One scroll step of the ECG view: every strip moved by its small step and
// redrawn (as the view does when the user scrolls or pages).
void BM_ScrollEcgView(benchmark::State& state)
{
    Bench& b = bench();
    b.restoreFresh();
    TErgoStudy* study = b.db->openStudy(b.studyId);
    StudyOpening::classifyBeats(nullptr, study, true);
    auto* window = new TFormStudy(nullptr, study, b.db.get());
    window->setWindowState(Qt::WindowNoState);
    window->resize(1366, 768);
    window->show();
    QApplication::processEvents();
    auto* ecg = dynamic_cast<TFrameECGView*>(window->getView("ecg"));
    const int strips = static_cast<int>(state.range(0));
    double t = 600.0;
    for (auto _ : state) {
        t += 0.2;
        if (t > 3000.0)
            t = 600.0;
        for (int k = 0; k < strips; ++k)
            ecg->getStrip(k)->setStartTime(t);
        for (int k = 0; k < strips; ++k)
            ecg->getStrip(k)->repaint();
    }
    delete window;
}
BENCHMARK(BM_ScrollEcgView)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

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
