#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <cmath>
#include <filesystem>
#include <memory>

#include <QMdiArea>
#include <QMdiSubWindow>

#include "AppTestSupport.h"
#include "support/NotRecordedMarks.h"
#include "MainFormTestSupport.h"
#include "SessionTestSupport.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormOpenStudy.h"
#include "platform/MessageCatalogue.h"
#include "app/StudyOpening.h"
#include "app/TFormStudy.h"
#include "app/TFrameECGView.h"
#include "app/TFrameReportView.h"
#include "displays/DisplayTypes.h"
#include "displays/EcgPaper.h"
#include "signal/TBeat.h"
#include "signal/TSignal.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TRawFileBeatList.h"
#include "tools/ecgrecord/EcgRecorder.h"

namespace {

// What a strip shows, read from its picture: which quarters of the paper
// carry the grid, and how far each lead's trace strays from a flat line.
struct StripPicture {
    bool gridInEveryQuarter = false;
    std::vector<int> leadHeights;  // tallest trace column of each lead, pixels
    // The longest run of trace columns in which no lead strays from a flat
    // line: paper a physician would read as asystole.
    int longestFlatRun = 0;
    int traceWidth = 0;
};

StripPicture look(const QImage& picture, const QSize& paper, QColor grid, int leads)
{
    StripPicture seen;
    const int W = paper.width();
    const int H = paper.height();
    // The calibration pulse takes the last major square: leave it out.
    const int traceWidth = W - W / 25 - 4;
    int quarters[4] = {};
    seen.leadHeights.assign(static_cast<std::size_t>(leads), 0);
    const int band = H / leads;
    std::vector<char> alive(static_cast<std::size_t>(std::max(traceWidth, 0)), 0);
    for (int k = 0; k < leads; ++k) {
        for (int x = 0; x < traceWidth; ++x) {
            int top = -1, bottom = -1;
            for (int y = k * band; y < (k + 1) * band; ++y) {
                const QColor c = picture.pixelColor(x, y);
                // Traces are drawn dark; labels, grid and selection are light.
                if (qGray(c.rgb()) < 100) {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
            }
            if (top >= 0)
                seen.leadHeights[static_cast<std::size_t>(k)] =
                    std::max(seen.leadHeights[static_cast<std::size_t>(k)], bottom - top);
            // A QRS or a P or T wave, not a line of a pixel or two.
            if (top >= 0 && bottom - top >= 6)
                alive[static_cast<std::size_t>(x)] = 1;
        }
    }
    seen.traceWidth = traceWidth;
    for (int x = 0, run = 0; x < traceWidth; ++x) {
        run = alive[static_cast<std::size_t>(x)] ? 0 : run + 1;
        seen.longestFlatRun = std::max(seen.longestFlatRun, run);
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (picture.pixelColor(x, y) == grid)
                ++quarters[(y < H / 2 ? 0 : 2) + (x < W / 2 ? 0 : 1)];
    seen.gridInEveryQuarter = quarters[0] > 0 && quarters[1] > 0 && quarters[2] > 0 && quarters[3] > 0;
    return seen;
}

// A resting ECG recorded from the unit emulator in its four lead groups one
// after another, as a session in automatic mode records it, then opened from
// the main window's File > Abrir.
class GroupRecordedStudyReview : public AppTest {
protected:
    void SetUp() override
    {
        ensureApplication();
        record();
        if (HasFatalFailure())
            return;
        form = std::make_unique<TMainForm>();
        form->resize(1400, 900);
        form->show();
        FormOpenStudy = new TFormOpenStudy(form.get());
        StudyOpening::connectStudyReview(*form);
    }

    // Records the study and sets its id.
    virtual void record()
    {
        PtyUnitEmulator::Options options;
        options.timesRealTime = timesRealTime;
        options.misbehaviour.disconnectAfterFrames = disconnectAfterFrames;
        PtyUnitEmulator emulator(unitRecording(), options);
        emulator.start();
        ecgrecord::Options recording;
        recording.port = emulator.slavePath();
        recording.seconds = seconds;
        recording.groups = groups;
        const ecgrecord::Result result = ecgrecord::record(recording);
        if (disconnectAfterFrames == 0) {
            ASSERT_TRUE(result.error.empty()) << result.error;
        }
        ASSERT_GT(result.studyId, 0);
        studyId = result.studyId;
    }

    void TearDown() override
    {
        StudyOpening::setWindowHost({});
        if (!form)
            return;
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            delete sub;
        delete FormOpenStudy;
        FormOpenStudy = nullptr;
        form.reset();
    }

    // Every strip's picture, saved for a person to look at and read back.
    std::vector<StripPicture> lookAtStrips(TFrameECGView* ecg, const std::string& name)
    {
        const std::filesystem::path dir = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures";
        std::filesystem::create_directories(dir);
        // The event loop lays the strips out: each has its height and its
        // paper of that size before its picture is taken.
        const bool laidOut = QTest::qWaitFor(
            [ecg] {
                for (int k = 0; k < TFrameECGView::stripCount; ++k) {
                    const TLinearEcgDisplay* strip = ecg->getStrip(k);
                    const QSize paper = strip->getBitmap().size();
                    if (!strip->isVisible() || strip->height() < 40 || paper.width() != strip->width() ||
                        paper.height() != strip->height() - strip->getScrollBar()->height())
                        return false;
                }
                return true;
            },
            60000);
        EXPECT_TRUE(laidOut) << "the strips were never laid out";
        ecg->grab().save(QString::fromStdString((dir / (name + ".png")).string()));
        std::vector<StripPicture> pictures;
        for (int k = 0; k < TFrameECGView::stripCount; ++k) {
            TLinearEcgDisplay* strip = ecg->getStrip(k);
            const QImage shown = strip->grab().toImage();
            const QColor grid = toQColor(strip->getColorTable().getColor(QStringLiteral("Grid")));
            pictures.push_back(look(shown, strip->getBitmap().size(), grid, 3));
        }
        return pictures;
    }

    // The study opened through File > Abrir, and its ECG view (null if either
    // is missing).
    TFrameECGView* openEcgView()
    {
        openStudyFromTheMenu(*form, studyId);
        auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
        if (!window)
            return nullptr;
        QApplication::processEvents();
        return dynamic_cast<TFrameECGView*>(window->getView("ecg"));
    }

    std::unique_ptr<TMainForm> form;
    int studyId = 0;
    // A unit that hangs up after this many frames of the recording cuts it.
    long disconnectAfterFrames = 0;
    // The lead groups in the order recorded, each for an equal share of the
    // seconds.
    std::vector<int> groups{1, 2, 3, 4};
    double seconds = 36.0;
    // How many times faster than the unit the emulator plays: each group
    // choice still reaches it within a frame or two (played as fast as it is
    // read, it would answer behind whatever the reader left queued, up to
    // seconds late, and each group's stretch would be as uneven).
    int timesRealTime = 10;
};

TEST_F(GroupRecordedStudyReview, EveryStripOpensDrawnOnItsOwnLeadsAndKeepsItsPlace)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);

    auto expectDrawnOnTheirLeads = [&](const std::string& when) {
        const std::vector<StripPicture> pictures = lookAtStrips(ecg, "group-recorded-" + when);
        for (int k = 0; k < TFrameECGView::stripCount; ++k) {
            SCOPED_TRACE("strip " + std::to_string(k + 1) + ", " + when);
            TLinearEcgDisplay* strip = ecg->getStrip(k);
            double from = 0, to = 0;
            ASSERT_TRUE(strip->getRecordedSpan(from, to));
            const double centre = strip->getStartTime() + strip->getSpan() / 2;
            EXPECT_GE(centre, from);
            EXPECT_LE(centre, to);
            EXPECT_TRUE(pictures[k].gridInEveryQuarter);
            for (int lead = 0; lead < 3; ++lead)
                EXPECT_GE(pictures[k].leadHeights[static_cast<std::size_t>(lead)], 8) << "lead " << lead + 1;
        }
    };
    // No click: the strips are drawn as the window shows them.
    expectDrawnOnTheirLeads("opened");
    // The four groups follow one another.
    double previousTo = 0;
    for (int k = 0; k < TFrameECGView::stripCount; ++k) {
        double from = 0, to = 0;
        ASSERT_TRUE(ecg->getStrip(k)->getRecordedSpan(from, to));
        EXPECT_GE(from, previousTo - 0.5) << k;
        previousTo = to;
    }

    auto centres = [&] {
        std::vector<double> c;
        for (int k = 0; k < TFrameECGView::stripCount; ++k)
            c.push_back(ecg->getStrip(k)->getStartTime() + ecg->getStrip(k)->getSpan() / 2);
        return c;
    };
    // Reading strip 2 somewhat earlier than it opened.
    ecg->getStrip(1)->setStartTime(ecg->getStrip(1)->getStartTime() - 2.0);
    const std::vector<double> before = centres();

    QTest::mouseClick(ecg->findChild<QToolButton*>("checkFilterBaseline"), Qt::LeftButton);
    QApplication::processEvents();
    std::vector<double> after = centres();
    for (int k = 0; k < TFrameECGView::stripCount; ++k)
        EXPECT_NEAR(after[k], before[k], 0.01) << "filter, strip " << k + 1;
    expectDrawnOnTheirLeads("filtered");

    ecg->cbTimeScale->setCurrentText("50");
    QApplication::processEvents();
    after = centres();
    for (int k = 0; k < TFrameECGView::stripCount; ++k)
        EXPECT_NEAR(after[k], before[k], 0.01) << "time scale, strip " << k + 1;
    expectDrawnOnTheirLeads("50mm");

    // Choosing the last beat again leaves every strip on its own leads.
    ecg->selectBeat(ecg->getStrip(3)->getSelectedBeatId());
    QApplication::processEvents();
    expectDrawnOnTheirLeads("reselected");
}

// A strip placed for a beat shows its own group's recording: at opening, at
// either paper speed and after a beat of another group is chosen, its window
// lies inside its group's recorded span whenever that span is as long as the
// window, and no strip shows 1.5 s of paper on which all three of its leads
// are flat beyond what a span shorter than the window cannot fill (each
// group records about 9 s, less than the 10 s a strip shows at 12.5 mm/s).
TEST_F(GroupRecordedStudyReview, NoStripOpensOrIsPlacedOnFlatPaper)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);
    auto expectNoFlatStretch = [&](const std::string& when) {
        const std::vector<StripPicture> pictures = lookAtStrips(ecg, "group-recorded-flat-" + when);
        for (int k = 0; k < TFrameECGView::stripCount; ++k) {
            TLinearEcgDisplay* strip = ecg->getStrip(k);
            const StripPicture& p = pictures[static_cast<std::size_t>(k)];
            SCOPED_TRACE("strip " + std::to_string(k + 1) + ", " + when + ": from " +
                         std::to_string(strip->getStartTime()) + " s over " + std::to_string(strip->getSpan()) + " s");
            double from = 0, to = 0;
            ASSERT_TRUE(strip->getRecordedSpan(from, to));
            const double shownFrom = strip->getStartTime();
            const double shownTo = shownFrom + strip->getSpan();
            if (to - from >= strip->getSpan()) {
                EXPECT_GE(shownFrom, from - 0.05);
                EXPECT_LE(shownTo, to + 0.05);
            }
            const double unfillable = std::max(0.0, strip->getSpan() - (to - from));
            const double columnsPerSecond = strip->getBitmap().width() / strip->getSpan();
            EXPECT_LT(p.longestFlatRun / columnsPerSecond, 1.5 + unfillable) << "span " << from << "-" << to;
        }
    };
    expectNoFlatStretch("opened-25mm");
    ecg->cbTimeScale->setCurrentText("12.5");
    QApplication::processEvents();
    expectNoFlatStretch("opened-12.5mm");

    // A beat of the first group chosen (the fourth strip's own is not
    // recorded then), at both speeds.
    double from = 0, to = 0;
    ASSERT_TRUE(ecg->getStrip(0)->getRecordedSpan(from, to));
    TBeat beat;
    TBeatList* beats = ecg->getStudy()->getBeatList();
    ASSERT_TRUE(beats->findBeatAfter((from + to) / 2, beat));
    ecg->selectBeat(beat.getIndex());
    QApplication::processEvents();
    expectNoFlatStretch("first-group-beat-12.5mm");
    ecg->cbTimeScale->setCurrentText("25");
    QApplication::processEvents();
    ecg->selectBeat(beat.getIndex());
    QApplication::processEvents();
    expectNoFlatStretch("first-group-beat-25mm");
}

