#pragma once
#include "signal/TFilter.h"
#include "signal/TSignal.h"
#include "signal/TSourceObserver.h"

// A signal computed lazily, block by block, from a source signal by a block
// filter, following the source as it grows. Neither the source nor the filter
// is owned. Instantiated as <short,short> and <short,double>.
template <typename TIn, typename TOut>
class TGeneratedSignal : public TSignal {
public:
    TGeneratedSignal(TSignal* source, TFilter<TIn, TOut>* filter);
    ~TGeneratedSignal() override;

    int getSample(int channel, int index) override;
    void getSamples(int channel, int first, int count, double* out) override;
    void* getBlockData(int channel, int block) override;
    void freeBlockData(void* data) override;
    virtual void sourceUpdated();

private:
    // Only whole computed blocks are readable.
    int readableEnd() const { return blockCount * blockSize; }

    TSourceObserver<TGeneratedSignal> observer{this};
    TSignal* source;
    TFilter<TIn, TOut>* filter;
};

extern template class TGeneratedSignal<short, short>;
extern template class TGeneratedSignal<short, double>;
