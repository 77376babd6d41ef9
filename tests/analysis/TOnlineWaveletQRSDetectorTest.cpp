#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/QRSDetectorTestSupport.h"
#include "analysis/TBufferedBeatList.h"
#include "analysis/TOnlineWaveletQRSDetector.h"
#include "signal/TConvolutionStreamFilter.h"
#include "signal/TECGWaveletTransform.h"

namespace {

using Detector = TOnlineWaveletQRSDetector<short>;
constexpr int32_t notFound = TOnlineQRSDetector::notFound;

double gauss(double t, double centre, double sigma)
{
    const double d = (t - centre) / sigma;
    return std::exp(-0.5 * d * d);
}

// A synthetic ECG at 250 Hz in 12-bit codes (about 225 per mV): P, Q, R, S
// and T waves around each R time; channel 1 is channel 0 at 70 %.
struct SyntheticEcg {
    std::vector<double> rTimes;
    std::vector<double> scale = {1.0, 0.7};

    int value(int channel, int i) const
    {
        const double t = i / 250.0;
        double v = 0.0;
        for (double r : rTimes) {
            if (std::fabs(t - r) > 0.6)
                continue;
            v += 60 * gauss(t, r - 0.17, 0.025) - 90 * gauss(t, r - 0.03, 0.008) +
                 700 * gauss(t, r, 0.010) - 180 * gauss(t, r + 0.03, 0.009) +
                 180 * gauss(t, r + 0.30, 0.05);
        }
        return static_cast<int>(std::lround(v * scale[static_cast<size_t>(channel) % scale.size()]));
    }
};

std::vector<double> regularRhythm(double first, double rr, double until)
{
    std::vector<double> times;
    for (double t = first; t < until; t += rr)
        times.push_back(t);
    return times;
}

// The emitted beats with the signal their lead values refer to.
struct Detection {
    std::unique_ptr<TBufferedSignal<short>> signal;
    std::vector<TBeat> beats;
};

// Runs the detector over the whole signal in passes of the given size, as
// the acquisition engine does.
Detection detect(const SyntheticEcg& ecg, double seconds, int passSamples, int channels = 2)
{
    Detection run{makeSignal(channels), {}};
    TBufferedBeatList list(run.signal.get(), 1000);
    BeatRecorder recorder;
    Detector detector;
    detector.setBeatList(&list);
    detector.addObserver(&recorder);
    detector.start(run.signal.get(), 0.0, 0.0);
    const int total = static_cast<int>(seconds * 250);
    for (int at = 0; at < total; at += passSamples) {
        appendFrames(*run.signal, std::min(passSamples, total - at), [&](int c, int i) { return ecg.value(c, i); });
        detector.process();
    }
    detector.finish();
    run.beats = recorder.beats;
    return run;
}

std::vector<int> fusedPositions(const Detection& run)
{
    const std::vector<TBeat>& beats = run.beats;
    std::vector<int> positions;
    for (const TBeat& b : beats)
        positions.push_back(static_cast<int>(std::lround(fusedTime(b) * 250)));
    return positions;
}

TEST(WaveletDetection, FindsEveryBeatOfARegularRhythmAtItsR)
{
    SyntheticEcg ecg;
    ecg.rTimes = regularRhythm(0.5, 0.8, 30.0);
    const Detection run = detect(ecg, 30.0, 50);
    const std::vector<TBeat>& beats = run.beats;
    // Finish hands over the beats still waiting for their successors and
    // those of the last second, so the last beat, 0.7 s before the end, is
    // not lost.
    ASSERT_EQ(beats.size(), ecg.rTimes.size());
    for (size_t k = 0; k < beats.size(); ++k) {
        EXPECT_TRUE(beats[k].isValid());
        EXPECT_NEAR(fusedTime(beats[k]), ecg.rTimes[k], 0.012) << k;
        EXPECT_EQ(beats[k].getLeadValue(0, TBeat::QRSPolarity), 1.0);
    }
    // Later beats carry their interval, the reference and the rate.
    const TBeat& late = beats[20];
    EXPECT_NEAR(late.getValue(TBeat::RR), 0.8, 0.01);
    EXPECT_NEAR(late.getValue(TBeat::ReferenceRR), 0.8, 0.01);
    EXPECT_NEAR(late.getValue(TBeat::HeartRate), 75.0, 1.0);
    // The delineation found the waves: P before R before T.
    EXPECT_LT(late.getLeadValue(0, TBeat::PPeak), late.getLeadValue(0, TBeat::RPeak));
    EXPECT_LT(late.getLeadValue(0, TBeat::RPeak), late.getLeadValue(0, TBeat::TPeak));
    EXPECT_NEAR(late.getLeadValue(0, TBeat::TPeak), ecg.rTimes[20] + 0.30, 0.03);
    EXPECT_NEAR(late.getLeadValue(0, TBeat::PPeak), ecg.rTimes[20] - 0.17, 0.03);
    EXPECT_GT(late.getLeadValue(0, TBeat::QRSAmplitude), 400.0);
}

TEST(WaveletDetection, WherePassesEndDoesNotChangeTheBeats)
{
    SyntheticEcg ecg;
    // An RR that is no multiple of any of the pass sizes below.
    ecg.rTimes = regularRhythm(0.7, 0.93, 25.0);
    const std::vector<int> reference = fusedPositions(detect(ecg, 25.0, 50));
    EXPECT_GE(reference.size(), ecg.rTimes.size() - 3);
    for (int pass : {17, 33, 67, 250}) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(fusedPositions(detect(ecg, 25.0, pass)), reference);
    }
}

