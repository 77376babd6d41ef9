#include <gtest/gtest.h>

#include <vector>

#include "SignalTestHelpers.h"
#include "signal/TBufferedSignal.h"
#include "signal/TECGWaveletTransform.h"
#include "signal/VectorPropio.h"

namespace {

// 300 samples in blocks of 64: blocks 0 to 3 are complete.
void fill(TBufferedSignal<short>& src, int stepAt, short low, short high)
{
    std::vector<short> v;
    for (int i = 0; i < 300; ++i)
        v.push_back(i < stepAt ? low : high);
    appendToAll(src, v);
}

// The kernel of scale k built from its rule: g with 2^(k-1) - 1 zeros
// between its taps, convolved with h, h with one zero, ... h with
// 2^(k-2) - 1 zeros.
VectorPropio ruleKernel(int scale)
{
    const double g[] = {-2, 2};
    const double h[] = {0.125, 0.375, 0.375, 0.125};
    VectorPropio gk(g, 2);
    for (int i = 1; i < scale; ++i)
        gk = vectorUpsample(gk);
    VectorPropio hk(h, 4);
    for (int i = 1; i < scale; ++i) {
        gk = vectorConvolve(gk, hk);
        hk = vectorUpsample(hk);
    }
    return gk;
}

} // namespace

TEST(ECGWaveletTransform, UnitStepGivesTheKernelsRunningSums)
{
    TBufferedSignal<short> src(64, 512, 1, 250);
    fill(src, 100, 0, 1);
    TECGWaveletTransform<short> w(&src);
    EXPECT_EQ(doublesOf(*w.getScale(0), 0, 97, 5), (std::vector<double>{0, 0, -2, 0, 0}));
    EXPECT_EQ(doublesOf(*w.getScale(1), 0, 95, 9),
              (std::vector<double>{0, 0, -0.25, -1.0, -1.5, -1.0, -0.25, 0, 0}));
    // Far from the step every scale is zero.
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(doublesOf(*w.getScale(s), 0, 40, 1)[0], 0.0) << s;
        EXPECT_EQ(doublesOf(*w.getScale(s), 0, 160, 1)[0], 0.0) << s;
    }
}

TEST(ECGWaveletTransform, ImpulseResponsesFollowTheSplineRule)
{
    TBufferedSignal<short> src(64, 512, 1, 250);
    std::vector<short> v(300, 0);
    v[128] = 1;
    appendToAll(src, v);
    TECGWaveletTransform<short> w(&src);
    const int taps[] = {2, 6, 14, 30};
    for (int s = 0; s < 4; ++s) {
        VectorPropio k = ruleKernel(s + 1);
        ASSERT_EQ(k.getCount(), taps[s]);
        const int d = taps[s] / 2;
        // y[i] = kernel[i + d - 128]: the kernel itself, from 128 - d on.
        std::vector<double> y = doublesOf(*w.getScale(s), 0, 128 - d - 1, taps[s] + 2);
        EXPECT_EQ(y.front(), 0.0);
        EXPECT_EQ(y.back(), 0.0);
        for (int j = 0; j < taps[s]; ++j)
            EXPECT_EQ(y[static_cast<size_t>(j + 1)], *k.at(j)) << s << "," << j;
        int n = 0;
        const double* table = TECGWaveletTransform<short>::getKernel(s, &n);
        ASSERT_EQ(n, taps[s]);
        EXPECT_EQ(std::vector<double>(table, table + n), std::vector<double>(k.at(0), k.at(0) + n));
    }
}

TEST(ECGWaveletTransform, ConstantSourceIsZeroAwayFromMissingBlocks)
{
    TBufferedSignal<short> src(64, 512, 1, 250);
    fill(src, 0, 0, 1000);
    TECGWaveletTransform<short> w(&src);
    for (int s = 0; s < 4; ++s) {
        TSignal& scale = *w.getScale(s);
        std::vector<double> inner = doublesOf(scale, 0, 20, 200);
        EXPECT_EQ(inner, std::vector<double>(200, 0.0)) << "scale " << s + 1;
        // Block 0 sees zeros before the start (scale 1 never looks back), and
        // the last complete block sees zeros where block 4 is not complete yet.
        if (s > 0) {
            EXPECT_NE(scale.getSample(0, 0), 0) << "scale " << s + 1;
        }
        EXPECT_NE(doublesOf(scale, 0, 255, 1)[0], 0.0) << "scale " << s + 1;
    }
}

TEST(ECGWaveletTransform, ScalesShareTheSourceGeometryAndFollowIt)
{
    TBufferedSignal<short> src(64, 512, 2, 250);
    TECGWaveletTransform<short> w(&src);
    EXPECT_EQ(w.getScale(4), nullptr);
    EXPECT_EQ(w.getScale(-1), nullptr);
    EXPECT_EQ(w.getApproximation(), nullptr);
    fill(src, 100, 0, 1);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(w.getScale(s)->getChannelCount(), 2);
        EXPECT_EQ(w.getScale(s)->getSampleCount(), 300);
        EXPECT_EQ(w.getScale(s)->getBlockCount(), 4);
        EXPECT_EQ(w.getScale(s)->getSamplingRate(), 250);
    }
    EXPECT_EQ(w.getScale(0)->getSample(1, 99), -2);
}