// The scroll bar's position q stands for the start time (q - 50) / 10 s.
int thumbFor(const TLinearEcgDisplay& strip)
{
    const QScrollBar& bar = *strip.getScrollBar();
    const int q = static_cast<int>(std::lround(10 * strip.getStartTime())) + 50;
    return std::clamp(q, bar.minimum(), bar.maximum());
}

TEST_F(GroupRecordedStudyReview, EveryStripsScrollBarShowsAndScrollsOnFromWhereItsKeysLeftIt)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);
    for (int k = 0; k < TFrameECGView::stripCount; ++k)
        EXPECT_EQ(ecg->getStrip(k)->getScrollBar()->value(), thumbFor(*ecg->getStrip(k))) << "opened, strip " << k + 1;

    // The first beat: every later group's strip goes to the start of its own
    // leads, away from the end where it opened.
    ecg->selectBeat(0);
    QApplication::processEvents();
    lookAtStrips(ecg, "group-recorded-first-beat");
    for (int k = 0; k < TFrameECGView::stripCount; ++k) {
        TLinearEcgDisplay* strip = ecg->getStrip(k);
        EXPECT_EQ(strip->getScrollBar()->value(), thumbFor(*strip)) << "beat chosen, strip " << k + 1;
    }
    // A step of a strip's bar goes on from the stretch it shows (from the
    // nearer end of its leads' range when it shows more than they recorded).
    auto stepsOnFromWhereItIs = [](TLinearEcgDisplay* strip, QAbstractSlider::SliderAction step, int sign) {
        const int from = thumbFor(*strip);
        strip->getScrollBar()->triggerAction(step);
        QApplication::processEvents();
        EXPECT_NEAR(strip->getStartTime(), (from + sign * strip->getScrollBar()->singleStep() - 50) * 0.1, 0.01);
    };
    stepsOnFromWhereItIs(ecg->getStrip(2), QAbstractSlider::SliderSingleStepAdd, 1);

    // The strip's own keys, in beat selection and with the view moved by them.
    TLinearEcgDisplay* second = ecg->getStrip(1);
    second->setFocus();
    struct Press {
        Qt::Key key;
        const char* name;
    };
    for (const Press& p : {Press{Qt::Key_PageDown, "Page Down"}, Press{Qt::Key_PageDown, "Page Down again"},
                           Press{Qt::Key_Right, "Right"}, Press{Qt::Key_PageUp, "Page Up"}, Press{Qt::Key_Left, "Left"},
                           Press{Qt::Key_End, "End"}, Press{Qt::Key_Home, "Home"}}) {
        const double before = second->getStartTime();
        QTest::keyClick(second, p.key);
        QApplication::processEvents();
        EXPECT_EQ(second->getScrollBar()->value(), thumbFor(*second))
            << p.name << ": from " << before << " s to " << second->getStartTime() << " s";
    }
    // Back inside the leads' stretch, a step of the bar goes on from there.
    double from = 0, to = 0;
    ASSERT_TRUE(second->getRecordedSpan(from, to));
    second->setStartTime(from + 2.0);
    stepsOnFromWhereItIs(second, QAbstractSlider::SliderSingleStepSub, -1);
}

