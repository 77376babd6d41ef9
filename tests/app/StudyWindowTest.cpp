/*
 * Tests the study window by swapping the view factories registered under "ecg", "data",
 * "conclusion" and "report" for RecordingView objects. Each RecordingView appends what the window
 * asks of it to one shared log. The fixture saves the factories it replaces, then builds and shows
 * a window over a newly created study and clears the log. TearDown deletes the window and restores
 * the saved factories. Each test drives the window through showView, hideView, sendCommand, study
 * notifications or close, then compares the log, view visibility and the database's open studies
 * with what it expects.
 */
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QPointer>
#include <QSplitter>

#include <map>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/TFormStudy.h"
#include "app/TFrameStudyView.h"
#include "platform/TextError.h"

namespace {

// A view that records what the window asks of it.
class RecordingView : public TFrameStudyView {
public:
    // Keeps a pointer to the fixture's log, which outlives the views, and the name that prefixes
    // each entry, so entries read like "ecg.refresh".
    RecordingView(TFormStudy* window, TErgoStudy* study, std::vector<std::string>* log, const char* name)
        : TFrameStudyView(window, study), log(log), name(name)
    {
    }
    // Logging deletion lets tests see when views go away relative to the queryClose entries.
    ~RecordingView() override { log->push_back(name + ".deleted"); }
    void refresh() override { log->push_back(name + ".refresh"); }
    void loadSettings() override { log->push_back(name + ".loadSettings"); }
    void executeCommand(const std::string& command) override { log->push_back(name + "." + command); }
    bool queryClose() override
    {
        log->push_back(name + ".queryClose");
        // Returning allowClose lets a test make one view refuse, which keeps the whole window and
        // its study open.
        return allowClose;
    }
    // Set false on the conclusion view to make the window refuse to show the report.
    bool checkTextLength() override { return textFits; }

    std::vector<std::string>* log;
    std::string name;
    bool allowClose = true;
    bool textFits = true;
};

// Registers recording views under the four standard names for one test and
// puts the program's own factories back afterwards.
class StudyWindowTest : public StudyDatabaseFixture {
protected:
    void SetUp() override
    {
        StudyDatabaseFixture::SetUp();
        // Each registerView call returns the factory it replaces, kept in saved for TearDown; the
        // lambda also stores the built view in made so tests reach it by name.
        for (const char* name : {"ecg", "data", "conclusion", "report"})
            saved[name] = TFormStudy::registerView(name, [this, name](TFormStudy* w, TErgoStudy* s) {
                auto* view = new RecordingView(w, s, &log, name);
                made[name] = view;
                return view;
            });
        study = createStudy();
        // Built after registration so the constructor uses the recording factories; the window
        // works with the fixture's database.
        window = new TFormStudy(nullptr, study, db.get());
        window->resize(1000, 800);
        window->show();
        // Entries from construction and the first show are dropped, so each test sees only the
        // calls it causes.
        log.clear();
    }

    void TearDown() override
    {
        // Deleting a null pointer does nothing, so this also holds when a test already closed the
        // window and the QPointer cleared itself.
        delete window.data();
        for (auto& [name, factory] : saved)
            TFormStudy::registerView(name, factory);
        StudyDatabaseFixture::TearDown();
    }

    // Finds a panel by object name anywhere under the window; gives null if no child has that
    // name.
    QWidget* panel(const char* name) { return window->findChild<QWidget*>(name); }
    int ecgPanelHeight() { return panel("panelECG")->height(); }

