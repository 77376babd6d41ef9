#include "signal/FirKernelCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Kernel = FirKernelCatalogue::Kernel;

const Kernel& kernel(const char* label)
{
    const Kernel* k = FirKernelCatalogue::find(label);
    if (k == nullptr)
        throw std::runtime_error(std::string("no kernel ") + label);
    return *k;
}

long double sumOf(const Kernel& k)
{
    long double s = 0;
    for (int j = 0; j < k.taps; ++j)
        s += k.coefficients[j];
    return s;
}

// Gain in dB at f Hz from the complex response, so it holds for the one kernel
// that is not symmetric too.
double gainDb(const Kernel& k, double f)
{
    std::complex<long double> sum = 0;
    const long double w = 2.0L * std::numbers::pi_v<long double> * f / k.rate;
    const std::complex<long double> step = std::polar(1.0L, -w);
    std::complex<long double> phasor = 1.0L;
    for (int j = 0; j < k.taps; ++j) {
        sum += static_cast<long double>(k.coefficients[j]) * phasor;
        phasor *= step;
    }
    return static_cast<double>(20.0L * std::log10(std::abs(sum)));
}

// Gain relative to the kernel's own gain at 0 Hz (notches and low-passes).
double relativeDb(const Kernel& k, double f)
{
    return gainDb(k, f) - 20.0 * std::log10(std::fabs(static_cast<double>(sumOf(k))));
}

// The frequency in [lo, hi] where the gain crosses -3 dB, by bisection;
// NaN when the ends do not straddle it.
double crossing3dB(const Kernel& k, double lo, double hi, bool relative)
{
    auto g = [&](double f) { return (relative ? relativeDb(k, f) : gainDb(k, f)) + 3.0; };
    double glo = g(lo);
    if (glo * g(hi) > 0)
        return std::nan("");
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        const double gm = g(mid);
        if (glo * gm <= 0) {
            hi = mid;
        } else {
            lo = mid;
            glo = gm;
        }
    }
    return 0.5 * (lo + hi);
}

struct Range
{
    double lo, hi;
};

// Min and max gain over [from, to] minus the excluded bands, on a fine grid.
Range gainRange(const Kernel& k, double from, double to, const std::vector<Range>& excluded,
                bool relative)
{
    Range r{1e300, -1e300};
    const int steps = 4000;
    for (int i = 0; i <= steps; ++i) {
        const double f = from + (to - from) * i / steps;
        if (std::any_of(excluded.begin(), excluded.end(),
                        [f](const Range& e) { return f > e.lo && f < e.hi; }))
            continue;
        const double g = relative ? relativeDb(k, f) : gainDb(k, f);
        r.lo = std::min(r.lo, g);
        r.hi = std::max(r.hi, g);
    }
    return r;
}

// What each kernel must meet. Figures are the listed ones; a tolerance is half
// a unit of the last digit listed, unless said otherwise.
struct Point
{
    double hz, db, tolerance;
};
struct Edge
{
    double hz, searchFrom, searchTo, tolerance;
};
struct Tap
{
    int index;
    double value;   // as listed, before scaling to unity gain
    double tolerance = 0;   // 0: the designs hold the listed value exactly
};
struct Expected
{
    const char* label;
    int rate;
    int taps;
    double listedDc;       // DC gain the listed taps were given with
    bool unity;            // notches and low-passes are scaled to a DC gain of 1
    double dcTolerance;
    std::vector<Tap> listedTaps;
    std::vector<Point> points;   // relative to DC gain; absolute for baselines
    std::vector<Edge> edges;     // -3 dB points
    double ripple;               // passband limit in +/- dB, 0 when none is listed
    std::vector<Range> stopbands;  // left out of the passband check
    double passFrom, passTo;
    // Notches: limit in +/- dB over 0 to 40 Hz, where the ECG's content lies.
    // None is listed beyond "flat"; these are what the tables meet, so a
    // regenerated table cannot drift unnoticed.
    double ecgBand = 0;
};

const double kUnityDc = 1e-12;