// A lead row of a strip's picture: how many of its columns carry trace
// (dark) pixels, and how many carry something written in the label colour.
struct RowPicture {
    int traceColumns = 0;
    int noteColumns = 0;
    // Per column of the paper, whether it carries trace or note.
    std::vector<char> trace, note;
    // Shares of the columns x0 to x1 (within the row's looked-at columns)
    // that carry trace and note.
    double traceShare(int x0, int x1) const { return share(trace, x0, x1); }
    int noteCount(int x0, int x1) const { return static_cast<int>(std::lround(share(note, x0, x1) * (x1 - x0))); }

private:
    static double share(const std::vector<char>& columns, int x0, int x1)
    {
        x0 = std::clamp(x0, 0, static_cast<int>(columns.size()));
        x1 = std::clamp(x1, x0, static_cast<int>(columns.size()));
        return x1 > x0 ? static_cast<double>(std::count(columns.begin() + x0, columns.begin() + x1, 1)) / (x1 - x0) : 0;
    }
};

RowPicture lookAtRow(const QImage& picture, int top, int bottom, int width, QColor label)
{
    RowPicture row;
    row.trace.assign(static_cast<std::size_t>(std::max(width, 0)), 0);
    row.note.assign(static_cast<std::size_t>(std::max(width, 0)), 0);
    // The lead's name sits at the row's top left; the calibration pulse at
    // its right end.
    for (int x = 40; x < width - width / 25 - 4; ++x) {
        bool trace = false, note = false;
        for (int y = top; y < bottom; ++y) {
            const QColor c = picture.pixelColor(x, y);
            trace = trace || qGray(c.rgb()) < 100;
            // The note stands just above the baseline (the time labels at
            // the foot of the strip are in a grey of their own too).
            const bool besideBaseline = y >= (top + bottom) / 2 - 30 && y <= (top + bottom) / 2;
            note = note || (besideBaseline && std::abs(c.red() - label.red()) < 40 && c.red() == c.green() &&
                            c.green() == c.blue());
        }
        row.traceColumns += trace ? 1 : 0;
        row.noteColumns += note ? 1 : 0;
        row.trace[static_cast<std::size_t>(x)] = trace;
        row.note[static_cast<std::size_t>(x)] = note;
    }
    return row;
}

