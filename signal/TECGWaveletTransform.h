#pragma once
#include "signal/TConvolutionFilter.h"
#include "signal/TGeneratedSignal.h"
#include "signal/TWaveletTransform.h"

// The dyadic quadratic-spline wavelet transform on four scales (2, 6, 14 and
// 30 taps), each scale a lazily computed signal of doubles over the same
// source, following it as it grows. The source is not owned. Instantiated
// for short.
template <typename T>
class TECGWaveletTransform : public TWaveletTransform {
public:
    static constexpr int scaleCount = 4;

    explicit TECGWaveletTransform(TSignal* source);
    TECGWaveletTransform(const TECGWaveletTransform&) = delete;
    TECGWaveletTransform& operator=(const TECGWaveletTransform&) = delete;
    ~TECGWaveletTransform() override;

    TSignal* getScale(int index) override;
    TSignal* getApproximation() override;

    // Kernel of scale index 0 to 3, with its tap count.
    static const double* getKernel(int index, int* taps);

private:
    TGeneratedSignal<T, double>* scales[scaleCount] = {};
    TConvolutionFilter<T, double>* filters[scaleCount] = {};
};

extern template class TECGWaveletTransform<short>;
