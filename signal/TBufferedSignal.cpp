/*
 * Stores a live signal in per-channel rings of bufferSize slots, written at one shared
 * writePosition. sampleCount counts every sample appended, so sample i sits in slot i mod
 * bufferSize. It stays readable only while it is among the newest bufferSize samples. Appends fill
 * the rings through appendFrames and then pass the data to the base TSignal. Reads outside the
 * held range yield zeros. Block reads copy into a fresh array that the caller returns through
 * freeBlockData.
 */
#include "signal/TBufferedSignal.h"

#include <algorithm>

#include "platform/TextError.h"
#include "signal/SampleConversion.h"
#include "signal/TBufferedChannel.h"

namespace {

template <typename T>
T fromDouble(double x);

template <>
short fromDouble<short>(double x)
{
    // Out-of-range values wrap like a 16-bit store; they are not clipped.
    return truncToShortWrapped(x);
}

template <>
double fromDouble<double>(double x)
{
    return x;
}

int toSample(short x)
{
    return x;
}

int toSample(double x)
{
    return truncToInt(x);
}

} // namespace

template <typename T>
TBufferedSignal<T>::TBufferedSignal(int blockSize, int bufferSize, int channelCount,
                                    int samplingRate)
    : bufferSize(bufferSize)
{
    // A ring of whole blocks; an empty ring or block could serve nothing.
    if (blockSize <= 0 || bufferSize <= 0 || bufferSize % blockSize != 0)
        throw TextError("TBufferedSignal : bufferSize debe ser múltiplo de blockSize");
    // The channels and rings arrays have maxChannels entries.
    if (channelCount < 0 || channelCount > maxChannels)
        throw TextError("TBufferedSignal : la cantidad de canales debe estar entre 0 y 16");
    this->channelCount = channelCount;
    this->blockSize = blockSize;
    this->samplingRate = samplingRate;
    // A short sample has 16 bits; the only other instantiation, double, is reported as 64.
    storedBits = resolutionBits = sizeof(T) == sizeof(short) ? 16 : 64;
    setAmplitudeRange(-1.0, 1.0);
    for (int c = 0; c < channelCount; ++c) {
        channels[c] = new TBufferedChannel<T>(c, this);
        // The rings are value-initialized, so slots never written read 0.
        rings[c] = new T[static_cast<size_t>(bufferSize)]();
    }
    allocBlockTables();
}

template <typename T>
TBufferedSignal<T>::~TBufferedSignal()
{
    for (int c = 0; c < channelCount; ++c) {
        delete channels[c];
        channels[c] = nullptr;
    }
    freeLoadedBlocks();
    // All maxChannels entries are visited; the unused ones are null, and delete[] of null does
    // nothing.
    for (T*& ring : rings) {
        delete[] ring;
        ring = nullptr;
    }
}

template <typename T>
int TBufferedSignal<T>::firstReadable() const
{
    // Example: bufferSize 1000 and 2500 samples appended make indices 1500 to 2499 readable.
    return std::max(0, sampleCount - bufferSize);
}

template <typename T>
int TBufferedSignal<T>::ringPosition(long long index) const
{
    // % keeps the sign of a negative index, so bufferSize is added back: -3 with a buffer of 1000
    // maps to 997.
    long long r = index % bufferSize;
    return static_cast<int>(r < 0 ? r + bufferSize : r);
}

template <typename T>
int TBufferedSignal<T>::getSample(int channel, int index)
{
    if (channel < 0 || channel >= channelCount || index < firstReadable() ||
        index >= sampleCount)
        return 0;
    // A short is returned as is; a double is truncated toward zero.
    return toSample(rings[channel][ringPosition(index)]);
}

template <typename T>
void TBufferedSignal<T>::getSamples(int channel, int first, int count, double* out)
{
    if (count <= 0)
        return;
    const bool validChannel = channel >= 0 && channel < channelCount;
    if (!validChannel) {
        std::fill(out, out + count, 0.0);
        return;
    }
    // Zeros before the oldest sample held and after the newest; the samples
    // between are copied a contiguous stretch of the ring at a time.
    const long long lo = firstReadable();
    // begin counts the leading indices older than the ring; end stops at the newest sample and
    // never falls below begin. Example: held 1500 to 2499, first 1400, count 300 give begin 100
    // and end 300. So 100 zeros come first, then 200 samples.
    const long long begin = std::clamp<long long>(lo - first, 0, count);
    const long long end = std::clamp<long long>(static_cast<long long>(sampleCount) - first, begin, count);
    std::fill(out, out + begin, 0.0);
    const T* ring = rings[channel];
    for (long long i = begin; i < end;) {
        const int at = ringPosition(first + i);
        // A run stops at the ring's end, so a stretch that wraps is copied in two pieces.
        const long long run = std::min<long long>(end - i, bufferSize - at);
        for (long long j = 0; j < run; ++j)
            out[i + j] = static_cast<double>(ring[at + j]);
        i += run;
    }
    std::fill(out + end, out + count, 0.0);
}

