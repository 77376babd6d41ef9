#pragma once
#include "signal/TSignal.h"
#include "signal/TSignalObserver.h"

// A source signal presented at another sampling rate, computed lazily block
// by block and following the source as it grows. The source is not owned.
// Instantiated for short.
template <typename T>
class TResampledSignal : public TSignal {
public:
    TResampledSignal(TSignal* source, int newRate);
    ~TResampledSignal() override;

    int getSample(int channel, int index) override;
    void getSamples(int channel, int first, int count, double* out) override;
    void* getBlockData(int channel, int block) override;
    void freeBlockData(void* data) override;
    virtual void sourceUpdated();

private:
    class SourceObserver : public TSignalObserver {
    public:
        explicit SourceObserver(TResampledSignal* owner) : owner(owner) {}
        void signalUpdated() override { owner->sourceUpdated(); }

    private:
        TResampledSignal* owner;
    };

    void followSourceCounts();
    void copyBlock(int channel, int block, T* out);
    void meanBlock(int channel, int block, T* out);
    void interpolateBlock(int channel, int block, T* out);

    SourceObserver observer{this};
    TSignal* source;
    int newRate;
    double ratio;
    double step;
    bool integerRatio;
    int factor;
};

extern template class TResampledSignal<short>;