std::vector<Expected> expectations()
{
    return {
        {"notch50-250", 250, 109, 1.002514, true, kUnityDc,
         {{0, -0.000532467}, {54, 0.9634976521}},
         {{50, -87.2, 0.05}},
         {{47.1, 44, 50, 0.05}, {52.9, 50, 56, 0.05}},
         0.2, {{41.3, 58.7}}, 0, 125, 0.02},
        {"notch50-500", 500, 195, 1.0, true, kUnityDc,
         {{0, -0.0003644811497}, {97, 0.9860239892}},
         {{50, -60.0, 0.05}},
         {{47.0, 44, 50, 0.05}, {53.0, 50, 56, 0.05}},
         0.5, {{41, 59}}, 0, 250, 0.02},
        {"notch50-800", 800, 295, 0.921663, true, kUnityDc,
         {{0, -4.385495745e-07}, {147, 0.9222170526}},
         {{50, -41, 0.5}, {49.5, -54, 0.5}, {50.75, -54, 0.5}, {100, -64, 0.5}, {150, -40, 0.5}},
         {{43.6, 38, 49, 0.05}, {56.2, 51, 62, 0.05}},
         1.5, {{31, 69}, {81, 119}, {131, 169}}, 0, 400, 0.05},
        {"notch50-1000", 1000, 391, 1.0, true, kUnityDc,
         {{0, -5.288038949e-06}, {195, 0.9836537127}},
         {{50, -60.1, 0.05}},
         {{47.5, 45, 50, 0.05}, {52.5, 50, 55, 0.05}},
         0, {}, 0, 0, 0.05},
        {"notch60-250", 250, 109, 1.002282, true, kUnityDc,
         {{0, -0.0013606868}, {54, 0.9637140063}},
         {{60, -88.0, 0.05}},
         {{57.1, 54, 60, 0.05}, {62.9, 60, 66, 0.05}},
         0.2, {{51.3, 68.7}}, 0, 125, 0.02},
        {"notch60-500", 500, 195, 1.0, true, kUnityDc,
         {{0, -0.0007600742538}, {97, 0.9853691045}},
         {{60, -60.0, 0.05}},
         {{57.0, 54, 60, 0.05}, {63.0, 60, 66, 0.05}},
         0, {}, 0, 0, 0.02},
        {"notch60-800a", 800, 99, 1.050485, true, kUnityDc,
         {{0, 0.005158}, {49, 0.973779}},
         {{60, -59.4, 0.05}},
         {{52.7, 45, 60, 0.05}, {67.2, 60, 75, 0.05}},
         0, {}, 0, 0, 0.15},
        {"notch60-800b", 800, 101, 1.010707, true, kUnityDc,
         {{0, 0.011832}, {50, 0.973995}},
         {{120, -40, 0.5}, {119.25, -50, 0.5}, {120.75, -61, 0.5}, {60, 0, 0.5}},
         {},
         0, {}, 0, 0, 0.05},
        {"notch60-800c", 800, 99, 0.985935, true, kUnityDc,
         {{0, -0.012131}, {49, 0.973827}},
         {{180, -67, 0.5}, {60, 0, 0.5}, {120, 0, 0.5}},
         {},
         0, {}, 0, 0, 0.05},
        {"notch60-800", 800, 297, 1.046801, true, kUnityDc,
         // Its taps are the cascade of the three above, which the listed ones
         // match to 1.4e-6 only.
         {{0, -7.40353178e-07, 1.4e-6}, {148, 0.9210839944, 1.4e-6}},
         {{60, -59, 0.5}, {120, -40, 0.5}, {180, -67, 0.5}},
         {{52.7, 45, 60, 0.05}, {67.3, 60, 75, 0.05}},
         0, {}, 0, 0, 0.15},
        {"notch60-1000", 1000, 391, 1.0, true, kUnityDc,
         {{0, 0.0004380445205}, {195, 0.9853014917}},
         {{60, -60.1, 0.05}},
         {{57.5, 55, 60, 0.05}, {62.5, 60, 65, 0.05}},
         0, {}, 0, 0, 0.05},
        {"lowpass-250", 250, 62, 1.0, true, kUnityDc,
         {{0, 0.0001953022}, {30, 0.3238842645}},
         {{50, -62.5, 0.05}, {60, -68.4, 0.05}},
         {{40.8, 1, 50, 0.05}},
         0, {}, 0, 0},
        {"lowpass25-500", 500, 19, 1.0, true, kUnityDc,
         {{0, -0.00689843761}, {9, 0.1344537325}},
         {{50, -16.6, 0.05}, {60, -31.0, 0.05}},
         {{24.7, 1, 40, 0.05}},
         0, {}, 0, 0},
        {"lowpass40-500", 500, 12, 1.0, true, kUnityDc,
         {{0, -0.008120316265}, {5, 0.2091862005}},
         {{50, -5.1, 0.05}, {60, -7.8, 0.05}},
         {{39.5, 1, 50, 0.05}},
         0, {}, 0, 0},
        {"lowpass-800", 800, 21, 1.099999, true, kUnityDc,
         {{0, -0.006916}, {10, 0.134251}},
         {{50, -6.4, 0.05}, {60, -9.9, 0.05}},
         {{35.9, 1, 50, 0.05}},
         0, {}, 0, 0},
        {"lowpass25-1000", 1000, 34, 1.01, true, kUnityDc,
         {{0, -0.00546612593}, {16, 0.06990990007}},
         {{50, -14.7, 0.05}, {60, -25.3, 0.05}},
         {{25.1, 1, 40, 0.05}},
         0, {}, 0, 0},
        {"lowpass40-1000", 1000, 22, 1.0, true, kUnityDc,
         {{0, -0.006360405269}, {10, 0.1123275053}},
         {{50, -4.5, 0.05}, {60, -6.9, 0.05}},
         {{41.4, 1, 55, 0.05}},
         0, {}, 0, 0},
        {"baseline-250", 250, 382, 0.0, false, 1e-15,
         // Its taps are dyadic fractions; the first is -2^-21, listed to 4 digits.
         {{0, -4.768e-07, 5e-11}, {191, 0.994140625}},
         {},
         // The listed point is the first 0.01 Hz step above -3 dB (the
         // crossing lies at 0.935 Hz).
         {{0.94, 0.1, 2, 0.01}},
         0.1, {}, 2, 125},
        {"baseline-500", 500, 679, -0.06863403, false, 5e-9,
         {{0, -0.0007740056497}, {339, 0.99796}},
         {},
         {{0.66, 0.1, 1, 0.005}},
         0.6, {}, 1, 250},
        {"baseline-800", 800, 1103, -0.071381, false, 5e-7,
         {{0, -0.000472}, {551, 0.998267}},
         {},
         {{0.65, 0.1, 1, 0.005}},
         0.65, {}, 1, 400},
        {"baseline-1000", 1000, 1355, -0.0674475824, false, 5e-11,
         {{0, -0.0003882748957}, {677, 0.9985928315}},
         {},
         {{0.66, 0.1, 1, 0.005}},
         0.6, {}, 1, 500},
    };
}

