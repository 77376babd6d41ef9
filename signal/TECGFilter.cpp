#include "signal/TECGFilter.h"

#include "signal/ECGKernelChoice.h"
#include "signal/TAdaptiveGaussianFilter.h"
#include "signal/TFastConvolutionFilter.h"
#include "signal/TSignal.h"
#include "signal/TSquareFitFilter.h"

TECGFilter::TECGFilter(TSignal* source, TBeatList* beatList)
    : source(source), beatList(beatList), output(source)
{
    setFilters(false, false, false);
}

TECGFilter::~TECGFilter()
{
    clear();
}

void TECGFilter::clear()
{
    // Each generated signal leaves its source's observers when deleted, so the
    // later stages go before the ones they observe; the filters after them.
    while (!signals.empty())
        signals.pop_back();
    filters.clear();
    output = source;
}

TGeneratedSignal<short, short>* TECGFilter::addSignal(TFilter<short, short>* filter)
{
    signals.push_back(std::make_unique<TGeneratedSignal<short, short>>(output, filter));
    return signals.back().get();
}

void TECGFilter::addStage(int taps, const double* kernel)
{
    if (!kernel || taps < 1)
        return;
    filters.push_back(
        std::make_unique<TFastConvolutionFilter>(kernel, taps, taps / 2));
    output = addSignal(filters.back().get());
}

void TECGFilter::setFilters(bool notch, bool lowpass, bool baseline)
{
    clear();
    notchOn = notch;
    lowpassOn = lowpass;
    baselineOn = baseline;
    const int rate = source->getSamplingRate();

    if (notch)
        for (const ECGKernelChoice::Kernel* k : ECGKernelChoice::notch(rate, notchType, false))
            if (k)
                addStage(k->taps, k->coefficients);

    if (lowpass) {
        if (lowpassType == "AdaptiveGaussian") {
            filters.push_back(std::make_unique<TSquareFitFilter<short, short>>(rate / 25 - 1));
            TSignal* reference = addSignal(filters.back().get());
            // Throws at rates other than 250 and 1000 Hz; the chain then ends
            // after the notch (the reference stage is deleted with the rest).
            filters.push_back(
                std::make_unique<TAdaptiveGaussianFilter<short, short>>(reference, beatList));
            output = addSignal(filters.back().get());
        } else if (const auto* k = ECGKernelChoice::lowpass(rate, lowpassType, false)) {
            addStage(k->taps, k->coefficients);
        }
    }

    if (baseline)
        if (const auto* k = ECGKernelChoice::baseline(rate, false))
            addStage(k->taps, k->coefficients);
}
