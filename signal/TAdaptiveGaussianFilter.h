#pragma once
#include <vector>

#include "signal/TBeat.h"
#include "signal/TFilter.h"

class TBeatList;
class TSignal;

// The "AdaptiveGaussian" low-pass of the offline ECG chain at 250 and 1000 Hz:
// each sample is smoothed with a bell-shaped weighting whose width follows
// the local noise against the lead's QRS power (less noise is assumed inside
// QRS complexes, so they keep their shape) and whose sharpness follows the
// local curvature. Blocks are computed independently, in any order.
template <typename TIn, typename TOut>
class TAdaptiveGaussianFilter : public TFilter<TIn, TOut> {
public:
    // reference: the parabola-smoothed input; its rate must be 250 or 1000 Hz.
    // The QRS power of every lead is measured here from the first 10 s of beats.
    TAdaptiveGaussianFilter(TSignal* reference, TBeatList* beatList);

    void filterBlock(const TIn* current, TOut* output, const TIn* previous, const TIn* next,
                     int count) override;
    void filterWindow(TFilterWindow<TIn>& window, TOut* output) override;

    // Flags (0 or 1) of samples first .. first + count - 1 of one lead: 1 inside
    // a QRS zone of a valid beat.
    void buildQrsMask(int lead, int first, int count, std::vector<char>& flags);
    bool isInQrsZone(const TBeat& beat, int sample, int lead) const;

    double getQrsPower(int lead) const { return qrsPower[lead]; }

private:
    void measureQrsPower();

    TBeatList* beatList;
    int rate;
    int fitLength;
    int noiseWindow;
    double gain;
    double a1;
    double a2;
    double qrsPower[TBeat::MaxLeads] = {};
    TSignal* reference;
};

extern template class TAdaptiveGaussianFilter<short, short>;
