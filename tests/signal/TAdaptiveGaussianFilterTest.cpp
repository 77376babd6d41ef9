#include "signal/TAdaptiveGaussianFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BeatTestHelpers.h"
#include "platform/TextError.h"
#include "signal/AdaptiveGaussianSmoothing.h"
#include "signal/TGeneratedSignal.h"
#include "signal/TSquareFitFilter.h"

namespace {

// Noise smoother of the 250 Hz filter.
AdaptiveGaussianSmoother smoother250()
{
    return AdaptiveGaussianSmoother(25, 15.6782638, 1.068354407, -0.3234846976, 0.5L);
}

// Runs the smoother n times on the same neighbourhood, so its noise
// low-pass settles; returns the last output.
template <typename X, typename S>
short settle(AdaptiveGaussianSmoother& sm, X x, S s, bool inQrs, long double power, int n = 400)
{
    short y = 0;
    for (int i = 0; i < n; ++i)
        y = sm.smooth(x, s, inQrs, power);
    return y;
}

// Deterministic noise in -amplitude .. amplitude.
std::vector<short> withNoise(std::vector<short> x, int amplitude)
{
    unsigned state = 12345;
    for (short& v : x) {
        state = state * 1103515245u + 12345u;
        v = static_cast<short>(v + static_cast<int>((state >> 16) % (2 * amplitude + 1)) -
                               amplitude);
    }
    return x;
}

double rmsDifference(TSignal& s, const std::vector<short>& clean, int first, int end)
{
    double sum = 0.0;
    for (int i = first; i < end; ++i) {
        const double d = s.getSample(0, i) - clean[static_cast<size_t>(i)];
        sum += d * d;
    }
    return std::sqrt(sum / (end - first));
}

} // namespace

TEST(AdaptiveGaussianSmoother, FlatInputOnItsReferencePassesThrough)
{
    AdaptiveGaussianSmoother sm = smoother250();
    const short y = settle(sm, [](int) { return 1234; }, [](int) { return 1234; }, false, 1000.0L);
    EXPECT_EQ(y, 1234);
    // Y = ln(1 / 1000), Z = 45.5, h = floor(45.5^0.63 x 0.5) = 5.
    EXPECT_EQ(sm.getLastHalfWidth(), 5);
}

TEST(AdaptiveGaussianSmoother, HalfWidthIsFifteenBetweenTheRootsOfZ)
{
    // No noise: yc = 1, so Y = -20 for a QRS power of e^20.
    for (long double rateFactor : {0.5L, 1.0L, 2.0L}) {
        AdaptiveGaussianSmoother sm(25, 15.6782638, 1.068354407, -0.3234846976, rateFactor);
        settle(sm, [](int) { return 0; }, [](int) { return 0; }, false, std::exp(20.0L), 5);
        EXPECT_EQ(sm.getLastHalfWidth(), 15) << static_cast<double>(rateFactor);
    }
}

TEST(AdaptiveGaussianSmoother, NoiseInsideQrsIsDividedByThirtySix)
{
    // x - s = 24 everywhere: P = 26 x 576 / 24 = 624, to which the unity-gain
    // noise low-pass settles. Against a QRS power equal to the noise, Y = 0
    // and h = floor(113^0.63 x 0.5) = 9.
    auto x = [](int) { return 124; };
    auto s = [](int) { return 100; };
    AdaptiveGaussianSmoother outside = smoother250();
    settle(outside, x, s, false, 624.0L);
    EXPECT_EQ(outside.getLastHalfWidth(), 9);

    AdaptiveGaussianSmoother inside = smoother250();
    settle(inside, x, s, true, 624.0L / 36);
    EXPECT_EQ(inside.getLastHalfWidth(), 9);
    settle(inside, x, s, true, 624.0L);
    EXPECT_EQ(inside.getLastHalfWidth(), 7) << "Y = ln(1/36) narrows the bell";
}

TEST(AdaptiveGaussianSmoother, WeightsFallAsGToTheDSquaredPlusTwoDMinusTwo)
{
    // A parabola 1000 + 10 k^2 (curvature 20) on a reference 2 below it:
    // P = 26 x 4 / 24, and a QRS power e^11.5 times that gives h = 2. With
    // g = exp(-20 / (12 sqrt P)) = 0.449 the weights are 1, g and g^6:
    // 1000 + (20 g + 80 g^6) / (1 + 2g + 2g^6) = 1005.03 (g^4 would give 1006.2).
    auto x = [](int k) { return 1000 + 10 * k * k; };
    auto s = [](int k) { return 998 + 10 * k * k; };
    const long double p = 26.0L * 4 / 24;
    AdaptiveGaussianSmoother sm = smoother250();
    const short y = settle(sm, x, s, false, p * std::exp(11.5L));
    EXPECT_EQ(sm.getLastHalfWidth(), 2);
    EXPECT_EQ(y, 1005);
}

TEST(TAdaptiveGaussianFilter, AcceptsOnly250And1000Hz)
{
    for (int rate : {500, 800}) {
        auto s = signalOf(rate, 1, std::vector<short>(1000));
        MemoryBeatList list(s.get());
        try {
            TAdaptiveGaussianFilter<short, short> f(s.get(), &list);
            FAIL() << rate;
        } catch (const TextError& e) {
            EXPECT_STREQ(e.what(), "TAdaptiveGaussianFilter : unsupported input signal sampling "
                                   "rate (should be 250 or 1000 hz)");
        }
    }
}

