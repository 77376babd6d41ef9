#pragma once
#include <memory>

#include "signal/TBufferedSignal.h"
#include "signal/TConvolutionStreamFilter.h"

class TSignal;

// The fixed low-pass of the QRS path on live data, at 250, 800 or 1000 Hz.
class TECGLowpassStreamFilter {
public:
    // fromFirstSample: over a signal that already holds a recording, the
    // output starts at its first sample, so its times are the source's.
    explicit TECGLowpassStreamFilter(TSignal* source, bool fromFirstSample = false);
    TECGLowpassStreamFilter(const TECGLowpassStreamFilter&) = delete;
    TECGLowpassStreamFilter& operator=(const TECGLowpassStreamFilter&) = delete;

    void process();
    TSignal* getOutput() const { return target.get(); }

private:
    TSignal* source;
    std::unique_ptr<TConvolutionStreamFilter<short, short>> filter;
    std::unique_ptr<TBufferedSignal<short>> target;
    double viewTime = 5.0;
};
