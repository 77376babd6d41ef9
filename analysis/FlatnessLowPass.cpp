#include "analysis/FlatnessLowPass.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "signal/DoublePairs.h"

namespace {

using LD = long double;

// 48-tap low-pass of the flatness test (-3 dB at 8.3 Hz at 250 Hz), taps 0 to
// 23; taps 24 to 47 mirror them.
constexpr double lowPassHalf[24] = {
    -0.00416575, -0.00435634, -0.00486754, -0.00561775, -0.00647330, -0.00725617,
    -0.00775638, -0.00774813, -0.00700871, -0.00533848, -0.00258033, 0.00136292,
    0.00651498,  0.01281743,  0.02012703,  0.02821945,  0.03679935,  0.04551617,
    0.05398476,  0.06180921,  0.06860835,  0.07404080,  0.07782786,  0.07977242};
constexpr int lowPassTaps = 48;

double lowPassTap(int k)
{
    return lowPassHalf[k < 24 ? k : lowPassTaps - 1 - k];
}

constexpr int tile = 8; // outputs summed together, in four pairs

} // namespace

namespace flatness {

// The same sums as vectorConvolve, made four outputs at a time so the
// extended-precision chains overlap.
void filteredRange(const double* w, int n, double& min, double& max)
{
    const int full = n + lowPassTaps - 1;
    const int shift = lowPassTaps / 2;
    auto output = [&](int i) -> double {
        LD sum = 0.0L;
        for (int j = 0; j < lowPassTaps; ++j) {
            const int k = i - j;
            if (k >= 0 && k < n)
                sum += static_cast<LD>(lowPassTap(j)) * w[k];
        }
        return static_cast<double>(sum);
    };
    // Shifting by -24 keeps outputs 24 .. full-1 at 0 .. full-25; the last
    // 24 values of y are zeros.
    const int produced = full - shift;
    min = max = produced > 0 ? output(shift) : 0.0;
    auto take = [&](double v) {
        if (v > max)
            max = v;
        else if (v < min)
            min = v;
    };
    int i = 1;
    // Interior outputs need no bounds test: all 48 taps fall on w.
    const int interiorEnd = std::min(produced, n - shift);
    for (; i < interiorEnd && i + shift < lowPassTaps - 1; ++i)
        take(output(i + shift));
    for (; i + 3 < interiorEnd; i += 4) {
        LD s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
        const double* base = w + i + shift;
        for (int j = 0; j < lowPassTaps; ++j) {
            const LD tap = lowPassTap(j);
            s0 += tap * base[-j];
            s1 += tap * base[1 - j];
            s2 += tap * base[2 - j];
            s3 += tap * base[3 - j];
        }
        take(static_cast<double>(s0));
        take(static_cast<double>(s1));
        take(static_cast<double>(s2));
        take(static_cast<double>(s3));
    }
    for (; i < produced; ++i)
        take(output(i + shift));
    for (int z = 0; z < shift && full > 0; ++z)
        take(0.0);
}

bool rangeBelow(const double* w, int n, double limit)
{
    using namespace double_pairs;
    const auto exact = [&] {
        double min = 0.0;
        double max = 0.0;
        filteredRange(w, n, min, max);
        return max - min < limit;
    };
    if (n <= 0 || !(limit > 0.0))
        return exact();
    // The extremes, four samples at a time in two pairs of lanes, so that
    // no comparison waits for the one before; v - v is 0 for a finite sample
    // and NaN for any other, so their sum tells whether every one is finite.
    v2d low[2] = {splat(w[0]), splat(w[0])};
    v2d high[2] = {splat(w[0]), splat(w[0])};
    v2d nonFinite = splat(0.0);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        for (int h = 0; h < 2; ++h) {
            const v2d v = load2(w + k + 2 * h);
            nonFinite += v - v;
            low[h] = v < low[h] ? v : low[h];
            high[h] = v > high[h] ? v : high[h];
        }
    }
    if (nonFinite[0] != 0.0 || nonFinite[1] != 0.0)
        return exact();
    double minimum = w[0];
    double maximum = w[0];
    for (int h = 0; h < 2; ++h) {
        for (int lane = 0; lane < 2; ++lane) {
            minimum = low[h][lane] < minimum ? low[h][lane] : minimum;
            maximum = high[h][lane] > maximum ? high[h][lane] : maximum;
        }
    }
    for (; k < n; ++k) {
        if (!std::isfinite(w[k]))
            return exact();
        minimum = w[k] < minimum ? w[k] : minimum;
        maximum = w[k] > maximum ? w[k] : maximum;
    }
    // The first sample of each extreme value.
    int lowest = 0;
    while (!(w[lowest] == minimum))
        ++lowest;
    int highest = 0;
    while (!(w[highest] == maximum))
        ++highest;
    const double maxAbs = std::max(std::fabs(w[lowest]), std::fabs(w[highest]));