// The detector computes its scales itself; they must be, sample for sample,
// the stream convolution of the transform's kernels over the input, whatever
// the size of the passes and up to the full 16-bit range.
TEST(WaveletDetection, ScalesAreTheStreamConvolutionOfTheTransformKernels)
{
    auto input = makeSignal(2);
    TBufferedBeatList list(input.get(), 100);
    Detector detector;
    detector.setBeatList(&list);
    detector.start(input.get(), 0.0, 0.0);
    unsigned state = 12345;
    auto value = [&state](int c, int i) {
        state = state * 1103515245u + 12345u;
        if (i % 97 == 0)
            return c == 0 ? 32767 : -32768;
        return static_cast<int>((state >> 8) % 4001) - 2000;
    };
    int total = 0;
    for (int pass : {1, 17, 250, 3, 600, 41, 250, 300}) {
        appendFrames(*input, pass, value);
        total += pass;
        detector.process();
    }
    // The reference: the transform's stream filters over the same input.
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        int taps = 0;
        const double* kernel = TECGWaveletTransform<short>::getKernel(s, &taps);
        TConvolutionStreamFilter<short, double> filter(kernel, taps, taps / 2);
        TBufferedSignal<double> reference(256, 256 * 64, 2, 250);
        filter.setSource(input.get(), 0);
        filter.setTarget(&reference);
        filter.process();
        TSignal* scale = detector.getScale(s);
        ASSERT_NE(scale, nullptr);
        ASSERT_GT(scale->getSampleCount(), total - 1250);
        ASSERT_LE(scale->getSampleCount(), reference.getSampleCount());
        const int first = std::max(0, scale->getSampleCount() - 2000);
        const int count = scale->getSampleCount() - first;
        for (int c = 0; c < 2; ++c) {
            std::vector<double> ours(static_cast<size_t>(count)), theirs(static_cast<size_t>(count));
            scale->getSamples(c, first, count, ours.data());
            reference.getSamples(c, first, count, theirs.data());
            EXPECT_EQ(ours, theirs) << c;
        }
    }
    detector.finish();
}

TEST(WaveletDetection, AFlatSignalYieldsNothing)
{
    SyntheticEcg ecg;  // no beats at all
    EXPECT_TRUE(detect(ecg, 12.0, 50).beats.empty());
}

TEST(WaveletDetection, TheBeatBeforeAGapIsHandedOverNotLost)
{
    SyntheticEcg ecg;
    ecg.rTimes = regularRhythm(0.5, 0.8, 8.0);           // last at 7.7 s
    const std::vector<double> after = regularRhythm(12.2, 0.8, 25.0);
    ecg.rTimes.insert(ecg.rTimes.end(), after.begin(), after.end());
    const Detection run = detect(ecg, 25.0, 50);
    const std::vector<TBeat>& beats = run.beats;
    bool lastBeforeGap = false;
    for (const TBeat& b : beats)
        lastBeforeGap = lastBeforeGap || std::fabs(fusedTime(b) - 7.7) < 0.012;
    EXPECT_TRUE(lastBeforeGap);
    // Nothing is made up in the gap.
    for (const TBeat& b : beats)
        EXPECT_FALSE(fusedTime(b) > 7.8 && fusedTime(b) < 12.1) << fusedTime(b);
}

