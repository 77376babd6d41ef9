#pragma once
#include "signal/TFilterWindow.h"

// A block filter: computes one output block from the source block of the
// same index with its neighbours as context. Instantiated as <short,short>
// and <short,double>. Filters hold no per-call state, so one filter serves
// every channel and block.
template <typename TIn, typename TOut>
class TFilter {
public:
    virtual ~TFilter() = default;
    // The block as three arrays of count samples; a null neighbour is zeros.
    virtual void filterBlock(const TIn* current, TOut* output, const TIn* previous,
                             const TIn* next, int count) = 0;
    virtual void filterWindow(TFilterWindow<TIn>& window, TOut* output) = 0;
};