    std::vector<std::string> log;
    std::map<QString, TFormStudy::ViewFactory> saved;
    std::map<std::string, RecordingView*> made;
    TErgoStudy* study = nullptr;
    QPointer<TFormStudy> window;
};

TEST_F(StudyWindowTest, BuildsEveryRegisteredViewInItsPanel)
{
    EXPECT_EQ(window->getView("ecg"), made["ecg"]);
    EXPECT_EQ(window->getView("data"), made["data"]);
    EXPECT_EQ(window->getView("conclusion"), made["conclusion"]);
    EXPECT_EQ(window->getView("report"), made["report"]);
    // A name with no registered factory yields no view.
    EXPECT_EQ(window->getView("events"), nullptr);
    EXPECT_EQ(made["ecg"]->parentWidget(), panel("panelECG"));
    EXPECT_EQ(made["data"]->parentWidget(), panel("panelData"));
    EXPECT_EQ(made["report"]->parentWidget(), panel("panelView"));

    // At start only the ECG panel shows.
    EXPECT_TRUE(window->isViewVisible("ecg"));
    EXPECT_FALSE(window->isViewVisible("data"));
    EXPECT_FALSE(window->isViewVisible("conclusion"));
    EXPECT_FALSE(window->isViewVisible("report"));
    // The upper area that holds the report view is hidden at start.
    EXPECT_TRUE(panel("panelView")->isHidden());
}

TEST_F(StudyWindowTest, OneArgumentConstructorsRefuse)
{
    EXPECT_THROW(TFormStudy{nullptr}, TextError);
    try {
        TFrameStudyView view(nullptr);
        FAIL();
    } catch (const TextError& e) {
        EXPECT_STREQ(e.what(), "no debe invocarse este constructor");
    }
}

TEST_F(StudyWindowTest, UpperViewsShowOneAtATimeAboveHalfTheEcgPanel)
{
    const int before = ecgPanelHeight();
    window->showView("conclusion");
    EXPECT_TRUE(window->isViewVisible("conclusion"));
    EXPECT_FALSE(window->isViewVisible("report"));
    EXPECT_TRUE(window->isViewVisible("ecg"));
    // Showing an upper view halves the ECG panel, within 2 pixels: for instance a 700-pixel panel
    // becomes about 350.
    EXPECT_NEAR(ecgPanelHeight(), before / 2, 2);
    EXPECT_EQ(log.back(), "ecg.refresh");

    // The user drags the splitter: later views reuse the dragged height.
    auto* splitter = window->findChild<QSplitter*>("splitterECG");
    // setSizes does not emit splitterMoved, so the test emits it itself to play a user drag that
    // leaves 300 pixels to the lower pane.
    const int total = splitter->sizes()[0] + splitter->sizes()[1];
    splitter->setSizes({total - 300, 300});
    emit splitter->splitterMoved(total - 300, 1);
    window->hideView("conclusion");
    EXPECT_FALSE(window->isViewVisible("conclusion"));
    window->showView("conclusion");
    // Shown again, the view reuses the dragged 300-pixel height instead of halving once more.
    EXPECT_NEAR(ecgPanelHeight(), 300, 2);

    // Not registered: the upper area shows empty; nothing reports visible.
    window->showView("compressedEcg");
    EXPECT_FALSE(panel("panelView")->isHidden());
    EXPECT_FALSE(window->isViewVisible("conclusion"));
    EXPECT_FALSE(window->isViewVisible("compressedEcg"));
    window->hideView("compressedEcg");  // not registered: nothing happens
    EXPECT_FALSE(panel("panelView")->isHidden());
}

TEST_F(StudyWindowTest, ReportTakesTheWholeWindowAndComesBackToTheEcg)
{
    window->showView("data");
    EXPECT_TRUE(window->isViewVisible("data"));
    // Cleared so only the calls caused by showing the report are compared.
    log.clear();
    window->showView("report");
    EXPECT_TRUE(window->isViewVisible("report"));
    EXPECT_FALSE(window->isViewVisible("ecg"));
    EXPECT_FALSE(window->isViewVisible("data"));
    // Hiding "conclusion" first still refreshes the ECG panel it leaves shown.
    EXPECT_EQ(log, (std::vector<std::string>{"ecg.refresh", "report.loadSettings", "report.refresh"}));

    window->hideView("report");
    EXPECT_FALSE(window->isViewVisible("report"));
    EXPECT_TRUE(window->isViewVisible("ecg"));
    EXPECT_EQ(log.back(), "ecg.refresh");
    // The report view is still shown in a hidden upper area.
    EXPECT_FALSE(made["report"]->isHidden());
}

TEST_F(StudyWindowTest, ATooLongConclusionKeepsTheReportClosed)
{
    made["conclusion"]->textFits = false;
    window->showView("report");
    EXPECT_FALSE(window->isViewVisible("report"));
    EXPECT_TRUE(window->isViewVisible("ecg"));
    // The refusal comes before anything is asked of any view: no refresh and no loadSettings are
    // logged.
    EXPECT_TRUE(log.empty());
}

TEST_F(StudyWindowTest, ReportCommandsGoToTheReportView)
{
    window->sendCommand("saveReport");
    window->sendCommand("printReport");
    // A command the window does not route to the report view is dropped.
    window->sendCommand("deleteEverything");
    EXPECT_EQ(log, (std::vector<std::string>{"report.saveReport", "report.printReport"}));
}

TEST_F(StudyWindowTest, StudyEditsRefreshTheEcgAndDataViews)
{
    study->notifyChanged();
    EXPECT_EQ(log, (std::vector<std::string>{"ecg.refresh", "data.refresh"}));
    log.clear();
    study->notifyAnalysed();
    // An analysis notification refreshes no view.
    EXPECT_TRUE(log.empty());
}

TEST_F(StudyWindowTest, ClosingAsksEveryViewAndClosesTheStudy)
{
    // Taken before closing, while the study is still reachable.
    const int id = study->getId();
    made["conclusion"]->allowClose = false;
    // The first close stops at the conclusion view's refusal, so the window stays and the study
    // remains open.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window.isNull());
    EXPECT_TRUE(db->isStudyOpen(id));

    made["conclusion"]->allowClose = true;
    EXPECT_TRUE(window->close());
    // Closing deletes the window later; flushing deferred deletions lets the QPointer observe it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(db->isStudyOpen(id));
    // Every view was asked (in name order) before any was deleted.
    std::vector<std::string> expected{"conclusion.queryClose", "conclusion.queryClose", "data.queryClose",
                                      "ecg.queryClose", "report.queryClose"};
    ASSERT_GE(log.size(), expected.size());
    // The first entry comes from the refused close, which asked only conclusion, first in name
    // order; the second close then asks all four: conclusion, data, ecg, report.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5), expected);
}

TEST_F(StudyWindowTest, EditsThatCannotBeSavedAreNotLostWithoutAsking)
{
    const int id = study->getId();
    // The class file can no longer be replaced: a folder stands in its place.
    const std::filesystem::path classes = db->studyFile(id, "class").path();
    std::filesystem::remove(classes);
    std::filesystem::create_directory(classes);
    {
        // Answering No keeps the window and its study open; exactly one question is asked.
        MessageBoxAnswerer keep(QMessageBox::No);
        EXPECT_FALSE(window->close());
        ASSERT_EQ(keep.texts.size(), 1u);
        EXPECT_TRUE(keep.texts[0].startsWith("No se pudieron guardar los cambios del estudio:"));
        EXPECT_TRUE(db->isStudyOpen(id));
    }
    MessageBoxAnswerer discard(QMessageBox::Yes);
    // Answering Yes discards the unsaved edits and closes the study.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(discard.texts.size(), 1u);
    EXPECT_FALSE(db->isStudyOpen(id));
    // Removes the directory made above.
    std::filesystem::remove_all(classes);
}

// A recording's End that failed and the class edits refused alike (the
// class file can no longer be replaced): both are tried, and the user is
// asked once, each reason said once.
TEST_F(StudyWindowTest, EveryRefusedSaveOfAClosingIsAskedAboutOnce)
{
    const int id = study->getId();
    const std::filesystem::path classes = db->studyFile(id, "class").path();
    std::filesystem::remove(classes);
    std::filesystem::create_directory(classes);
    int ends = 0;
    // The End replacement fails on every call and counts its tries.
    window->keepUnsavedRecord([&ends](TErgoStudy*) {
        ++ends;
        throw TextError("El estudio no se pudo guardar.");
    });
    {
        MessageBoxAnswerer keep(QMessageBox::No);
        EXPECT_FALSE(window->close());
        ASSERT_EQ(keep.texts.size(), 1u);
        EXPECT_TRUE(keep.texts[0].startsWith(
            QString::fromUtf8("No se pudieron guardar los cambios del estudio:\nEl estudio no se pudo guardar.\n")));
        // The class file's path appears exactly once, so that reason is not repeated in the
        // message.
        EXPECT_EQ(keep.texts[0].count(QString::fromStdString(classes.string())), 1)
            << keep.texts[0].toStdString();
        EXPECT_TRUE(keep.texts[0].endsWith(QString::fromUtf8("\n\n¿Desea cerrarlo de todos modos?")));
        EXPECT_EQ(ends, 1);
    }
    MessageBoxAnswerer discard(QMessageBox::Yes);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(discard.texts.size(), 1u);
    EXPECT_EQ(ends, 2) << "the End is tried again at the next close";
    EXPECT_FALSE(db->isStudyOpen(id));
    std::filesystem::remove_all(classes);
}

TEST_F(StudyWindowTest, AWindowDeletedWithoutClosingStillClosesItsStudy)
{
    const int id = study->getId();
    // Deleting skips the close event; the test expects the study to be closed anyway.
    delete window.data();
    EXPECT_FALSE(db->isStudyOpen(id));
}

}  // namespace
