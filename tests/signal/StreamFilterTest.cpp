/*
 * Tests the streaming filters, each of which reads new frames from a source ring and appends
 * results to a target ring on every process() call. The convolution filter shifts its output back
 * by the given delay, holds each output until its look-ahead samples exist, reads zeros before
 * sample 0 and notifies observers once per output frame. Its finish() fills a range without
 * notifying, and later process() calls resume after that range. The antialias downsampler filters
 * and then keeps every factor-th position, and the integral downsampler averages runs of factor
 * samples.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SignalTestHelpers.h"
#include "signal/TAntialiasDownsamplerStreamFilter.h"
#include "signal/TBufferedSignal.h"
#include "signal/TConvolutionStreamFilter.h"
#include "signal/TIntegralDownsamplerStreamFilter.h"
#include "signal/TSignalObserver.h"
#include "signal/VectorPropio.h"

namespace {

// Counts signalUpdated calls so that tests can check how many notifications a target sends.
class Counter : public TSignalObserver {
public:
    void signalUpdated() override { ++calls; }
    int calls = 0;
};

// Builds from, from + 1, ..., so each value shows which source index it came from.
std::vector<short> ramp(int n, int from = 1)
{
    std::vector<short> v;
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<short>(from + i));
    return v;
}

} // namespace

TEST(ConvolutionStreamFilter, CompensatesTheDelayAndWaitsForLookAhead)
{
    TBufferedSignal<short> src(4, 64, 2, 250), dst(4, 64, 2, 250);
    const double kernel[] = {0.5, 0.5};
    TConvolutionStreamFilter<short, short> f(kernel, 2, 1);
    f.setSource(&src, 0);
    f.setTarget(&dst);
    appendToAll(src, {10, 20, 30, 40});
    f.process();
    // Output k is 0.5 x[k+1] + 0.5 x[k]; the last sample waits for x[4].
    EXPECT_EQ(samplesOf(dst, 0, 0, 3), (std::vector<int>{15, 25, 35}));
    EXPECT_EQ(samplesOf(dst, 1, 0, 3), (std::vector<int>{15, 25, 35}));
    EXPECT_EQ(dst.getSampleCount(), 3);
    f.process();
    EXPECT_EQ(dst.getSampleCount(), 3) << "a second call with nothing new adds nothing";
    appendToAll(src, {50});
    f.process();
    // x[4] = 50 releases output 3: 0.5 x 50 + 0.5 x 40 = 45.
    EXPECT_EQ(samplesOf(dst, 0, 3, 1), std::vector<int>{45});
}

TEST(ConvolutionStreamFilter, CountsOutputsAndReadsZerosBeforeTheStart)
{
    TBufferedSignal<short> src(4, 256, 1, 250), dst(4, 256, 1, 250);
    Counter told;
    dst.addObserver(&told);
    std::vector<double> ones(21, 1.0);
    TConvolutionStreamFilter<short, short> f(ones.data(), 21, 10);
    f.setSource(&src, 0);
    f.setTarget(&dst);
    appendToAll(src, std::vector<short>(100, 1));
    f.process();
    // With delay 10, output k needs x[k + 10], so 100 samples allow k up to 89, which gives 90
    // outputs.
    EXPECT_EQ(dst.getSampleCount(), 90);
    EXPECT_EQ(told.calls, 90) << "one append, and one notification, per output frame";
    // Output k sums x[k-10 .. k+10]; the samples before 0 count as zeros.
    EXPECT_EQ(samplesOf(dst, 0, 0, 12),
              (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 21}));
    // Five more samples release outputs 90 to 94.
    appendToAll(src, std::vector<short>(5, 1));
    f.process();
    EXPECT_EQ(dst.getSampleCount(), 95);
}

TEST(ConvolutionStreamFilter, ShortOutputKeepsTheLowSixteenBits)
{
    TBufferedSignal<short> src(4, 64, 1, 250), dst(4, 64, 1, 250);
    TBufferedSignal<double> ddst(4, 64, 1, 250);
    const double gain[] = {2.0};
    TConvolutionStreamFilter<short, short> f(gain, 1, 0);
    TConvolutionStreamFilter<short, double> g(gain, 1, 0);
    f.setSource(&src, 0);
    f.setTarget(&dst);
    g.setSource(&src, 0);
    g.setTarget(&ddst);
    appendToAll(src, {20000, -3});
    f.process();
    g.process();
    // 20000 x 2 = 40000 does not fit a short, so the short target keeps 40000 - 65536 = -25536,
    // while the double target holds 40000.
    EXPECT_EQ(samplesOf(dst, 0, 0, 2), (std::vector<int>{-25536, -6}));
    EXPECT_EQ(doublesOf(ddst, 0, 0, 2), (std::vector<double>{40000, -6}));
}

TEST(ConvolutionStreamFilter, StartsAtTheGivenSourcePosition)
{
    TBufferedSignal<short> src(4, 64, 1, 250), dst(4, 64, 1, 250);
    const double unit[] = {1.0};
    TConvolutionStreamFilter<short, short> f(unit, 1, 0);
    appendToAll(src, ramp(8));
    // Position 5 of the ramp 1..8 holds 6, so the identity kernel copies 6, 7 and 8.
    f.setSource(&src, 5);
    f.setTarget(&dst);
    f.process();
    EXPECT_EQ(samplesOf(dst, 0, 0, 3), (std::vector<int>{6, 7, 8}));
}

TEST(ConvolutionStreamFilter, CatchUpWritesWithoutTellingAndResumesAfterIt)
{
    TBufferedSignal<short> src(4, 256, 1, 250), dst(4, 256, 1, 250);
    Counter told;
    dst.addObserver(&told);
    std::vector<double> kernel(21, 0.0);
    kernel[10] = 1.0; // identity with delay 10
    TConvolutionStreamFilter<short, short> f(kernel.data(), 21, 10);
    f.setSource(&src, 0);
    f.setTarget(&dst);
    appendToAll(src, ramp(100));
    // The catch-up writes outputs 0 to 89 without a notification, and a read at index 90, past the
    // count, gives 0.
    f.finish(0, src.getSampleCount());
    EXPECT_EQ(dst.getSampleCount(), 90);
    EXPECT_EQ(dst.getBlockCount(), 0) << "the block count is left as it was";
    EXPECT_EQ(told.calls, 0);
    EXPECT_EQ(samplesOf(dst, 0, 88, 3), (std::vector<int>{89, 90, 0}));
    f.process();
    EXPECT_EQ(dst.getSampleCount(), 90) << "nothing new since the catch-up";
    EXPECT_EQ(told.calls, 0);
    appendToAll(src, ramp(1, 101));
    f.process();
    EXPECT_EQ(dst.getSampleCount(), 91);
    // x[100] = 101 releases output 90, which the identity kernel sets to x[90] = 91.
    EXPECT_EQ(dst.getSample(0, 90), 91);
    EXPECT_EQ(told.calls, 1);
}

TEST(AntialiasDownsampler, KeepsEveryFactorThFilteredSample)
{
    TBufferedSignal<short> src(4, 256, 1, 800), dst(4, 256, 1, 400);
    VectorPropio kernel(31);
    *kernel.at(15) = 1.0; // identity with delay 15
    TAntialiasDownsamplerStreamFilter<short, short> f(kernel, 2);
    f.setSource(&src, 0);
    f.setTarget(&dst);
    appendToAll(src, ramp(100, 0));
    // A position p is emitted once p + 15 + 2 is below the count: 82 + 17 = 99 passes and 84 + 17
    // = 101 waits, so 42 outputs are written.
    f.process();
    // Positions 0, 2, ..., 82.
    EXPECT_EQ(dst.getSampleCount(), 42);
    EXPECT_EQ(samplesOf(dst, 0, 0, 3), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(dst.getSample(0, 41), 82);
    f.finish(0, 100);
    EXPECT_EQ(dst.getSampleCount(), 42) << "the downsampler has no catch-up";
    // With a count of 102, position 84 is released.
    appendToAll(src, ramp(2, 100));
    f.process();
    EXPECT_EQ(dst.getSample(0, 42), 84);
}

TEST(AntialiasDownsampler, FiltersBeforeDecimating)
{
    TBufferedSignal<short> src(4, 64, 1, 800), dst(4, 64, 1, 400);
    const double taps[] = {0.25, 0.5, 0.25};
    TAntialiasDownsamplerStreamFilter<short, short> f(VectorPropio(taps, 3), 2);
    f.setSource(&src, 0);
    f.setTarget(&dst);
    appendToAll(src, {0, 0, 8, 0, 0, 0, -7, 0});
    f.process();
    // Positions 0, 2, 4 of the smoothed signal: 0, 4, 0; -3.5 at 6 waits
    // until 6 + delay + factor is below the count.
    EXPECT_EQ(samplesOf(dst, 0, 0, 3), (std::vector<int>{0, 4, 0}));
    EXPECT_EQ(dst.getSampleCount(), 3);
    // The thresholds imply a delay of 1: 6 + 1 + 2 = 9 must be below the count, so counts 8 and 9
    // hold the output back and 10 releases it.
    appendToAll(src, {0});
    f.process();
    EXPECT_EQ(dst.getSampleCount(), 3);
    appendToAll(src, {0});
    f.process();
    // The smoothed value -3.5 is stored as -3.
    EXPECT_EQ(dst.getSample(0, 3), -3);
}

TEST(IntegralDownsampler, CountsRunsOnlyOnceASampleFollowsThem)
{
    // With factor 3, a run yields its output only once a sample after it exists, so n samples give
    // (n - 1) / 3 outputs: 3 gives 0, 4 gives 1 and 10 gives 3.
    struct Case {
        int samples, outputs;
    } cases[] = {{2, 0}, {3, 0}, {4, 1}, {6, 1}, {7, 2}, {10, 3}};
    for (const Case& c : cases) {
        TBufferedSignal<short> src(4, 64, 1, 750), dst(4, 64, 1, 250);
        TIntegralDownsamplerStreamFilter<short, short> f(3);
        f.setSource(&src, 0);
        f.setTarget(&dst);
        appendToAll(src, std::vector<short>(static_cast<size_t>(c.samples), 1));
        f.process();
        EXPECT_EQ(dst.getSampleCount(), c.outputs) << c.samples << " samples";
    }
}

TEST(IntegralDownsampler, TakesTheMeanTruncatedTowardZero)
{
    TBufferedSignal<short> src(4, 64, 1, 750), dst(4, 64, 1, 250);
    TIntegralDownsamplerStreamFilter<short, short> f(3);
    f.setSource(&src, 0);
    f.setTarget(&dst);
    // The runs average 5/3, 3, -5/3 and -3, and 98301/3 = 32767 even though that sum exceeds 16
    // bits; the final 0 releases the fifth run.
    appendToAll(src, {1, 2, 2, 3, 3, 3, -1, -2, -2, -3, -3, -3, 32767, 32767, 32767, 0});
    f.process();
    EXPECT_EQ(samplesOf(dst, 0, 0, 5), (std::vector<int>{1, 3, -1, -3, 32767}));
}
