/*
 * Tests TBeatDelineator on synthetic beat templates of 200 samples, each a sum of Gaussian waves
 * rounded to integers with R placed at sample 74. A test runs delineate and then reads the P, QRS
 * and T fiducial points through getters, where 0 stands for a point not found. Other tests cover
 * the 250 Hz rate check, the wavelet filter bank against TECGWaveletTransform's kernels, and the
 * static P and T search-window helpers. The rest vary the QRS: Q, S and inverted complexes, flat
 * input, a missing QRS and R at the vector's edge.
 */
#include "analysis/TBeatDelineator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/TextError.h"
#include "signal/TECGWaveletTransform.h"

namespace {

constexpr int rate = 250;
constexpr int length = 200; // 0.8 s, as the averager's template at 250 Hz
constexpr int rPos = 74;    // the averager's trigger offset at 250 Hz

struct Wave {
    double centre;
    double width;
    double amplitude;
};

// Each wave adds amplitude*exp(-0.5*d²) with d = (i - centre)/width, so width is the standard
// deviation in samples. For rWave, sample rPos ± 3 gets 1500*exp(-0.5) ≈ 909.8, rounded to 910.
VectorPropio beatOf(const std::vector<Wave>& waves)
{
    VectorPropio v(length);
    for (int i = 0; i < length; ++i) {
        double x = 0.0;
        for (const Wave& w : waves) {
            const double d = (i - w.centre) / w.width;
            x += w.amplitude * std::exp(-0.5 * d * d);
        }
        *v.at(i) = std::round(x);
    }
    return v;
}

// P at sample 34, R at 74 and T at 150. The T wave is the broadest, with width 11.
const Wave pWave{34, 5, 120};
const Wave rWave{rPos, 3, 1500};
const Wave tWave{150, 11, 350};

} // namespace

TEST(TBeatDelineator, RefusesAnyRateButTwoHundredFifty)
{
    TBeatDelineator d;
    const VectorPropio beat = beatOf({pWave, rWave, tWave});
    d.delineate(beat, rate, rPos, 250);
    const int before = d.getQRSOnset();
    // A nonzero onset shows the first call found a QRS, so the unchanged value checked later means
    // something.
    ASSERT_NE(before, 0);
    try {
        d.delineate(beat, 500, rPos, 250);
        FAIL() << "no exception";
    } catch (const TextError& e) {
        EXPECT_STREQ(e.what(), "TBeatDelineator::delineate : expecting 250 hz sampling rate");
    }
    // Nothing changes before the rate is checked.
    EXPECT_EQ(d.getQRSOnset(), before);
}

TEST(TBeatDelineator, FilterBankIsTheQuadraticSplineWavelet)
{
    TBeatDelineator d;
    for (int s = 1; s <= 4; ++s) {
        int taps = 0;
        // The delineator's scale s corresponds to the transform's kernel index s - 1.
        const double* expected = TECGWaveletTransform<short>::getKernel(s - 1, &taps);
        const VectorPropio& k = d.getKernel(s);
        ASSERT_EQ(k.getCount(), taps) << "scale " << s;
        for (int j = 0; j < taps; ++j)
            EXPECT_DOUBLE_EQ(*k.at(j), expected[j]) << "scale " << s << " tap " << j;
    }
    const VectorPropio& a = d.getApproximationFilter();
    ASSERT_EQ(a.getCount(), 46);
    double sum = 0.0;
    for (int j = 0; j < 46; ++j)
        sum += *a.at(j);
    // The approximation filter's 46 taps sum to 1, so it passes a constant unchanged.
    EXPECT_DOUBLE_EQ(sum, 1.0);
}

