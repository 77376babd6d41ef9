/*
 * Keeps a multichannel signal in a file of interleaved 16-bit little-endian frames behind a header
 * area. The constructor checks the shape, then either reserves a zeroed header for a new file or
 * measures an existing one. Reads take one of two paths: blocks below cachedBlocks() come whole
 * through the block cache, which getBlockData fills and freeBlockData empties, and later samples
 * come from a window of windowSize frames read around the asked index. Appends pack whole frames,
 * write them after the last whole frame, recount samples and blocks from the file's length, and
 * then hand the same call to TSignal.
 */
#include "study/TRawFileSignal.h"

#include <algorithm>
#include <cstring>

#include "platform/TextError.h"
#include "signal/SampleConversion.h"
#include "study/LittleEndian.h"
#include "study/TRawFileChannel.h"

namespace {

// Checked before the file is touched, so a bad shape never empties a file.
const FolderFile& checkedShape(const FolderFile& fileName, int channelCount, int samplingRate, int headerSize)
{
    if (channelCount < 1 || channelCount > TSignal::maxChannels)
        throw TextError("TRawFileSignal : la cantidad de canales debe estar entre 1 y 16");
    if (samplingRate < TRawFileSignal<short>::minSamplingRate || samplingRate > TRawFileSignal<short>::maxSamplingRate)
        throw TextError("TRawFileSignal : la frecuencia de muestreo debe estar entre 1 y 10000 Hz");
    if (headerSize < 0)
        throw TextError("TRawFileSignal : el tamaño del encabezado no puede ser negativo");
    // The name is returned so the check can run in file's initializer, before RawFile opens the
    // file.
    return fileName;
}

} // namespace

template <typename T>
TRawFileSignal<T>::TRawFileSignal(const FolderFile& fileName, int channelCount, int samplingRate,
                                  int headerSize, int mode, StudyFileAccess* access)
    : file(checkedShape(fileName, channelCount, samplingRate, headerSize), mode, access), mode(mode),
      headerSize(headerSize)
{
    this->channelCount = channelCount;
    this->samplingRate = samplingRate;
    this->blockSize = fileBlockSize;
    storedBits = 16;
    resolutionBits = 16;
    setAmplitudeRange(-1.0, 1.0);

    if (mode == 1) {
        // The header area is zero-filled so the first frame lands at headerSize.
        std::vector<unsigned char> zeros(static_cast<std::size_t>(headerSize), 0);
        file.writeAt(0, zeros.data(), zeros.size());
        sampleCount = 0;
        blockCount = 0;
    } else {
        // A trailing partial frame is not a sample; a file shorter than its
        // header holds none.
        const long long frames = std::max(0LL, (file.length() - headerSize) / frameBytes());
        sampleCount = static_cast<int>(std::min<long long>(frames, INT32_MAX));
        // Rounded up, so an opened file's last partial block is counted: 5000 samples at 4096 per
        // block give 2 blocks.
        blockCount = static_cast<int>((static_cast<long long>(sampleCount) + fileBlockSize - 1) / fileBlockSize);
    }

    for (int c = 0; c < channelCount; ++c)
        channels[c] = new TRawFileChannel<T>(c, this);
    allocBlockTables();
    // One buffer per channel; windowCount starts at 0, so the first window read loads it.
    window.assign(static_cast<std::size_t>(channelCount), std::vector<T>(windowSize));
}

template <typename T>
TRawFileSignal<T>::~TRawFileSignal()
{
    for (int c = 0; c < channelCount; ++c) {
        delete channels[c];
        channels[c] = nullptr;
    }
    freeLoadedBlocks();
}

template <typename T>
int TRawFileSignal<T>::getSample(int channel, int index)
{
    // Out-of-range requests read as 0, which a real zero sample also reads as.
    if (index < 0 || index >= sampleCount || channel < 0 || channel >= channelCount)
        return 0;
    const int block = index / fileBlockSize;
    if (block < cachedBlocks()) {
        const T* data = static_cast<const T*>(getBlock(channel, block));
        if (!data)
            return 0;
        // Copied out before the block is released.
        const int value = data[index % fileBlockSize];
        releaseBlock(channel, block);
        return value;
    }
    if (windowCount == 0 || index < windowStart || index >= windowStart + windowCount)
        loadWindow(index);
    // The window may come back short, as from a shorter read, and leave the index outside it.
    if (index < windowStart || index >= windowStart + windowCount)
        return 0;
    return window[static_cast<std::size_t>(channel)][static_cast<std::size_t>(index - windowStart)];
}

template <typename T>
void TRawFileSignal<T>::getSamples(int channel, int first, int count, double* out)
{
    if (count <= 0)
        return;
    for (int i = 0; i < count;) {
        // Computed in long long, so first + i cannot overflow.
        const long long index = static_cast<long long>(first) + i;
        if (index < 0 || index >= sampleCount || channel < 0 || channel >= channelCount) {
            out[i++] = 0.0;
            continue;
        }
        const int block = static_cast<int>(index / fileBlockSize);
        if (block >= cachedBlocks()) {
            // Past the cached blocks, each sample goes through getSample and its window.
            out[i++] = getSample(channel, static_cast<int>(index));
            continue;
        }
        // The rest of this block (or of the run) in one go through the cache.
        const int offset = static_cast<int>(index % fileBlockSize);
        const int n = static_cast<int>(std::min<long long>(
            {count - i, fileBlockSize - offset, sampleCount - index}));
        const T* data = static_cast<const T*>(getBlock(channel, block));
        if (data) {
            for (int j = 0; j < n; ++j)
                out[i + j] = static_cast<double>(data[offset + j]);
            releaseBlock(channel, block);
        } else {
            // A block that cannot be had reads as zeros for the whole run.
            std::fill_n(out + i, n, 0.0);
        }
        i += n;
    }
}

