/*
 * Implements the block form of the adaptive Gaussian low-pass. The constructor picks the noise
 * low-pass for 250 or 1000 Hz and measures each lead's QRS power from the averaged beats of the
 * first 10 s. filterWindow then smooths one block per call with a fresh AdaptiveGaussianSmoother,
 * started a quarter second early, using a QRS mask that buildQrsMask derives from the beat list. A
 * lead whose QRS power is not positive is copied unchanged.
 */
#include "signal/TAdaptiveGaussianFilter.h"

#include <algorithm>

#include "platform/TextError.h"
#include "signal/AdaptiveGaussianSmoothing.h"
#include "signal/TBeatAverager.h"
#include "signal/TBeatList.h"
#include "signal/TSignal.h"

namespace {

// Moves out to the next valid beat after out when out is not valid.
bool skipToValid(TBeatList& list, TBeat& out)
{
    // Returns false when the list runs out before a valid beat is reached.
    while (!out.isValid())
        if (!list.getNextBeat(out.getIndex(), out))
            return false;
    return true;
}

} // namespace

template <typename TIn, typename TOut>
TAdaptiveGaussianFilter<TIn, TOut>::TAdaptiveGaussianFilter(TSignal* reference,
                                                            TBeatList* beatList)
    : beatList(beatList), rate(reference->getSamplingRate()), reference(reference)
{
    // Butterworth second-order low-passes of the noise estimate, unity gain at 0 Hz.
    if (rate == 250) {
        gain = 15.6782638;
        a1 = 1.068354407;
        a2 = -0.3234846976;
    } else if (rate == 1000) {
        gain = 307.7727;
        a1 = 1.7993726784;
        a2 = -0.8123692828;
    } else {
        throw TextError(
            "TAdaptiveGaussianFilter : unsupported input signal sampling rate (should be 250 "
            "or 1000 hz)");
    }
    // At 250 Hz the fit spans 9 samples and the noise window 25; at 1000 Hz, 39 and 100.
    fitLength = rate / 25 - 1;
    noiseWindow = rate / 10;
    measureQrsPower();
}

template <typename TIn, typename TOut>
void TAdaptiveGaussianFilter<TIn, TOut>::measureQrsPower()
{
    TBeatAverager averager(reference, beatList, 10.0);
    TBeat beat;
    if (beatList && beatList->getFirstBeat(beat)) {
        // Only beats up to 10 s are averaged; a missing or empty beat list gives the averager no
        // beats.
        while (beat.getTime() <= 10.0) {
            if (beat.isValid())
                averager.addBeat(beat);
            if (!beatList->getNextBeat(beat.getIndex(), beat))
                break;
        }
    }
    // c is 200 ms in samples (50 at 250 Hz), so the QRS window is the 400 ms of the average
    // centred on the trigger offset; its power is the variance about the window's mean.
    const int c = rate * 200 / 1000;
    const int leads = std::min(reference->getChannelCount(), static_cast<int>(TBeat::MaxLeads));
    for (int lead = 0; lead < leads; ++lead) {
        const VectorPropio average = averager.getAverage(lead);
        VectorPropio qrs(average.at(averager.getTriggerOffset() - c), 2 * c);
        vectorSubtract(qrs, vectorMean(qrs));
        qrsPower[lead] = static_cast<double>(static_cast<long double>(vectorSumOfSquares(qrs)) /
                                             (2 * c));
    }
}

template <typename TIn, typename TOut>
bool TAdaptiveGaussianFilter<TIn, TOut>::isInQrsZone(const TBeat& beat, int sample,
                                                     int lead) const
{
    return beat.getSignal() &&
           isInAdaptiveQrsZone(beat, sample, lead, beat.getSignal()->getSamplingRate());
}

template <typename TIn, typename TOut>
void TAdaptiveGaussianFilter<TIn, TOut>::buildQrsMask(int lead, int first, int count,
                                                      std::vector<char>& flags)
{
    flags.assign(static_cast<size_t>(std::max(0, count)), 0);
    if (!beatList)
        return;
    TSignal* s = beatList->getSignal();
    const long double rateS = s->getSamplingRate();
    // Beats are searched from one second before the range, so that a beat starting earlier but
    // still overlapping the range is found.
    const double t0 = static_cast<double>(first / rateS);
    const double t1 = static_cast<double>((static_cast<long double>(first) + count) / rateS);
    TBeat beat;
    if (!beatList->findBeatAfter(t0 - 1.0, beat) || !skipToValid(*beatList, beat))
        return;
    while (beat.getTime() < t1) {
        // The index is kept before the shift because getNextBeat steps from it; after the shift,
        // sample numbers count from first, matching the flag indices.
        const int index = beat.getIndex();
        beat.shiftTime(-t0);
        const int a = std::max(0, s->timeToSample(beat.getTime()));
        const int b = std::min(count, s->timeToSample(beat.time + beat.duration));
        // Later beats overwrite earlier ones where their windows overlap.
        for (int i = a; i < b; ++i)
            flags[static_cast<size_t>(i)] = isInQrsZone(beat, i, lead) ? 1 : 0;
        if (!beatList->getNextBeat(index, beat) || !skipToValid(*beatList, beat))
            return;
    }
}

template <typename TIn, typename TOut>
void TAdaptiveGaussianFilter<TIn, TOut>::filterBlock(const TIn*, TOut*, const TIn*, const TIn*,
                                                     int)
{
}

template <typename TIn, typename TOut>
void TAdaptiveGaussianFilter<TIn, TOut>::filterWindow(TFilterWindow<TIn>& window,
                                                      TOut* output)
{
    const int lead = window.channel;
    const int length = window.blockLength;
    TFilterWindow<TIn> ref(reference, lead, window.block);
    // Leads at or beyond TBeat::MaxLeads get power 0 and so pass through unchanged.
    const long double power = lead >= 0 && lead < TBeat::MaxLeads ? qrsPower[lead] : 0.0;
    if (!(power > 0.0L)) {
        for (int i = 0; i < length; ++i)
            output[i] = window.current ? window.current[i] : TOut();
        return;
    }
    // The noise smoother starts from zero a quarter second before the block.
    const int margin = rate / 4;
    std::vector<char> mask;
    buildQrsMask(lead, window.block * length - margin, length + margin, mask);
    AdaptiveGaussianSmoother smoother(noiseWindow, gain, a1, a2,
                                      static_cast<long double>(rate) * 0.002);
    for (int j = -margin; j < length; ++j) {
        const short y = smoother.smooth([&](int k) { return window.getSample(j + k); },
                                        [&](int k) { return ref.getSample(j + k); },
                                        mask[static_cast<size_t>(j + margin)] != 0, power);
        if (j >= 0)
            output[j] = y;
    }
}

template class TAdaptiveGaussianFilter<short, short>;
