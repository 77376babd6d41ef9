#include "signal/TResampledSignal.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "signal/BlockReads.h"
#include "signal/SampleConversion.h"
#include "signal/TChannel.h"
#include "signal/TResampledChannel.h"

namespace {

// floor(x) as a whole number, for x well inside the long long range. Taken
// through a double, which converts without switching the x87 rounding mode
// as an extended-precision conversion does; the rounding to double can move
// the result by one either way, which the comparisons in extended precision
// take back.
long long wholeFloor(long double x)
{
    long long t = static_cast<long long>(static_cast<double>(x));
    if (static_cast<long double>(t) > x)
        --t;
    else if (static_cast<long double>(t + 1) <= x)
        ++t;
    return t;
}

} // namespace

template <typename T>
TResampledSignal<T>::TResampledSignal(TSignal* source, int newRate)
    : source(source), newRate(newRate)
{
    const int sourceRate = source->getSamplingRate();
    ratio = static_cast<double>(newRate) / sourceRate;
    step = 1.0 / ratio;
    integerRatio = newRate > 0 && newRate < sourceRate && sourceRate % newRate == 0;
    factor = integerRatio ? sourceRate / newRate : 0;

    channelCount = source->getChannelCount();
    for (int c = 0; c < channelCount; ++c) {
        channels[c] = new TResampledChannel<T>(c, this);
        channels[c]->setName(source->getChannel(c)->getName());
    }
    samplingRate = newRate;
    storedBits = source->getBitsPerSample();
    resolutionBits = source->getResolution();
    setAmplitudeRange(source->getMinAmplitude(), source->getMaxAmplitude());
    blockSize = source->getBlockSize();
    followSourceCounts();
    allocBlockTables();
    source->addObserver(&observer);
}

template <typename T>
TResampledSignal<T>::~TResampledSignal()
{
    source->removeObserver(&observer);
    for (int c = 0; c < channelCount; ++c) {
        delete channels[c];
        channels[c] = nullptr;
    }
    freeLoadedBlocks();
}

template <typename T>
void TResampledSignal<T>::followSourceCounts()
{
    // count x R / S in whole numbers: a rounded ratio such as 250/750 would
    // lose the last sample (750 x 0.333... is just below 250).
    const long long scaled = static_cast<long long>(source->getSampleCount()) * newRate;
    const int sourceRate = source->getSamplingRate();
    sampleCount = sourceRate > 0 ? static_cast<int>(scaled / sourceRate) : 0;
    // The last block may be partial, so every sample up to the count can be read.
    blockCount = blockSize > 0 ? (sampleCount + blockSize - 1) / blockSize : 0;
}

template <typename T>
void TResampledSignal<T>::sourceUpdated()
{
    const int oldCount = sampleCount;
    followSourceCounts();
    // A partial last block was made from less data than there is now.
    if (sampleCount != oldCount && blockSize > 0 && oldCount % blockSize != 0)
        for (int c = 0; c < channelCount; ++c)
            discardBlock(c, oldCount / blockSize);
}

template <typename T>
int TResampledSignal<T>::getSample(int channel, int index)
{
    return sampleFromBlocks<T>(*this, channel, index, sampleCount);
}

template <typename T>
void TResampledSignal<T>::getSamples(int channel, int first, int count, double* out)
{
    samplesFromBlocks<T>(*this, channel, first, count, out, sampleCount);
}

template <typename T>
typename TResampledSignal<T>::Progress* TResampledSignal<T>::progressFor(int channel, int block)
{
    Progress& p = progress[channel];
    // Only the newest blocks: older ones are made whole from the source.
    if (p.block == block && block >= blockCount - 2 && p.sourceEnd <= source->getSampleCount())
        return &p;
    if (block != blockCount - 1)
        return nullptr;
    p.block = block;
    p.done = 0;
    p.sourceEnd = 0;
    p.values.resize(static_cast<size_t>(blockSize));
    return &p;
}

template <typename T>
int TResampledSignal<T>::resume(const Progress* p, T* out)
{
    if (!p)
        return 0;
    std::copy_n(p->values.data(), p->done, out);
    return p->done;
}

template <typename T>
bool TResampledSignal<T>::keep(Progress* p, int i, T value, long long used, long long sourceCount)
{
    if (!p || p->done != i || used > sourceCount)
        return false;
    p->values[static_cast<size_t>(i)] = value;
    p->done = i + 1;
    p->sourceEnd = used;
    return true;
}

template <typename T>
int TResampledSignal<T>::validIn(int block) const
{
    const long long valid = static_cast<long long>(sampleCount) - static_cast<long long>(block) * blockSize;
    return static_cast<int>(std::clamp<long long>(valid, 0, blockSize));
}

