#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "EngineTestSupport.h"
#include "analysis/TTrend.h"
#include "analysis/TValueArray.h"
#include "signal/TBeatAverager.h"
#include "study/ConfigurationKeys.h"
#include "study/TErgoResultSet.h"

namespace {

constexpr double kLevel = 80.0;  // ST elevation of the synthetic beats, codes

// A synthetic ECG at 800 Hz: R every 0.8 s from 1.0 s, a narrow QRS, then
// an ST segment rising from kLevel at R + 20 ms to kLevel + 40 at R + 200 ms,
// and a flat baseline elsewhere.
short syntheticEcg(int, int i)
{
    const double t = i / 800.0;
    if (t < 0.6)
        return 0;
    const double k = std::floor((t - 0.6) / 0.8);
    const double d = t - (1.0 + 0.8 * k);  // time from the nearest R before the next window
    double v = 0.0;
    if (d > -0.02 && d < 0.0)
        v = 1000.0 * (1.0 + d / 0.02);
    else if (d >= 0.0 && d < 0.01)
        v = 1000.0 - 1200.0 * d / 0.01;
    else if (d >= 0.01 && d < 0.02)
        v = -200.0 + (kLevel + 200.0) * (d - 0.01) / 0.01;
    else if (d >= 0.02 && d < 0.2)
        v = kLevel + 40.0 * (d - 0.02) / 0.18;
    return static_cast<short>(std::lround(v));
}

// A beat as the detector would report it, R at r seconds on every lead.
TBeat detectedBeat(TSignal* signal, double r, double heartRate = 75.0, bool valid = true)
{
    TBeat beat(0, signal);
    beat.time = r - 0.3;
    beat.duration = 0.8;
    beat.setValue(TBeat::RR, 0.8);
    beat.setValue(TBeat::ReferenceRR, 0.8);
    beat.setValue(TBeat::HeartRate, heartRate);
    for (int lead = 0; lead < 13; ++lead) {
        beat.setLeadValue(lead, TBeat::FusedR, r);
        beat.setLeadValue(lead, TBeat::RPeak, r);
        beat.setLeadValue(lead, TBeat::QRSPolarity, 1.0);
    }
    beat.setValid(valid);
    return beat;
}

TTrend* trend(TErgoStudy* study, const std::string& name)
{
    return dynamic_cast<TTrend*>(study->getResultSet()->getResult(name));
}

class EngineBeatPath : public EngineFixture {};

} // namespace

TEST(TErgoManagerAverager, IsTheMeanOfTheValuesHeldNewOneIncluded)
{
    TErgoManager::TAverager a(3);
    const double values[] = {3.0, 6.0, 9.0, 30.0, -3.0};
    const double means[] = {3.0, 4.5, 6.0, 15.0, 12.0};
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(a.add(values[i]), means[i]) << i;
    EXPECT_EQ(a.getCount(), 3);
    // A run of equal values gives that value exactly.
    TErgoManager::TAverager b(3);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.add(0.1), 0.1);
}

TEST(TErgoManagerRefinement, FindExtremumTakesTheFirstTurningPointWithinSixSamples)
{
    struct Case {
        std::vector<double> y;
        int g;
        bool minimumToo;
        int expected;
    };
    const std::vector<double> peakAt7 = {0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0, 0};
    const std::vector<double> valleyThenPeak = {5, 4, 3, 2, 3, 4, 5, 6, 5, 4, 4, 4, 4, 4};
    const Case cases[] = {
        {peakAt7, 4, false, 7},
        {peakAt7, 10, false, 7},
        {peakAt7, 14, false, 14},  // the peak is 7 samples away: left where it was
        {valleyThenPeak, 5, true, 3},
        {valleyThenPeak, 5, false, 7},
        {{9, 9, 9, 9, 9}, 2, true, 2},  // flat
        {{1, 0, 1}, 0, true, 1},
        {{0, 5}, 0, false, 0},          // no inner position to test
    };
    for (const Case& c : cases)
        EXPECT_EQ(TErgoManager::findExtremum(c.y, c.g, c.minimumToo), c.expected) << c.g;
}

