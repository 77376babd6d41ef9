#pragma once
#include <vector>

#include "signal/TFilter.h"

// FIR block filter: y[i] = sum over j of kernel[j] * x[i + delay - j], with
// zeros where the source has no block. Instantiated as <short,short> (clipped
// to 16 bits on the window path) and <short,double>.
template <typename TIn, typename TOut>
class TConvolutionFilter : public TFilter<TIn, TOut> {
public:
    TConvolutionFilter(const double* kernel, int taps, int delay);

    void filterBlock(const TIn* current, TOut* output, const TIn* previous, const TIn* next,
                     int count) override;
    void filterWindow(TFilterWindow<TIn>& window, TOut* output) override;

private:
    // Sums over samples x(-L) .. x(2L-1) held contiguously from context.
    long double sumAt(const std::vector<double>& context, int length, int i) const;

    std::vector<double> kernel;
    int taps;
    int delay;
};

extern template class TConvolutionFilter<short, short>;
extern template class TConvolutionFilter<short, double>;