// The unit sends 3 live leads of 13 at a time and switches lead groups:
// the leads out of the group read 0. Each live lead has its own
// size and polarity, a baseline and a little noise.
struct LeadGroups {
    SyntheticEcg ecg;
    double groupSeconds = 10.0;

    int value(int channel, int i) const
    {
        const int group = static_cast<int>(i / 250.0 / groupSeconds) % 4;
        if (channel == 12 || channel / 3 != group)
            return 0;
        static constexpr double sizes[3] = {1.0, 0.6, -0.8};
        const unsigned hash = (static_cast<unsigned>(i) * 2654435761u) ^ (static_cast<unsigned>(channel) * 40503u);
        const int noise = static_cast<int>((hash >> 13) % 7) - 3;
        return 40 + static_cast<int>(std::lround(sizes[channel % 3] * ecg.value(0, i))) + noise;
    }
};

// The fused R times of the valid beats.
std::vector<double> detectGroups(const LeadGroups& unit, double seconds)
{
    auto signal = makeSignal(13);
    TBufferedBeatList list(signal.get(), 1000);
    BeatRecorder recorder;
    Detector detector;
    detector.setBeatList(&list);
    detector.addObserver(&recorder);
    detector.start(signal.get(), 0.0, 0.0);
    // Passes of 1/15 s, as the acquisition engine makes them.
    const int total = static_cast<int>(seconds * 250);
    for (int at = 0; at < total; at += 17) {
        appendFrames(*signal, std::min(17, total - at), [&](int c, int i) { return unit.value(c, i); });
        detector.process();
    }
    detector.finish();
    std::vector<double> times;
    for (const TBeat& b : recorder.beats)
        if (b.isValid())
            times.push_back(fusedTime(b));
    return times;
}