template <typename T>
void* TBufferedSignal<T>::getBlockData(int channel, int block)
{
    // blockCount counts only whole blocks, so the block still being filled is not served.
    if (block < 0 || block >= blockCount || channel < 0 || channel >= channelCount)
        return nullptr;
    T* data = new T[static_cast<size_t>(blockSize)]();
    // A block partly overwritten by the ring reads as zeros.
    if (static_cast<long long>(block) * blockSize >= sampleCount - bufferSize) {
        // bufferSize is a whole number of blocks, so each block is contiguous in the ring.
        // Example: blockSize 250, bufferSize 1000: block 9 is ring block 1, slots 250 to 499.
        const int ringBlock = block % (bufferSize / blockSize);
        std::copy_n(rings[channel] + static_cast<size_t>(ringBlock) * blockSize, blockSize,
                    data);
    }
    return data;
}

template <typename T>
void TBufferedSignal<T>::freeBlockData(void* data)
{
    delete[] static_cast<T*>(data);
}

template <typename T>
template <typename ElementOf>
void TBufferedSignal<T>::appendFrames(int frameCount, ElementOf element)
{
    // Channel by channel over each run of consecutive ring slots (two at
    // most), so that every channel's ring is written in order.
    for (int f = 0; f < frameCount;) {
        // A run ends at the ring's end; the rest of the frames continue from slot 0.
        const int run = std::min(frameCount - f, bufferSize - writePosition);
        for (int c = 0; c < channelCount; ++c) {
            T* ring = rings[c] + writePosition;
            for (int i = 0; i < run; ++i)
                ring[i] = element(c, f + i);
        }
        f += run;
        writePosition += run;
        if (writePosition == bufferSize)
            writePosition = 0;
    }
    // sampleCount keeps growing as old samples are overwritten, and blockCount counts whole blocks
    // of it.
    sampleCount += frameCount;
    blockCount = sampleCount / blockSize;
}

template <typename T>
void TBufferedSignal<T>::appendData(const void* frames, int byteCount)
{
    // A negative byteCount counts as zero, and bytes short of a whole element are ignored.
    const int elements = std::max(0, byteCount) / static_cast<int>(sizeof(T));
    // Frames are interleaved, with channel c of frame f at f * channelCount + c. Zero channels
    // accept only empty data.
    if (channelCount == 0 ? elements != 0 : elements % channelCount != 0)
        throw TextError("TBufferedSignal::appendData : la cantidad de bytes no es múltiplo de "
                        "la cantidad de canales");
    const int frameCount = channelCount == 0 ? 0 : elements / channelCount;
    const T* in = static_cast<const T*>(frames);
    appendFrames(frameCount, [&](int c, int f) {
        return in[static_cast<size_t>(f) * channelCount + c];
    });
    // The rings already hold the new frames when the base append runs.
    TSignal::appendData(frames, byteCount);
}

template <typename T>
void TBufferedSignal<T>::appendChannelData(const void* const* channelData, int count)
{
    appendFrames(std::max(0, count), [&](int c, int f) {
        return static_cast<const T*>(channelData[c])[f];
    });
    TSignal::appendChannelData(channelData, count);
}

template <typename T>
void TBufferedSignal<T>::appendChannelDoubles(const double* const* channelData, int count)
{
    // Each double is converted to the sample type; for short it wraps as in fromDouble.
    appendFrames(std::max(0, count),
                 [&](int c, int f) { return fromDouble<T>(channelData[c][f]); });
    TSignal::appendChannelDoubles(channelData, count);
}

template <typename T>
void TBufferedSignal<T>::writeChannelData(const void* const* channelData, int first, int count)
{
    // Slots are chosen by index modulo bufferSize; sampleCount does not change.
    for (int i = 0; i < count; ++i) {
        const int pos = ringPosition(static_cast<long long>(first) + i);
        for (int c = 0; c < channelCount; ++c)
            rings[c][pos] = static_cast<const T*>(channelData[c])[i];
        if (++writePosition == bufferSize)
            writePosition = 0;
    }
}

// These match the extern declarations in the header.
template class TBufferedSignal<short>;
template class TBufferedSignal<double>;
