/*
 * Checks TGeneratedSignal, which takes channels, rate, resolution, amplitude range and block size
 * from a source and builds each block on demand by running a filter over the source. It observes
 * its source so that its counts follow appends, keeps blocks it has already made, and does not
 * notify its own observers. Chained stages see only what their direct source reports, and
 * destruction detaches the signal from its source.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SignalTestHelpers.h"
#include "signal/TBufferedSignal.h"
#include "signal/TChannel.h"
#include "signal/TConvolutionFilter.h"
#include "signal/TGeneratedSignal.h"
#include "signal/TSignalObserver.h"

namespace {

const double identity[] = {1.0};
// y[i] = x[i + 1]: needs the next block at a block's last sample.
const double lookAhead[] = {1.0, 0.0};

class Counter : public TSignalObserver {
public:
    void signalUpdated() override { ++calls; }
    int calls = 0;
};

} // namespace

TEST(GeneratedSignal, CopiesTheSourceGeometry)
{
    TBufferedSignal<short> src(4, 16, 3, 800);
    src.setResolution(12);
    src.setAmplitudeRange(-9.09, 9.09);
    src.getChannel(1)->setName("II");
    src.getChannel(1)->startTime = 2.5f;
    src.getChannel(1)->stopTime = 7.5f;
    appendToAll(src, {1, 2, 3, 4, 5});
    TConvolutionFilter<short, short> f(identity, 1, 0);
    TGeneratedSignal<short, short> g(&src, &f);
    EXPECT_EQ(g.getChannelCount(), 3);
    EXPECT_STREQ(g.getChannel(1)->getName(), "II");
    EXPECT_EQ(g.getChannel(1)->startTime, 2.5f);
    EXPECT_EQ(g.getChannel(1)->stopTime, 7.5f);
    EXPECT_EQ(g.getSamplingRate(), 800);
    EXPECT_EQ(g.getResolution(), 12);
    EXPECT_EQ(g.getBitsPerSample(), 16);
    EXPECT_EQ(g.getAmplitudeStep(), src.getAmplitudeStep());
    EXPECT_EQ(g.getBlockSize(), 4);
    // Five samples in blocks of 4 give one complete block, while the sample count still reports 5.
    EXPECT_EQ(g.getBlockCount(), 1);
    EXPECT_EQ(g.getSampleCount(), 5);
}

TEST(GeneratedSignal, FollowsAGrowingSourceThroughItsObserver)
{
    TBufferedSignal<short> src(4, 64, 1, 250);
    TConvolutionFilter<short, short> f(lookAhead, 2, 1);
    TGeneratedSignal<short, short> g(&src, &f);
    Counter told;
    g.addObserver(&told);
    EXPECT_EQ(g.getBlockCount(), 0);
    // With no data yet, reading a sample gives 0.
    EXPECT_EQ(g.getSample(0, 0), 0);

    appendToAll(src, {10, 11, 12, 13, 14});
    EXPECT_EQ(g.getSampleCount(), 5);
    EXPECT_EQ(g.getBlockCount(), 1);
    // Block 1 of the source is incomplete: block 0's last sample sees zero
    // in its place, and sample 4 is not readable at all.
    EXPECT_EQ(samplesOf(g, 0, 0, 5), (std::vector<int>{11, 12, 13, 0, 0}));
    // Reading from -1 adds one zero before the start; otherwise the values match the integer read.
    EXPECT_EQ(doublesOf(g, 0, -1, 6), (std::vector<double>{0, 11, 12, 13, 0, 0}));

    appendToAll(src, {15, 16, 17});
    EXPECT_EQ(g.getBlockCount(), 2);
    // Block 0 keeps what it was made with while cached; block 1 is new.
    EXPECT_EQ(samplesOf(g, 0, 0, 8), (std::vector<int>{11, 12, 13, 0, 15, 16, 17, 0}));
    EXPECT_EQ(told.calls, 0) << "a generated signal does not pass the news on";
}

TEST(GeneratedSignal, ChainedStagesFollowOnlyTheirOwnSource)
{
    TBufferedSignal<short> src(4, 64, 1, 250);
    appendToAll(src, {1, 2, 3, 4});
    TConvolutionFilter<short, short> f(identity, 1, 0);
    TGeneratedSignal<short, short> first(&src, &f);
    // second observes first, which passes no notice on, so second keeps the single block it saw
    // when it was built.
    TGeneratedSignal<short, short> second(&first, &f);
    appendToAll(src, {5, 6, 7, 8});
    EXPECT_EQ(first.getBlockCount(), 2);
    EXPECT_EQ(second.getBlockCount(), 1);
    EXPECT_EQ(second.getSampleCount(), 4);
    // Index 4 lies past second's count of 4 and reads 0.
    EXPECT_EQ(samplesOf(second, 0, 0, 5), (std::vector<int>{1, 2, 3, 4, 0}));
}

TEST(GeneratedSignal, DoubleOutputReadsAsTruncatedSamples)
{
    TBufferedSignal<short> src(4, 64, 1, 250);
    appendToAll(src, {3, -3, 5, -5});
    const double half[] = {0.5};
    TConvolutionFilter<short, double> f(half, 1, 0);
    TGeneratedSignal<short, double> g(&src, &f);
    EXPECT_EQ(doublesOf(g, 0, 0, 4), (std::vector<double>{1.5, -1.5, 2.5, -2.5}));
    // The double output 1.5 and -1.5 read as samples truncated toward zero, 1 and -1.
    EXPECT_EQ(samplesOf(g, 0, 0, 4), (std::vector<int>{1, -1, 2, -2}));
    EXPECT_EQ(g.getBitsPerSample(), 16) << "stored bits are copied from the source";
}

TEST(GeneratedSignal, StopsObservingWhenDestroyed)
{
    TBufferedSignal<short> src(4, 64, 1, 250);
    TConvolutionFilter<short, short> f(identity, 1, 0);
    {
        // Destroyed at the end of this scope, so the append below must not reach it.
        TGeneratedSignal<short, short> g(&src, &f);
    }
    appendToAll(src, {1, 2, 3, 4}); // would reach a destroyed observer
    EXPECT_EQ(src.getSampleCount(), 4);
}