// A study cut short, opened from the menu: what its strips and its report
// page show of the leads it did not record.
class CutStudyReview : public GroupRecordedStudyReview {
protected:
    // In every strip, a lead recorded over the whole window has its trace and
    // no note; one recorded over none of it has no line at all and the note;
    // one recorded over part of it has trace only there and the note.
    void expectUnrecordedLeadsMarked(TFrameECGView* ecg, const std::string& name)
    {
        lookAtStrips(ecg, name);
        for (int k = 0; k < TFrameECGView::stripCount; ++k) {
            TLinearEcgDisplay* strip = ecg->getStrip(k);
            const QImage shown = strip->grab().toImage();
            const QSize paper = strip->getBitmap().size();
            const QColor label = toQColor(strip->getColorTable().getColor(QStringLiteral("NameLabel")));
            const double t0 = strip->getStartTime(), t1 = t0 + strip->getSpan();
            for (int lead = 0; lead < 3; ++lead) {
                SCOPED_TRACE("strip " + std::to_string(k + 1) + ", lead " + std::to_string(lead + 1) + ", " + name);
                double recorded = 0;
                for (const ecgpaper::RecordedStretch& r :
                     ecgpaper::recordedStretches(*strip->getSignal(), 3 * k + lead, t0, t1))
                    recorded += r.to - r.from;
                const int band = paper.height() / 3;
                const RowPicture row = lookAtRow(shown, lead * band, (lead + 1) * band, paper.width(), label);
                if (recorded == 0) {
                    EXPECT_EQ(row.traceColumns, 0);
                    EXPECT_GT(row.noteColumns, 20);
                } else if (recorded > t1 - t0 - 0.01) {
                    EXPECT_GT(row.traceColumns, paper.width() / 2);
                    // (The selected beat's frame is grey too: a few columns.)
                    EXPECT_LT(row.noteColumns, 10);
                } else {
                    const double share = recorded / (t1 - t0);
                    EXPECT_LE(row.traceColumns, share * paper.width() + 10);
                    EXPECT_GT(row.noteColumns, 20);
                }
            }
        }
    }

    // The report as the study window's report view saves it as PDF, in the
    // report language set.
    void saveReport(const QString& pdf)
    {
        auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
        ASSERT_NE(window, nullptr);
        auto* report = dynamic_cast<TFrameReportView*>(window->getView("report"));
        ASSERT_NE(report, nullptr);
        QFile::remove(pdf);
        report->chooseSaveFile = [&](const QString&) { return pdf; };
        report->showError = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
        window->sendCommand("saveReport");
    }

    // The first page as the report view saves it, in Spanish and English
    // (the program itself in English): the note in the report's language at
    // least `notes` times.
    void expectReportNotes(int notes, const std::string& name)
    {
        MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
        CatalogueTranslator::install();
        CatalogueTranslator::setProgramLanguage("en");
        const QString pdf = QString::fromStdString(picturesFolder() + "/" + name + ".pdf");
        for (const char* language : {"es", "en"}) {
            SCOPED_TRACE(language);
            ergoDatabase->setConfigString("language/report", language);
            saveReport(pdf);
            ASSERT_TRUE(QFileInfo::exists(pdf));
            QProcess text;
            text.start(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                     QStringLiteral("1"), pdf, QStringLiteral("-")});
            text.waitForFinished(60000);
            const QString page = QString::fromUtf8(text.readAllStandardOutput());
            const QString note =
                language == std::string("es") ? QStringLiteral("No registrada") : QStringLiteral("Not recorded");
            EXPECT_GE(page.count(note), notes) << page.toStdString();
            QProcess::execute(QStringLiteral("pdftoppm"),
                              {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-png"), QStringLiteral("-f"),
                               QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdf,
                               QString::fromStdString(picturesFolder() + "/" + name + "-" + language)});
            QFile::remove(pdf);
        }
        CatalogueTranslator::setProgramLanguage("es");
    }
};

// The recording cut when the unit hangs up a quarter of a second into the
// second group (800 frames a second): leads I to III recorded, aVR to aVF
// for a moment at most, the chest leads never.
class CutGroupRecordedStudyReview : public CutStudyReview {
protected:
    void SetUp() override
    {
        disconnectAfterFrames = static_cast<long>(9.25 * 800);
        CutStudyReview::SetUp();
    }
};

TEST_F(CutGroupRecordedStudyReview, NoUnrecordedLeadShowsAsABareFlatLineOnScreenOrOnPaper)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);
    double from = 0, to = 0;
    ASSERT_TRUE(ecg->getStrip(0)->getRecordedSpan(from, to));
    EXPECT_FALSE(ecg->getStrip(2)->getRecordedSpan(from, to));
    EXPECT_FALSE(ecg->getStrip(3)->getRecordedSpan(from, to));
    expectUnrecordedLeadsMarked(ecg, "cut-study-opened");
    // A beat of the first group chosen: the other strips go where their
    // leads were recorded, or stay unrecorded with their notes.
    TBeat beat;
    ASSERT_TRUE(ecg->getStudy()->getBeatList()->findBeatAfter(1.0, beat));
    ecg->selectBeat(beat.getIndex());
    QApplication::processEvents();
    expectUnrecordedLeadsMarked(ecg, "cut-study-first-beat");
    // The chest leads and aVR to aVF (all or most of them) at least.
    expectReportNotes(9, "cut-study-report");
}

// Groups 1, 2 and 1 again, 1.5 s each, and group 1 chosen once more while it
// records (the session window stops and starts the group it already has):
// leads I to III were recorded from 0 to 1.5 s and from 3 s on, aVR to aVF
// between, the chest leads never. The unit plays in real time, so that each
// group's change comes within a pass of its time.
class RegroupedStudyReview : public CutStudyReview {
protected:
    void SetUp() override
    {
        groups = {1, 2, 1, 1};
        seconds = 6.0;
        timesRealTime = 1;
        CutStudyReview::SetUp();
    }
};

