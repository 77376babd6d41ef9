/*
 * Checks TResampledSignal, which presents a source at another sampling rate with the source's
 * channel names, resolution, range and block size, but with channel start times at 0. At the same
 * rate it passes the source's blocks through. An integer down ratio averages each run of source
 * samples, truncating toward zero, and other ratios interpolate linearly with the same truncation.
 * Unlike TGeneratedSignal it exposes a partial last block padded with zeros, rebuilds that block
 * as the source grows, and stops observing when destroyed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SignalTestHelpers.h"
#include "signal/TBufferedSignal.h"
#include "signal/TChannel.h"
#include "signal/TResampledSignal.h"
#include "signal/TSignalObserver.h"

namespace {

// Ramp of n values starting at from and rising by slope per sample.
std::vector<short> linear(int n, int from, int slope)
{
    std::vector<short> v;
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<short>(from + slope * i));
    return v;
}

} // namespace

TEST(ResampledSignal, TakesGeometryFromTheSourceAtTheNewRate)
{
    TBufferedSignal<short> src(256, 4096, 2, 800);
    src.setResolution(12);
    src.setAmplitudeRange(-9.09, 9.09);
    src.getChannel(1)->setName("V1");
    src.getChannel(1)->startTime = 3.0f;
    appendToAll(src, std::vector<short>(1000, 5));
    TResampledSignal<short> r(&src, 250);
    EXPECT_EQ(r.getSamplingRate(), 250);
    EXPECT_EQ(r.getChannelCount(), 2);
    EXPECT_STREQ(r.getChannel(1)->getName(), "V1");
    // The start time set on the source is not carried over and reads as 0.
    EXPECT_EQ(r.getChannel(1)->startTime, 0.0f);
    EXPECT_EQ(r.getResolution(), 12);
    EXPECT_EQ(r.getAmplitudeStep(), src.getAmplitudeStep());
    EXPECT_EQ(r.getBlockSize(), 256);
    // 1000 x 250 / 800 = 312.5, truncated to 312 output samples.
    EXPECT_EQ(r.getSampleCount(), 312);
}

TEST(ResampledSignal, EverySampleUpToTheCountIsReadableIncludingAPartialLastBlock)
{
    TBufferedSignal<short> src(256, 4096, 1, 800);
    appendToAll(src, std::vector<short>(1000, 5));
    TResampledSignal<short> r(&src, 250);
    // 312 = 256 + 56, so block 1 holds 56 real samples.
    EXPECT_EQ(r.getBlockCount(), 2) << "one whole block and one partial";
    EXPECT_EQ(r.getSample(0, 255), 5);
    EXPECT_EQ(r.getSample(0, 256), 5);
    EXPECT_EQ(r.getSample(0, 311), 5);
    EXPECT_EQ(r.getSample(0, 312), 0);
    EXPECT_EQ(doublesOf(r, 0, 309, 5), (std::vector<double>{5, 5, 5, 0, 0}));
    auto* tail = static_cast<short*>(r.getBlock(0, 1));
    ASSERT_NE(tail, nullptr);
    // tail[55] is output sample 256 + 55 = 311, the last one counted.
    EXPECT_EQ(tail[55], 5);
    EXPECT_EQ(tail[56], 0) << "positions past the count are zeros";
    r.releaseBlock(0, 1);
}

TEST(ResampledSignal, SameRateReturnsTheSourceBlocks)
{
    TBufferedSignal<short> src(4, 64, 1, 500);
    appendToAll(src, linear(10, -7, 3));
    TResampledSignal<short> r(&src, 500);
    // The comparison includes index 10, past the count, which reads 0 on both sides.
    EXPECT_EQ(samplesOf(r, 0, 0, 11), samplesOf(src, 0, 0, 11));
}

TEST(ResampledSignal, IntegerRatioTakesRunMeansTruncatedTowardZero)
{
    struct Case {
        int from, to;
        std::vector<short> in;
        std::vector<int> out;
    } cases[] = {
        {800, 400, {3, 4, -3, -4, 10, 10, 0, 1}, {3, -3, 10, 0}},
        // A rounded 1/3 times 9 would give 2: the mean of 3, 3, 3 is 3.
        {750, 250, {3, 3, 3, -3, -3, -3, 1, 1, 2, -1, -1, -2}, {3, -3, 1, -1}},
        {1000, 250, {1, 2, 3, 4, -1, -1, -1, 0}, {2, 0}},
    };
    for (const Case& c : cases) {
        TBufferedSignal<short> src(4, 64, 1, c.from);
        appendToAll(src, c.in);
        TResampledSignal<short> r(&src, c.to);
        // The output count is the input length divided by the ratio: 8 / 2, 12 / 3 and 8 / 4.
        EXPECT_EQ(r.getSampleCount(), static_cast<int>(c.out.size())) << c.from << "->" << c.to;
        // For 800 to 400, (3 + 4) / 2 = 3.5 gives 3 and (-3 - 4) / 2 gives -3; for 1000 to 250, 10
        // / 4 = 2.5 gives 2 and -3 / 4 = -0.75 gives 0.
        EXPECT_EQ(samplesOf(r, 0, 0, r.getSampleCount()), c.out) << c.from << "->" << c.to;
    }
}

TEST(ResampledSignal, NonIntegerRatioInterpolatesLinearly)
{
    // 800 Hz to 250 Hz, step 3.2: output i lies at 3.2 i, between the whole
    // part and the next sample, weighted 0, 0.2, 0.4, 0.6, 0.8, 0, ...
    TBufferedSignal<short> src(16, 256, 1, 800);
    appendToAll(src, linear(64, 0, 10));
    TResampledSignal<short> r(&src, 250);
    // 64 x 250 / 800 = 20 output samples.
    EXPECT_EQ(r.getSampleCount(), 20);
    // Output 1 lies at 3.2: 30 + 0.2 x 10 = 32; output 6 lies at 19.2 and gives 192.
    EXPECT_EQ(samplesOf(r, 0, 0, 7), (std::vector<int>{0, 32, 64, 96, 128, 160, 192}));
    // The second block starts again from its exact position 3.2 x 16.
    EXPECT_EQ(samplesOf(r, 0, 16, 3), (std::vector<int>{512, 544, 576}));

    // A constant stays exactly constant between any two samples.
    TBufferedSignal<short> flat(16, 256, 1, 800);
    // 200 samples give 62 outputs; checking 48 covers three whole output blocks of 16.
    appendToAll(flat, std::vector<short>(200, -100));
    TResampledSignal<short> rf(&flat, 250);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(rf.getSample(0, i), -100) << i;
}

TEST(ResampledSignal, UpsamplingAlternatesSamplesAndMidpoints)
{
    TBufferedSignal<short> src(4, 64, 1, 250);
    appendToAll(src, {10, 20, -5, -8});
    TResampledSignal<short> r(&src, 500);
    // Doubling the rate turns 4 samples into 8.
    EXPECT_EQ(r.getSampleCount(), 8);
    // Midpoints truncate toward zero: 7.5 -> 7, -6.5 -> -6.
    EXPECT_EQ(samplesOf(r, 0, 0, 6), (std::vector<int>{10, 15, 20, 7, -5, -6}));
}

TEST(ResampledSignal, FollowsAGrowingSourceAndRemakesItsPartialBlock)
{
    TBufferedSignal<short> src(4, 64, 1, 800);
    TResampledSignal<short> r(&src, 400);
    appendToAll(src, {2, 2, 4, 4});
    EXPECT_EQ(r.getSampleCount(), 2);
    // The first append makes two outputs in a partial block; index 2 is padding and reads 0.
    EXPECT_EQ(samplesOf(r, 0, 0, 3), (std::vector<int>{2, 4, 0}));
    appendToAll(src, {6, 6, 8, 8});
    EXPECT_EQ(r.getSampleCount(), 4);
    // At 4 outputs block 0 is complete and has been rebuilt, so 6 and 8 replace the earlier
    // padding.
    EXPECT_EQ(r.getBlockCount(), 1);
    EXPECT_EQ(samplesOf(r, 0, 0, 4), (std::vector<int>{2, 4, 6, 8}));
}

TEST(ResampledSignal, StopsObservingWhenDestroyed)
{
    TBufferedSignal<short> src(4, 64, 1, 800);
    {
        // Destroyed at the end of this scope; the append below must not reach it.
        TResampledSignal<short> r(&src, 250);
    }
    appendToAll(src, {1, 2, 3, 4}); // would reach a destroyed observer
    EXPECT_EQ(src.getSampleCount(), 4);
}
