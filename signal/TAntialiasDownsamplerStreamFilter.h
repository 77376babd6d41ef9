#pragma once
#include "signal/TSignal.h"
#include "signal/TStreamFilter.h"
#include "signal/VectorPropio.h"

// FIR low-pass followed by keeping every factor-th output. Instantiated as
// <short,short>; the target is declared at the reduced rate by its owner.
template <typename TIn, typename TOut>
class TAntialiasDownsamplerStreamFilter : public TStreamFilter {
public:
    TAntialiasDownsamplerStreamFilter(const VectorPropio& kernel, int factor);

    void process() override;
    void finish(int first, int end) override;

private:
    int factor;
    VectorPropio kernel;
    int delay;
    TOut outputs[TSignal::maxChannels] = {};
    const void* outputPointers[TSignal::maxChannels] = {};
};

extern template class TAntialiasDownsamplerStreamFilter<short, short>;