TEST(FirKernelCatalogue, HoldsExactlyTheChainKernelsAndNothingElse)
{
    std::set<std::string> labels;
    for (const Kernel& k : FirKernelCatalogue::kernels())
        EXPECT_TRUE(labels.insert(k.label).second) << "duplicate " << k.label;
    std::set<std::string> expected;
    for (const Expected& e : expectations())
        expected.insert(e.label);
    EXPECT_EQ(labels, expected);

    EXPECT_EQ(FirKernelCatalogue::find("notch50"), nullptr);
    EXPECT_EQ(FirKernelCatalogue::find("NOTCH50-250"), nullptr);
    EXPECT_EQ(FirKernelCatalogue::find(""), nullptr);
    const Kernel* k = FirKernelCatalogue::find(std::string("lowpass-800"));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->taps, 21);
    EXPECT_EQ(k->taps / 2, 10);   // the chains' delay for it
}

TEST(FirKernelCatalogue, EveryKernelMeetsItsListedProperties)
{
    for (const Expected& e : expectations()) {
        SCOPED_TRACE(e.label);
        const Kernel& k = kernel(e.label);
        EXPECT_EQ(k.rate, e.rate);
        ASSERT_EQ(k.taps, e.taps);

        // Symmetry (baseline-250 is checked on its own below).
        if (std::string(e.label) != "baseline-250") {
            int asymmetric = 0;
            for (int j = 0; j < k.taps / 2; ++j)
                asymmetric += k.coefficients[j] != k.coefficients[k.taps - 1 - j];
            EXPECT_EQ(asymmetric, 0) << "taps differing from their mirror";
        }

        // DC gain: 1 for notches and low-passes, the listed one for baselines.
        const double dc = e.unity ? 1.0 : e.listedDc;
        EXPECT_NEAR(static_cast<double>(sumOf(k)), dc, e.dcTolerance);

        // Listed taps, scaled with the kernel where its gain was made 1.
        const double scale = e.unity ? 1.0 / e.listedDc : 1.0;
        for (const Tap& t : e.listedTaps) {
            const double want = t.value * scale;
            EXPECT_NEAR(k.coefficients[t.index], want,
                        std::max(t.tolerance, 1e-12 * std::fabs(want)))
                << "tap " << t.index;
        }

        for (const Point& p : e.points)
            EXPECT_NEAR(e.unity ? relativeDb(k, p.hz) : gainDb(k, p.hz), p.db, p.tolerance)
                << "at " << p.hz << " Hz";
        for (const Edge& edge : e.edges)
            EXPECT_NEAR(crossing3dB(k, edge.searchFrom, edge.searchTo, e.unity), edge.hz,
                        edge.tolerance);
        if (e.ripple > 0) {
            const Range r = gainRange(k, e.passFrom, e.passTo, e.stopbands, e.unity);
            EXPECT_GE(r.lo, -e.ripple);
            EXPECT_LE(r.hi, e.ripple);
        }
        if (e.ecgBand > 0) {
            const Range r = gainRange(k, 0, 40, {}, e.unity);
            EXPECT_GE(r.lo, -e.ecgBand);
            EXPECT_LE(r.hi, e.ecgBand);
        }
    }
}