TEST(TAdaptiveGaussianFilter, LeadWithoutQrsPowerIsCopiedBlockByBlock)
{
    // Beats only after the first 10 s: no power is measured.
    const std::vector<short> x = withNoise(syntheticEcg(250, 16, 11.0, 0.8), 40);
    auto in = signalOf(250, 1, x);
    MemoryBeatList list(in.get());
    for (double r = 11.0; r < 15.5; r += 0.8)
        list.addBeat(regularBeat(in.get(), r));
    TSquareFitFilter<short, short> fit(9);
    TGeneratedSignal<short, short> reference(in.get(), &fit);
    TAdaptiveGaussianFilter<short, short> filter(&reference, &list);
    EXPECT_EQ(filter.getQrsPower(0), 0.0);
    TGeneratedSignal<short, short> out(in.get(), &filter);
    const int end = out.getBlockCount() * out.getBlockSize();
    for (int i = 0; i < end; ++i)
        ASSERT_EQ(out.getSample(0, i), x[static_cast<size_t>(i)]) << i;
}

TEST(TAdaptiveGaussianFilter, QrsMaskFollowsQAndSOrTheFusedR)
{
    auto in = signalOf(250, 2, std::vector<short>(250 * 6));
    MemoryBeatList list(in.get());
    TBeat full = regularBeat(in.get(), 1.0);          // Q 0.96, S 1.04: zone 0.91 .. 1.08
    TBeat fused = regularBeat(in.get(), 2.0);         // no points in lead 1: 1.9 .. 2.1
    fused.leadValueFlags[1][TBeat::QPoint] = false;
    fused.leadValueFlags[1][TBeat::RPeak] = false;
    fused.leadValueFlags[1][TBeat::SPoint] = false;
    TBeat excluded = regularBeat(in.get(), 3.0);
    excluded.valid = false;
    list.addBeat(full);
    list.addBeat(fused);
    list.addBeat(excluded);
    TSquareFitFilter<short, short> fit(9);
    TGeneratedSignal<short, short> reference(in.get(), &fit);
    TAdaptiveGaussianFilter<short, short> filter(&reference, &list);

    std::vector<char> flags;
    const int first = 200; // 0.8 s
    filter.buildQrsMask(0, first, 600, flags);
    ASSERT_EQ(flags.size(), 600u);
    auto flagAt = [&](double seconds) {
        return flags[static_cast<size_t>(std::lround(seconds * 250) - first)];
    };
    EXPECT_EQ(flagAt(0.9), 0);
    EXPECT_EQ(flagAt(0.912), 1);
    EXPECT_EQ(flagAt(1.076), 1);
    EXPECT_EQ(flagAt(1.1), 0);
    EXPECT_EQ(flagAt(1.92), 1) << "lead 0 of the second beat: Q - 0.05 s";
    EXPECT_EQ(flagAt(1.9), 0);
    EXPECT_EQ(flagAt(3.0), 0) << "an excluded beat marks nothing";

    filter.buildQrsMask(1, first, 600, flags);
    EXPECT_EQ(flagAt(1.9), 1) << "lead 1 of the second beat: fused R - 0.1 s";
    EXPECT_EQ(flagAt(2.096), 1);
    EXPECT_EQ(flagAt(2.12), 0);
}

class AdaptiveGaussianDenoising : public ::testing::TestWithParam<int> {};

TEST_P(AdaptiveGaussianDenoising, SmoothsTheBaselineAndKeepsTheQrs)
{
    const int rate = GetParam();
    const double seconds = 12.0;
    const std::vector<short> clean = syntheticEcg(rate, seconds, 0.5, 0.8);
    const std::vector<short> noisy = withNoise(clean, 40);
    auto in = signalOf(rate, 1, noisy, rate);
    MemoryBeatList list(in.get());
    for (double r = 0.5; r < seconds - 0.5; r += 0.8)
        list.addBeat(regularBeat(in.get(), r));
    TSquareFitFilter<short, short> fit(rate / 25 - 1);
    TGeneratedSignal<short, short> reference(in.get(), &fit);
    TAdaptiveGaussianFilter<short, short> filter(&reference, &list);
    EXPECT_GT(filter.getQrsPower(0), 0.0);

    // Read a later block first: blocks do not depend on the order of reads.
    TGeneratedSignal<short, short> out(in.get(), &filter);
    const int late = out.getSample(0, 5 * rate + 3);
    TGeneratedSignal<short, short> inOrder(in.get(), &filter);
    for (int i = 0; i <= 5 * rate + 3; ++i)
        inOrder.getSample(0, i);
    EXPECT_EQ(inOrder.getSample(0, 5 * rate + 3), late);

    // Between T and the next R (0.45 to 0.7 s after each R) the noise drops
    // to well under half; at each R the peak keeps nearly its height.
    double noiseIn = 0.0;
    double noiseOut = 0.0;
    int segments = 0;
    for (double r = 1.3; r < seconds - 2.0; r += 0.8, ++segments) {
        const int a = static_cast<int>((r + 0.45) * rate);
        const int b = static_cast<int>((r + 0.7) * rate);
        noiseIn += rmsDifference(*in, clean, a, b);
        noiseOut += rmsDifference(out, clean, a, b);
        const int peak = static_cast<int>(std::lround(r * rate));
        int best = 0;
        for (int i = peak - 3; i <= peak + 3; ++i)
            best = std::max(best, out.getSample(0, i));
        EXPECT_NEAR(best, 1000, 80) << "R at " << r;
    }
    EXPECT_LT(noiseOut, 0.5 * noiseIn) << segments << " segments";
}

INSTANTIATE_TEST_SUITE_P(Rates, AdaptiveGaussianDenoising, ::testing::Values(250, 1000));
