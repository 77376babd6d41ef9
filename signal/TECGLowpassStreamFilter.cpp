/*
 * Runs a fixed FIR low-pass over live data: the kernel is chosen by the source's rate, its delay
 * is half its taps, and process appends the outputs to a live stage signal.
 */
#include "signal/TECGLowpassStreamFilter.h"

#include "platform/TextError.h"
#include "signal/ECGKernelChoice.h"
#include "signal/LiveStageSignal.h"

TECGLowpassStreamFilter::TECGLowpassStreamFilter(TSignal* source, bool fromFirstSample) : source(source)
{
    const ECGKernelChoice::Kernel* k = ECGKernelChoice::qrsLowpass(source->getSamplingRate());
    // With no kernel for this rate, construction fails with a text error and no filter is built.
    if (!k)
        throw TextError("TECGLowpassStreamFilter::TECGLowpassStreamFilter : unsupported signal "
                        "sampling rate (should be 250 or 1000)");
    target = makeLiveStageSignal(source);
    filter = std::make_unique<TConvolutionStreamFilter<short, short>>(k->coefficients, k->taps,
                                                                      k->taps / 2);
    // Built over the empty live signal, so this start is 0 in use.
    filter->setSource(source, fromFirstSample ? 0 : liveStageStart(source, viewTime));
    filter->setTarget(target.get());
}

void TECGLowpassStreamFilter::process()
{
    filter->process();
}
