#include "signal/TConvolutionFilter.h"

#include <algorithm>
#include <type_traits>

#include "signal/SampleConversion.h"

namespace {

// Copies a block and its neighbours into one run of 3 * length values,
// missing neighbours as zeros.
template <typename TIn>
std::vector<double> contextOf(const TIn* previous, const TIn* current, const TIn* next,
                              int length)
{
    std::vector<double> context(static_cast<size_t>(3 * length), 0.0);
    const TIn* parts[3] = {previous, current, next};
    for (int p = 0; p < 3; ++p)
        if (parts[p])
            std::copy_n(parts[p], length, context.begin() + static_cast<long>(p) * length);
    return context;
}

// 16-bit outputs are clipped on the window path and keep their low 16 bits
// on the block path; double outputs are the sum itself.
template <typename TOut>
TOut toOutput(long double y, bool clip)
{
    if constexpr (std::is_same_v<TOut, short>)
        return clip ? truncToShortClipped(y) : truncToShortWrapped(y);
    else
        return static_cast<TOut>(y);
}

} // namespace

template <typename TIn, typename TOut>
TConvolutionFilter<TIn, TOut>::TConvolutionFilter(const double* kernel, int taps, int delay)
    : kernel(kernel, kernel + std::max(0, taps)), taps(std::max(0, taps)), delay(delay)
{
}

template <typename TIn, typename TOut>
long double TConvolutionFilter<TIn, TOut>::sumAt(const std::vector<double>& context, int length,
                                                 int i) const
{
    // Window position i + delay - j lies in -L .. 2L-1 for these j; outside it
    // the sample is zero and adds nothing.
    const int centre = i + delay;
    const int jFirst = std::max(0, centre - (2 * length - 1));
    const int jEnd = std::min(taps, centre + length + 1);
    long double y = 0.0L;
    for (int j = jFirst; j < jEnd; ++j)
        y += static_cast<long double>(kernel[static_cast<size_t>(j)]) *
             context[static_cast<size_t>(centre - j + length)];
    return y;
}

template <typename TIn, typename TOut>
void TConvolutionFilter<TIn, TOut>::filterWindow(TFilterWindow<TIn>& window, TOut* output)
{
    const int length = window.blockLength;
    const std::vector<double> context =
        contextOf(window.previous, window.current, window.next, length);
    for (int i = 0; i < length; ++i)
        output[i] = toOutput<TOut>(sumAt(context, length, i), true);
}

template <typename TIn, typename TOut>
void TConvolutionFilter<TIn, TOut>::filterBlock(const TIn* current, TOut* output,
                                                const TIn* previous, const TIn* next, int count)
{
    // Reaches beyond the neighbouring blocks read as zeros, as on the window path.
    const std::vector<double> context = contextOf(previous, current, next, count);
    for (int i = 0; i < count; ++i)
        output[i] = toOutput<TOut>(sumAt(context, count, i), false);
}

template class TConvolutionFilter<short, short>;
template class TConvolutionFilter<short, double>;