TEST_F(RegroupedStudyReview, EveryRecordedStretchIsDrawnAndOnlyTheTimeBetweenIsNoted)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);
    // The whole recording in every strip.
    ecg->cbTimeScale->setCurrentText("12.5");
    QApplication::processEvents();
    for (int k = 0; k < TFrameECGView::stripCount; ++k)
        ecg->getStrip(k)->setStartTime(0.0);
    QApplication::processEvents();
    lookAtStrips(ecg, "regrouped-strips");
    struct Stretch {
        double from, to;
        bool recorded;
    };
    // Each group's changes come within a pass (1/15 s) of its share's end.
    const std::vector<Stretch> strips[] = {{{0.2, 1.3, true}, {1.7, 2.8, false}, {3.2, 5.8, true}},
                                           {{0.2, 1.3, false}, {1.7, 2.8, true}, {3.2, 5.8, false}},
                                           {{0.2, 5.8, false}},
                                           {{0.2, 5.8, false}}};
    for (int k = 0; k < TFrameECGView::stripCount; ++k) {
        TLinearEcgDisplay* strip = ecg->getStrip(k);
        const QImage shown = strip->grab().toImage();
        const QSize paper = strip->getBitmap().size();
        const QColor label = toQColor(strip->getColorTable().getColor(QStringLiteral("NameLabel")));
        const double columnsPerSecond = paper.width() / strip->getSpan();
        auto column = [&](double t) { return std::max(40, static_cast<int>((t - strip->getStartTime()) * columnsPerSecond)); };
        for (int lead = 0; lead < 3; ++lead) {
            const int band = paper.height() / 3;
            const RowPicture row = lookAtRow(shown, lead * band, (lead + 1) * band, paper.width(), label);
            for (const Stretch& s : strips[k]) {
                SCOPED_TRACE("strip " + std::to_string(k + 1) + ", lead " + std::to_string(lead + 1) + ", from " +
                             std::to_string(s.from) + " s to " + std::to_string(s.to) + " s");
                if (s.recorded) {
                    EXPECT_GT(row.traceShare(column(s.from), column(s.to)), 0.9);
                } else {
                    EXPECT_LT(row.traceShare(column(s.from), column(s.to)), 0.02);
                    EXPECT_GT(row.noteCount(column(s.from - 0.2), column(s.to + 0.2)), 20);
                }
            }
        }
    }

    // The page: lead I, II and III have trace on both sides of their note,
    // aVR, aVL and aVF (whose window on the paper starts at 0) a note before
    // their stretch and one after, the chest leads a note alone.
    ergoDatabase->setConfigString("language/report", "es");
    const QString pdf = QString::fromStdString(picturesFolder() + "/regrouped-report.pdf");
    saveReport(pdf);
    ASSERT_TRUE(QFileInfo::exists(pdf));
    const std::vector<PrintedWord> notes = notRecordedOnPage(
        wordsOnPage(pdf, 1), ecgpaper::notRecordedTexts([](const char* source) { return QString::fromUtf8(source); }));
    constexpr double dpi = 200;
    const QImage page = inkPage(pdf, dpi, QString::fromStdString(picturesFolder() + "/regrouped-report"));
    ASSERT_FALSE(page.isNull());
    constexpr double mm = 72.0 / 25.4;
    int both = 0, before = 0, after = 0, alone = 0;
    for (const PrintedWord& printed : notes) {
        // The band of the note and the baseline just below it.
        const QRectF& note = printed.box;
        const double y0 = note.top(), y1 = note.bottom() + 4 * mm;
        const bool left = traceOnPage(page, dpi, note.left() - 5 * mm, note.left() - 0.5 * mm, y0, y1);
        const bool right = traceOnPage(page, dpi, note.right() + 0.5 * mm, note.right() + 30 * mm, y0, y1);
        (left && right ? both : left ? after : right ? before : alone) += 1;
    }
    EXPECT_EQ(both, 3) << "between two stretches";
    EXPECT_EQ(before, 3) << "before the lead's stretch";
    EXPECT_EQ(after, 3) << "after the lead's stretch";
    EXPECT_EQ(alone, 6) << "over a whole row";
}

// Groups 1, 2 and 1 again, 5.3 s each, from the unit emulator playing in
// real time. Each lead's row on the page shows the last 5.7 s of its own
// recording, 0.4 s more than its group's last window holds: leads I to aVF
// open their rows with a stretch narrower than the note. A strip of 5 s
// from 0.3 s before the first group's end or before the second's start
// leaves one as narrow at the end or the start of leads I to III and a
// recorded stretch as short in aVR to aVF.
class BrieflyRegroupedStudyReview : public CutStudyReview {
protected:
    void SetUp() override
    {
        groups = {1, 2, 1};
        seconds = 15.9;
        timesRealTime = 1;
        CutStudyReview::SetUp();
    }
};

