#pragma once
#include <memory>
#include <string>
#include <vector>

#include "signal/TSignal.h"
#include "study/RawFile.h"

// A signal whose samples live in a binary file: a header area of a fixed
// size, then frames of channelCount 16-bit little-endian samples. Opened
// (mode 0) it serves the samples of the file; created (mode 1) it also grows
// by appends, and what was appended can be read at once. Complete blocks go
// through the block cache; the samples after the last complete block of a
// growing file come through a read window of windowSize frames.
template <typename T>
class TRawFileSignal : public TSignal {
public:
    static constexpr int fileBlockSize = 4096;
    static constexpr int windowSize = 16384;
    // The sampling rates a stored signal may have: what any acquisition unit
    // records or any study file can bring in. A rate beyond would size every
    // buffer derived from it (beat templates, filters) without bound.
    static constexpr int minSamplingRate = 1;
    static constexpr int maxSamplingRate = 10000;

    // Given a study's access, the file is opened and written through it.
    TRawFileSignal(const FolderFile& fileName, int channelCount, int samplingRate, int headerSize, int mode,
                   StudyFileAccess* access = nullptr);
    ~TRawFileSignal() override;

    int getSample(int channel, int index) override;
    void getSamples(int channel, int first, int count, double* out) override;
    void* getBlockData(int channel, int block) override;
    void freeBlockData(void* data) override;
    void appendData(const void* frames, int byteCount) override;
    void appendChannelData(const void* const* channelData, int count) override;
    void appendChannelDoubles(const double* const* channelData, int count) override;

    // Writes the first min(length, header size) bytes of text at the start
    // of the file and zeros over the rest of the header area.
    void writeHeader(const char* text, int length);

private:
    int frameBytes() const { return 2 * channelCount; }
    long long frameOffset(long long frame) const { return headerSize + frame * frameBytes(); }
    // Blocks below this come through the cache.
    int cachedBlocks() const { return blockCount < blockTableSize ? blockCount : blockTableSize; }
    void loadWindow(int index);
    // Writes whole frames at the end of the file, then updates the counts.
    void appendFrames(const std::vector<unsigned char>& bytes);
    // Packs element(c, k) of count frames and appends them.
    template <typename ElementOf>
    void appendElements(int count, ElementOf element);

    RawFile file;
    int mode;
    int headerSize;
    std::vector<std::vector<T>> window;
    int windowStart = 0;
    int windowCount = 0;
};

extern template class TRawFileSignal<short>;