TEST(FirKernelCatalogue, LowPassesPeakAtTheListedTapAndFallSmoothly)
{
    struct Case
    {
        const char* label;
        int largest;
        double stopFrom, stopBelowDb;
    };
    // lowpass-250's stopband is listed as below -60 dB from 50 Hz; the others
    // list none, so theirs is bounded where the design put it.
    const Case cases[] = {
        {"lowpass-250", 30, 50, -60},  {"lowpass25-500", 9, 65, -35},
        {"lowpass40-500", 5, 90, -20},  {"lowpass-800", 10, 90, -35},
        {"lowpass25-1000", 16, 65, -35}, {"lowpass40-1000", 10, 90, -20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Kernel& k = kernel(c.label);
        const double peak = k.coefficients[c.largest];
        for (int j = 0; j < k.taps; ++j) {
            if (j != c.largest && j != k.taps - 1 - c.largest) {
                EXPECT_LT(k.coefficients[j], peak) << "tap " << j;
            }
        }
        // No bump in the passband or the transition: the gain only falls.
        double previous = relativeDb(k, 0.0);
        for (double f = 0.5; f < c.stopFrom; f += 0.5) {
            const double g = relativeDb(k, f);
            EXPECT_LE(g, previous + 1e-9) << "at " << f << " Hz";
            previous = g;
        }
        EXPECT_LE(gainRange(k, c.stopFrom, k.rate / 2.0, {}, true).hi, c.stopBelowDb);
    }
}

TEST(FirKernelCatalogue, NotchesAndLowPassesKeepTheEcgAmplitude)
{
    // A constant (and so the ECG's baseline and slow waves) passes unchanged
    // through every notch and low-pass, the 800 Hz low-pass included.
    for (const Kernel& k : FirKernelCatalogue::kernels()) {
        const std::string label = k.label;
        if (label.rfind("baseline", 0) == 0)
            continue;
        SCOPED_TRACE(label);
        long double y = 0;
        for (int j = 0; j < k.taps; ++j)
            y += k.coefficients[j] * 1000.0L;
        EXPECT_NEAR(static_cast<double>(y), 1000.0, 1e-9);
    }
}

TEST(FirKernelCatalogue, TheLive60HzNotchAt800HzIsTheCascadeOfTheThreeOfflineStages)
{
    const Kernel& a = kernel("notch60-800a");
    const Kernel& b = kernel("notch60-800b");
    const Kernel& c = kernel("notch60-800c");
    const Kernel& whole = kernel("notch60-800");
    ASSERT_EQ(whole.taps, a.taps + b.taps + c.taps - 2);
    std::vector<long double> ab(a.taps + b.taps - 1, 0.0L);
    for (int i = 0; i < a.taps; ++i)
        for (int j = 0; j < b.taps; ++j)
            ab[i + j] += static_cast<long double>(a.coefficients[i]) * b.coefficients[j];
    std::vector<long double> abc(whole.taps, 0.0L);
    for (std::size_t i = 0; i < ab.size(); ++i)
        for (int j = 0; j < c.taps; ++j)
            abc[i + j] += ab[i] * c.coefficients[j];
    for (int j = 0; j < whole.taps; ++j)
        EXPECT_NEAR(whole.coefficients[j], static_cast<double>(abc[j]), 1.4e-6) << "tap " << j;
}

TEST(FirKernelCatalogue, Baseline250IsAnImpulseMinusAHalfSampleCentredSmoother)
{
    const Kernel& k = kernel("baseline-250");
    // smoother[j] = impulse at 191 - kernel
    std::vector<double> smoother(k.taps);
    for (int j = 0; j < k.taps; ++j)
        smoother[j] = (j == 191 ? 1.0 : 0.0) - k.coefficients[j];
    long double sum = 0;
    for (int j = 0; j < k.taps; ++j) {
        EXPECT_EQ(smoother[j], smoother[k.taps - 1 - j]) << "tap " << j;   // about 190.5
        sum += smoother[j];
    }
    EXPECT_EQ(sum, 1.0L);
    EXPECT_EQ(smoother[190], 0.005859375);
    EXPECT_EQ(smoother[191], 0.005859375);

    // A constant gives exactly 0 once the window lies inside the signal.
    const int d = k.taps / 2;
    std::vector<double> x(2000, 1234.0);
    for (int i = d; i < 2000 - d; i += 97) {
        double y = 0;
        for (int j = 0; j < k.taps; ++j)
            y += k.coefficients[j] * x[i + d - j];
        EXPECT_EQ(y, 0.0) << "at " << i;
    }
}

// Applies a kernel as the chains do, y[i] = sum h[j] x[i + d - j], d = taps / 2.
std::vector<double> filtered(const Kernel& k, const std::vector<double>& x)
{
    const int d = k.taps / 2;
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        double s = 0;
        for (int j = 0; j < k.taps; ++j) {
            const long long at = static_cast<long long>(i) + d - j;
            if (at >= 0 && at < static_cast<long long>(x.size()))
                s += k.coefficients[j] * x[at];
        }
        y[i] = s;
    }
    return y;
}

