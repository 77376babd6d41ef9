/*
 * Checks that flatness::rangeBelow, the quick test of whether a window's filtered range is under a
 * limit, gives the same answer as comparing the limit with the range that flatness::filteredRange
 * computes. Windows of several shapes and lengths are tried at limits placed around the exact
 * range. Empty and non-finite windows are checked on their own.
 */
#include "analysis/FlatnessLowPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

double exactRange(const std::vector<double>& w)
{
    double min = 0.0;
    double max = 0.0;
    flatness::filteredRange(w.data(), static_cast<int>(w.size()), min, max);
    return max - min;
}

// The quick answer must be the one the extended sums give, for the limit
// used by the detector and for limits on either side of the exact range,
// where only the extended sums can decide.
void expectSameAnswers(const std::vector<double>& w, const std::string& name)
{
    const int n = static_cast<int>(w.size());
    const double range = exactRange(w);
    // Limits one ulp either side of the range, and a relative 1e-13 either side, probe the
    // boundary where an estimate could tip the wrong way; for a window whose range is zero, a
    // limit of 0 must answer false and 1e-300 true.
    const double limits[] = {128.0,
                             range,
                             std::nextafter(range, 0.0),
                             std::nextafter(range, HUGE_VAL),
                             range * (1 + 1e-13),
                             range * (1 - 1e-13),
                             range * 1.01,
                             range * 0.99,
                             0.0,
                             1e-300};
    for (double limit : limits)
        ASSERT_EQ(flatness::rangeBelow(w.data(), n, limit), range < limit)
            << name << " limit " << limit << " range " << range;
}

} // namespace

TEST(FlatnessLowPass, QuickAnswerIsTheExtendedOne)
{
    // The fixed seed makes every run draw the same windows, so a reported failure names a case
    // that can be reproduced.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int n : {1, 5, 30, 47, 48, 49, 100, 750}) {
        std::vector<double> silent(static_cast<size_t>(n), 0.0);
        std::vector<double> offset(static_cast<size_t>(n), 1234.0);
        std::vector<double> small(static_cast<size_t>(n));
        std::vector<double> beats(static_cast<size_t>(n));
        std::vector<double> fullScale(static_cast<size_t>(n));
        std::vector<double> fractional(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const size_t u = static_cast<size_t>(i);
            small[u] = std::trunc(3 * noise(random));
            // Spikes on a baseline, as QRS complexes on a lead.
            beats[u] = 40 + (i % 200 == 120 ? 300.0 : 0.0) + std::trunc(2 * noise(random));
            // Blocks of 7 samples alternate between -2048 and 2047, the ends of the signed 12-bit
            // range, so the window swings across its full scale.
            fullScale[u] = (i / 7) % 2 ? 2047.0 : -2048.0;
            // The added 1/3 means no sample is a whole number, unlike the other windows.
            fractional[u] = 100.0 * noise(random) + 1.0 / 3.0;
        }
        const std::string size = " n=" + std::to_string(n);
        expectSameAnswers(silent, "silent" + size);
        expectSameAnswers(offset, "offset" + size);
        expectSameAnswers(small, "small noise" + size);
        expectSameAnswers(beats, "beats" + size);
        expectSameAnswers(fullScale, "full scale" + size);
        expectSameAnswers(fractional, "fractional" + size);
    }
}

TEST(FlatnessLowPass, EmptyAndNonFiniteWindowsTakeTheExtendedPath)
{
    // With no samples the call must still return, and it must count as below the limit.
    EXPECT_TRUE(flatness::rangeBelow(nullptr, 0, 128.0)) << "no samples: all outputs zero";
    std::vector<double> w(100, 5.0);
    // With an infinite or NaN sample, the expectation is whatever filteredRange yields, so the
    // test only requires the two functions to agree, not a particular answer.
    w[50] = std::numeric_limits<double>::infinity();
    double min = 0.0;
    double max = 0.0;
    flatness::filteredRange(w.data(), 100, min, max);
    EXPECT_EQ(flatness::rangeBelow(w.data(), 100, 128.0), max - min < 128.0);
    w[50] = std::numeric_limits<double>::quiet_NaN();
    flatness::filteredRange(w.data(), 100, min, max);
    EXPECT_EQ(flatness::rangeBelow(w.data(), 100, 128.0), max - min < 128.0);
}
