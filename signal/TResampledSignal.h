#pragma once
#include "signal/TSignal.h"
#include "signal/TSourceObserver.h"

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
    void followSourceCounts();
    void copyBlock(int channel, int block, T* out);
    void meanBlock(int channel, int block, T* out);
    void interpolateBlock(int channel, int block, T* out);

    TSourceObserver<TResampledSignal> observer{this};
    TSignal* source;
    int newRate;
    double ratio;
    double step;
    bool integerRatio;
    int factor;
};

extern template class TResampledSignal<short>;
