#pragma once
#include <vector>

#include "signal/TConvolutionFilter.h"

// The 16-bit FIR block filter of the offline ECG chain. It gives exactly the
// outputs of TConvolutionFilter<short,short> (the extended-precision sum from
// j = 0 upward, truncated and clipped), but forms each sum first in double,
// several outputs at a time and folding symmetric kernels; only when the
// double sum lies too close to an integer for its rounding error bound to
// decide the truncation is the sum formed again the extended way.
class TFastConvolutionFilter : public TConvolutionFilter<short, short> {
public:
    TFastConvolutionFilter(const double* kernel, int taps, int delay);

    void filterWindow(TFilterWindow<short>& window, short* output) override;

    // How many outputs needed the extended sum, over the filter's life.
    long long getExtendedSums() const { return extendedSums; }

private:
    long double extendedSumAt(const double* context, int length, int i) const;

    std::vector<double> kernel;
    int taps;
    int delay;
    bool symmetric;
    long double kernelAbsSum;
    // Relative rounding error bound of one sum: double plus extended.
    long double errorFactor;
    std::vector<double> context;
    std::vector<double> sums;
    long long extendedSums = 0;
};