TEST(WaveletDetection, NoBeatIsLostWhereTheLiveLeadsChange)
{
    struct Case {
        const char* what;
        double firstR, rr, groupSeconds;
    };
    const Case cases[] = {
        {"resting, 10 s groups", 0.5, 0.8, 10.0},
        {"exercise, 10 s groups", 0.3, 0.6, 10.0},
        {"groups changing mid-beat", 0.4, 0.93, 7.3},
        {"slow rhythm", 0.6, 1.3, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeadGroups unit;
        unit.ecg.rTimes = regularRhythm(c.firstR, c.rr, 50.0);
        unit.groupSeconds = c.groupSeconds;
        const std::vector<double> beats = detectGroups(unit, 50.0);
        // Every R once, across every change, and nothing else: from 1.5 s
        // (the first beats set the thresholds) to the last 0.6 s (which
        // cannot be delineated), leaving out only a QRS the change cuts in
        // two.
        auto cut = [&](double r) {
            const double into = std::fmod(r, c.groupSeconds);
            return into < 0.05 || into > c.groupSeconds - 0.05;
        };
        for (double r : unit.ecg.rTimes) {
            if (r < 1.5 || r > 50.0 - 0.6 || cut(r))
                continue;
            const auto near =
                std::count_if(beats.begin(), beats.end(), [&](double t) { return std::fabs(t - r) < 0.02; });
            EXPECT_EQ(near, 1) << "R at " << r << " s";
        }
        for (double t : beats) {
            if (t < 1.5)
                continue;
            EXPECT_TRUE(std::any_of(unit.ecg.rTimes.begin(), unit.ecg.rTimes.end(),
                                    [&](double r) { return std::fabs(t - r) < 0.02; }))
                << "a beat at " << t << " s";
        }
    }
}

TEST(WaveletDetection, ARefractoryComplexIsIgnored)
{
    SyntheticEcg ecg;
    ecg.rTimes = regularRhythm(0.5, 0.8, 20.0);
    ecg.rTimes.push_back(8.5 + 0.12);  // a second complex 0.12 s after one
    std::sort(ecg.rTimes.begin(), ecg.rTimes.end());
    const Detection run = detect(ecg, 20.0, 50);
    for (const TBeat& b : run.beats)
        EXPECT_GT(std::fabs(fusedTime(b) - 8.62), 0.02);
}

TEST(TMarker, AWindowOfMarksAroundTheOffset)
{
    Detector::TMarker marks(10);  // positions offset-10 .. offset+9
    marks.set(-11, 1);
    marks.set(9, -1);
    marks.set(10, 1);
    EXPECT_EQ(marks.get(-11), 0);
    EXPECT_EQ(marks.get(9), -1);
    EXPECT_EQ(marks.get(10), 0);
    marks.set(-10, 1);
    marks.shift(5);  // now -5 .. 14
    EXPECT_EQ(marks.get(-10), 0);
    EXPECT_EQ(marks.get(9), -1);
    // The positions gained read as unmarked, whatever their slots held.
    for (int p = 10; p < 15; ++p)
        EXPECT_EQ(marks.get(p), 0) << p;
    marks.shift(40);
    EXPECT_EQ(marks.get(9), 0);
}

TEST(Parameters, DefaultsAndOutOfRange)
{
    Detector::Parameters parameters;
    EXPECT_EQ(parameters.getParameter(0), 0.05);
    EXPECT_EQ(parameters.getParameter(1), 0.2);
    EXPECT_EQ(parameters.getParameter(4), 0.04);
    EXPECT_EQ(parameters.getParameter(5), 0.0);
    EXPECT_EQ(parameters.getParameter(-1), 0.0);
}

// Delineation of hand-made scale values.
class Delineation : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int s = 0; s < 4; ++s) {
            signals[s] = std::make_unique<TBufferedSignal<double>>(256, 2560, 1, 250);
            values[s].assign(1000, 0.0);
        }
        state.rate = 250;
        state.period = 1.0 / 250;
        state.bits = 12;
        for (int i = 0; i < 5; ++i)
            state.parameters[i] = parameters.getParameter(i);
    }
    // A triangle of height amp and half-width 4 on scale s (1 to 4).
    void bump(int s, int centre, double amp)
    {
        for (int d = -3; d <= 3; ++d)
            values[s - 1][static_cast<size_t>(centre + d)] += amp * (4 - std::abs(d)) / 4.0;
    }
    TOnlineQRSDetector::BeatData delineate(int r, int rNext, double meanRR = 0.8)
    {
        Detector::ScaleChannels scales{};
        for (int s = 0; s < 4; ++s) {
            const double* data = values[s].data();
            signals[s]->appendChannelDoubles(&data, static_cast<int>(values[s].size()));
            scales.scales[s] = signals[s].get();
        }
        scales.channel = 0;
        TOnlineQRSDetector::BeatData out;
        detector.delineateBeat(state, scales, 10, 50, 10, 20, r, rNext, meanRR, out);
        return out;
    }

    Detector detector;
    Detector::Parameters parameters;
    Detector::ChannelState state;
    std::unique_ptr<TBufferedSignal<double>> signals[4];
    std::vector<double> values[4];
};

TEST_F(Delineation, NoShapeKeepsTheRAndFindsNothing)
{
    const auto out = delineate(500, 700);
    EXPECT_EQ(out.rPosition, 500);
    for (int32_t p : {out.pPeak, out.qPeak, out.rPeak, out.sPeak, out.tPeak, out.isoelectricPoint,
                      out.stPoint, out.qrsOnset, out.qrsEnd, out.pOnset, out.pEnd, out.tOnset, out.tEnd})
        EXPECT_EQ(p, notFound);
    EXPECT_EQ(out.qrsPolarity, 0);
    EXPECT_EQ(out.pPolarity, 0);
    EXPECT_EQ(out.tPolarity, 0);
    // The end of the beat falls back to R + 0.4 s.
    EXPECT_TRUE(state.hasPreviousEnd);
    EXPECT_EQ(state.previousEnd, 600);
}

TEST_F(Delineation, UprightQrsWithoutQOrS)
{
    bump(2, 500, -200);  // rising slope
    bump(2, 508, 200);   // falling slope
    const auto out = delineate(504, 700);
    EXPECT_EQ(out.qrsPolarity, 1);
    EXPECT_EQ(out.rPeak, 504);
    EXPECT_EQ(out.qPeak, notFound);
    EXPECT_EQ(out.sPeak, notFound);
    EXPECT_EQ(out.qrsOnset, 500 - 10);  // 0.04 s before the minimum
    EXPECT_EQ(out.qrsEnd, 508 + 10);    // 0.04 s after the maximum
    // R - 0.02 s and the end 0.3 s after the QRS end: 250 x 0.02 is just
    // above 5 and 250 x 0.3 just below 75 in extended precision.
    EXPECT_EQ(out.isoelectricPoint, 504 - 6);
    EXPECT_EQ(state.previousEnd, 518 + 74);
}

