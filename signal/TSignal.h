#pragma once
#include <list>
#include <string>
#include <vector>

class TChannel;
class TSignalObserver;

// A sampled signal of up to 16 channels. Derived signals provide the samples;
// this base keeps the geometry, the observers and a reference-counted cache
// of whole blocks of blockSize samples.
class TSignal {
public:
    static constexpr int maxChannels = 16;
    static constexpr int blockTableSize = 4096;
    // Blocks stay loaded past this many only while readers hold them.
    static constexpr int maxUnreferencedLoads = 256;

    struct blockStruct {
        void* data;
        int refCount;
        // Its place in loadedBlocks while data is held, so that discarding
        // it does not search the list.
        std::list<blockStruct*>::iterator loaded;
    };

    TSignal();
    TSignal(const TSignal&) = delete;
    TSignal& operator=(const TSignal&) = delete;

    virtual int getSample(int channel, int index) = 0;
    virtual void getSamples(int channel, int first, int count, double* out) = 0;
    virtual void* getBlockData(int channel, int block) = 0;
    virtual void freeBlockData(void* data) = 0;
    virtual ~TSignal();
    // The arrays hold the signal's own sample type (short or double).
    virtual void appendData(const void* frames, int byteCount);
    virtual void appendChannelData(const void* const* channelData, int count);
    virtual void appendChannelDoubles(const double* const* channelData, int count);
    virtual void writeChannelData(const void* const* channelData, int first, int count);

    int getChannelCount() const { return channelCount; }
    TChannel* getChannel(int index) const { return channels[index]; }
    int getSamplingRate() const { return samplingRate; }
    int getBlockSize() const { return blockSize; }
    int getBlockCount() const { return blockCount; }
    int getResolution() const { return resolutionBits; }
    int getBitsPerSample() const { return storedBits; }
    double getMinAmplitude() const { return minAmplitude; }
    double getMaxAmplitude() const { return maxAmplitude; }
    double getAmplitudeStep() const { return amplitudeStep; }
    int getSampleCount() const { return sampleCount; }
    void setSampleCount(int count) { sampleCount = count; }

    double getDuration() const;
    double getTotalTime() const;
    double sampleToTime(int index) const;
    int timeToSample(double seconds) const;

    void setResolution(int bits);
    void setAmplitudeRange(double minimum, double maximum);

    void setChannelTimes(const float start[13], const float stop[13]);
    void clearChannelTimes();
    TChannel* findChannel(const std::string& name) const;

    void setHeartAxis(const std::string& text);
    std::string getHeartAxis() const;

    void* getBlock(int channel, int block);
    void releaseBlock(int channel, int block);

    void addObserver(TSignalObserver* observer);
    void removeObserver(TSignalObserver* observer);
    void notifyObservers();

protected:
    void allocBlockTables();
    void freeBlockTables();
    void evictBlock();
    // For derived destructors: frees every cached block through freeBlockData,
    // which the base destructor can no longer reach.
    void freeLoadedBlocks();
    // Frees block k of channel c when it is cached and nobody holds it, so the
    // next read builds it again; returns whether it was dropped.
    bool discardBlock(int channel, int block);
    void recomputeAmplitudeStep();

    int channelCount = 0;
    TChannel* channels[maxChannels] = {};
    int blockSize = 0;
    int blockCount = 0;
    blockStruct* blockTables[maxChannels] = {};
    std::list<blockStruct*> loadedBlocks;
    std::vector<TSignalObserver*> observers;
    int sampleCount = 0;
    int samplingRate = 0;
    int storedBits = 16;
    int resolutionBits = 16;
    double amplitudeStep = 0.0;
    double minAmplitude = 0.0;
    double maxAmplitude = 0.0;
    char heartAxis[4] = {};
};