TEST(TBeatDelineator, FindsTheWavesOfAnUprightBeat)
{
    TBeatDelineator d;
    d.delineate(beatOf({pWave, rWave, tWave}), rate, rPos, 250);

    EXPECT_NEAR(d.getRPeak(), rPos, 1);
    // For an upright QRS, the crossing reported is the R peak itself.
    EXPECT_EQ(d.getQRSCrossing(), d.getRPeak());
    // No Q and no S: the limits are 0.02 s around the scale-2 extrema.
    EXPECT_EQ(d.getQPeak(), 0);
    EXPECT_EQ(d.getSPeak(), 0);
    // The limits lie 5 to 14 samples from R, that is between 0.02 s and 0.056 s at 250 Hz.
    EXPECT_GT(d.getQRSOnset(), rPos - 15);
    EXPECT_LT(d.getQRSOnset(), rPos - 4);
    EXPECT_GT(d.getQRSEnd(), rPos + 4);
    EXPECT_LT(d.getQRSEnd(), rPos + 15);
    // A symmetric R gives limits as far from it on either side, within the
    // half sample of the even-length scale-2 kernel.
    EXPECT_NEAR(rPos - d.getQRSOnset(), d.getQRSEnd() - rPos, 1);

    EXPECT_NEAR(d.getPPeak(), pWave.centre, 2);
    EXPECT_LT(d.getPOnset(), d.getPPeak());
    EXPECT_GT(d.getPEnd(), d.getPPeak());
    EXPECT_LT(d.getPEnd(), d.getQRSOnset());

    EXPECT_NEAR(d.getTPeak(), tWave.centre, 2);
    EXPECT_GT(d.getTOnset(), d.getQRSEnd());
    EXPECT_LT(d.getTOnset(), d.getTPeak());
    EXPECT_GT(d.getTEnd(), d.getTPeak());
    EXPECT_LT(d.getTEnd(), length);
}

TEST(TBeatDelineator, SWaveMovesTheQrsEndToItsUpstroke)
{
    TBeatDelineator plain;
    plain.delineate(beatOf({rWave}), rate, rPos, 250);
    TBeatDelineator d;
    // The S wave is negative, centred 9 samples after R with half R's amplitude.
    d.delineate(beatOf({rWave, {rPos + 9, 3, -700}}), rate, rPos, 250);

    EXPECT_NEAR(d.getRPeak(), rPos, 1);
    EXPECT_NEAR(d.getSPeak(), rPos + 9, 2);
    EXPECT_EQ(d.getQPeak(), 0);
    EXPECT_GT(d.getQRSEnd(), d.getSPeak());
    EXPECT_GT(d.getQRSEnd(), plain.getQRSEnd());
    // Within 0.05 s after the scale-2 minimum of the S upstroke.
    EXPECT_LE(d.getQRSEnd(), rPos + 9 + 6 + 13);
}

TEST(TBeatDelineator, QWaveMovesTheOnsetBack)
{
    TBeatDelineator plain;
    plain.delineate(beatOf({rWave}), rate, rPos, 250);
    TBeatDelineator d;
    // The Q wave is negative and centred 9 samples before R.
    d.delineate(beatOf({{rPos - 9, 3, -500}, rWave}), rate, rPos, 250);
    EXPECT_NEAR(d.getQPeak(), rPos - 9, 2);
    EXPECT_LT(d.getQRSOnset(), plain.getQRSOnset());
    EXPECT_NEAR(d.getRPeak(), rPos, 1);
}

TEST(TBeatDelineator, InvertedComplexes)
{
    {
        SCOPED_TRACE("QS complex: Q and S on the crossing");
        TBeatDelineator d;
        // A purely negative complex has no R: RPeak reads 0, and Q and S both sit at the negative
        // crossing.
        d.delineate(beatOf({{rPos, 3, -1500}}), rate, rPos, 250);
        EXPECT_NEAR(d.getQRSCrossing(), rPos, 1);
        EXPECT_EQ(d.getQPeak(), d.getQRSCrossing());
        EXPECT_EQ(d.getSPeak(), d.getQRSCrossing());
        EXPECT_EQ(d.getRPeak(), 0);
        EXPECT_LT(d.getQRSOnset(), rPos);
        EXPECT_GT(d.getQRSEnd(), rPos);
    }
    {
        SCOPED_TRACE("RS with a small initial R");
        TBeatDelineator d;
        d.delineate(beatOf({{rPos - 8, 3, 400}, {rPos, 3, -1500}}), rate, rPos, 250);
        EXPECT_NEAR(d.getRPeak(), rPos - 8, 2);
        EXPECT_EQ(d.getSPeak(), d.getQRSCrossing());
        EXPECT_NEAR(d.getSPeak(), rPos, 1);
    }
    {
        SCOPED_TRACE("QR with a terminal R");
        TBeatDelineator d;
        d.delineate(beatOf({{rPos, 3, -1500}, {rPos + 8, 3, 400}}), rate, rPos, 250);
        EXPECT_NEAR(d.getRPeak(), rPos + 8, 2);
        EXPECT_EQ(d.getQPeak(), d.getQRSCrossing());
        EXPECT_NEAR(d.getQPeak(), rPos, 1);
    }
}