TEST_F(BrieflyRegroupedStudyReview, NotRecordedNotesStandWholeOnBlankPaperOnScreenAndOnPaper)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);
    auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
    const TSignal& signal = *ecg->getStrip(0)->getSignal();
    const std::vector<ecgpaper::RecordedStretch> first = ecgpaper::leadWindows(signal, 0);
    ASSERT_EQ(first.size(), 2u);

    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::install();
    for (const char* language : {"es", "en"}) {
        SCOPED_TRACE(language);
        CatalogueTranslator::setProgramLanguage(language);
        ergoDatabase->setConfigString("language/report", language);
        const ecgpaper::NotRecordedTexts texts =
            ecgpaper::notRecordedTexts([](const char* source) { return QCoreApplication::translate("", source); });
        window->showView("ecg");
        for (const double start : {first[0].to - 4.7, first[1].from - 0.3}) {
            const std::string name = "briefly-regrouped-strips-" + std::to_string(static_cast<int>(start * 10)) + "-" + language;
            for (int k = 0; k < TFrameECGView::stripCount; ++k)
                ecg->getStrip(k)->setStartTime(start);
            QApplication::processEvents();
            lookAtStrips(ecg, name);
            for (int k = 0; k < TFrameECGView::stripCount; ++k) {
                TLinearEcgDisplay* strip = ecg->getStrip(k);
                const QColor label = toQColor(strip->getColorTable().getColor(QStringLiteral("NameLabel")));
                QStringList leads;
                for (int lead = 0; lead < 3; ++lead)
                    leads << QString::fromUtf8(signal.getChannel(3 * k + lead)->getName());
                const std::vector<StripNote> notes =
                    notesOnStrip(strip->grab().toImage(), strip->getBitmap().size(), leads, label, QApplication::font());
                // Only the first strip's leads are recorded about all of it.
                EXPECT_EQ(notes.empty(), k == 0) << name << ", strip " << k + 1;
                for (const StripNote& note : notes) {
                    SCOPED_TRACE(name + ", strip " + std::to_string(k + 1) + ", lead " + std::to_string(note.row + 1) +
                                 ", columns " + std::to_string(note.left) + " to " + std::to_string(note.right));
                    EXPECT_FALSE(note.overTrace);
                    EXPECT_GT(note.left, 0);
                    EXPECT_TRUE(writtenWhole(note, QApplication::font(), {texts.note, texts.mark, texts.explained}));
                }
            }
        }

        window->showView("report");
        const QString pdf = QString::fromStdString(picturesFolder() + "/briefly-regrouped-report-" + language + ".pdf");
        saveReport(pdf);
        constexpr double dpi = 200;
        const QImage page =
            inkPage(pdf, dpi, QString::fromStdString(picturesFolder() + "/briefly-regrouped-report-" + language));
        ASSERT_FALSE(page.isNull());
        const std::vector<PrintedWord> notes = expectNotesOnBlankPaper(pdf, page, dpi, texts);
        // Leads I to aVF marked, the chest leads noted, one of them
        // explaining the mark.
        auto count = [&notes](const QString& text) {
            return std::count_if(notes.begin(), notes.end(), [&](const PrintedWord& n) { return n.text == text; });
        };
        EXPECT_EQ(count(texts.mark), 6);
        EXPECT_EQ(count(texts.explained), 1);
        EXPECT_EQ(count(texts.note), 5);
    }
    CatalogueTranslator::setProgramLanguage("es");
}

// A study recorded in its four groups whose signal header was damaged in
// the first lead of each group: lead times of 1e30 s and 5e9 s, a stop
// before the start of 5e9 s, a window list far beyond its 36 s; a study
// written before the .study file kept windows.
class AbsurdLeadTimesStudyReview : public CutStudyReview {
protected:
    void record() override
    {
        CutStudyReview::record();
        if (HasFatalFailure())
            return;
        char base[16];
        std::snprintf(base, sizeof base, "%08d", studyId);
        const std::filesystem::path folder = env.dataHome() / "Ostelmar" / "HeltrixECGPortatil";
        QFile file(QString::fromStdString((folder / (std::string(base) + ".ecg")).string()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray header = file.read(4096);
        header.truncate(header.indexOf('\0'));
        int channel = 0;
        static const QRegularExpression times(QStringLiteral("<started>[^<]*</started>\\s*<stopped>[^<]*</stopped>"
                                                             "(\\s*<windows>[^<]*</windows>)?"));
        const char* absurd[] = {"<started>1e30</started><stopped>2e30</stopped>",
                                "<started>5e9</started><stopped>-1</stopped>",
                                "<started>1</started><stopped>5e9</stopped>",
                                "<started>1000</started><stopped>4000</stopped><windows>1000 2000 3000 4000</windows>"};
        QString text = QString::fromLatin1(header);
        for (auto it = times.globalMatch(text); it.hasNext(); ++channel)
            it.next();
        ASSERT_EQ(channel, 13);
        for (int c = 0; c < 12; c += 3) {
            const QRegularExpressionMatch m = times.match(text, text.indexOf(QStringLiteral("<channel id=\"%1\"").arg(c)));
            ASSERT_TRUE(m.hasMatch()) << c;
            text.replace(m.capturedStart(), m.capturedLength(), QString::fromLatin1(absurd[c / 3]));
        }
        header = text.toLatin1();
        ASSERT_LT(header.size(), 4096);
        header.append(QByteArray(4096 - header.size(), '\0'));
        file.seek(0);
        ASSERT_EQ(file.write(header), 4096);
        file.close();
        // The .study file of such a study keeps no windows.
        QFile study(QString::fromStdString((folder / (std::string(base) + ".study")).string()));
        ASSERT_TRUE(study.open(QIODevice::ReadOnly));
        QString xml = QString::fromLatin1(study.readAll());
        study.close();
        xml.remove(QRegularExpression(QStringLiteral("\\s*<leadWindows>.*</leadWindows>"),
                                      QRegularExpression::DotMatchesEverythingOption));
        ASSERT_TRUE(study.open(QIODevice::WriteOnly | QIODevice::Truncate));
        study.write(xml.toLatin1());
    }
};

// Those leads have no window the signal holds: every strip opens inside the
// signal with a scroll range over it, its other two leads drawn and the
// damaged one noted as not recorded.
TEST_F(AbsurdLeadTimesStudyReview, EveryStripShowsTheSignalWithASaneScrollRange)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);
    const double duration = ecg->getStudy()->getSignal()->getDuration();
    const std::vector<StripPicture> pictures = lookAtStrips(ecg, "absurd-lead-times");
    for (int k = 0; k < TFrameECGView::stripCount; ++k) {
        SCOPED_TRACE("strip " + std::to_string(k + 1));
        TLinearEcgDisplay* strip = ecg->getStrip(k);
        const QScrollBar& bar = *strip->getScrollBar();
        EXPECT_LE(bar.minimum(), bar.maximum());
        // A position q stands for the start time (q - 50) / 10 s.
        EXPECT_GE(bar.minimum(), 50);
        EXPECT_LE(bar.maximum(), 10 * duration + 51);
        EXPECT_GE(strip->getStartTime(), 0.0);
        // The bar's last place, a tenth of a second a step, rounds the
        // signal's end up: the window may end up to two tenths past it.
        EXPECT_LE(strip->getStartTime() + strip->getSpan(), duration + 0.2 + 1e-9);
        EXPECT_TRUE(pictures[static_cast<std::size_t>(k)].gridInEveryQuarter);
        // (The selected beat's frame crosses the damaged lead's row.)
        EXPECT_LT(pictures[static_cast<std::size_t>(k)].leadHeights[0], 8);
        for (int lead = 1; lead < 3; ++lead)
            EXPECT_GE(pictures[static_cast<std::size_t>(k)].leadHeights[static_cast<std::size_t>(lead)], 8)
                << "lead " << lead + 1;
    }
}