template <typename T>
void TResampledSignal<T>::copyBlock(int channel, int block, T* out)
{
    const T* data = static_cast<const T*>(source->getChannel(channel)->getBlock(block));
    if (data) {
        std::copy_n(data, blockSize, out);
        source->getChannel(channel)->releaseBlock(block);
        return;
    }
    // The source's own partial last block is not in its cache: read the samples.
    const long long sourceCount = source->getSampleCount();
    const long long start = static_cast<long long>(block) * blockSize;
    Progress* p = progressFor(channel, block);
    const int from = resume(p, out);
    scratch.resize(static_cast<size_t>(blockSize));
    source->getChannel(channel)->getSamples(static_cast<int>(start + from), blockSize - from,
                                            scratch.data());
    const int end = validIn(block);
    for (int i = from; i < end; ++i) {
        out[i] = truncToShortWrapped(scratch[static_cast<size_t>(i - from)]);
        keep(p, i, out[i], start + i + 1, sourceCount);
    }
}

template <typename T>
void TResampledSignal<T>::meanBlock(int channel, int block, T* out)
{
    const long long sourceCount = source->getSampleCount();
    const int runLength = blockSize * factor;
    const long long start = static_cast<long long>(block) * runLength;
    Progress* p = progressFor(channel, block);
    const int from = resume(p, out);
    scratch.resize(static_cast<size_t>(runLength));
    source->getChannel(channel)->getSamples(static_cast<int>(start + from * factor),
                                            runLength - from * factor, scratch.data());
    const int end = validIn(block);
    for (int i = from; i < end; ++i) {
        long double sum = 0.0L;
        for (int j = 0; j < factor; ++j)
            sum += scratch[static_cast<size_t>((i - from) * factor + j)];
        // The exact mean, not sum x R/S: with a ratio such as 1/3 rounded down,
        // a run of equal values would come out one less.
        out[i] = truncToShortWrapped(sum / factor);
        keep(p, i, out[i], start + static_cast<long long>(i + 1) * factor, sourceCount);
    }
}

template <typename T>
void TResampledSignal<T>::interpolateBlock(int channel, int block, T* out)
{
    const long long sourceCount = source->getSampleCount();
    const long double a = static_cast<long double>(block) * blockSize * step;
    const long double b = static_cast<long double>(block + 1) * blockSize * step;
    const long long first = wholeFloor(a);
    const long long count = wholeFloor(b) - first + 2;
    // x[k] is source sample first + k for k < count; x[count] is one spare
    // sample beyond the stated run, read as a zero, which guards the index
    // against accumulated rounding of the fraction.
    Progress* p = progressFor(channel, block);
    const int from = resume(p, out);
    long double f = from > 0 ? p->fraction : a - first;
    long long index = from > 0 ? p->index : 0;
    // Only x[index] on is still needed: scratch[k] holds x[read + k].
    const long long read = index;
    // Only the source samples that have arrived are read: those after them
    // (the spare among them) read as zeros. The newest block is remade after
    // every growth of the source, so reading and clearing its whole run each
    // time would cost a block's worth of work for a few new samples.
    const long long arrived = std::clamp(sourceCount - first, read, count);
    if (static_cast<long long>(scratch.size()) < arrived - read)
        scratch.resize(static_cast<size_t>(arrived - read));
    if (arrived > read)
        source->getChannel(channel)->getSamples(static_cast<int>(first + read),
                                                static_cast<int>(arrived - read), scratch.data());
    auto x = [&](long long k) { return k < arrived ? static_cast<long double>(scratch[static_cast<size_t>(k - read)]) : 0.0L; };
    const int end = validIn(block);
    for (int i = from; i < end; ++i) {
        const long double x0 = x(index);
        const long double x1 = x(index + 1);
        out[i] = truncToShortWrapped((1.0L - f) * x0 + f * x1);
        const long long used = first + std::min(index + 2, count);
        f += step;
        while (f >= 1.0L) {
            f -= 1.0L;
            if (index + 1 <= count)
                ++index;
        }
        if (keep(p, i, out[i], used, sourceCount)) {
            p->fraction = f;
            p->index = index;
        }
    }
}

template <typename T>
void* TResampledSignal<T>::getBlockData(int channel, int block)
{
    if (block < 0 || block >= blockCount || channel < 0 || channel >= channelCount)
        return nullptr;
    T* out = new T[static_cast<size_t>(blockSize)]();
    if (source->getSamplingRate() == newRate)
        copyBlock(channel, block, out);
    else if (integerRatio)
        meanBlock(channel, block, out);
    else
        interpolateBlock(channel, block, out);
    // Positions past the sample count in a partial last block are zeros
    // (the methods above only make the ones before it).
    std::fill(out + validIn(block), out + blockSize, T());
    return out;
}

template <typename T>
void TResampledSignal<T>::freeBlockData(void* data)
{
    delete[] static_cast<T*>(data);
}

template class TResampledSignal<short>;
