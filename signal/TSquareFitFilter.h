#pragma once
#include "signal/TFilter.h"
#include "signal/VectorPropio.h"

// Least-squares parabola smoother: each output is the centre value of the
// parabola fitted to the N samples centred on it. Instantiated as <short,short>.
template <typename TIn, typename TOut>
class TSquareFitFilter : public TFilter<TIn, TOut> {
public:
    explicit TSquareFitFilter(int windowLength);

    void filterBlock(const TIn* current, TOut* output, const TIn* previous, const TIn* next,
                     int count) override;
    void filterWindow(TFilterWindow<TIn>& window, TOut* output) override;

private:
    int length;
    int half;
    VectorPropio t;
    VectorPropio t2;
    VectorPropio t4;
    int s2;
    int s4;
    int determinant;
};

extern template class TSquareFitFilter<short, short>;