// Groups 1, 2, 3 and 4 in turn, chosen 120 times, a second and a half each
// (three minutes of the unit): far more windows than the signal header
// holds.
class ManyTimesRegroupedStudyReview : public CutStudyReview {
protected:
    void SetUp() override
    {
        groups.clear();
        for (int k = 0; k < selections; ++k)
            groups.push_back(1 + k % 4);
        seconds = selections * share;
        CutStudyReview::SetUp();
    }

public:
    // Where the unit sent the lead: the stretches over which its samples in
    // the study's file change (elsewhere the file holds a flat line), in
    // tenths of a second.
    static std::vector<std::pair<double, double>> sentStretches(TSignal& signal, int lead)
    {
        const int block = signal.getSamplingRate() / 10;
        std::vector<double> values(static_cast<std::size_t>(block));
        std::vector<std::pair<double, double>> stretches;
        bool sending = false;
        for (int i = 0; i + block <= signal.getSampleCount(); i += block) {
            signal.getSamples(lead, i, block, values.data());
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            const bool varies = *low != *high;
            if (varies && !sending)
                stretches.push_back({signal.sampleToTime(i), 0.0});
            if (sending && !varies)
                stretches.back().second = signal.sampleToTime(i);
            sending = varies;
        }
        if (sending)
            stretches.back().second = signal.getDuration();
        return stretches;
    }

    // Every strip stepped over the recording: each stretch in which the unit
    // sent its leads (0.6 s or longer: a choice reaches the unit a pass of
    // the recorder late, now and then more) is drawn on all three of them;
    // returns how many stretches it looked at.
    static int expectEveryStretchDrawn(TFrameECGView* ecg, const std::string& name)
    {
        ecg->cbTimeScale->setCurrentText("12.5");
        QApplication::processEvents();
        const std::filesystem::path dir = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures";
        std::filesystem::create_directories(dir);
        TSignal& signal = *ecg->getStudy()->getSignal();
        int looked = 0;
        for (int k = 0; k < TFrameECGView::stripCount; ++k) {
            TLinearEcgDisplay* strip = ecg->getStrip(k);
            const std::vector<std::pair<double, double>> sent = sentStretches(signal, 3 * k);
            for (std::size_t j = 0; j < sent.size(); ++j) {
                const auto [from, to] = sent[j];
                if (to - from < 0.6)
                    continue;
                strip->setStartTime(std::max(0.0, from - 2.0));
                QApplication::processEvents();
                const QImage shown = strip->grab().toImage();
                if (j < 2 || j + 2 >= sent.size())
                    shown.save(QString::fromStdString(
                        (dir / (name + "-strip" + std::to_string(k + 1) + "-" + std::to_string(j) + ".png")).string()));
                const QSize paper = strip->getBitmap().size();
                const QColor label = toQColor(strip->getColorTable().getColor(QStringLiteral("NameLabel")));
                const double columnsPerSecond = paper.width() / strip->getSpan();
                // (The lead's name takes the first 40 columns.)
                auto column = [&](double t) {
                    return std::max(40, static_cast<int>((t - strip->getStartTime()) * columnsPerSecond));
                };
                for (int lead = 0; lead < 3; ++lead) {
                    const int band = paper.height() / 3;
                    const RowPicture row = lookAtRow(shown, lead * band, (lead + 1) * band, paper.width(), label);
                    EXPECT_GT(row.traceShare(column(from + 0.2), column(to - 0.2)), 0.9)
                        << "strip " << k + 1 << ", lead " << lead + 1 << ", stretch " << j + 1 << ": " << from
                        << " s to " << to << " s";
                }
                ++looked;
            }
        }
        return looked;
    }

    static constexpr int selections = 120;
    static constexpr double share = 1.5;
};

TEST_F(ManyTimesRegroupedStudyReview, EveryStretchOfEveryLeadIsDrawnWhenTheStudyOpensAgain)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);
    // The unit sent each group thirty times.
    EXPECT_GE(expectEveryStretchDrawn(ecg, "many-times-regrouped"), 4 * 25);
}

#ifdef ECGRECORD_EXECUTABLE
// The recorder run as its own program against the unit emulator playing in
// real time, two seconds a group, and killed (SIGKILL) 2.4 s into its
// recording: the second group records a moment, the third and fourth never.
class KilledRecorderStudyReview : public CutStudyReview {
protected:
    KilledRecorderStudyReview() { timesRealTime = 1; }

    void record() override
    {
        PtyUnitEmulator::Options options;
        options.timesRealTime = timesRealTime;
        PtyUnitEmulator emulator(unitRecording(), options);
        emulator.start();
        const std::filesystem::path folder = env.dataHome() / "Ostelmar" / "HeltrixECGPortatil";
        std::filesystem::create_directories(folder);
        const std::string program = ECGRECORD_EXECUTABLE;
        const std::string port = emulator.slavePath();
        std::string groupList;
        for (int g : groups)
            groupList += (groupList.empty() ? "" : ",") + std::to_string(g);
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--port"),
                                const_cast<char*>(port.c_str()), const_cast<char*>("--seconds"),
                                const_cast<char*>(recordSeconds), const_cast<char*>("--groups"),
                                groupList.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        // Killed once the study's signal file holds cutSeconds of 13 leads
        // at 800 frames a second after its 4096-byte header.
        const long long cutSize = 4096 + static_cast<long long>(cutSeconds * 800) * 13 * 2;
        bool firstGroupOver = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!firstGroupOver && std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                std::error_code ec;
                const auto size = std::filesystem::file_size(entry.path(), ec);
                if (entry.path().extension() == ".ecg" && !ec && static_cast<long long>(size) >= cutSize) {
                    firstGroupOver = true;
                    studyId = std::stoi(entry.path().stem().string());
                }
            }
            if (!firstGroupOver)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(firstGroupOver) << "the recorder never recorded " << cutSeconds << " s";
    }

    double cutSeconds = 2.4;
    // What the recorder is asked to record, an equal share for each group.
    const char* recordSeconds = "8";
};

