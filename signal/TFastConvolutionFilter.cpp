#include "signal/TFastConvolutionFilter.h"

#include <algorithm>
#include <cmath>

#include "signal/DoublePairs.h"
#include "signal/SampleConversion.h"

namespace {

using double_pairs::load2;
using double_pairs::store2;
using double_pairs::v2d;

constexpr int tile = 8; // outputs summed together, in four pairs

} // namespace

TFastConvolutionFilter::TFastConvolutionFilter(const double* k, int n, int d)
    : TConvolutionFilter<short, short>(k, n, d), kernel(k, k + std::max(0, n)),
      taps(std::max(0, n)), delay(d), symmetric(true), kernelAbsSum(0.0L)
{
    for (int j = 0; j < taps; ++j) {
        kernelAbsSum += std::fabs(static_cast<long double>(kernel[static_cast<size_t>(j)]));
        if (kernel[static_cast<size_t>(j)] != kernel[static_cast<size_t>(taps - 1 - j)])
            symmetric = false;
    }
    // Recursive summation of n rounded products errs by at most
    // n u / (1 - n u) of the sum of their magnitudes (u = 2^-53 in double,
    // 2^-64 extended); doubled to cover the rounding of the bound itself.
    const long double n53 = taps * std::ldexp(1.0L, -53);
    const long double n64 = taps * std::ldexp(1.0L, -64);
    errorFactor = 2.0L * (n53 / (1.0L - n53) + n64 / (1.0L - n64));
}

long double TFastConvolutionFilter::extendedSumAt(const double* ctx, int length, int i) const
{
    // The same sum as TConvolutionFilter: window positions outside -L .. 2L-1
    // are zero and left out.
    const int centre = i + delay;
    const int jFirst = std::max(0, centre - (2 * length - 1));
    const int jEnd = std::min(taps, centre + length + 1);
    long double y = 0.0L;
    for (int j = jFirst; j < jEnd; ++j)
        y += static_cast<long double>(kernel[static_cast<size_t>(j)]) * ctx[centre - j + length];
    return y;
}

void TFastConvolutionFilter::filterWindow(TFilterWindow<short>& window, short* output)
{
    const int length = window.blockLength;
    // The three blocks as doubles, with taps zeros on either side so that
    // every sum runs over the whole kernel.
    const int pad = taps + tile;
    context.assign(static_cast<size_t>(3 * length + 2 * pad), 0.0);
    double* ctx = context.data() + pad; // ctx[k] is window sample k - length
    double maxAbs = 0.0;
    const short* parts[3] = {window.previous, window.current, window.next};
    for (int p = 0; p < 3; ++p) {
        if (!parts[p])
            continue;
        for (int k = 0; k < length; ++k) {
            const double v = parts[p][k];
            ctx[p * length + k] = v;
            maxAbs = std::max(maxAbs, std::fabs(v));
        }
    }
    if (maxAbs == 0.0) {
        std::fill_n(output, length, static_cast<short>(0));
        return;
    }

    // Output i sums kernel[j] * ctx[length + i + delay - j].
    sums.assign(static_cast<size_t>(length + tile), 0.0);
    const int half = taps / 2;
    for (int i0 = 0; i0 < length; i0 += tile) {
        v2d acc[tile / 2] = {};
        const double* base = ctx + length + i0 + delay;
        if (symmetric) {
            for (int j = 0; j < half; ++j) {
                const v2d kj = {kernel[static_cast<size_t>(j)], kernel[static_cast<size_t>(j)]};
                const double* a = base - j;
                const double* b = base - (taps - 1 - j);
                for (int w = 0; w < tile / 2; ++w)
                    acc[w] += kj * (load2(a + 2 * w) + load2(b + 2 * w));
            }
            if (taps % 2) {
                const double km = kernel[static_cast<size_t>(half)];
                const v2d kj = {km, km};
                for (int w = 0; w < tile / 2; ++w)
                    acc[w] += kj * load2(base - half + 2 * w);
            }
        } else {
            for (int j = 0; j < taps; ++j) {
                const v2d kj = {kernel[static_cast<size_t>(j)], kernel[static_cast<size_t>(j)]};
                for (int w = 0; w < tile / 2; ++w)
                    acc[w] += kj * load2(base - j + 2 * w);
            }
        }
        for (int w = 0; w < tile / 2; ++w)
            store2(&sums[static_cast<size_t>(i0 + 2 * w)], acc[w]);
    }

    const long double bound = errorFactor * kernelAbsSum * maxAbs;
    for (int i = 0; i < length; ++i) {
        const long double s = sums[static_cast<size_t>(i)];
        // Truncation and the clipping limits change only at integers: with
        // none within the bound, the extended sum truncates the same way.
        if (std::floor(s + bound) < s - bound) {
            output[i] = truncToShortClipped(s);
        } else {
            ++extendedSums;
            output[i] = truncToShortClipped(extendedSumAt(ctx, length, i));
        }
    }
}