TEST(TBeatDelineator, FlatBeatFindsNothing)
{
    TBeatDelineator d;
    d.delineate(beatOf({pWave, rWave, tWave}), rate, rPos, 250);
    // A second call on an all-zero beat resets every result to 0 instead of keeping those of the
    // first call.
    d.delineate(VectorPropio(length), rate, rPos, 250);
    const int results[] = {d.getPOnset(), d.getPPeak(), d.getPEnd(), d.getQRSOnset(),
                           d.getQRSCrossing(), d.getQPeak(), d.getRPeak(), d.getSPeak(),
                           d.getQRSEnd(), d.getTOnset(), d.getTPeak(), d.getTEnd()};
    for (int r : results)
        EXPECT_EQ(r, 0);
}

TEST(TBeatDelineator, TWaveIsFoundWithoutQrs)
{
    TBeatDelineator d;
    d.delineate(beatOf({tWave}), rate, rPos, 250);
    EXPECT_EQ(d.getQRSOnset(), 0);
    EXPECT_EQ(d.getPEnd(), 0);
    // The T wave is still found when there is no QRS onset to anchor the P search.
    EXPECT_NEAR(d.getTPeak(), tWave.centre, 2);
}

TEST(TBeatDelineator, PWaveEndingInTheQrsIsCutBeforeItsOnset)
{
    TBeatDelineator d;
    // A broad P whose last scale-4 extremum lies just inside the window, so
    // 0.02 s after it falls past the QRS onset.
    d.delineate(beatOf({{56, 6, 150}, {rPos, 2, 1500}}), rate, rPos, 250);
    // Both points must exist, or the clipped P end below would compare zeros.
    ASSERT_NE(d.getQRSOnset(), 0);
    ASSERT_NE(d.getPPeak(), 0);
    EXPECT_EQ(d.getPEnd(), d.getQRSOnset() - 1);
}

TEST(TBeatDelineator, SearchWindows)
{
    struct PCase {
        int qrsOnset, rPosition, rr, start, end;
    };
    // In each case the P window ends two samples before the QRS onset. The start depends on the
    // onset, the R position and the RR.
    for (const PCase& c : {PCase{70, 75, 200, 20, 68}, PCase{40, 75, 200, 2, 38},
                           PCase{90, 100, 100, 60, 88}}) {
        int start = -1;
        int end = -1;
        TBeatDelineator::pWindow(c.qrsOnset, c.rPosition, c.rr, rate, &start, &end);
        EXPECT_EQ(start, c.start) << "qrsOnset " << c.qrsOnset;
        EXPECT_EQ(end, c.end) << "qrsOnset " << c.qrsOnset;
    }
    struct TCase {
        int rPosition, rr, beatLength, end;
    };
    // The window always starts 25 samples (0.1 s) after R. With an RR up to 174 samples it ends
    // half the RR after R (74 + 87); from 175 on it ends 100 samples after R. It is also clamped
    // to beatLength - 3, so 120 + 100 = 220 becomes 197.
    for (const TCase& c : {TCase{74, 150, 200, 74 + 75}, TCase{74, 250, 200, 74 + 100},
                           TCase{74, 174, 200, 74 + 87}, TCase{74, 175, 200, 174},
                           TCase{120, 250, 200, 197}}) {
        int start = -1;
        int end = -1;
        TBeatDelineator::tWindow(c.rPosition, c.rr, c.beatLength, rate, &start, &end);
        EXPECT_EQ(start, c.rPosition + 25);
        EXPECT_EQ(end, c.end) << "rr " << c.rr;
    }
}

TEST(TBeatDelineator, RPositionAtTheVectorEdgeReadsNothingOutside)
{
    // The caller is expected to keep R well inside; near the edges the
    // searches see zeros instead of reading past the data.
    TBeatDelineator d;
    // R is placed 3 samples from the start, and then 2 samples from the end.
    d.delineate(beatOf({{3, 2, 1500}}), rate, 3, 250);
    d.delineate(beatOf({{length - 2, 2, 1500}}), rate, length - 2, 250);
    EXPECT_GE(d.getTEnd(), 0);
}
