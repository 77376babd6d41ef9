#pragma once
#include <vector>

#include "signal/TSignal.h"
#include "signal/TStreamFilter.h"

// FIR stream filter: output k of the target is sum over j of
// kernel[j] * x[p + delay - j] for source position p = start + k; the last
// delay samples wait for their look-ahead. Instantiated as <short,short>
// (low 16 bits kept, no clipping) and <short,double>.
template <typename TIn, typename TOut>
class TConvolutionStreamFilter : public TStreamFilter {
public:
    TConvolutionStreamFilter(const double* kernel, int taps, int delay);

    void process() override;
    void finish(int first, int end) override;

private:
    void computeAt(int p);

    std::vector<double> kernel;
    int taps;
    int delay;
    TOut outputs[TSignal::maxChannels] = {};
    const void* outputPointers[TSignal::maxChannels] = {};
};

extern template class TConvolutionStreamFilter<short, short>;
extern template class TConvolutionStreamFilter<short, double>;
