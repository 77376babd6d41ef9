/*
 * Tests that the acquisition engine builds a raw signal, a 250 Hz QRS copy and a half-rate copy
 * from the source and study settings, and that it resamples correctly, keeps the heart rate,
 * stamps lead-group windows and stores recorded frames in the study. Each test calls createStudy,
 * makes a fake source at a given rate and a resting protocol, builds an engine, and then pushes
 * frames with the fixture's feed or feedPasses helpers. The group tests call buildDisplayChain
 * before activateGroup and deactivateGroup, so the display signal is a separate signal that must
 * also get the times. The recording tests call start(true) and then startProtocol before any frame
 * reaches the study, and finish with endProtocol and reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "EngineTestSupport.h"
#include "analysis/TValue.h"
#include "signal/TChannel.h"
#include "study/ConfigurationKeys.h"
#include "study/TErgoResultSet.h"

namespace {

// Pi to double precision, shared by sineAt and the reference sine in the QRS test.
constexpr double kPi = 3.14159265358979323846;

// Gives the suite its name; createStudy, study, db and the feed helpers all come from
// EngineFixture.
class EngineSignals : public EngineFixture {};

// Sample i of a sine of the given frequency at the given rate, rounded to the nearest code; for
// example hz 10, rate 800 and i 20 give a phase of 2π·10·20/800 = π/2, so the result is the full
// amplitude.
short sineAt(double hz, double amplitude, int rate, int i)
{
    return static_cast<short>(std::lround(amplitude * std::sin(2.0 * kPi * hz * i / rate)));
}

} // namespace

TEST_F(EngineSignals, ConstructionBuildsTheSignalsWithTheLeadNamesAndTraces)
{
    createStudy();
    study->setProperty("patient/trainingZoneMax", "165");
    study->setProperty("patient/trainingZoneSubMax", "140.5");
    FakeSource source(800);
    TErgoProtocol protocol = restingProtocol();
    // The mark is taken before construction, so only trace lines written from here on are
    // searched.
    const auto trace = TraceLog::instance().mark();
    {
        // The engine lives in its own scope so that its destructor has run, and traced, before the
        // checks after the block.
        TErgoManager engine(&source, study, &protocol, nullptr);
        TSignal* raw = engine.getRawSignal();
        // Twelve standard leads plus CM5, in the order of the names checked below.
        EXPECT_EQ(raw->getChannelCount(), 13);
        EXPECT_EQ(raw->getSamplingRate(), 800);
        EXPECT_EQ(raw->getResolution(), 12);
        EXPECT_DOUBLE_EQ(raw->getMaxAmplitude(), 9.09);
        // From an 800 Hz source the QRS copy runs at 250 Hz and the half-rate copy at 400 Hz.
        EXPECT_EQ(engine.getQRSSignal()->getSamplingRate(), 250);
        EXPECT_EQ(engine.getHalfRateSignal()->getSamplingRate(), 400);
        const char* names[] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "CM5"};
        for (int c = 0; c < 13; ++c) {
            EXPECT_STREQ(raw->getChannel(c)->getName(), names[c]);
            EXPECT_STREQ(engine.getQRSSignal()->getChannel(c)->getName(), names[c]);
        }
        // Every display stage off: the raw signal itself.
        EXPECT_EQ(engine.getDisplaySignal(), raw);
        EXPECT_FALSE(engine.isRecording());
        EXPECT_FALSE(engine.isAutomaticST());
        // Construction copies the two patient properties into the study's result set as values.
        auto* maxBpm = dynamic_cast<TValue*>(study->getResultSet()->getResult("PREDICTED_MAX_BPM"));
        auto* subMax = dynamic_cast<TValue*>(study->getResultSet()->getResult("PREDICTED_SUBMAX_BPM"));
        EXPECT_DOUBLE_EQ(maxBpm->getValue(), 165.0);
        EXPECT_DOUBLE_EQ(subMax->getValue(), 140.5);
        EXPECT_TRUE(engine.reset());
    }
    EXPECT_TRUE(trace.contains("Entrando a TErgoManager->TErgoManager ()"));
    EXPECT_TRUE(trace.contains("Saliendo de TErgoManager->TErgoManager ()"));
    EXPECT_TRUE(trace.contains("Entrando a TErgoManager::reset ()"));
    EXPECT_TRUE(trace.contains("Entrando a TErgoManager->~TErgoManager ()"));
    EXPECT_TRUE(trace.contains("Saliendo deTErgoManager->~TErgoManager ()"));
}

TEST_F(EngineSignals, AutomaticSTIsAnyTextButManual)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    // Only the exact text MANUAL turns automatic ST off; lower case or any other text leaves it
    // on.
    const std::pair<const char*, bool> cases[] = {{"MANUAL", false}, {"auto", true}, {"x", true}};
    for (const auto& [text, automatic] : cases) {
        db->setConfigString(ConfigurationKeys::processSTCalc, text);
        // A new engine for each case, since the setting is read when the engine is built.
        TErgoManager engine(&source, study, &protocol, nullptr);
        EXPECT_EQ(engine.isAutomaticST(), automatic) << text;
    }
}

TEST_F(EngineSignals, TheQRSCopyIsATrue250HzSignalAt800Hz)
{
    createStudy();
    FakeSource source(800);
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    // A 10 Hz sine: a copy made of runs of 3 samples would be 266.7 Hz of
    // signal labelled 250, and its phase would drift by a whole cycle in 1.5 s.
    feedPasses(engine, 8000, [](int, int i) { return sineAt(10.0, 1000.0, 800, i); });
    TSignal* qrs = engine.getQRSSignal();
    // 8000 input frames at 800 Hz give 8000·250/800 = 2500 output samples at most.
    const int expected = 8000 * 250 / 800;
    EXPECT_GE(qrs->getSampleCount(), expected - 70);  // the filter waits for 64 input samples
    EXPECT_LE(qrs->getSampleCount(), expected);
    double worst = 0.0;
    // The first 50 output samples are skipped so the filter's start-up does not count; every
    // channel carries the same sine, so channel 3 stands for all.
    for (int k = 50; k < qrs->getSampleCount(); ++k)
        worst = std::max(worst, std::abs(qrs->getSample(3, k) - 1000.0 * std::sin(2.0 * kPi * 10.0 * k / 250.0)));
    // 10 Hz passes with its phase: within 0.5 % of the amplitude plus truncation.
    EXPECT_LT(worst, 6.0);
}

TEST_F(EngineSignals, AtTheSimulatedRateTheQRSCopyAveragesRunsOfFour)
{
    // Study and source both at 1000 Hz, where a run of four samples makes one 250 Hz sample.
    createStudy(1000);
    FakeSource source(1000);
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    // Channel c carries c·100 plus i mod 8, so channel 2 repeats 200 to 207.
    feedPasses(engine, 2000, [](int c, int i) { return static_cast<short>(c * 100 + i % 8); });
    TSignal* qrs = engine.getQRSSignal();
    // 2000 frames give at most 500 outputs; 490 leaves room for start-up, and the runs line up
    // with k so even k takes 200..203.
    ASSERT_GE(qrs->getSampleCount(), 490);
    // Runs 0..3 and 4..7 of the pattern 0..7: means 1.5 and 5.5, truncated.
    for (int k = 0; k < 490; ++k)
        EXPECT_EQ(qrs->getSample(2, k), 200 + (k % 2 == 0 ? 1 : 5)) << k;
}

TEST_F(EngineSignals, TheHalfRateCopyIsFedFromTheRawSignal)
{
    createStudy();
    FakeSource source(800);
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    // Every channel holds 500 for all 1600 frames.
    feedPasses(engine, 1600, [](int, int) { return static_cast<short>(500); });
    TSignal* half = engine.getHalfRateSignal();
    // 1600 frames at half rate make at most 800 samples; the lower bound allows for the filter
    // delay.
    EXPECT_GE(half->getSampleCount(), 780);
    EXPECT_LE(half->getSampleCount(), 800);
    // A flat input comes out flat (the kernel sums to 1); truncation may take one code.
    EXPECT_NEAR(half->getSample(0, 400), 500, 1);
}

TEST_F(EngineSignals, TheUnitsHeartRateIsItsLastNonZeroValue)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    const int run[] = {72, 0, 75};
    // Only channel 12 carries the heart-rate run 72, 0, 75, and the zero does not replace the 72.
    feed(engine, 3, [&](int c, int i) { return static_cast<short>(c == 12 ? run[i] : 0); });
    EXPECT_EQ(engine.getHeartRate(), 75);
    // A hundred frames of zeros leave the last non-zero value in place.
    feed(engine, 100, [](int, int) { return static_cast<short>(0); });
    EXPECT_EQ(engine.getHeartRate(), 75);
}

TEST_F(EngineSignals, GroupsStampTheChannelTimesOfTheirThreeLeads)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    // All three display stages are built, so the display signal is separate from the raw one.
    engine.buildDisplayChain(true, true, true);
    // 1600 frames at 800 Hz are two seconds, so a group started next is stamped at 2.0.
    feed(engine, 1600, [](int, int) { return static_cast<short>(0); });
    TSignal* raw = engine.getRawSignal();
    // None of groups 0, 5 and -1 stamps any channel time, as the loop below confirms.
    for (int g : {0, 5, -1}) {
        engine.activateGroup(g);
        engine.deactivateGroup(g);
    }
    for (int c = 0; c < 13; ++c) {
        EXPECT_EQ(raw->getChannel(c)->startTime, 0.0f);
        EXPECT_EQ(raw->getChannel(c)->stopTime, 0.0f);
    }
    // Group 2 covers channels 3 to 5; 800 frames later it stops at 3.0.
    engine.activateGroup(2);
    feed(engine, 800, [](int, int) { return static_cast<short>(0); });
    engine.deactivateGroup(2);
    for (int c = 0; c < 13; ++c) {
        const bool inGroup = c >= 3 && c <= 5;
        // The times reach the raw signal, the display signal and the study's signal alike.
        for (TSignal* s : {raw, engine.getDisplaySignal(), static_cast<TSignal*>(study->getSignal())}) {
            EXPECT_EQ(s->getChannel(c)->startTime, inGroup ? 2.0f : 0.0f) << c;
            EXPECT_EQ(s->getChannel(c)->stopTime, inGroup ? 3.0f : 0.0f) << c;
        }
    }
    // Clearing resets the times on both the raw and the study signal.
    engine.clearChannelTimes();
    EXPECT_EQ(raw->getChannel(4)->startTime, 0.0f);
    EXPECT_EQ(study->getSignal()->getChannel(4)->stopTime, 0.0f);
}

// Groups 1, 2 and 1 again, one second each, and 1 chosen once more while it
// records (the session window stops and starts the group it already has):
// leads I to III keep both of their windows, aVR to aVF their one.
TEST_F(EngineSignals, AGroupRecordedAgainKeepsItsEarlierWindowAndOneChosenAgainGoesOn)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    engine.buildDisplayChain(true, true, true);
    // Each call feeds 800 frames, one second at this rate.
    auto second = [&] { feed(engine, 800, [](int, int) { return static_cast<short>(0); }); };
    second();
    engine.activateGroup(1);
    second();
    engine.deactivateGroup(1);
    engine.activateGroup(2);
    second();
    engine.deactivateGroup(2);
    engine.activateGroup(1);
    second();
    engine.deactivateGroup(1);
    // Choosing group 1 again just after it stopped at 4.0 carries on its window, so 3..4 and 4..5
    // join into 3..5.
    engine.activateGroup(1);
    second();
    engine.deactivateGroup(1);
    const std::vector<TLeadWindow> firstGroup{{1.0f, 2.0f}, {3.0f, 5.0f}};
    const std::vector<TLeadWindow> secondGroup{{2.0f, 3.0f}};
    for (TSignal* s : {engine.getRawSignal(), engine.getDisplaySignal(), static_cast<TSignal*>(study->getSignal())}) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(s->getChannel(c)->getWindows(), firstGroup) << c;
        for (int c = 3; c < 6; ++c)
            EXPECT_EQ(s->getChannel(c)->getWindows(), secondGroup) << c;
        // V1 is in no group and keeps a single empty window.
        EXPECT_EQ(s->getChannel(6)->getWindows(), std::vector<TLeadWindow>{{}});
    }
    engine.clearChannelTimes();
    // Clearing also drops the earlier windows, not just the current times.
    EXPECT_TRUE(study->getSignal()->getChannel(0)->earlierWindows.empty());
    EXPECT_TRUE(engine.getRawSignal()->getChannel(0)->earlierWindows.empty());
}

TEST_F(EngineSignals, AdaptiveLowPassNeedsBeatsAndA500HzInput)
{
    createStudy();
    db->setConfigString(ConfigurationKeys::filterLowPassTypeErgometer, "AdaptiveGaussian");
    FakeSource source(800);
    TErgoProtocol protocol = restingProtocol();
    {
        // Monitoring: no detection, so no low-pass stage even when asked.
        TErgoManager engine(&source, study, &protocol, nullptr);
        engine.buildDisplayChain(false, true, false);
        // With no stage built, the display signal is the raw signal itself.
        EXPECT_EQ(engine.getDisplaySignal(), engine.getRawSignal());
    }
    {
        // Recording at 800 Hz: the adaptive stage cannot take the rate, so
        // the 40 Hz low-pass stands in, with a trace line, and passes go on.
        const auto trace = TraceLog::instance().mark();
        TErgoManager engine(&source, study, &protocol, nullptr);
        // Recording mode, in which beats are detected, so the low-pass stage is built.
        engine.start(true);
        TSignal* out = engine.buildDisplayChain(false, true, false);
        EXPECT_NE(out, engine.getRawSignal());
        EXPECT_TRUE(trace.contains("AdaptiveGaussian"));
        engine.startProtocol("20261214100000");
        EXPECT_NO_THROW(feedPasses(engine, 4000, [](int, int i) { return static_cast<short>(i % 50); }));
        EXPECT_GT(out->getSampleCount(), 0);
        // All 4000 frames fed after startProtocol reach the study.
        EXPECT_EQ(study->getSignal()->getSampleCount(), 4000);
        engine.endProtocol();
        EXPECT_TRUE(engine.reset());
    }
}

TEST_F(EngineSignals, WhileRecordingEveryRawSampleReachesTheStudyOnce)
{
    createStudy();
    FakeSource source(800);
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    engine.start(true);
    auto value = [](int c, int i) { return static_cast<short>((i * 7 + c * 131) % 2000 - 1000); };
    feedPasses(engine, 333, value);  // before the recording: not stored
    engine.startProtocol("20261214100000");
    // Passes of irregular size, as a busy driver delivers them.
    int sizes[] = {53, 1, 800, 54, 200, 7};
    for (int k = 0; k < 30; ++k)
        feed(engine, sizes[k % 6], value);
    // The raw signal holds the 333 frames from before the recording as well; the study holds only
    // those after.
    const int recorded = engine.getRawSignal()->getSampleCount() - 333;
    TSignal* s = study->getSignal();
    ASSERT_EQ(s->getSampleCount(), recorded);
    // Study sample i must be raw frame i + 333, every seventh frame, so none is lost or doubled at
    // the start.
    for (int i = 0; i < recorded; i += 7)
        for (int c = 0; c < 13; ++c)
            ASSERT_EQ(s->getSample(c, i), value(c, i + 333)) << c << " " << i;
    // Time is recorded frames over the rate; 5575 frames would give 6.96875 s.
    EXPECT_DOUBLE_EQ(engine.getCurrentTime(), recorded / 800.0);
    engine.endProtocol();
    EXPECT_TRUE(engine.reset());
}