TEST_F(EngineBeatPath, MetsFollowTheStagesOfTheProtocol)
{
    createStudy(800, ProtocolType::TREADMILL);
    FakeSource source;
    struct Case {
        ProtocolType type;
        double speed, incline, workload;
        std::string weight;
        double mets;
    };
    const Case cases[] = {
        {ProtocolType::TREADMILL, 5.0, 10.0, 0.0, "", (16.6666666667 + 7.5 + 3.5) / 3.5},  // running
        {ProtocolType::TREADMILL, 4.0, 10.0, 0.0, "", (6.6666666667 + 12.0 + 3.5) / 3.5},  // walking
        {ProtocolType::TREADMILL, 6.0, 0.0, 0.0, "", (20.0 + 3.5) / 3.5},
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, "70", (10.8 * 100.0 / 70.0 + 7.0) / 3.5},
        // The weight as typed, with either decimal separator.
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, "72,5", (10.8 * 100.0 / 72.5 + 7.0) / 3.5},
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, "72.5", (10.8 * 100.0 / 72.5 + 7.0) / 3.5},
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, "", 0.0},
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, "setenta", 0.0},
        // Weights no patient has give no METs rather than absurd ones.
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, "0,00000001", 0.0},
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, "0,5", 0.0},
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, "7000", 0.0},
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, "0," + std::string(320, '0') + "1", 0.0},
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, std::string(323, '9'), 0.0},
        {ProtocolType::ERGOMETER, 0.0, 0.0, 100.0, "1", (10.8 * 100.0 + 7.0) / 3.5},
        {ProtocolType::ECG, 5.0, 10.0, 100.0, "70", 0.0},
    };
    for (const Case& c : cases) {
        TErgoProtocol protocol;
        protocol.setType(c.type);
        TErgoProtocolStage& stage = protocol.insertStage(0);
        stage.setParameter("speed", c.speed, "km/h");
        stage.setParameter("incline", c.incline, "%");
        stage.setParameter("workload", c.workload, "watts");
        study->setProperty("patient/weight", c.weight);
        TErgoManager engine(&source, study, &protocol, nullptr);
        EXPECT_NEAR(engine.computeMets(0), c.mets, 1e-6) << c.speed << " " << c.workload << " " << c.weight.substr(0, 12);
        EXPECT_EQ(engine.computeMets(1), 0.0);
    }
}

TEST_F(EngineBeatPath, MonitoringBeatsFeedTheAveragerAndTheObserversOnly)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    RecordingObserver observer;
    engine.addObserver(&observer);
    feedPasses(engine, 800 * 12, syntheticEcg);
    for (int k = 0; k < 10; ++k) {
        // The R of lead 0 is placed 3 samples late: the refinement brings it
        // back onto the peak of the smoothed signal.
        TBeat beat = detectedBeat(engine.getQRSSignal(), 1.0 + 0.8 * k, 75.0, k != 4);
        beat.setLeadValue(0, TBeat::RPeak, 1.0 + 0.8 * k + 3.0 / 800.0);
        const TBeat before = beat;
        engine.onBeat(nullptr, beat);
        // The detector's beat is left as it was.
        EXPECT_EQ(beat.getLeadValue(0, TBeat::RPeak), before.getLeadValue(0, TBeat::RPeak));
    }
    ASSERT_EQ(observer.beats.size(), 9u);  // the invalid one is not told
    // The smoothed peak of the lopsided R lies a little before the R itself.
    const double r = observer.beats[0].getLeadValue(0, TBeat::RPeak);
    EXPECT_NEAR(r, 1.0, 4.0 / 800.0);
    EXPECT_LT(r, 1.0 + 3.0 / 800.0);
    EXPECT_EQ(study->getBeatList()->getCount(), 0);
    EXPECT_GT(engine.getAverager()->getAveragedBeatCount(), 0);
}

TEST_F(EngineBeatPath, ManualSTReadsTheAveragedBeatAtFixedOffsets)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    ASSERT_FALSE(engine.isAutomaticST());
    feedPasses(engine, 800 * 12, syntheticEcg);
    for (int k = 0; k < 12; ++k)
        engine.onBeat(nullptr, detectedBeat(engine.getQRSSignal(), 1.0 + 0.8 * k));
    TBeat beat = detectedBeat(study->getSignal(), 9.0);
    engine.measureBeat(beat);
    engine.measureBeat(beat);
    const double a = study->getSignal()->getAmplitudeStep() * 10.0;
    for (int lead : {0, 7, 12}) {
        TTrend* level = trend(study, "STLEVEL_TREND(" + std::to_string(lead) + ")");
        TTrend* slope = trend(study, "STSLOPE_TREND(" + std::to_string(lead) + ")");
        ASSERT_EQ(level->getCount(), 2) << lead;
        ASSERT_EQ(slope->getCount(), 2) << lead;
        EXPECT_DOUBLE_EQ(level->getX(0), 9.0 - 0.3);
        // 120 ms after R the segment stands kLevel + 22.2 codes above the
        // baseline and rises 40 codes in 180 ms (the template low-pass leaves
        // a straight segment as it is).
        EXPECT_NEAR(level->getY(0) / a, kLevel + 40.0 * 0.1 / 0.18, 3.0) << lead;
        EXPECT_NEAR(slope->getY(0) / a, 40.0 / 0.18, 40.0) << lead;
    }
}

