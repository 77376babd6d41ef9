#include <gtest/gtest.h>

#include <vector>

#include "SignalTestHelpers.h"
#include "signal/TBufferedSignal.h"
#include "signal/TGeneratedSignal.h"
#include "signal/TSquareFitFilter.h"

namespace {

std::vector<int> smooth(int windowLength, const std::vector<short>& input, int blockSize)
{
    TBufferedSignal<short> src(blockSize, blockSize * 16, 1, 250);
    appendToAll(src, input);
    TSquareFitFilter<short, short> f(windowLength);
    TGeneratedSignal<short, short> g(&src, &f);
    return samplesOf(g, 0, 0, static_cast<int>(input.size()));
}

} // namespace

TEST(SquareFitFilter, ImpulseShowsTheFiveSampleWeights)
{
    // N = 5: S2 = 10, S4 = 34, D = -70; the centre weights are 34/70, 24/70
    // and -6/70, so an impulse of 70 comes out as -6, 24, 34, 24, -6 and one
    // of 35 as -3, 12, 17, 12, -3.
    EXPECT_EQ(smooth(5, {0, 0, 0, 0, 70, 0, 0, 0}, 4),
              (std::vector<int>{0, 0, -6, 24, 34, 24, -6, 0}));
    EXPECT_EQ(smooth(5, {0, 0, 0, 0, 35, 0, 0, 0}, 4),
              (std::vector<int>{0, 0, -3, 12, 17, 12, -3, 0}));
}

TEST(SquareFitFilter, ReproducesAParabolaAcrossBlockBoundaries)
{
    // x = 3 i^2 - 40 i + 7 lies on a parabola everywhere, so every output
    // whose nine-sample window lies inside the data equals its input.
    std::vector<short> input;
    for (int i = 0; i < 24; ++i)
        input.push_back(static_cast<short>(3 * i * i - 40 * i + 7));
    std::vector<int> out = smooth(9, input, 8);
    for (int i = 4; i < 20; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], input[static_cast<size_t>(i)]) << i;
}

TEST(SquareFitFilter, HoldsOvershootAtTheSixteenBitEnds)
{
    // A plateau at the top of the range next to a dip: the fitted centre
    // overshoots 32767 and stays there instead of wrapping negative.
    std::vector<short> input = {0, 0, 0, 0, 32767, 32767, 32767, 0, 0, 0, 0, 0};
    std::vector<int> out = smooth(5, input, 4);
    for (int v : out)
        EXPECT_GE(v, -32768);
    EXPECT_EQ(out[5], 32767);
}
