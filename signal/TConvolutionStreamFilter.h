#pragma once
#include <vector>

#include "signal/TSignal.h"
#include "signal/TStreamFilter.h"

// FIR stream filter: output k of the target is sum over j of
// kernel[j] * x[p + delay - j] for source position p = start + k; the last
// delay samples wait for their look-ahead. Instantiated as <short,short>
// (low 16 bits kept, no clipping) and <short,double>.
//
// Every output is the extended-precision sum from j = 0 upward, as a sample
// at a time would give it. For speed, each call reads every channel's run of
// source samples once, and a sum is formed in double wherever that provably
// gives the same result: always when the kernel's taps are dyadic fractions
// small enough for every partial sum to be exact (the wavelet kernels), and
// for 16-bit outputs whenever the double sum's error bound holds no integer,
// so truncation cannot tell the two sums apart.
template <typename TIn, typename TOut>
class TConvolutionStreamFilter : public TStreamFilter {
public:
    TConvolutionStreamFilter(const double* kernel, int taps, int delay);

    void process() override;
    void finish(int first, int end) override;

private:
    // Computes the outputs of source positions p .. p+count-1 of every
    // channel (count at most runLength) into rows of results.
    void computeRun(int p, int count);
    // Outputs 0..count-1 from x, the channel's samples from source position
    // p + delay - (taps - 1) on.
    void computeChannel(const double* x, double maxAbs, int count, TOut* out);
    void doubleSums(const double* x, int count);
    void extendedSums(const double* x, int count, TOut* out) const;
    long double extendedSumAt(const double* x, int k) const;
    void pointAt(int k);

    static constexpr int runLength = 256;

    std::vector<double> kernel;
    int taps;
    int delay;
    // +1 for a symmetric kernel, -1 for an antisymmetric one, 0 otherwise:
    // mirrored taps are then summed as one product.
    int mirror = 0;
    // Largest input magnitude for which every double sum is exact; zero when
    // the taps are not small dyadic fractions.
    long double exactLimit = 0.0L;
    long double kernelAbsSum = 0.0L;
    // Relative rounding error bound of one sum: double plus extended.
    long double errorFactor = 0.0L;
    bool finiteKernel = true;
    std::vector<double> input;
    std::vector<double> sums;
    // One row of runLength outputs per channel; rows of channels the source
    // lacks stay zero.
    std::vector<TOut> results;
    const void* outputPointers[TSignal::maxChannels] = {};
};

extern template class TConvolutionStreamFilter<short, short>;
extern template class TConvolutionStreamFilter<short, double>;