TEST_F(EngineBeatPath, AutomaticSTDelineatesThe250HzTemplateAndAveragesThreeValues)
{
    createStudy();
    db->setConfigString(ConfigurationKeys::processSTCalc, "auto");
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    ASSERT_TRUE(engine.isAutomaticST());
    feedPasses(engine, 800 * 12, syntheticEcg);
    for (int k = 0; k < 12; ++k)
        engine.onBeat(nullptr, detectedBeat(engine.getQRSSignal(), 1.0 + 0.8 * k));
    TBeat beat = detectedBeat(study->getSignal(), 9.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_NO_THROW(engine.measureBeat(beat));
    const double a = study->getSignal()->getAmplitudeStep() * 10.0;
    TTrend* level = trend(study, "STLEVEL_TREND(1)");
    ASSERT_EQ(level->getCount(), 4);
    // The same beat four times: the averaged value is that beat's value.
    for (int i = 1; i < 4; ++i)
        EXPECT_DOUBLE_EQ(level->getY(i), level->getY(0));
    // J point just after the QRS end, on the raised segment.
    EXPECT_GT(level->getY(0) / a, kLevel / 2.0);
    EXPECT_LT(level->getY(0) / a, kLevel + 40.0);
}

TEST_F(EngineBeatPath, RecordedBeatsCountFromTheRecordingStart)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    RecordingObserver observer;
    engine.addObserver(&observer);
    engine.start(true);
    auto flat = [](int, int) { return static_cast<short>(0); };
    feedPasses(engine, 800, flat);
    engine.startProtocol("20261214100000");
    feedPasses(engine, 800 * 6, flat);
    TSignal* qrs = engine.getQRSSignal();
    engine.onBeat(nullptr, detectedBeat(qrs, 1.1));               // window starts before 1.0 s: dropped
    engine.onBeat(nullptr, detectedBeat(qrs, 2.0, 60.0));
    engine.onBeat(nullptr, detectedBeat(qrs, 2.8, 80.0, false));  // invalid: stored, not measured
    engine.onBeat(nullptr, detectedBeat(qrs, 3.6, 80.0));
    engine.onBeat(nullptr, detectedBeat(qrs, 4.4, 0.0));          // no rate: no trend point

    TRawFileBeatList* list = study->getBeatList();
    ASSERT_EQ(list->getCount(), 4);
    const double times[] = {0.7, 1.5, 2.3, 3.1};
    for (int i = 0; i < 4; ++i) {
        TBeat b;
        ASSERT_TRUE(list->getBeat(i, b));
        EXPECT_EQ(b.getIndex(), i);
        EXPECT_NEAR(b.getTime(), times[i], 0.001);
        // The beat file keeps whole milliseconds.
        EXPECT_NEAR(b.getLeadValue(0, TBeat::RPeak), times[i] + 0.3, 0.0015);
        EXPECT_EQ(b.isValid(), i != 1);
    }
    ASSERT_EQ(observer.beats.size(), 3u);
    EXPECT_EQ(observer.beats[0].getSignal(), study->getSignal());
    EXPECT_NEAR(observer.beats[0].getTime(), 0.7, 1e-9);

    TTrend* bpm = trend(study, "BPM_TREND");
    ASSERT_EQ(bpm->getCount(), 2);
    EXPECT_EQ(bpm->getY(0), 60.0);
    EXPECT_EQ(bpm->getY(1), 80.0);
    EXPECT_DOUBLE_EQ(engine.getSmoothedHeartRate(), 64.0);
    EXPECT_EQ(trend(study, "METS_TREND")->getCount(), 3);
    // A flat signal: level 0 and slope 0 points.
    TTrend* level = trend(study, "STLEVEL_TREND(0)");
    TTrend* slope = trend(study, "STSLOPE_TREND(0)");
    ASSERT_EQ(level->getCount(), 3);
    ASSERT_EQ(slope->getCount(), 3);
    EXPECT_EQ(level->getY(2), 0.0);
    EXPECT_EQ(slope->getY(2), 0.0);
    engine.endProtocol();
    EXPECT_TRUE(engine.reset());
}

TEST_F(EngineBeatPath, PacemakerPulsesAreKeptAndRecordedFromTheRecordingStart)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    engine.start(true);
    engine.onPacemakerPulse(nullptr, 100);
    feedPasses(engine, 1600, [](int, int) { return static_cast<short>(0); });
    engine.startProtocol("20261214100000");
    engine.onPacemakerPulse(nullptr, 2000);
    EXPECT_EQ(engine.getPacemakerPulses(), std::vector<int>({100, 2000}));
    auto* pulses = dynamic_cast<TValueArray*>(study->getResultSet()->getResult("PACEMAKER_PULSES"));
    ASSERT_EQ(pulses->getCount(), 1);
    EXPECT_DOUBLE_EQ(pulses->getValue(0), 0.5);
    engine.endProtocol();
    EXPECT_TRUE(engine.reset());
}
