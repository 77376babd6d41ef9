/*
 * Drives the ramp-configuration frame through its widgets as an operator would. The tests cover
 * the end point derived from the patient's predicted uptake, the working speed unit's labels, the
 * effect of typed values and arrow buttons, and the stages the frame writes into a protocol. Every
 * test starts from a fresh frame built by makeFrame, which sets the unit and the patient callback
 * before resetFromPatient reads them. buildStages then fills a TErgoProtocol, and the tests
 * inspect it stage by stage.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTime>
#include <QTimeEdit>
#include <QToolButton>

#include "DialogTestSupport.h"
#include "dialogs/TFrameRampConfig.h"
#include "study/TErgoProtocol.h"

namespace {

// What the frame's patientSource callback hands back; age is text, so an empty age can be tried as
// well as a number.
struct Patient {
    int gender;
    QString age;
};

// The order is required: resetFromPatient reads both the units and patientSource, so they must be
// in place before it runs, and the application object must exist before any widget is built.
std::unique_ptr<TFrameRampConfig> makeFrame(Patient p, const std::string& speedUnits)
{
    ensureDialogApplication();
    auto frame = std::make_unique<TFrameRampConfig>();
    frame->setUnits(speedUnits, "%");
    // The lambda captures p by value, so it stays valid when the frame calls it after makeFrame
    // has returned.
    frame->patientSource = [p](int& gender, QString& age) {
        gender = p.gender;
        age = p.age;
    };
    frame->resetFromPatient();
    return frame;
}

// Retypes through key events instead of setText, so the frame's edit handlers fire as they do for
// an operator; selecting all and pressing Backspace empties the field first.
void retype(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

double number(const QLineEdit* e)
{
    return e->text().replace(',', '.').toDouble();
}

} // namespace

// Target oxygen uptake -> end point, for both exercise types and both speed
// units. The mph rows reach the same uptake (within one tenth's rounding)
// with the speed expressed in mph.
TEST(RampCalculator, EndPointTable)
{
    struct Row {
        Patient patient;
        int type;
        std::string units;
        double predicted;
        double endSpeed;
        double endIncline;
        double desired;
    };
    const Row rows[] = {
        {{1, "40"}, 0, "km/h", 42.18, 6.0, 15.8, 42.13},
        {{0, ""}, 0, "km/h", 36.85, 6.0, 12.8, 36.71},
        {{1, "40"}, 1, "km/h", 42.18, 11.5, 0.0, 42.02},
        {{1, "40"}, 0, "mph", 42.18, 3.7, 15.8, 41.84},
        {{1, "40"}, 1, "mph", 42.18, 7.1, 0.0, 41.78},
    };
    // Each row gets its own frame, so one row's exercise type or unit cannot carry into the next;
    // the trace names gender, type and unit of a failing row.
    for (const Row& r : rows) {
        SCOPED_TRACE(QString("%1 %2 %3").arg(r.patient.gender).arg(r.type).arg(QString::fromStdString(r.units)).toStdString());
        auto frame = makeFrame(r.patient, r.units);
        // Type 1 is selected by clicking the running button, which is expected to recompute every
        // field; type 0 keeps the frame's default.
        if (r.type == 1)
            frame->rbRunning->click();
        // Uptakes get a 0.006 tolerance for their two-decimal text, while end speed and incline
        // must match the table exactly.
        EXPECT_NEAR(number(frame->edRVO2MaxDef), r.predicted, 0.006);
        EXPECT_NEAR(number(frame->edRSpeedEnd), r.endSpeed, 1e-9);
        EXPECT_NEAR(number(frame->edRInclineEnd), r.endIncline, 1e-9);
        EXPECT_NEAR(number(frame->edRVO2MaxExp), r.desired, 0.006);
    }
}

TEST(RampCalculator, SpeedLabelsNameTheWorkingUnit)
{
    auto frame = makeFrame({1, "40"}, "mph");
    QStringList texts;
    // Gathers every label in the frame, so the unit check holds wherever the label sits in the
    // layout.
    for (QLabel* l : frame->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains("mph"));
    EXPECT_FALSE(texts.contains("Km/h"));
}

TEST(RampCalculator, TypedValuesAndArrowsMoveTheEndPoint)
{
    auto frame = makeFrame({1, "40"}, "km/h");
    // A lower target is expected to leave the end speed at 6.0 and move only the end incline and
    // its arrow.
    retype(frame->edRVO2MaxExp, "30");
    EXPECT_EQ(frame->edRSpeedEnd->text().replace(',', '.'), "6.0");
    EXPECT_EQ(frame->udInclineEnd->position(), 90); // (26.5 - 10.05) / 1.809 * 10 = 90.9
    retype(frame->edRSpeedEnd, "5");
    // The speed arrow counts tenths of the speed: 5 gives position 50.
    EXPECT_EQ(frame->udSpeedEnd->position(), 50);
    EXPECT_NEAR(number(frame->edRVO2MaxExp), 5 * 1.675 + 5 * 9.0 * 0.3015 + 3.5, 0.006);
    frame->udSpeedRec->downButton()->click(); // at 0 it stays at 0
    EXPECT_EQ(frame->edRSpeedRec->text().replace(',', '.'), "0.0");
    frame->udSpeedRec->upButton()->click();
    EXPECT_EQ(frame->edRSpeedRec->text().replace(',', '.'), "0.1");
    // Choosing no blood-pressure readings disables the field for their interval.
    frame->rbBPNo->click();
    EXPECT_FALSE(frame->edTakeBP->isEnabled());
}

TEST(RampCalculator, BuildsStagesOfTheTenMinuteRamp)
{
    // The same ramp in each unit; since stages keep the typed unit, the expected speeds are the
    // same numbers in both passes.
    for (const std::string units : {"km/h", "mph"}) {
        SCOPED_TRACE(units);
        auto frame = makeFrame({1, "40"}, units);
        retype(frame->edRSpeedInit, "3");
        retype(frame->edRSpeedEnd, "6");
        TErgoProtocol protocol;
        QString error;
        ASSERT_TRUE(frame->buildStages(protocol, error));
        // 32 stages: a rest stage, 30 ramp stages of 20 s each (600 s / 20 = 30) and a 300 s
        // recovery stage.
        ASSERT_EQ(protocol.getStageCount(), 32);
        EXPECT_EQ(protocol.getStage(0).getPhase(), StagePhase::REST);
        EXPECT_EQ(protocol.getStage(31).getPhase(), StagePhase::RECOVERY);
        EXPECT_DOUBLE_EQ(protocol.getStage(31).getDuration(), 300);
        std::vector<int> printed, pressure;
        for (int i = 1; i <= 30; ++i) {
            const TErgoProtocolStage& s = protocol.getStage(i);
            EXPECT_DOUBLE_EQ(s.getDuration(), 20);
            if (s.getPrintStage())
                printed.push_back(i);
            if (s.getTakeBP())
                pressure.push_back(i);
        }
        // Print flags fall every nine stages from the first ramp stage; pressure flags fall every
        // nine stages from the ninth.
        EXPECT_EQ(printed, (std::vector<int>{1, 10, 19, 28}));
        EXPECT_EQ(pressure, (std::vector<int>{9, 18, 27}));
        // Speeds are stored in the working unit the operator typed them in.
        EXPECT_NEAR(protocol.getStage(1).getParameter("speed", units), 3.0, 1e-5);
        EXPECT_NEAR(protocol.getStage(30).getParameter("speed", units), 6.0, 1e-4);

        // The second build reuses the same protocol, so its stages must replace the earlier ones,
        // now with no pressure flags.
        frame->rbBPNo->click();
        ASSERT_TRUE(frame->buildStages(protocol, error));
        for (int i = 1; i <= 30; ++i)
            EXPECT_FALSE(protocol.getStage(i).getTakeBP()) << i;
    }
}

TEST(RampCalculator, DurationNotAMultipleOfTheStageLength)
{
    auto frame = makeFrame({1, "40"}, "km/h");
    retype(frame->edRSpeedInit, "3");
    retype(frame->edRSpeedEnd, "6");
    frame->dtpTestLapse->setTime(QTime(0, 10, 10)); // L = 20, n = 30, m = 31
    retype(frame->edMakeEvent, "0");                 // E = 0: no print flags
    TErgoProtocol protocol;
    QString error;
    ASSERT_TRUE(frame->buildStages(protocol, error));
    ASSERT_EQ(protocol.getStageCount(), 32);
    // With 610 s the last ramp stage must stay below the typed end speed, so the ramp does not
    // jump to it.
    EXPECT_LT(protocol.getStage(30).getParameter("speed", "km/h"), 6.0 - 1e-3);
    for (int i = 1; i <= 30; ++i)
        EXPECT_FALSE(protocol.getStage(i).getPrintStage()) << i;
}

TEST(RampCalculator, RefusesAZeroDurationOrAFlatRange)
{
    struct Case {
        QTime lapse;
        QString start, end;
    };
    // Zero duration, equal start and end speeds, and an end speed below the start must each be
    // refused.
    const Case cases[] = {{QTime(0, 0, 0), "3", "6"}, {QTime(0, 10, 0), "6", "6"}, {QTime(0, 10, 0), "6", "3"}};
    for (const Case& c : cases) {
        auto frame = makeFrame({1, "40"}, "km/h");
        frame->dtpTestLapse->setTime(c.lapse);
        retype(frame->edRSpeedInit, c.start);
        retype(frame->edRSpeedEnd, c.end);
        TErgoProtocol protocol;
        // The pre-seeded 42 s stage shows whether a refused build touched the protocol.
        protocol.insertStage(0).setDuration(42);
        QString error;
        EXPECT_FALSE(frame->buildStages(protocol, error));
        EXPECT_FALSE(error.isEmpty());
        ASSERT_EQ(protocol.getStageCount(), 1); // the protocol is left as it was
        EXPECT_DOUBLE_EQ(protocol.getStage(0).getDuration(), 42);
    }
}
