#include "signal/TIntegralDownsamplerStreamFilter.h"

#include <algorithm>
#include <cassert>

#include "signal/SampleConversion.h"

template <typename TIn, typename TOut>
TIntegralDownsamplerStreamFilter<TIn, TOut>::TIntegralDownsamplerStreamFilter(int factor)
    : factor(factor)
{
    assert(factor > 0 && "decimation factor must be positive");
    for (int c = 0; c < TSignal::maxChannels; ++c)
        outputPointers[c] = &outputs[c];
}

template <typename TIn, typename TOut>
void TIntegralDownsamplerStreamFilter<TIn, TOut>::process()
{
    if (source)
        processUntil(source->getSampleCount());
}

template <typename TIn, typename TOut>
void TIntegralDownsamplerStreamFilter<TIn, TOut>::processUntil(int sourceEnd)
{
    if (!source || !target)
        return;
    // A run is taken only once a sample after it has arrived.
    const int end = std::min(sourceEnd, source->getSampleCount()) - factor;
    const int channelCount = std::min(source->getChannelCount(), TSignal::maxChannels);
    while (position < end) {
        for (int c = 0; c < channelCount; ++c) {
            long long sum = 0;
            for (int j = 0; j < factor; ++j)
                sum += source->getSample(c, position + j);
            // The exact quotient truncated toward zero: a run of equal values
            // gives that value (a product with a rounded 1/N would not: 3, 3,
            // 3 would give 2).
            outputs[c] = truncToShortWrapped(static_cast<long double>(sum / factor));
        }
        target->appendChannelData(outputPointers, 1);
        position += factor;
    }
}

template <typename TIn, typename TOut>
void TIntegralDownsamplerStreamFilter<TIn, TOut>::finish(int, int)
{
}

template class TIntegralDownsamplerStreamFilter<short, short>;