// Killed one second into its recording, in its first group: only leads I
// to III were ever recorded.
class KilledInTheFirstGroupStudyReview : public KilledRecorderStudyReview {
protected:
    void SetUp() override
    {
        cutSeconds = 1.0;
        KilledRecorderStudyReview::SetUp();
    }
};

TEST_F(KilledInTheFirstGroupStudyReview, NoUnrecordedLeadShowsAsABareFlatLineOnScreenOrOnPaper)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);
    TSignal& signal = *ecg->getStrip(0)->getSignal();
    for (int lead = 0; lead < 3; ++lead) {
        const auto recorded = ecgpaper::recordedStretches(signal, lead, 0, signal.getDuration());
        ASSERT_EQ(recorded.size(), 1u) << lead;
        EXPECT_NEAR(recorded[0].from, 0.0, 0.01) << lead;
        EXPECT_NEAR(recorded[0].to, signal.getDuration(), 0.01) << lead;
    }
    for (int lead = 3; lead < 12; ++lead)
        EXPECT_TRUE(ecgpaper::recordedStretches(signal, lead, 0, signal.getDuration()).empty()) << lead;
    expectUnrecordedLeadsMarked(ecg, "killed-in-first-group-opened");
    expectReportNotes(9, "killed-in-first-group-report");
}

TEST_F(KilledRecorderStudyReview, NoUnrecordedLeadShowsAsABareFlatLineOnScreenOrOnPaper)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);
    // What the killed recorder's file says: leads I to III over the first
    // two seconds, aVR to aVF from then on, the chest leads never.
    TSignal& signal = *ecg->getStrip(0)->getSignal();
    double from = 0, to = 0;
    ASSERT_TRUE(ecgpaper::leadWindow(signal, 0, from, to));
    EXPECT_NEAR(to, 2.0, 0.1);
    ASSERT_TRUE(ecgpaper::leadWindow(signal, 3, from, to));
    EXPECT_NEAR(from, 2.0, 0.1);
    EXPECT_NEAR(to, signal.getDuration(), 0.01);
    for (int lead = 6; lead < 12; ++lead)
        EXPECT_TRUE(ecgpaper::recordedStretches(signal, lead, 0, signal.getDuration()).empty()) << lead;
    expectUnrecordedLeadsMarked(ecg, "killed-recorder-opened");
    expectReportNotes(6, "killed-recorder-report");
}

// The recorder of 120 group changes run as its own program against the unit
// played ten times faster than it sends, and killed two minutes into its
// recording: every stretch recorded so far is drawn.
class KilledManyTimesRegroupedStudyReview : public KilledRecorderStudyReview {
protected:
    void SetUp() override
    {
        timesRealTime = 10;
        groups.clear();
        for (int k = 0; k < ManyTimesRegroupedStudyReview::selections; ++k)
            groups.push_back(1 + k % 4);
        recordSeconds = "180";
        cutSeconds = 120.0;
        KilledRecorderStudyReview::SetUp();
    }
};

TEST_F(KilledManyTimesRegroupedStudyReview, EveryStretchRecordedBeforeTheKillIsDrawn)
{
    TFrameECGView* ecg = openEcgView();
    ASSERT_NE(ecg, nullptr);
    EXPECT_GE(ecg->getStudy()->getSignal()->getDuration(), cutSeconds - 0.5);
    // About eighty groups chosen by then.
    EXPECT_GE(ManyTimesRegroupedStudyReview::expectEveryStretchDrawn(ecg, "killed-many-times-regrouped"), 60);
}

// Six seconds a group, killed a second into the second: leads I to III
// recorded with their beats, aVR to aVF for a moment.
class KilledInTheSecondGroupStudyReview : public KilledRecorderStudyReview {
protected:
    void SetUp() override
    {
        recordSeconds = "24";
        cutSeconds = 7.0;
        KilledRecorderStudyReview::SetUp();
    }
};

// Opened from the program, the killed recording is processed from what it
// recorded as End processes a recording: its averaged beats are stored and
// the report's header prints its heart rate.
TEST_F(KilledInTheSecondGroupStudyReview, OpensWithItsAveragedBeatsAndItsHeartRateOnTheReport)
{
    const std::string averages = ergoDatabase->studyFile(studyId, "averages").path();
    ASSERT_EQ(std::filesystem::file_size(averages), 0u) << "the recorder was killed before End";
    ASSERT_GT(std::filesystem::file_size(ergoDatabase->studyFile(studyId, "beats").path()), 0u);
    ASSERT_NE(openEcgView(), nullptr);
    EXPECT_GT(std::filesystem::file_size(averages), 0u);

    auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
    ASSERT_NE(window, nullptr);
    auto* report = dynamic_cast<TFrameReportView*>(window->getView("report"));
    ASSERT_NE(report, nullptr);
    const QString pdf = QString::fromStdString(picturesFolder() + "/killed-recorder-heart-rate.pdf");
    QFile::remove(pdf);
    report->chooseSaveFile = [&](const QString&) { return pdf; };
    report->showError = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    window->sendCommand("saveReport");
    const QString page = printedText(pdf);
    const QRegularExpressionMatch rate = QRegularExpression(QStringLiteral("(\\d+) BPM")).match(page);
    ASSERT_TRUE(rate.hasMatch()) << page.toStdString();
    // The emulator plays record s0010_re, at about 80 beats a minute.
    EXPECT_GT(rate.captured(1).toInt(), 40);
    EXPECT_LT(rate.captured(1).toInt(), 140);
    QProcess::execute(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-png"), QStringLiteral("-f"),
                       QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdf,
                       QString::fromStdString(picturesFolder() + "/killed-recorder-heart-rate")});
}

#endif

}  // namespace
