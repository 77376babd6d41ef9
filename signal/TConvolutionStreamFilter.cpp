#include "signal/TConvolutionStreamFilter.h"

#include <algorithm>
#include <type_traits>

#include "signal/SampleConversion.h"

template <typename TIn, typename TOut>
TConvolutionStreamFilter<TIn, TOut>::TConvolutionStreamFilter(const double* kernel, int taps,
                                                              int delay)
    : kernel(kernel, kernel + std::max(0, taps)), taps(std::max(0, taps)), delay(delay)
{
    for (int c = 0; c < TSignal::maxChannels; ++c)
        outputPointers[c] = &outputs[c];
}

template <typename TIn, typename TOut>
void TConvolutionStreamFilter<TIn, TOut>::computeAt(int p)
{
    const int channelCount = std::min(source->getChannelCount(), TSignal::maxChannels);
    for (int c = 0; c < channelCount; ++c) {
        long double y = 0.0L;
        for (int j = 0; j < taps; ++j)
            y += static_cast<long double>(kernel[static_cast<size_t>(j)]) *
                 source->getSample(c, p + delay - j);
        if constexpr (std::is_same_v<TOut, short>)
            outputs[c] = truncToShortWrapped(y);
        else
            outputs[c] = static_cast<TOut>(y);
    }
}

template <typename TIn, typename TOut>
void TConvolutionStreamFilter<TIn, TOut>::process()
{
    if (!source || !target)
        return;
    const int end = source->getSampleCount() - delay;
    while (position < end) {
        computeAt(position);
        target->appendChannelData(outputPointers, 1);
        ++position;
    }
}

template <typename TIn, typename TOut>
void TConvolutionStreamFilter<TIn, TOut>::finish(int first, int end)
{
    if (!source || !target)
        return;
    int a = first;
    while (a < end - delay) {
        computeAt(a);
        target->writeChannelData(outputPointers, a, 1);
        ++a;
    }
    target->setSampleCount(a);
    position = a;
}

template class TConvolutionStreamFilter<short, short>;
template class TConvolutionStreamFilter<short, double>;
