/*
 * Low-pass filters and decimates a stream. Each process call walks the source from the kept
 * position while the whole kernel fits, and computes one filtered sample per channel as a dot
 * product of kernel and past samples. It appends that frame to the target and advances by factor.
 * Results are truncated and wrapped to 16 bits.
 */
#include "signal/TAntialiasDownsamplerStreamFilter.h"

#include <algorithm>
#include <cassert>

#include "signal/SampleConversion.h"

template <typename TIn, typename TOut>
TAntialiasDownsamplerStreamFilter<TIn, TOut>::TAntialiasDownsamplerStreamFilter(
    const VectorPropio& kernel, int factor)
    : factor(factor), kernel(kernel), delay(kernel.getCount() / 2)
{
    assert(factor > 0 && "decimation factor must be positive");
    // Each pointer addresses one channel's single output sample, so appendChannelData takes one
    // frame from outputs.
    for (int c = 0; c < TSignal::maxChannels; ++c)
        outputPointers[c] = &outputs[c];
}

template <typename TIn, typename TOut>
void TAntialiasDownsamplerStreamFilter<TIn, TOut>::process()
{
    if (!source || !target)
        return;
    // The newest input read is position + delay, so end keeps delay + factor samples of margin.
    // Example: 100 samples, a 31-tap kernel (delay 15) and factor 2 give end 83.
    const int end = source->getSampleCount() - (delay + factor);
    const int channelCount = std::min(source->getChannelCount(), TSignal::maxChannels);
    while (position < end) {
        for (int c = 0; c < channelCount; ++c) {
            long double y = 0.0L;
            for (int j = 0; j < kernel.getCount(); ++j)
                y += static_cast<long double>(*kernel.at(j)) *
                     source->getSample(c, position + delay - j);
            outputs[c] = truncToShortWrapped(y);
        }
        target->appendChannelData(outputPointers, 1);
        // position is a member, so the next call resumes where this one stopped.
        position += factor;
    }
}

template <typename TIn, typename TOut>
void TAntialiasDownsamplerStreamFilter<TIn, TOut>::finish(int, int)
{
}

template class TAntialiasDownsamplerStreamFilter<short, short>;
