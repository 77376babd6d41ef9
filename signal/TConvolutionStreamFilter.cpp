#include "signal/TConvolutionStreamFilter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

#include "signal/DoublePairs.h"
#include "signal/SampleConversion.h"

namespace {

using namespace double_pairs;

constexpr int tile = 8; // outputs summed together, in four pairs

// truncToInt of a double sample, the value getSample gives, converted
// without going through extended precision.
inline double wholeSample(double v)
{
    if (std::isnan(v))
        return 0.0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

template <typename TOut>
TOut fromSum(long double y)
{
    if constexpr (std::is_same_v<TOut, short>)
        return truncToShortWrapped(y);
    else
        return static_cast<TOut>(y);
}

// With every tap an integer multiple of 2^-e, each product of a tap and an
// integer sample, and each partial sum, is an integer multiple of 2^-e no
// larger than sum |tap| x max |sample|: exact in double while that multiple
// stays within 2^52 (and then in extended precision too). Returns the largest
// sample magnitude that keeps it so: far beyond 16 bits for the wavelet
// kernels, whose taps are multiples of 2^-8, and below 1 for taps such as
// 0.1, which need nearly all 53 bits of a double.
long double exactInputLimit(const std::vector<double>& kernel)
{
    int e = 0;
    for (double k : kernel) {
        if (!std::isfinite(k))
            return 0.0L;
        int ek = 0;
        while (ek <= 64 && std::ldexp(k, ek) != std::trunc(std::ldexp(k, ek)))
            ++ek;
        if (ek > 64)
            return 0.0L;
        e = std::max(e, ek);
    }
    long double multiples = 0.0L;
    for (double k : kernel)
        multiples += std::fabs(std::ldexp(static_cast<long double>(k), e));
    if (multiples == 0.0L)
        return HUGE_VALL;
    return std::ldexp(1.0L, 52) / multiples;
}

} // namespace

template <typename TIn, typename TOut>
TConvolutionStreamFilter<TIn, TOut>::TConvolutionStreamFilter(const double* kernel, int taps,
                                                              int delay)
    : kernel(kernel, kernel + std::max(0, taps)), taps(std::max(0, taps)), delay(delay)
{
    bool symmetric = this->taps > 1;
    bool antisymmetric = this->taps > 1;
    for (int j = 0; j < this->taps; ++j) {
        const double k = this->kernel[static_cast<size_t>(j)];
        const double m = this->kernel[static_cast<size_t>(this->taps - 1 - j)];
        symmetric = symmetric && k == m;
        antisymmetric = antisymmetric && k == -m;
        finiteKernel = finiteKernel && std::isfinite(k);
        kernelAbsSum += std::fabs(static_cast<long double>(k));
    }
    mirror = symmetric ? 1 : antisymmetric ? -1 : 0;
    exactLimit = exactInputLimit(this->kernel);
    // Recursive summation of n rounded products errs by at most
    // n u / (1 - n u) of the sum of their magnitudes (u = 2^-53 in double,
    // 2^-64 extended); doubled to cover the rounding of the bound itself.
    const long double n53 = this->taps * std::ldexp(1.0L, -53);
    const long double n64 = this->taps * std::ldexp(1.0L, -64);
    errorFactor = 2.0L * (n53 / (1.0L - n53) + n64 / (1.0L - n64));

    input.assign(static_cast<size_t>(runLength + this->taps + tile), 0.0);
    sums.assign(static_cast<size_t>(runLength + tile), 0.0);
    results.assign(static_cast<size_t>(TSignal::maxChannels) * runLength, TOut());
    pointAt(0);
}

template <typename TIn, typename TOut>
void TConvolutionStreamFilter<TIn, TOut>::pointAt(int k)
{
    for (int c = 0; c < TSignal::maxChannels; ++c)
        outputPointers[c] = &results[static_cast<size_t>(c) * runLength + static_cast<size_t>(k)];
}

template <typename TIn, typename TOut>
long double TConvolutionStreamFilter<TIn, TOut>::extendedSumAt(const double* x, int k) const
{
    const double* base = x + k + taps - 1;
    long double y = 0.0L;
    for (int j = 0; j < taps; ++j)
        y += static_cast<long double>(kernel[static_cast<size_t>(j)]) * base[-j];
    return y;
}

template <typename TIn, typename TOut>
void TConvolutionStreamFilter<TIn, TOut>::extendedSums(const double* x, int count,
                                                       TOut* out) const
{
    // Four outputs at a time, each summed in its own order, so that the
    // extended-precision chains overlap.
    int k = 0;
    for (; k + 3 < count; k += 4) {
        const double* base = x + k + taps - 1;
        long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
        for (int j = 0; j < taps; ++j) {
            const long double t = kernel[static_cast<size_t>(j)];
            const double* b = base - j;
            s0 += t * b[0];
            s1 += t * b[1];
            s2 += t * b[2];
            s3 += t * b[3];
        }
        out[k] = fromSum<TOut>(s0);
        out[k + 1] = fromSum<TOut>(s1);
        out[k + 2] = fromSum<TOut>(s2);
        out[k + 3] = fromSum<TOut>(s3);
    }
    for (; k < count; ++k)
        out[k] = fromSum<TOut>(extendedSumAt(x, k));
}

template <typename TIn, typename TOut>
void TConvolutionStreamFilter<TIn, TOut>::doubleSums(const double* x, int count)
{
    const int half = taps / 2;
    for (int k0 = 0; k0 < count; k0 += tile) {
        v2d acc[tile / 2] = {};
        const double* base = x + k0 + taps - 1; // base[-j] lies under tap j
        if (mirror != 0) {
            for (int j = 0; j < half; ++j) {
                const double kj = kernel[static_cast<size_t>(j)];
                const v2d k2 = splat(kj);
                const double* a = base - j;
                const double* b = base - (taps - 1 - j);
                if (mirror > 0)
                    for (int w = 0; w < tile / 2; ++w)
                        acc[w] += k2 * (load2(a + 2 * w) + load2(b + 2 * w));
                else
                    for (int w = 0; w < tile / 2; ++w)
                        acc[w] += k2 * (load2(a + 2 * w) - load2(b + 2 * w));
            }
            if (taps % 2) {
                const double km = kernel[static_cast<size_t>(half)];
                const v2d k2 = splat(km);
                for (int w = 0; w < tile / 2; ++w)
                    acc[w] += k2 * load2(base - half + 2 * w);
            }
        } else {
            for (int j = 0; j < taps; ++j) {
                const double kj = kernel[static_cast<size_t>(j)];
                const v2d k2 = splat(kj);
                for (int w = 0; w < tile / 2; ++w)
                    acc[w] += k2 * load2(base - j + 2 * w);
            }
        }
        for (int w = 0; w < tile / 2; ++w)
            store2(&sums[static_cast<size_t>(k0 + 2 * w)], acc[w]);
    }
}

template <typename TIn, typename TOut>
void TConvolutionStreamFilter<TIn, TOut>::computeChannel(const double* x, double maxAbs,
                                                         int count, TOut* out)
{
    if (finiteKernel && maxAbs <= exactLimit) {
        // Every sum is exact, in double as in extended precision.
        doubleSums(x, count);
        for (int k = 0; k < count; ++k)
            out[k] = fromSum<TOut>(sums[static_cast<size_t>(k)]);
        return;
    }
    if constexpr (std::is_same_v<TOut, short>) {
        if (finiteKernel) {
            doubleSums(x, count);
            const long double bound = errorFactor * kernelAbsSum * maxAbs;
            for (int k = 0; k < count; ++k) {
                const long double s = sums[static_cast<size_t>(k)];
                // Truncation changes only at integers: with none within the
                // bound, the extended sum truncates the same way.
                if (std::floor(s + bound) < s - bound)
                    out[k] = truncToShortWrapped(s);
                else
                    out[k] = truncToShortWrapped(extendedSumAt(x, k));
            }
            return;
        }
    }
    extendedSums(x, count, out);
}

template <typename TIn, typename TOut>
void TConvolutionStreamFilter<TIn, TOut>::computeRun(int p, int count)
{
    const int channelCount = std::min(source->getChannelCount(), TSignal::maxChannels);
    if (taps == 0) {
        for (int c = 0; c < channelCount; ++c)
            std::fill_n(&results[static_cast<size_t>(c) * runLength], count, TOut());
        return;
    }
    const int length = count + taps - 1;
    double* x = input.data();
    for (int c = 0; c < channelCount; ++c) {
        source->getSamples(c, p + delay - (taps - 1), length, x);
        // The values getSample would give: whole numbers.
        double maxAbs = 0.0;
        for (int i = 0; i < length; ++i) {
            x[i] = wholeSample(x[i]);
            maxAbs = std::max(maxAbs, std::fabs(x[i]));
        }
        computeChannel(x, maxAbs, count, &results[static_cast<size_t>(c) * runLength]);
    }
}

template <typename TIn, typename TOut>
void TConvolutionStreamFilter<TIn, TOut>::process()
{
    if (!source || !target)
        return;
    const int end = source->getSampleCount() - delay;
    while (position < end) {
        const int count = static_cast<int>(
            std::min<long long>(static_cast<long long>(end) - position, runLength));
        computeRun(position, count);
        // One frame per append, as a sample at a time: observers are told of
        // each output.
        for (int k = 0; k < count; ++k) {
            pointAt(k);
            target->appendChannelData(outputPointers, 1);
            ++position;
        }
    }
}

template <typename TIn, typename TOut>
void TConvolutionStreamFilter<TIn, TOut>::finish(int first, int end)
{
    if (!source || !target)
        return;
    int a = first;
    while (a < end - delay) {
        const int count = static_cast<int>(
            std::min<long long>(static_cast<long long>(end) - delay - a, runLength));
        computeRun(a, count);
        for (int k = 0; k < count; ++k) {
            pointAt(k);
            target->writeChannelData(outputPointers, a, 1);
            ++a;
        }
    }
    target->setSampleCount(a);
    position = a;
}

template class TConvolutionStreamFilter<short, short>;
template class TConvolutionStreamFilter<short, double>;