    // Each output, summed in double in any order, lies within `error` of the
    // extended sum rounded to double: the rounding of 48 products and sums in
    // double and in extended precision, and the final rounding, all bounded
    // by the sum of |tap w| (doubled for safety).
    static const LD tapSum = [] {
        LD sum = 0.0L;
        for (int j = 0; j < lowPassTaps; ++j)
            sum += std::fabs(static_cast<LD>(lowPassTap(j)));
        return sum;
    }();
    static const LD error48 = [] {
        const LD n53 = lowPassTaps * std::ldexp(1.0L, -53);
        const LD n64 = lowPassTaps * std::ldexp(1.0L, -64);
        return 2.0L * (n53 / (1.0L - n53) + n64 / (1.0L - n64) + std::ldexp(1.0L, -53)) * tapSum;
    }();
    const LD spread = 2.0L * error48 * maxAbs; // on max - min
    const LD below = static_cast<LD>(limit) * (1.0L - std::ldexp(1.0L, -50));
    const LD above = static_cast<LD>(limit) * (1.0L + std::ldexp(1.0L, -50));

    // Two outputs differ by at most the sum of |tap| times the spread of the
    // samples and the zeros around them.
    const LD sampleSpread = static_cast<LD>(std::max(w[highest], 0.0)) - std::min(w[lowest], 0.0);
    if (tapSum * sampleSpread + spread < below)
        return true;
    // The outputs where the filter is centred on the extreme samples are
    // nearly always the extreme outputs: they, with the zeros, usually show
    // the range wide enough at once.
    {
        double lo = 0.0;
        double hi = 0.0;
        for (int k : {lowest, highest}) {
            for (int i : {k + 23, k + 24}) {
                if (i < lowPassTaps / 2 || i > n + lowPassTaps - 2)
                    continue;
                double y = 0.0;
                for (int j = std::max(0, i - n + 1); j < lowPassTaps && j <= i; ++j)
                    y += lowPassTap(j) * w[i - j];
                hi = std::max(hi, y);
                lo = std::min(lo, y);
            }
        }
        if (static_cast<LD>(hi) - lo - spread > above)
            return false;
    }

    // padded[k + 47] is w[k], zeros around: output i (24 <= i <= n + 46) of
    // the full convolution is the sum over j < 24 of
    // tap(j) (padded[i + 47 - j] + padded[i + j]).
    const int pad = lowPassTaps - 1;
    std::vector<double> padded(static_cast<size_t>(n + 2 * pad + tile), 0.0);
    std::copy_n(w, n, padded.begin() + pad);
    const int shift = lowPassTaps / 2;
    const int last = n + pad - 1;
    // The shifted-out tail is zeros, so 0 belongs to the outputs.
    double lo = 0.0;
    double hi = 0.0;
    double sums[tile];
    for (int i0 = shift; i0 <= last; i0 += tile) {
        v2d acc[tile / 2] = {};
        for (int j = 0; j < shift; ++j) {
            const v2d k2 = splat(lowPassHalf[j]);
            const double* a = padded.data() + i0 + pad - j;
            const double* b = padded.data() + i0 + j;
            for (int v = 0; v < tile / 2; ++v)
                acc[v] += k2 * (load2(a + 2 * v) + load2(b + 2 * v));
        }
        for (int v = 0; v < tile / 2; ++v)
            store2(sums + 2 * v, acc[v]);
        const int m = std::min(tile, last - i0 + 1);
        for (int k = 0; k < m; ++k) {
            hi = std::max(hi, sums[k]);
            lo = std::min(lo, sums[k]);
        }
        // Wide enough already: more outputs can only widen the range.
        if (static_cast<LD>(hi) - lo - spread > above)
            return false;
    }
    const LD range = static_cast<LD>(hi) - lo;
    if (range + spread < below)
        return true;
    if (range - spread > above)
        return false;
    return exact();
}

} // namespace flatness
