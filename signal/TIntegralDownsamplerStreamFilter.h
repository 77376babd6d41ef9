#pragma once
#include "signal/TSignal.h"
#include "signal/TStreamFilter.h"

// Replaces each run of factor samples by its mean, truncated toward zero.
// Instantiated as <short,short>.
template <typename TIn, typename TOut>
class TIntegralDownsamplerStreamFilter : public TStreamFilter {
public:
    explicit TIntegralDownsamplerStreamFilter(int factor);

    void process() override;
    // As process(), taking only the source samples before sourceEnd.
    void processUntil(int sourceEnd);
    void finish(int first, int end) override;

private:
    int factor;
    TOut outputs[TSignal::maxChannels] = {};
    const void* outputPointers[TSignal::maxChannels] = {};
};

extern template class TIntegralDownsamplerStreamFilter<short, short>;
