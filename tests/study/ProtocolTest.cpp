/*
 * Exercises TErgoProtocolStage, a single stage with a phase, duration, flags, comment and
 * unit-converted parameters, and TErgoProtocol, an ordered list of stages with a type, mode, name
 * and auto-print flag. A stage keeps its parameters in default units and converts them on each
 * read and write, so the unit tests trace values both ways. The protocol tests check how stage
 * durations add up to start times, how insert, remove and get treat out-of-range indices, and that
 * copies are deep.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/TextError.h"
#include "study/TErgoProtocol.h"

namespace {

// Runs f and returns the text of any TextError it throws, or a marker when nothing is thrown; any
// other exception passes out of the helper.
std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TextError& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Each insertStage at the current count appends a default 180 s stage, so the three stages start
// at 0, 180 and 360 s and the protocol ends at 540 s.
TErgoProtocol threeStages()
{
    TErgoProtocol p;
    for (int i = 0; i < 3; ++i)
        p.insertStage(i).setComment("stage " + std::to_string(i));
    return p;
}

} // namespace

TEST(ProtocolStage, DefaultsAndCopies)
{
    TErgoProtocolStage s;
    EXPECT_EQ(s.getPhase(), StagePhase::REST);
    EXPECT_EQ(s.getDuration(), 180.0);
    EXPECT_FALSE(s.getPrintStage());
    EXPECT_FALSE(s.getStageVisible());
    EXPECT_FALSE(s.getTakeBP());
    EXPECT_EQ(s.getComment(), "");
    EXPECT_EQ(s.getParameter("speed", "km/h"), 0.0);

    s.setPhase(StagePhase::RECOVERY);
    s.setParameter("speed", 5.0, "km/h");
    s.setTakeBP(true);
    TErgoProtocolStage copy = s;
    s.setParameter("speed", 7.0, "km/h"); // the copy has its own parameters
    EXPECT_EQ(copy.getParameter("speed", "km/h"), 5.0);
    EXPECT_EQ(copy.getPhase(), StagePhase::RECOVERY);
    EXPECT_TRUE(copy.getTakeBP());
}

// Speeds use one mile = 1.609344 km both ways, so an operator working in mph
// reads back what was typed.
TEST(ProtocolStage, ConvertsUnitsBothWaysWithoutDrift)
{
    TErgoProtocolStage s;
    s.setParameter("speed", 10.0, "mph");
    // 10 mph times 1.609344 gives 16.09344 km/h, and both parameter names and units match without
    // regard to case.
    EXPECT_DOUBLE_EQ(s.getParameter("speed", "km/h"), 16.09344);
    EXPECT_DOUBLE_EQ(s.getParameter("speed", "MPH"), 10.0);
    EXPECT_DOUBLE_EQ(s.getParameter("Speed", "KM/H"), 16.09344);
    // Each value is stored in km/h and read back in mph within 1e-12 of what was set.
    for (double mph : {0.5, 1.7, 2.5, 3.4, 4.2, 5.0, 12.3}) {
        s.setParameter("speed", mph, "mph");
        EXPECT_NEAR(s.getParameter("speed", "mph"), mph, 1e-12) << mph;
    }

    s.setParameter("workload", 600.0, "kgm/min");
    // Workload uses a factor of 6: 600 kgm/min is 100 watts, and 25 watts converts back to 150
    // kgm/min.
    EXPECT_EQ(s.getParameter("workload", "watts"), 100.0);
    EXPECT_EQ(s.getParameter("workload", "KGM/MIN"), 600.0);
    s.setParameter("incline", 12.5, "%");
    EXPECT_EQ(s.getParameter("incline", "%"), 12.5);

    EXPECT_EQ(TErgoProtocolStage::getDefaultUnits("SPEED"), "km/h");
    EXPECT_EQ(TErgoProtocolStage::getDefaultUnits("incline"), "%");
    EXPECT_EQ(TErgoProtocolStage::getDefaultUnits("workload"), "watts");
    EXPECT_EQ(TErgoProtocolStage::convertFromDefaultUnits("workload", 25.0, "kgm/min"), 150.0);
    EXPECT_EQ(TErgoProtocolStage::convertToDefaultUnits("speed", 3.0, "Km/H"), 3.0);
}

TEST(ProtocolStage, RefusesUnknownNamesAndUnitsWithTheExactTexts)
{
    const std::string from = "TErgoProtocolStage::convertFromDefaultUnits : ";
    const std::string to = "TErgoProtocolStage::convertToDefaultUnits : ";
    struct Case { std::string parameter, units, fromText, toText; };
    // Both directions refuse an unknown parameter, and a unit not known for a known parameter,
    // each with its own prefix; the texts are compared whole.
    const Case cases[] = {
        {"pulse", "km/h", from + "parámetro no reconocido", to + "parámetro no reconocido"},
        {"speed", "m/s", from + "unidad no reconocida para el parámetro 'speed'",
         to + "unidad no reconocida para el parámetro 'speed'"},
        {"incline", "deg", from + "unidad no reconocida para el parámetro 'incline'",
         to + "unidad no reconocida para el parámetro 'incline'"},
        {"workload", "kgm", from + "unidad no reconocida para el parámetro 'watts'",
         to + "unidad no reconocida para el parámetro 'watts'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { TErgoProtocolStage::convertFromDefaultUnits(c.parameter, 1.0, c.units); }), c.fromText);
        EXPECT_EQ(errorOf([&] { TErgoProtocolStage::convertToDefaultUnits(c.parameter, 1.0, c.units); }), c.toText);
    }
    EXPECT_EQ(errorOf([] { TErgoProtocolStage::getDefaultUnits("pulse"); }),
              "TErgoProtocolStage::getDefaultUnits : parámetro no reconocido");
}

TEST(ProtocolStage, ParameterReadsAndWritesWithRefusedUnits)
{
    TErgoProtocolStage s;
    // Absent parameter: 0.0 whatever the units.
    EXPECT_EQ(s.getParameter("workload", "furlongs"), 0.0);

    // A refused write adds a missing parameter at 0.0 and keeps an existing one.
    EXPECT_THROW(s.setParameter("workload", 50.0, "furlongs"), TextError);
    EXPECT_EQ(s.getParameter("workload", "watts"), 0.0);
    s.setParameter("workload", 50.0, "watts");
    EXPECT_THROW(s.setParameter("workload", 80.0, "furlongs"), TextError);
    EXPECT_EQ(s.getParameter("workload", "watts"), 50.0);

    // A present parameter read in refused units throws.
    EXPECT_EQ(errorOf([&] { s.getParameter("workload", "furlongs"); }),
              "TErgoProtocolStage::convertFromDefaultUnits : unidad no reconocida para el parámetro 'watts'");
}

TEST(Protocol, StageTimesAndLookup)
{
    TErgoProtocol p = threeStages();
    struct Case { double t; int stage; };
    // Each stage covers the range from its start up to start + 180, so 180.0 falls in stage 1,
    // while 540.0 and any negative time fall in no stage (-1).
    const Case cases[] = {{0.0, 0}, {179.9, 0}, {180.0, 1}, {539.9, 2}, {540.0, -1}, {-0.1, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(p.getStageIndexAt(c.t), c.stage) << c.t;
    EXPECT_EQ(p.getStageStartTime(0), 0.0);
    EXPECT_EQ(p.getStageStartTime(1), 180.0);
    EXPECT_EQ(p.getStageStartTime(2), 360.0);
    // An index outside 0 to count-1 gives a start time of 0 rather than an error.
    EXPECT_EQ(p.getStageStartTime(3), 0.0);
    EXPECT_EQ(p.getStageStartTime(-1), 0.0);
    EXPECT_EQ(TErgoProtocol().getStageIndexAt(0.0), -1);
}

TEST(Protocol, InsertAndRemoveStages)
{
    TErgoProtocol p = threeStages();

    // Inserting in the middle duplicates the stage that moves up.
    TErgoProtocolStage& inserted = p.insertStage(1);
    // The new stage at index 1 is a copy of the old stage 1, which moves up to index 2.
    EXPECT_EQ(inserted.getComment(), "stage 1");
    inserted.setComment("new");
    ASSERT_EQ(p.getStageCount(), 4);
    const char* order[] = {"stage 0", "new", "stage 1", "stage 2"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.getStage(i).getComment(), order[i]);

    // Past the end appends a default stage; below 0 inserts at the front.
    EXPECT_EQ(p.insertStage(7).getComment(), "");
    EXPECT_EQ(p.getStageCount(), 5);
    EXPECT_EQ(p.getStage(4).getDuration(), 180.0);
    // After this call the order is: a copy of stage 0, stage 0, new, stage 1, stage 2 and the
    // default stage, six in all.
    EXPECT_EQ(p.insertStage(-3).getComment(), "stage 0");
    EXPECT_EQ(p.getStage(-5).getComment(), "stage 0"); // negative index reads stage 0
    EXPECT_EQ(p.getStageCount(), 6);

    // Index 6 equals the count and -1 is negative, so both removes do nothing.
    p.removeStage(6);
    p.removeStage(-1);
    EXPECT_EQ(p.getStageCount(), 6);
    p.removeStage(0);
    // Removing index 0 drops the front copy, and then index 1 drops 'new', leaving stage 0, stage
    // 1, stage 2 and the default stage.
    p.removeStage(1);
    EXPECT_EQ(p.getStageCount(), 4);
    EXPECT_EQ(p.getStage(1).getComment(), "stage 1");
    // Unlike insert and remove, getStage throws past the end.
    EXPECT_THROW(p.getStage(4), std::out_of_range);

    p.clearStages();
    EXPECT_EQ(p.getStageCount(), 0);
}

TEST(Protocol, CopiesEveryFieldAndCountsPhases)
{
    TErgoProtocol p = threeStages();
    p.setType(ProtocolType::ERGOMETER);
    p.setMode(ProtocolMode::RAMP);
    p.setAutoPrint(true);
    p.setName("Bruce");
    p.getStage(1).setPhase(StagePhase::EXERCISE);
    p.getStage(2).setPhase(StagePhase::EXERCISE);

    TErgoProtocol copy;
    // Assignment copies the stages, so changing p's stage 1 afterwards leaves copy with two
    // EXERCISE stages.
    copy = p;
    p.getStage(1).setPhase(StagePhase::RECOVERY);
    EXPECT_EQ(copy.getType(), ProtocolType::ERGOMETER);
    EXPECT_EQ(copy.getMode(), ProtocolMode::RAMP);
    EXPECT_TRUE(copy.getAutoPrint());
    EXPECT_EQ(copy.getName(), "Bruce");
    EXPECT_EQ(copy.countStagesOfPhase(StagePhase::EXERCISE), 2);
    EXPECT_EQ(p.countStagesOfPhase(StagePhase::EXERCISE), 1);
    // p now has one REST stage (stage 0 kept its default), one RECOVERY stage and one EXERCISE
    // stage.
    EXPECT_EQ(p.countStagesOfPhase(StagePhase::REST), 1);

    TErgoProtocol fresh;
    EXPECT_EQ(fresh.getType(), ProtocolType::TREADMILL);
    EXPECT_EQ(fresh.getMode(), ProtocolMode::STAGE);
    EXPECT_FALSE(fresh.getAutoPrint());
    EXPECT_EQ(fresh.getName(), "");
}
