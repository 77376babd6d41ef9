#include "signal/TECGStreamFilter.h"

#include "signal/ECGKernelChoice.h"
#include "signal/LiveStageSignal.h"
#include "signal/TAdaptiveGaussianStreamFilter.h"
#include "signal/TBeatList.h"
#include "signal/TConvolutionStreamFilter.h"
#include "signal/TSignal.h"

TECGStreamFilter::TECGStreamFilter(TSignal* source, TBeatList* beatList,
                                   TBeatAverager* averager)
    : source(source), beatList(beatList), averager(averager), output(source)
{
    setFilters(false, false, false);
}

TECGStreamFilter::~TECGStreamFilter()
{
    clear();
}

void TECGStreamFilter::clear()
{
    while (!stages.empty())
        stages.pop_back();
    output = source;
}

void TECGStreamFilter::addFilter(std::unique_ptr<TStreamFilter> filter, TSignal* input,
                                 int start)
{
    Stage stage{std::move(filter), makeLiveStageSignal(source)};
    stage.filter->setSource(input, start);
    stage.filter->setTarget(stage.target.get());
    output = stage.target.get();
    stages.push_back(std::move(stage));
    // Catch-up over what this stage's own input already holds: computing up
    // to the chain source's count would fill the last samples from zeros
    // beyond the input's end, and they would never be recomputed.
    stages.back().filter->finish(0, input->getSampleCount());
}

void TECGStreamFilter::addStage(int taps, const double* kernel, TSignal* input)
{
    if (!kernel || taps < 1)
        return;
    addFilter(std::make_unique<TConvolutionStreamFilter<short, short>>(kernel, taps, taps / 2),
              input, liveStageStart(source, viewTime));
}

void TECGStreamFilter::setFilters(bool notch, bool lowpass, bool baseline)
{
    clear();
    notchOn = notch;
    lowpassOn = lowpass;
    baselineOn = baseline;
    const int rate = source->getSamplingRate();

    if (notch) {
        const auto kernels = ECGKernelChoice::notch(rate, notchType, true);
        if (!kernels.empty() && kernels.front())
            addStage(kernels.front()->taps, kernels.front()->coefficients, output);
    }

    if (lowpass) {
        if (lowpassType == "AdaptiveGaussian") {
            // Started at sample 0 so that its output sample k is input sample
            // k; it ignores the catch-up and fills its history on its first run.
            addFilter(std::make_unique<TAdaptiveGaussianStreamFilter<short, short>>(
                          beatList, beatList->getSignal()->getDuration(), averager),
                      output, 0);
        } else if (const auto* k = ECGKernelChoice::lowpass(rate, lowpassType, true)) {
            addStage(k->taps, k->coefficients, output);
        }
    }

    if (baseline)
        if (const auto* k = ECGKernelChoice::baseline(rate, true))
            addStage(k->taps, k->coefficients, output);
}

void TECGStreamFilter::process()
{
    for (Stage& stage : stages)
        stage.filter->process();
}
