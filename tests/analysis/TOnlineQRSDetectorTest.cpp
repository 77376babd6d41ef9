#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "analysis/QRSDetectorTestSupport.h"
#include "analysis/TBufferedBeatList.h"
#include "signal/VectorPropio.h"

namespace {

// A detector whose channels report the candidates a test scripts for each
// pass, so the fusion and the measurement can be driven directly.
class ScriptedDetector : public TOnlineQRSDetector {
public:
    // script[pass][channel]: the candidates that channel reports in that pass.
    std::map<int, std::map<int, std::vector<BeatData>>> script;
    int pass = -1;

    int detectChannel(int channel, int, int, BeatData* out) override
    {
        if (channel == 0)
            ++pass;
        const auto p = script.find(pass);
        if (p == script.end())
            return 0;
        const auto c = p->second.find(channel);
        if (c == p->second.end())
            return 0;
        for (size_t i = 0; i < c->second.size(); ++i)
            out[i] = c->second[i];
        return static_cast<int>(c->second.size());
    }

    int waiting() const { return waitCount; }
};

// A 1 Hz sine of 500 units on every channel: usable, never clipped.
int sine(int, int i)
{
    return static_cast<int>(500.0 * std::sin(2.0 * M_PI * i / 250.0));
}

// A scripted detector started over a signal, with a beat list and a recorder.
class ScriptedRun : public ::testing::Test {
protected:
    void attach()
    {
        list = std::make_unique<TBufferedBeatList>(signal.get(), 100);
        recorder.beats.clear();
        detector = std::make_unique<ScriptedDetector>();
        detector->setBeatList(list.get());
        detector->addObserver(&recorder);
        detector->start(signal.get(), 0.0, 0.0);
    }

    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<TBufferedBeatList> list;
    BeatRecorder recorder;
    std::unique_ptr<ScriptedDetector> detector;
};

class Fusion : public ScriptedRun {
protected:
    void build(int channels)
    {
        signal = makeSignal(channels);
        appendFrames(*signal, 250 * 20, sine);
        attach();
    }
    // One pass: one more sample makes the pass run.
    void pass()
    {
        appendFrames(*signal, 1, sine);
        detector->process();
    }
};

TEST_F(Fusion, ACandidateIsFusedOnlyOnceItsChannelHasSeenTheNextOne)
{
    build(3);
    for (int c = 0; c < 3; ++c) {
        detector->script[0][c] = {candidate(500)};
        detector->script[1][c] = {candidate(750)};
    }
    pass();
    EXPECT_TRUE(recorder.beats.empty());
    pass();
    ASSERT_EQ(recorder.beats.size(), 1u);
    EXPECT_DOUBLE_EQ(fusedTime(recorder.beats[0]), 2.0);
    EXPECT_EQ(list->getCount(), 1);
}

TEST_F(Fusion, FinishHandsOverTheCandidatesStillQueued)
{
    // Thirteen channels, a minority of them with one candidate each: at
    // finish nothing more will come, so neither the second candidate nor the
    // majority is waited for.
    build(13);
    for (int c = 6; c < 12; ++c)
        detector->script[0][c] = {candidate(c == 6 ? 503 : 500)};
    pass();
    EXPECT_TRUE(recorder.beats.empty());
    detector->finish();
    ASSERT_EQ(recorder.beats.size(), 1u);
    EXPECT_DOUBLE_EQ(fusedTime(recorder.beats[0]), 2.0);
    EXPECT_EQ(list->getCount(), 1);
    // A second finish has nothing left to hand over.
    detector->finish();
    EXPECT_EQ(recorder.beats.size(), 1u);
}

TEST_F(Fusion, QrsWidthRunsFromTheDelineatedOnsetToTheEnd)
{
    build(3);
    // Through the queue to the measurement: onset 0.1 s before the end.
    // Channel 1 found Q and S but not both limits, channel 2 neither: the
    // width from the points, and none.
    auto delineated = [](int r, int onset, int end) {
        TOnlineQRSDetector::BeatData d = candidate(r);
        d.qPeak = r - 5;
        d.rPeak = r;
        d.sPeak = r + 8;
        d.qrsOnset = onset;
        d.qrsEnd = end;
        return d;
    };
    detector->script[0][0] = {delineated(500, 488, 513)};
    detector->script[0][1] = {delineated(500, 488, TOnlineQRSDetector::notFound)};
    detector->script[0][2] = {candidate(500)};
    for (int c = 0; c < 3; ++c)
        detector->script[1][c] = {candidate(750)};
    pass();
    pass();
    ASSERT_EQ(recorder.beats.size(), 1u);
    const TBeat& beat = recorder.beats[0];
    EXPECT_NEAR(beat.getLeadValue(0, TBeat::QRSWidth), 25 / 250.0, 1e-12);
    EXPECT_NEAR(beat.getLeadValue(1, TBeat::QRSWidth), (508 / 250.0 + 0.02) - (495 / 250.0 - 0.01), 1e-12);
    EXPECT_FALSE(beat.hasLeadValue(2, TBeat::QRSWidth));
}

TEST_F(Fusion, ThirteenChannelsWaitTwiceForAMajorityThenFuseWhatThereIs)
{
    build(13);
    // Channels 6 to 11 (V1-V6) report a beat and the one after it.
    for (int c = 6; c < 12; ++c)
        detector->script[0][c] = {candidate(500), candidate(750)};
    pass();
    EXPECT_EQ(detector->waiting(), 1);
    pass();
    EXPECT_EQ(detector->waiting(), 2);
    EXPECT_TRUE(recorder.beats.empty());
    pass();
    ASSERT_EQ(recorder.beats.size(), 1u);
    EXPECT_EQ(detector->waiting(), 0);
    EXPECT_DOUBLE_EQ(fusedTime(recorder.beats[0]), 2.0);
}

TEST_F(Fusion, SevenOfThirteenChannelsFuseAtOnce)
{
    build(13);
    // V1-V6 and one channel past them: weighted agreement 45 / 48.
    for (int c = 6; c < 13; ++c)
        detector->script[0][c] = {candidate(500), candidate(750)};
    pass();
    EXPECT_EQ(recorder.beats.size(), 1u);
}

TEST_F(Fusion, LateCandidatesWaitAndTheMedianIsTakenOverThoseThatTookPart)
{
    struct Case {
        std::vector<int> positions;
        int fused;
        std::vector<bool> present;
    };
    const Case cases[] = {
        // Window 18 samples at 250 Hz: 125 is left for later, the median of
        // (100, 110, 118) is 110.
        {{100, 110, 118, 125}, 110, {true, true, true, false}},
        // Even count: the upper of the two middle ones.
        {{100, 104}, 104, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.positions.size());
        build(static_cast<int>(c.positions.size()));
        for (size_t ch = 0; ch < c.positions.size(); ++ch)
            detector->script[0][static_cast<int>(ch)] = {candidate(1000 + c.positions[ch]),
                                                        candidate(2000 + c.positions[ch])};
        pass();
        ASSERT_FALSE(recorder.beats.empty());
        const TBeat& beat = recorder.beats[0];
        EXPECT_DOUBLE_EQ(fusedTime(beat), (1000 + c.fused) / 250.0);
        for (size_t ch = 0; ch < c.present.size(); ++ch) {
            EXPECT_EQ(beat.getLeadValue(static_cast<int>(ch), TBeat::Detected), c.present[ch] ? 1.0 : 0.0);
            // Every lead carries the fused time.
            EXPECT_DOUBLE_EQ(beat.getLeadValue(static_cast<int>(ch), TBeat::FusedR), fusedTime(beat));
        }
    }
}

TEST_F(Fusion, APassWithNothingNewCallsNothing)
{
    build(2);
    detector->script[0][0] = {candidate(500), candidate(750)};
    detector->process();  // the whole signal
    EXPECT_EQ(detector->pass, 0);
    detector->process();  // nothing new
    EXPECT_EQ(detector->pass, 0);
    EXPECT_DOUBLE_EQ(detector->getProcessedTime(), 20.0);
}

TEST_F(Fusion, WithoutABeatListTheQueuesAreStillConsumed)
{
    build(2);
    detector->setBeatList(nullptr);
    detector->script[0][0] = {candidate(500), candidate(750)};
    detector->script[0][1] = {candidate(500), candidate(750)};
    pass();
    EXPECT_TRUE(recorder.beats.empty());
    detector->setBeatList(list.get());
    detector->script[1][0] = {candidate(1000)};
    pass();
    // The queued 750 and the new 1000: only 750 is fused; 500 is gone.
    ASSERT_EQ(recorder.beats.size(), 1u);
    EXPECT_DOUBLE_EQ(fusedTime(recorder.beats[0]), 3.0);
}

TEST(TAverager, MeanOfThePositiveValuesBeforeTheNewOne)
{
    TOnlineQRSDetector::TAverager averager(8);
    EXPECT_EQ(averager.add(0.8), 0.0);
    EXPECT_DOUBLE_EQ(averager.add(1.0), 0.8);
    EXPECT_DOUBLE_EQ(averager.add(5.0), 0.9);
    EXPECT_DOUBLE_EQ(averager.mean, 0.9);
    averager.add(-1.0);  // stored, never averaged
    EXPECT_EQ(averager.getPositiveCount(), 3);
    // The ring keeps the last 8: after 8 more values of 2.0 only they remain.
    for (int i = 0; i < 8; ++i)
        averager.add(2.0);
    EXPECT_DOUBLE_EQ(averager.add(0.5), 2.0);
    averager.reset();
    EXPECT_EQ(averager.getPositiveCount(), 0);
    EXPECT_EQ(averager.mean, 0.0);
    EXPECT_EQ(averager.add(1.0), 0.0);
}

TEST(IsClipped, RunsAtTheExtremesOfTheWindow)
{
    auto window = [](std::vector<double> values) { return VectorPropio(values.data(), static_cast<int>(values.size())); };
    std::vector<double> quiet(250, 0.0);
    quiet[10] = 1025;
    quiet[20] = -1025;
    EXPECT_FALSE(TOnlineQRSDetector::isClipped(window(quiet), 250, 12));

    // Four separate runs of 2 at 1498 or above under a maximum of 1500.
    // A rising baseline visits its minimum once; runs at the top count.
    std::vector<double> plateaus(250);
    for (int i = 0; i < 250; ++i)
        plateaus[static_cast<size_t>(i)] = i;
    for (int start : {10, 50, 90, 130})
        plateaus[static_cast<size_t>(start)] = plateaus[static_cast<size_t>(start) + 1] = 1499;
    plateaus[200] = 1500;
    EXPECT_TRUE(TOnlineQRSDetector::isClipped(window(plateaus), 250, 12));
    // Three runs are not enough, nor are single samples.
    plateaus[131] = 131;
    EXPECT_FALSE(TOnlineQRSDetector::isClipped(window(plateaus), 250, 12));

    // One long run: more than 87 samples at 250 Hz.
    std::vector<double> flatTop(250);
    for (int i = 0; i < 250; ++i)
        flatTop[static_cast<size_t>(i)] = i < 100 || i >= 188 ? i : 1500;
    EXPECT_TRUE(TOnlineQRSDetector::isClipped(window(flatTop), 250, 12));
    flatTop[187] = 187;  // 87 samples
    EXPECT_FALSE(TOnlineQRSDetector::isClipped(window(flatTop), 250, 12));
}

TEST(FindMinMax, StartsAtTheFirstElement)
{
    const double values[] = {3, 5, -2, 4, 7, -6};
    double min = 0, max = 0;
    TOnlineQRSDetector::findMinMax(VectorPropio(values, 6), min, max);
    EXPECT_EQ(min, -6);
    EXPECT_EQ(max, 7);
}

// Measurement of fused sets handed to measureBeat directly.
class Measurement : public ScriptedRun {
protected:
    void build(int channels, std::vector<int> amplitudes)
    {
        amplitude = amplitudes;
        signal = makeSignal(channels);
        appendFrames(*signal, 250 * 60, [this](int c, int i) {
            return static_cast<int>(amplitude[static_cast<size_t>(c)] * std::sin(2.0 * M_PI * i / 250.0));
        });
        attach();
    }
    // A fused set at time t: the channels in agreeing delineated a QRS.
    void beat(double t, const std::vector<int>& agreeing)
    {
        TOnlineQRSDetector::BeatData records[TOnlineQRSDetector::maxChannels];
        bool present[TOnlineQRSDetector::maxChannels] = {};
        const int r = signal->timeToSample(t);
        for (auto& record : records)
            record.clear(r);
        for (int c : agreeing) {
            records[c] = candidate(r);
            present[c] = true;
        }
        detector->measureBeat(records, present);
    }

