/*
 * Checks TConvolutionFilter both through a TGeneratedSignal over a buffered source and through
 * direct filterBlock calls. The third constructor argument shifts the output, so a three-tap
 * kernel with 1 is centred on each input sample. The tests cover sums across block boundaries,
 * clipping through the signal versus wrap-around in filterBlock's short output, and zeros in place
 * of missing or too-short neighbour arrays.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SignalTestHelpers.h"
#include "signal/TBufferedSignal.h"
#include "signal/TConvolutionFilter.h"
#include "signal/TGeneratedSignal.h"

TEST(ConvolutionFilter, ReadsAcrossBlocksWithTheDelayCompensated)
{
    TBufferedSignal<short> src(4, 64, 1, 250);
    appendToAll(src, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
    // Centred three-tap kernel: y[i] = x[i-1] + 2 x[i] + x[i+1].
    const double kernel[] = {1.0, 2.0, 1.0};
    TConvolutionFilter<short, short> f(kernel, 3, 1);
    TGeneratedSignal<short, short> g(&src, &f);
    // All three blocks of 4 are complete. The first output is 0 + 2 x 10 + 20 = 40, and the last
    // is 110 + 2 x 120 + 0 = 350 because no sample follows.
    EXPECT_EQ(samplesOf(g, 0, 0, 12), (std::vector<int>{40, 80, 120, 160, 200, 240, 280, 320,
                                                         360, 400, 440, 350}));
}

TEST(ConvolutionFilter, WindowPathClipsAndBlockPathWraps)
{
    struct Case {
        double gain;
        short in;
        short window, block;
    } cases[] = {
        {1.0, 20000, 20000, 20000},
        {2.0, 20000, 32767, -25536},
        {2.0, -20000, -32768, 25536},
        {0.5, -3, -1, -1},
        {1.5, 32767, 32767, -16386},
    };
    // A one-tap gain with no delay: 2 x 20000 = 40000 clips to 32767 through the signal but wraps
    // to 40000 - 65536 = -25536 in filterBlock; 1.5 x 32767 = 49150.5 wraps to -16386, and 0.5 x
    // -3 = -1.5 truncates to -1 both ways.
    for (const Case& c : cases) {
        TConvolutionFilter<short, short> f(&c.gain, 1, 0);
        TBufferedSignal<short> src(2, 2, 1, 250);
        appendToAll(src, {c.in, c.in});
        TGeneratedSignal<short, short> g(&src, &f);
        EXPECT_EQ(g.getSample(0, 0), c.window) << c.gain << " x " << c.in;

        const short block[2] = {c.in, c.in};
        short out[2] = {};
        // Null neighbours count as zeros; only the first output is compared.
        f.filterBlock(block, out, nullptr, nullptr, 2);
        EXPECT_EQ(out[0], c.block) << c.gain << " x " << c.in;
    }
}

TEST(ConvolutionFilter, BlockPathTakesNeighbourArraysOrZeros)
{
    const double kernel[] = {1.0, 1.0, 1.0};
    TConvolutionFilter<short, double> f(kernel, 3, 1);
    const short prev[3] = {1, 2, 3}, cur[3] = {10, 20, 30}, next[3] = {100, 200, 300};
    double out[3];
    // With all-ones taps centred by 1, out[0] = 3 (the last of prev) + 10 + 20 = 33 and out[2] =
    // 20 + 30 + 100 = 150.
    f.filterBlock(cur, out, prev, next, 3);
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{33, 60, 150}));
    f.filterBlock(cur, out, nullptr, nullptr, 3);
    // Without neighbour arrays the ends lose their outside terms: 10 + 20 = 30 and 20 + 30 = 50.
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{30, 60, 50}));
}

TEST(ConvolutionFilter, KernelLongerThanABlockReadsZerosBeyondTheNeighbours)
{
    // Five taps over blocks of two: positions beyond the previous and next
    // blocks count as zeros rather than being read out of bounds.
    const double ones[] = {1, 1, 1, 1, 1, 1, 1};
    // Seven taps centred by 3: out[0] sums x[-3..3], where x[-3] lies beyond prev and counts as 0,
    // giving 1 + 2 + 10 + 20 + 100 + 200 = 333; out[1] sums x[-2..4] to the same value.
    TConvolutionFilter<short, double> f(ones, 7, 3);
    const short prev[2] = {1, 2}, cur[2] = {10, 20}, next[2] = {100, 200};
    double out[2];
    f.filterBlock(cur, out, prev, next, 2);
    EXPECT_EQ(std::vector<double>(out, out + 2), (std::vector<double>{333, 333}));
}
