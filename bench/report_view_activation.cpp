// What the report view costs when the user comes back to its window: the
// look at what its pages were made from (file stamps), nothing else when
// nothing changed; and, for comparison, the new pages made when another
// program chose another default letterhead meanwhile.
//
// The study is 60 s of record 119 of the MIT-BIH database, recorded as the
// acquisition engine does, its report (resting ECG) on show.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>

#include <memory>
#include <string>

#include "analysis/TBeatClassification.h"
#include "app/TFormStudy.h"
#include "app/TFrameReportView.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "ScratchHome.h"
#include "tests/app/RecordedStudy.h"

namespace {

struct Bench {
    ScratchHome home{"bench-report-activation"};
    std::unique_ptr<TVclErgoDatabase> db;
    std::unique_ptr<TFormStudy> window;
    TFrameReportView* view = nullptr;

    Bench()
    {
        // The beat labels the main window sets at start-up, which the report prints.
        const char* labels[] = {"Normal", "Ventricular", "Fusión", "Supra ventricular", "Indeterminado"};
        for (int code = 0; code < 5; ++code)
            TBeatClassification::setBasicTypeLabel(code, labels[code]);
        db = std::make_unique<TVclErgoDatabase>();
        ergoDatabase = db.get();
        HeadingData central, norte;
        central.name = "Hospital Central";
        central.selected = "true";
        norte.name = "Clínica Norte";
        norte.selected = "false";
        db->getHeadings() = {central, norte};
        db->saveHeadings();
        TErgoStudy* study = recordStudy(*db, mitdbRecord("119"), 60.0);
        study->getProtocol()->setType(ProtocolType::ECG);
        window = std::make_unique<TFormStudy>(nullptr, study, db.get());
        window->resize(1366, 768);
        window->show();
        window->showView("report");
        view = dynamic_cast<TFrameReportView*>(window->getView("report"));
        view->showError = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    }
    ~Bench()
    {
        window.reset();  // closes the study
        ergoDatabase = nullptr;
        db.reset();
    }

    // The window activated again, and what that set going run.
    void comeBack()
    {
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(view, &activate);
        QApplication::processEvents();
    }

    // Another program makes the named letterhead the default.
    void chooseElsewhere(const std::string& name)
    {
        TVclErgoDatabase other(db->getFolder());
        for (HeadingData& h : other.getHeadings())
            h.selected = h.name == name ? "true" : "false";
        other.saveHeadings();
    }
};

// Made at first use; gone before the application object is.
std::unique_ptr<Bench> shared;

Bench& bench()
{
    if (!shared)
        shared = std::make_unique<Bench>();
    return *shared;
}

void BM_ComeBackNothingChanged(benchmark::State& state)
{
    Bench& b = bench();
    const auto pages = b.view->preparedReport();
    for (auto _ : state)
        b.comeBack();
    if (b.view->preparedReport() != pages)
        state.SkipWithError("the pages were made again although nothing changed");
}
BENCHMARK(BM_ComeBackNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_ComeBackLetterheadChangedElsewhere(benchmark::State& state)
{
    Bench& b = bench();
    bool norte = false;
    for (auto _ : state) {
        state.PauseTiming();
        norte = !norte;
        b.chooseElsewhere(norte ? "Clínica Norte" : "Hospital Central");
        const auto pages = b.view->preparedReport();
        state.ResumeTiming();
        b.comeBack();
        if (b.view->preparedReport() == pages)
            state.SkipWithError("the pages were not made again");
    }
}
BENCHMARK(BM_ComeBackLetterheadChangedElsewhere)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    shared.reset();
    benchmark::Shutdown();
    return 0;
}
