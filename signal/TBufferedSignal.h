#pragma once
#include "signal/TSignal.h"

// A live signal: keeps the newest bufferSize samples of each channel in a ring
// and counts every sample ever appended. Instantiated for short and double.
template <typename T>
class TBufferedSignal : public TSignal {
public:
    TBufferedSignal(int blockSize, int bufferSize, int channelCount, int samplingRate);
    ~TBufferedSignal() override;

    int getSample(int channel, int index) override;
    void getSamples(int channel, int first, int count, double* out) override;
    void* getBlockData(int channel, int block) override;
    void freeBlockData(void* data) override;
    void appendData(const void* frames, int byteCount) override;
    void appendChannelData(const void* const* channelData, int count) override;
    void appendChannelDoubles(const double* const* channelData, int count) override;
    void writeChannelData(const void* const* channelData, int first, int count) override;

private:
    // Index of the oldest sample still in the ring.
    int firstReadable() const;
    int ringPosition(long long index) const;
    // Stores element(c, f) of every frame at the write position, then counts.
    template <typename ElementOf>
    void appendFrames(int frameCount, ElementOf element);

    int bufferSize;
    T* rings[maxChannels] = {};
    int writePosition = 0;
};

extern template class TBufferedSignal<short>;
extern template class TBufferedSignal<double>;
