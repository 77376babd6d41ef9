/*
 * Presents a filtered copy of a source signal, computing each block on demand from the source
 * block of the same index and its two neighbours. The constructor copies the source's channels,
 * rate, amplitude range, block size and counts, so block and sample indices match the source's one
 * for one. It then registers an observer so sourceUpdated can follow the source's counts.
 * getBlockData allocates each computed block, and freeBlockData releases it with the matching
 * array delete.
 */
#include "signal/TGeneratedSignal.h"

#include "signal/BlockReads.h"
#include "signal/TChannel.h"
#include "signal/TGeneratedChannel.h"

template <typename TIn, typename TOut>
TGeneratedSignal<TIn, TOut>::TGeneratedSignal(TSignal* source, TFilter<TIn, TOut>* filter)
    : source(source), filter(filter)
{
    channelCount = source->getChannelCount();
    for (int c = 0; c < channelCount; ++c) {
        TChannel* from = source->getChannel(c);
        TChannel* to = new TGeneratedChannel<TIn, TOut>(c, this);
        to->setName(from->getName());
        to->copyWindowsFrom(*from);
        channels[c] = to;
    }
    samplingRate = source->getSamplingRate();
    storedBits = source->getBitsPerSample();
    resolutionBits = source->getResolution();
    setAmplitudeRange(source->getMinAmplitude(), source->getMaxAmplitude());
    blockSize = source->getBlockSize();
    blockCount = source->getBlockCount();
    sampleCount = source->getSampleCount();
    allocBlockTables();
    // Registered only after every field is set.
    source->addObserver(&observer);
}

template <typename TIn, typename TOut>
TGeneratedSignal<TIn, TOut>::~TGeneratedSignal()
{
    // Unregistered first, so the source stops reaching this object while it is torn down.
    source->removeObserver(&observer);
    for (int c = 0; c < channelCount; ++c) {
        delete channels[c];
        channels[c] = nullptr;
    }
    freeLoadedBlocks();
}

template <typename TIn, typename TOut>
void TGeneratedSignal<TIn, TOut>::sourceUpdated()
{
    // Only the counts are refreshed here.
    blockCount = source->getBlockCount();
    sampleCount = source->getSampleCount();
}

template <typename TIn, typename TOut>
int TGeneratedSignal<TIn, TOut>::getSample(int channel, int index)
{
    // Past the count, reads give 0.
    if (index >= sampleCount)
        return 0;
    // Reads stop at whole blocks: with blockSize 1000 and blockCount 3, at sample 3000.
    return sampleFromBlocks<TOut>(*this, channel, index, readableEnd());
}

template <typename TIn, typename TOut>
void TGeneratedSignal<TIn, TOut>::getSamples(int channel, int first, int count, double* out)
{
    samplesFromBlocks<TOut>(*this, channel, first, count, out, readableEnd());
}

template <typename TIn, typename TOut>
void* TGeneratedSignal<TIn, TOut>::getBlockData(int channel, int block)
{
    if (block < 0 || block >= blockCount || channel < 0 || channel >= channelCount)
        return nullptr;
    // Value-initialised, so the block starts as zeros.
    TOut* output = new TOut[static_cast<size_t>(blockSize)]();
    // The window holds the three source blocks until it leaves scope at the return.
    TFilterWindow<TIn> window(source, channel, block);
    filter->filterWindow(window, output);
    return output;
}

template <typename TIn, typename TOut>
void TGeneratedSignal<TIn, TOut>::freeBlockData(void* data)
{
    delete[] static_cast<TOut*>(data);
}

template class TGeneratedSignal<short, short>;
template class TGeneratedSignal<short, double>;
