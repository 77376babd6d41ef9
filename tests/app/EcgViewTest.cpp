/*
 * Tests the ECG view of a study window over the first minute of record 119: how its strips are
 * laid out, how its time scale works, scrolling stored as a report option, its filters, marking a
 * beat as excluded, jumping to a time and adding an event. SetUp records the study, classifies its
 * beats, puts a stub view in place of the report view and opens a shown 1200×800 window whose
 * "ecg" view every test uses. TearDown deletes the window first, then restores the report factory,
 * then tears down the database fixture.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

#include <QGroupBox>
#include <QSignalSpy>

#include "AppTestSupport.h"
#include "SessionTestSupport.h"
#include "dialogs/TFormEventEditor.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "RecordedStudy.h"
#include "analysis/TBeatClass.h"
#include "app/StudyOpening.h"
#include "app/TFormStudy.h"
#include "app/TFrameECGView.h"
#include "signal/TBeat.h"
#include "study/TErgoReportData.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"

namespace {

// A report view that only records that it was shown.
class StubReportView : public TFrameStudyView {
public:
    using TFrameStudyView::TFrameStudyView;
};

// The ECG view of a study window on the first minute of record 119.
class EcgViewTest : public StudyDatabaseFixture {
protected:
    void SetUp() override
    {
        StudyDatabaseFixture::SetUp();
        // registerView hands back the factory it replaces. It is kept so TearDown can put the real
        // report view back for later tests.
        savedReport = TFormStudy::registerView(
            "report", [](TFormStudy* w, TErgoStudy* s) { return new StubReportView(w, s); });
        study = recordStudy(*db, mitdbRecord("119"), 60.0);
        // Beats are classified before the window is built, so the beat list and the excluded class
        // already hold data when the tests read them.
        StudyOpening::classifyBeats(nullptr, study, true);
        window = new TFormStudy(nullptr, study, db.get());
        // The window is shown in its normal state and events are processed, so its layout has run
        // before any geometry is checked.
        window->setWindowState(Qt::WindowNoState);
        window->resize(1200, 800);
        window->show();
        QApplication::processEvents();
        ecg = dynamic_cast<TFrameECGView*>(window->getView("ecg"));
        ASSERT_NE(ecg, nullptr);
    }

    void TearDown() override
    {
        // When a test has already deleted the window, the QPointer reads null and this delete does
        // nothing.
        delete window.data();
        TFormStudy::registerView("report", savedReport);
        StudyDatabaseFixture::TearDown();
    }

    TFormStudy::ViewFactory savedReport;
    TErgoStudy* study = nullptr;
    QPointer<TFormStudy> window;
    TFrameECGView* ecg = nullptr;
};

TEST_F(EcgViewTest, FourStripsOfThreeLeadsLaidOutTwoByTwo)
{
    ecg->resize(1000, 600);
    QApplication::processEvents();
    // The tool bar panel takes T pixels at the top, and two rows of strips share the rest. For
    // example, T = 40 gives h = 280: strip 0 at y 41 with height 279, strip 1 at y 322. Strips 0
    // and 1 fill the left column (x 2) and strips 2 and 3 the right column (x 506).
    const int T = ecg->findChild<QWidget*>("Panel1")->height();
    const int h = (600 - T) / 2;
    const QRect expected[4] = {{2, T + 1, 494, h - 1}, {2, h + T + 2, 494, h - 1}, {506, T + 1, 494, h - 1},
                               {506, h + T + 2, 494, h - 1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(ecg->getStrip(k)->geometry(), expected[k]) << k;
        EXPECT_EQ(ecg->getStrip(k)->getVisibleChannelCount(), 3) << k;
        // Strip k shows channel 3k, the first of its own three channels.
        EXPECT_TRUE(ecg->getStrip(k)->getVisibleChannel(3 * k)) << k;
    }
    EXPECT_EQ(ecg->cbScale->currentText(), QString("10"));
    EXPECT_EQ(ecg->cbTimeScale->currentText(), QString("25"));
    // Only the tool bar's own controls show.
    for (const char* hidden : {"sbAnnotations", "btChannels", "sbStageInfo", "Button1", "checkPacemaker",
                               "panelStageInfo", "panelWaitMessage", "edJumpToTime"})
        EXPECT_TRUE(ecg->findChild<QWidget*>(hidden)->isHidden()) << hidden;
}

TEST_F(EcgViewTest, TimeScaleChangesTheStripsSpan)
{
    const double span25 = ecg->getStrip(0)->getSpan();
    ecg->cbTimeScale->setCurrentText("12.5");
    // 12.5 mm/s is half of 25 mm/s, so the same paper holds twice the time. At 50 mm/s it holds
    // half.
    EXPECT_DOUBLE_EQ(ecg->getStrip(0)->getSpan(), 2 * span25);
    ecg->cbTimeScale->setCurrentText("50");
    EXPECT_DOUBLE_EQ(ecg->getStrip(3)->getSpan(), span25 / 2);
}

TEST_F(EcgViewTest, ScrollingRecordsTheStripStartForTheReport)
{
    TLinearEcgDisplay* last = ecg->getStrip(3);
    last->setFocus();
    last->setStartTime(37.5);
    // The scroll signal is emitted by hand. The focused strip's start is stored with two decimals.
    emit last->OnScrollChange();
    EXPECT_EQ(study->getReportData()->getOption("ecgStripStartTime"), "37.50");

    // Showing the report stores the first strip's start.
    ecg->getStrip(0)->setStartTime(12.5);
    // Showing the report stores the first strip's start, not the focused strip's.
    window->showView("report");
    EXPECT_EQ(study->getReportData()->getOption("ecgStripStartTime"), "12.50");
    EXPECT_TRUE(window->isViewVisible("report"));
}

TEST_F(EcgViewTest, FilterButtonsRebuildTheChainBehindTheStrips)
{
    TSignal* raw = ecg->getStrip(0)->getSignal();
    auto* lowpass = ecg->findChild<QToolButton*>("checkFilterLowPass");
    QTest::mouseClick(lowpass, Qt::LeftButton);
    EXPECT_TRUE(lowpass->isChecked());
    // The low-pass filter puts a new signal behind every strip, and all strips share it.
    // Unchecking the filter brings back the raw signal pointer.
    EXPECT_NE(ecg->getStrip(0)->getSignal(), raw);
    EXPECT_EQ(ecg->getStrip(3)->getSignal(), ecg->getStrip(0)->getSignal());
    EXPECT_TRUE(ecg->findChild<QWidget*>("panelWaitMessage")->isHidden());
    QTest::mouseClick(lowpass, Qt::LeftButton);
    EXPECT_EQ(ecg->getStrip(0)->getSignal(), raw);
}

TEST_F(EcgViewTest, AFalseBeatIsMarkedOnceAndRecoveredOnce)
{
    TBeat beat;
    ASSERT_TRUE(study->getBeatList()->findBeatAfter(20.0, beat));
    ecg->selectBeat(beat.getIndex());
    TRawFileBeatClassification* classes = study->getBeatClassification();
    const int excluded = classes->getExcludedClass()->getBeatCount();
    ecg->findChild<QAction*>("ActionDeleteBeat")->trigger();
    // Excluding the beat adds one to the excluded class, marks the beat invalid and flags the
    // study for analysis. Undelete reverses the count and the beat's validity.
    EXPECT_EQ(classes->getExcludedClass()->getBeatCount(), excluded + 1);
    ASSERT_TRUE(study->getBeatList()->getBeat(beat.getIndex(), beat));
    EXPECT_FALSE(beat.isValid());
    EXPECT_TRUE(study->needsAnalysis());
    ecg->findChild<QAction*>("ActionUndeleteBeat")->trigger();
    EXPECT_EQ(classes->getExcludedClass()->getBeatCount(), excluded);
    ASSERT_TRUE(study->getBeatList()->getBeat(beat.getIndex(), beat));
    EXPECT_TRUE(beat.isValid());
}

TEST_F(EcgViewTest, AnUnreadableJumpTimeLeavesTheStripsWhereTheyAre)
{
    auto* edit = ecg->findChild<QLineEdit*>("edJumpToTime");
    const double before = ecg->getStrip(0)->getStartTime();
    MessageBoxAnswerer answerer;
    edit->setText("99:99:99");
    ecg->findChild<QPushButton*>("btJumpToTime")->click();
    // A time that cannot be read raises exactly one message box and leaves the strips where they
    // were.
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0], QString("La hora ingresada no es válida"));
    EXPECT_DOUBLE_EQ(ecg->getStrip(0)->getStartTime(), before);
    edit->setText("00:00:30");
    ecg->findChild<QPushButton*>("btJumpToTime")->click();
    EXPECT_DOUBLE_EQ(ecg->getStrip(2)->getStartTime(), 30.0);
}

}  // namespace

TEST_F(EcgViewTest, AnEventOverTheStripsIsNamedInTheEditorAndSavedWithTheStudy)
{
    // Every strip starts at 30 s, so the editor opens already filled with the strips' window, 30 s
    // to 30 s + span.
    for (int k = 0; k < 4; ++k)
        ecg->getStrip(k)->setStartTime(30.0);
    const double span = ecg->getStrip(3)->getSpan();
    TErgoEventList* events = study->getEventList();
    const int before = events->getCount();
    QSignalSpy added(ecg, &TFrameECGView::OnEventAdded);
    auto* button = ecg->findChild<QPushButton*>("Button1");
    ASSERT_NE(button, nullptr);

    OperatorAnswers answers;
    answers.ignore(window);
    QString shownStart, shownEnd;
    bool actionShown = true;
    // This handler runs when the editor opens. It records what the editor shows, types a
    // description, moves the start to 31 s and confirms.
    answers.dialogHandlers.push_back([&](QDialog* d) {
        auto* e = qobject_cast<TFormEventEditor*>(d);
        ASSERT_NE(e, nullptr);
        shownStart = e->edStartTime->text();
        shownEnd = e->edEndTime->text();
        actionShown = e->rgAction->isVisible();
        e->comboHistorial->lineEdit()->insert(QString::fromUtf8("Bigeminia"));
        // The operator moves the start one second on.
        e->edStartTime->setText("00:00:31");
        QTest::mouseClick(e->btOK, Qt::LeftButton);
    });
    button->click();
    EXPECT_EQ(shownStart, "00:00:30");
    // The editor writes times as a fraction of a day, so seconds are divided by 86400.
    EXPECT_EQ(shownEnd, TFormEventEditor::formatTime((30.0 + span) / 86400.0));
    EXPECT_FALSE(actionShown);
    ASSERT_EQ(events->getCount(), before + 1);
    const TErgoEvent* event = events->getEvent(before);
    EXPECT_DOUBLE_EQ(event->getPosition(), 31.0);
    // The duration runs from the edited start to the end the editor was filled with, within half a
    // second.
    EXPECT_NEAR(event->getDuration(), 30.0 + span - 31.0, 0.5);
    EXPECT_EQ(event->getDescription(), "Bigeminia");
    EXPECT_TRUE(event->getShowReport());
    EXPECT_EQ(added.count(), 1);

    // Cancel adds nothing.
    answers.dialogHandlers.push_back([](QDialog* d) { QTest::mouseClick(d->findChild<QPushButton*>("btCancel"), Qt::LeftButton); });
    button->click();
    EXPECT_EQ(events->getCount(), before + 1);
    EXPECT_EQ(added.count(), 1);

    // The list was written: the study read again has the event.
    const int id = study->getId();
    // The window owns the study, so the study is opened again by id to prove the event was written
    // to the database.
    delete window.data(); // the window releases the study
    study = db->openStudy(id);
    ASSERT_NE(study, nullptr);
    const int stored = study->getEventList()->getCount();
    // The description is read only when the count matches, so getEvent is never asked for an index
    // that does not exist.
    const std::string description = stored == before + 1 ? study->getEventList()->getEvent(before)->getDescription() : "";
    db->closeStudy(study);
    EXPECT_EQ(stored, before + 1);
    EXPECT_EQ(description, "Bigeminia");
}