    std::vector<int> amplitude;
};

TEST_F(Measurement, WeightedAgreementOfTwelveOrMoreChannels)
{
    // Usable: V1-V3 only; all three agree: 15 / 15.
    std::vector<int> amplitudes(13, 0);
    for (int c = 6; c < 9; ++c)
        amplitudes[static_cast<size_t>(c)] = 500;
    build(13, amplitudes);
    beat(10.0, {6, 7, 8});
    EXPECT_EQ(recorder.beats.size(), 1u);

    // Usable I, II, III, V4-V6 (33); agreeing I, II, III (3): 0.09, dropped.
    std::vector<int> others(13, 0);
    for (int c : {0, 1, 2, 9, 10, 11})
        others[static_cast<size_t>(c)] = 500;
    build(13, others);
    beat(10.0, {0, 1, 2});
    EXPECT_TRUE(recorder.beats.empty());
    beat(10.0, {9});  // 10 / 33
    EXPECT_EQ(recorder.beats.size(), 1u);
}

TEST_F(Measurement, FlatAndClippedChannelsAreNotUsableAndLoseTheirPoints)
{
    build(3, {500, 0, 500});
    TOnlineQRSDetector::BeatData records[TOnlineQRSDetector::maxChannels];
    bool present[TOnlineQRSDetector::maxChannels] = {};
    for (auto& r : records)
        r.clear(2500);
    for (int c = 0; c < 3; ++c) {
        records[c] = candidate(2500);
        records[c].rPeak = 2501;
        records[c].qPeak = 2495;
        records[c].sPeak = 2505;
        present[c] = true;
    }
    detector->measureBeat(records, present);
    ASSERT_EQ(recorder.beats.size(), 1u);
    const TBeat& beat = recorder.beats[0];
    // The flat channel: its record was cleared.
    EXPECT_EQ(records[1].qrsPolarity, 0);
    EXPECT_EQ(records[1].rPeak, TOnlineQRSDetector::notFound);
    for (int i : {TBeat::PPeak, TBeat::QPoint, TBeat::RPeak, TBeat::SPoint, TBeat::TPeak,
                  TBeat::QRSWidth, TBeat::QRSAmplitude, TBeat::PRInterval, TBeat::QTInterval})
        EXPECT_FALSE(beat.hasLeadValue(1, i)) << i;
    EXPECT_EQ(beat.getLeadValue(1, TBeat::QRSPolarity), 0.0);
    EXPECT_EQ(beat.getLeadValue(1, TBeat::Detected), 1.0);
    // A usable one keeps them.
    EXPECT_DOUBLE_EQ(beat.getLeadValue(0, TBeat::RPeak), 2501 / 250.0);
    EXPECT_NEAR(beat.getLeadValue(0, TBeat::QRSWidth), (2505 / 250.0 + 0.02) - (2495 / 250.0 - 0.01), 1e-12);
    // Without an isoelectric point the amplitude is the R sample itself.
    EXPECT_EQ(beat.getLeadValue(0, TBeat::QRSAmplitude), std::abs(signal->getSample(0, 2501)));
}

TEST_F(Measurement, AClippedChannelIsNotUsable)
{
    build(2, {500, 500});
    // Channel 1 saturates at 1500 for half a second around 12 s.
    auto value = [](int c, int i) {
        if (c == 1 && i >= 2950 && i < 3075)
            return 1500;
        return static_cast<int>(500 * std::sin(2.0 * M_PI * i / 250.0));
    };
    signal = makeSignal(2);
    appendFrames(*signal, 250 * 20, value);
    list = std::make_unique<TBufferedBeatList>(signal.get(), 100);
    detector->setBeatList(list.get());
    detector->start(signal.get(), 0.0, 0.0);
    // Only the clipped channel agrees: 0 of 1 usable.
    beat(12.0, {1});
    EXPECT_TRUE(recorder.beats.empty());
    beat(14.0, {1});  // no longer clipped there: 1 of 2
    EXPECT_EQ(recorder.beats.size(), 1u);
}

TEST_F(Measurement, RefractoryStartAndEndTimes)
{
    build(2, {500, 500});
    beat(2.0, {0, 1});
    beat(2.19, {0, 1});
    EXPECT_EQ(recorder.beats.size(), 1u);
    beat(2.21, {0, 1});
    EXPECT_EQ(recorder.beats.size(), 2u);

    build(2, {500, 500});
    detector->start(signal.get(), 5.0, 8.0);
    beat(4.9, {0, 1});
    beat(8.1, {0, 1});
    EXPECT_TRUE(recorder.beats.empty());
    beat(6.0, {0, 1});
    EXPECT_EQ(recorder.beats.size(), 1u);
}

TEST_F(Measurement, IntervalsIndexesAndTheReferenceRR)
{
    build(2, {500, 500});
    const double times[] = {1.0, 1.8, 2.6, 3.4};
    for (double t : times)
        beat(t, {0, 1});
    ASSERT_EQ(recorder.beats.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(recorder.beats[static_cast<size_t>(i)].getIndex(), i);
    // First beat: no interval. Second: its interval, reference 0 (the
    // averager was empty). Third: reference 0.8.
    EXPECT_EQ(recorder.beats[0].getValue(TBeat::RR), 0.0);
    EXPECT_NEAR(recorder.beats[1].getValue(TBeat::RR), 0.8, 1e-9);
    EXPECT_EQ(recorder.beats[1].getValue(TBeat::ReferenceRR), 0.0);
    EXPECT_NEAR(recorder.beats[2].getValue(TBeat::ReferenceRR), 0.8, 1e-9);
    // The processed time is still 0: no heart rate.
    EXPECT_EQ(recorder.beats[3].getValue(TBeat::HeartRate), 0.0);
    // Beat window without points: 0.2 s before the fused R, 0.45 s long.
    EXPECT_NEAR(recorder.beats[0].getTime(), 0.8, 1e-12);
    EXPECT_NEAR(recorder.beats[0].duration, 0.45, 1e-12);
}

// Three regular beats 0.8 s apart leave a reference of 0.8 s; then a beat
// agreed by one channel of two (ratio 0.5).
class EarlyBeat : public Measurement {
protected:
    void SetUp() override
    {
        build(2, {500, 500});
        for (double t : {1.0, 1.8, 2.6})
            beat(t, {0, 1});
        ASSERT_EQ(recorder.beats.size(), 3u);
        recorder.beats.clear();
    }
};

TEST_F(EarlyBeat, DroppedHeldOrEmittedByItsInterval)
{
    beat(2.6 + 0.36, {0});
    EXPECT_TRUE(recorder.beats.empty());
    beat(2.6 + 0.56, {0});
    EXPECT_TRUE(recorder.beats.empty());  // held back
    // The held beat is resolved by the next one, 2 x 0.8 after the last emitted.
    beat(2.6 + 1.6, {0, 1});
    ASSERT_EQ(recorder.beats.size(), 2u);
    EXPECT_TRUE(recorder.beats[0].isValid());
    EXPECT_NEAR(fusedTime(recorder.beats[0]), 3.16, 1e-9);
    EXPECT_EQ(recorder.beats[0].getIndex(), 3);
    EXPECT_EQ(recorder.beats[1].getIndex(), 4);
    // Its interval is counted from the held beat.
    EXPECT_NEAR(recorder.beats[1].getValue(TBeat::RR), 1.6 - 0.56, 1e-9);
}

TEST_F(EarlyBeat, AHeldBeatNotConfirmedIsEmittedExcluded)
{
    beat(2.6 + 0.56, {0});
    beat(2.6 + 0.96, {0, 1});  // 1.2 x the reference
    ASSERT_EQ(recorder.beats.size(), 2u);
    EXPECT_FALSE(recorder.beats[0].isValid());
    EXPECT_EQ(recorder.beats[0].getClassCode(), -1);
    EXPECT_TRUE(recorder.beats[1].isValid());
    TBeat stored;
    ASSERT_TRUE(list->getBeat(3, stored));
    EXPECT_FALSE(stored.isValid());
}

TEST_F(EarlyBeat, ALaterBeatOfTheSameRatioIsEmitted)
{
    beat(2.6 + 0.64, {0});
    ASSERT_EQ(recorder.beats.size(), 1u);
    EXPECT_TRUE(recorder.beats[0].isValid());
}

TEST_F(Fusion, HeartRateOnceFiveSecondsAreProcessedAndFourIntervalsAveraged)
{
    build(2);
    // Beats every 0.8 s from 1.0 s, reported one pass at a time.
    for (int k = 0; k < 12; ++k)
        for (int c = 0; c < 2; ++c)
            detector->script[k][c] = {candidate(250 + 200 * k)};
    for (int k = 0; k < 12; ++k)
        pass();
    ASSERT_GE(recorder.beats.size(), 10u);
    // Processed time is past 5 s from the first pass on (20 s of signal).
    EXPECT_EQ(recorder.beats[3].getValue(TBeat::HeartRate), 0.0);  // 3 intervals held
    EXPECT_NEAR(recorder.beats[4].getValue(TBeat::HeartRate), 75.0, 1e-6);
}

} // namespace