TEST_F(Delineation, UprightQrsWithQAndS)
{
    bump(2, 492, 120);   // Q wave's down slope
    bump(2, 500, -200);
    bump(2, 508, 200);
    bump(2, 516, -120);  // S wave's up slope... its down slope first
    const auto out = delineate(504, 700);
    EXPECT_EQ(out.qrsPolarity, 1);
    EXPECT_EQ(out.rPeak, 504);
    EXPECT_EQ(out.qrsOnset, 492 - 2);  // 0.005 s before the Q slope, truncated
    EXPECT_EQ(out.qrsEnd, 516 + 1);
    EXPECT_GT(out.qPeak, 492);
    EXPECT_LT(out.qPeak, 500);
    EXPECT_GT(out.sPeak, 508);
    EXPECT_LT(out.sPeak, 516);
}

TEST_F(Delineation, QsComplex)
{
    bump(2, 500, 200);
    bump(2, 508, -200);
    const auto out = delineate(504, 700);
    EXPECT_EQ(out.qrsPolarity, -1);
    EXPECT_EQ(out.rPeak, notFound);
    EXPECT_EQ(out.qPeak, 504);
    EXPECT_EQ(out.sPeak, 504);
    EXPECT_EQ(out.isoelectricPoint, notFound);
}

TEST_F(Delineation, TWindowEndsBeforeTheNextBeatOrByTheMeanRR)
{
    struct Case {
        int rNext;
        double meanRR;
        int lastInside;  // the T wave's later extremum there is found; one later is not
    };
    const Case cases[] = {
        {600, 0.8, 575},   // R_next 0.4 s after R: [R + 0.1 s, R_next - 0.1 s]
        {800, 0.6, 575},   // R_next 1.2 s after, mean RR 0.6 s: R + 0.3 s
        {800, 0.9, 600},   // mean RR 0.9 s: R + 0.4 s
    };
    for (const Case& c : cases) {
        for (int shift : {0, 1}) {
            SCOPED_TRACE(c.lastInside + shift);
            SetUp();
            bump(4, c.lastInside + shift - 12, -100);
            bump(4, c.lastInside + shift, 100);
            const auto out = delineate(500, c.rNext, c.meanRR);
            EXPECT_EQ(out.tPolarity, shift == 0 ? 1 : 0);
            if (shift == 0) {
                EXPECT_GT(out.tPeak, c.lastInside - 12);
                EXPECT_LT(out.tPeak, c.lastInside);
                EXPECT_EQ(out.tEnd, c.lastInside + 5);
                EXPECT_EQ(state.previousEnd, out.tEnd);
            }
        }
    }
}

TEST_F(Delineation, PWaveFromThePreviousEndToTheQrsOnset)
{
    // An upright QRS and, well before it, an upright P: scale 4 falls, then rises.
    auto beatWithP = [this](int previousEnd) {
        SetUp();
        bump(2, 500, -200);
        bump(2, 508, 200);
        bump(4, 455, -40);
        bump(4, 470, 40);
        state.hasPreviousEnd = true;
        state.previousEnd = previousEnd;
        return delineate(504, 700);
    };
    // The previous beat ended 0.252 s before R: the window starts at R - 50.
    const auto out = beatWithP(504 - 63);
    EXPECT_EQ(out.pPolarity, 1);
    EXPECT_GT(out.pPeak, 455);
    EXPECT_LT(out.pPeak, 470);
    EXPECT_EQ(out.pOnset, 455 - 3);  // 452.5 truncated
    EXPECT_EQ(out.pEnd, 470 + 2);
    // An end more than 0.3 s before R does not bound the window.
    EXPECT_EQ(beatWithP(410).pPolarity, 1);
    // An end at 450 starts the window at 462: the falling slope is outside.
    EXPECT_EQ(beatWithP(450).pPolarity, 0);
}

} // namespace