template <typename T>
void* TRawFileSignal<T>::getBlockData(int channel, int block)
{
    if (block < 0 || block >= blockCount || channel < 0 || channel >= channelCount)
        return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(fileBlockSize) * frameBytes();
    // Bytes past the end of the file read as zeros.
    std::vector<unsigned char> frames(bytes, 0);
    // The whole block's frames are read, then one channel's samples are taken out of them.
    file.readAt(frameOffset(static_cast<long long>(block) * fileBlockSize), frames.data(), bytes);
    T* data = new T[fileBlockSize];
    for (int k = 0; k < fileBlockSize; ++k)
        data[k] = static_cast<T>(LittleEndian::getI16(&frames[static_cast<std::size_t>(k * frameBytes() + 2 * channel)]));
    // Allocated with new[], so freeBlockData releases it with delete[].
    return data;
}

template <typename T>
void TRawFileSignal<T>::freeBlockData(void* data)
{
    delete[] static_cast<T*>(data);
}

template <typename T>
void TRawFileSignal<T>::loadWindow(int index)
{
    // The window is centred on the index and clamped to the signal: with 20000 samples, index
    // 15000 gives start 6808, which runs past the end and moves back to 3616.
    int start = index - windowSize / 2;
    if (start < 0)
        start = 0;
    else if (start + windowSize > sampleCount)
        start = sampleCount > windowSize ? sampleCount - windowSize : 0;

    std::vector<unsigned char> frames(static_cast<std::size_t>(windowSize) * frameBytes());
    const std::size_t got = file.readAt(frameOffset(start), frames.data(), frames.size());
    // Only whole frames that were read count.
    windowCount = static_cast<int>(got / static_cast<std::size_t>(frameBytes()));
    windowStart = start;
    for (int c = 0; c < channelCount; ++c) {
        std::vector<T>& w = window[static_cast<std::size_t>(c)];
        for (int k = 0; k < windowCount; ++k)
            w[static_cast<std::size_t>(k)] =
                static_cast<T>(LittleEndian::getI16(&frames[static_cast<std::size_t>(k * frameBytes() + 2 * c)]));
    }
}

template <typename T>
void TRawFileSignal<T>::appendFrames(const std::vector<unsigned char>& bytes)
{
    // Appends go after the last whole frame, so a partial frame left by an
    // earlier fault never shifts the channels of what follows.
    file.writeAt(frameOffset(sampleCount), bytes.data(), bytes.size());
    const long long frames = (file.length() - headerSize) / frameBytes();
    sampleCount = static_cast<int>(std::min<long long>(frames, INT32_MAX));
    // Rounded down, unlike the constructor: a block still being filled is never cached, and its
    // samples come through the window.
    blockCount = sampleCount / fileBlockSize;
}

template <typename T>
void TRawFileSignal<T>::appendData(const void* frames, int byteCount)
{
    if (mode != 1)
        return;
    // Only whole frames: a partial one would shift every later sample into
    // the wrong channel.
    const int whole = std::max(0, byteCount) / frameBytes() * frameBytes();
    const auto* in = static_cast<const T*>(frames);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(whole));
    for (int k = 0; k < whole / 2; ++k)
        LittleEndian::putI16(&bytes[static_cast<std::size_t>(2 * k)], static_cast<std::int16_t>(in[k]));
    appendFrames(bytes);
    TSignal::appendData(frames, byteCount);
}

template <typename T>
template <typename ElementOf>
void TRawFileSignal<T>::appendElements(int count, ElementOf element)
{
    const int n = std::max(0, count);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n) * frameBytes());
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < channelCount; ++c)
            LittleEndian::putI16(&bytes[static_cast<std::size_t>(k * frameBytes() + 2 * c)], element(c, k));
    appendFrames(bytes);
}

template <typename T>
void TRawFileSignal<T>::appendChannelData(const void* const* channelData, int count)
{
    if (mode != 1)
        return;
    appendElements(count, [&](int c, int k) {
        return static_cast<std::int16_t>(static_cast<const T*>(channelData[c])[k]);
    });
    TSignal::appendChannelData(channelData, count);
}

template <typename T>
void TRawFileSignal<T>::appendChannelDoubles(const double* const* channelData, int count)
{
    if (mode != 1)
        return;
    // The low 16 bits of the truncated value, as a 16-bit store keeps.
    appendElements(count, [&](int c, int k) { return truncToShortWrapped(channelData[c][k]); });
    TSignal::appendChannelDoubles(channelData, count);
}

template <typename T>
void TRawFileSignal<T>::writeHeader(const char* text, int length)
{
    std::vector<unsigned char> header(static_cast<std::size_t>(headerSize), 0);
    // A negative length, or a null text, leaves the whole header area zero.
    const int n = std::clamp(length, 0, headerSize);
    if (text && n > 0)
        std::memcpy(header.data(), text, static_cast<std::size_t>(n));
    file.writeAt(0, header.data(), header.size());
}

// The only instantiation, matching the header's extern declaration, so the template bodies compile
// only here.
template class TRawFileSignal<short>;