// Amplitude of the f Hz component of y[from, from + count), count spanning
// whole periods.
double amplitude(const std::vector<double>& y, double f, int rate, int from, int count)
{
    long double s = 0, c = 0;
    for (int i = from; i < from + count; ++i) {
        const long double phase = 2.0L * std::numbers::pi_v<long double> * f * i / rate;
        s += y[i] * std::sin(phase);
        c += y[i] * std::cos(phase);
    }
    return static_cast<double>(2.0L * std::hypot(s, c) / count);
}

TEST(FirKernelCatalogue, Notch50At250HzRemovesMainsAndPassesTheEcgBand)
{
    const Kernel& k = kernel("notch50-250");
    const int n = 2500;
    std::vector<double> mains(n), tenHz(n);
    for (int i = 0; i < n; ++i) {
        mains[i] = 1000.0 * std::sin(2 * std::numbers::pi * 50.0 * i / 250.0 + 0.3);
        tenHz[i] = 1000.0 * std::sin(2 * std::numbers::pi * 10.0 * i / 250.0 + 0.3);
    }
    // Away from the edges, where the 109-tap window is filled: 90 periods of 10 Hz.
    const int from = 125, count = 2250;
    EXPECT_LT(20 * std::log10(amplitude(filtered(k, mains), 50, 250, from, count) / 1000.0), -85.0);
    EXPECT_NEAR(20 * std::log10(amplitude(filtered(k, tenHz), 10, 250, from, count) / 1000.0), 0.0,
                0.02);
}

TEST(FirKernelCatalogue, BaselineFiltersLeaveTheirListedShareOfAConstant)
{
    const struct
    {
        const char* label;
        double share;
    } cases[] = {{"baseline-250", 0.0}, {"baseline-500", -0.06863403},
                 {"baseline-800", -0.071381}, {"baseline-1000", -0.0674475824}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Kernel& k = kernel(c.label);
        const std::vector<double> y = filtered(k, std::vector<double>(3 * k.taps, 1000.0));
        EXPECT_NEAR(y[y.size() / 2], 1000.0 * c.share, 1e-3);
    }
}

}  // namespace
