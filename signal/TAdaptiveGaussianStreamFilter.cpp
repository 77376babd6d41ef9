/*
 * Implements the streaming adaptive Gaussian low-pass for 500 Hz signals that grow while they are
 * filtered. Each process call first extends a QRS flag signal beat by beat. One TChannelProcessor
 * per channel then writes output up to a point that the beats and the signal length make final,
 * and all channels are appended to the target in one call per run. Each processor keeps its own
 * parabola-smoothed reference and one smoother whose noise state carries on across calls, so
 * output is produced strictly in order.
 */
#include "signal/TAdaptiveGaussianStreamFilter.h"

#include <algorithm>

#include "platform/TextError.h"
#include "signal/SampleConversion.h"
#include "signal/TBeatAverager.h"
#include "signal/TBeatList.h"
#include "signal/TChannel.h"
#include "signal/TSignal.h"

namespace {

// The noise low-pass at 500 Hz: Butterworth, 20 Hz, unity gain at 0 Hz.
constexpr double noiseGain = 50.505;
constexpr double noiseA1 = 1.4939637515;
constexpr double noiseA2 = -0.5731643146;

// Appends count frames whose every channel holds value.
void appendConstantFrames(TSignal& signal, short value, int count)
{
    // Every slot up to maxChannels is filled, whatever the signal's channel count; a count of zero
    // or less appends nothing.
    short frame[TSignal::maxChannels];
    const void* channels[TSignal::maxChannels];
    for (int c = 0; c < TSignal::maxChannels; ++c) {
        frame[c] = value;
        channels[c] = &frame[c];
    }
    for (int i = 0; i < count; ++i)
        signal.appendChannelData(channels, 1);
}

} // namespace

template <typename TIn, typename TOut>
TAdaptiveGaussianStreamFilter<TIn, TOut>::TAdaptiveGaussianStreamFilter(TBeatList* beatList,
                                                                        double startTime,
                                                                        TBeatAverager* averager)
    : beatList(beatList), averager(averager), startTime(startTime)
{
    for (auto& buffer : outputs)
        buffer.resize(outputBufferLength);
}

template <typename TIn, typename TOut>
TAdaptiveGaussianStreamFilter<TIn, TOut>::~TAdaptiveGaussianStreamFilter() = default;

template <typename TIn, typename TOut>
void TAdaptiveGaussianStreamFilter<TIn, TOut>::finish(int, int)
{
}

template <typename TIn, typename TOut>
bool TAdaptiveGaussianStreamFilter<TIn, TOut>::isInQrsZone(const TBeat& beat, int sample,
                                                           int lead) const
{
    return isInAdaptiveQrsZone(beat, sample, lead, source->getSamplingRate());
}

template <typename TIn, typename TOut>
bool TAdaptiveGaussianStreamFilter<TIn, TOut>::updateQrsFlags()
{
    TBeat beat;
    // Followed by time, not by index: a full ring list drops its oldest beat
    // and renumbers the others, and a remembered index would skip a beat.
    if (!beatList->findBeatAfter(lastBeatIndex < 0 ? startTime : lastBeatTime, beat))
        return false;
    while (!beat.isValid())
        if (!beatList->getNextBeat(beat.getIndex(), beat))
            return false;

    // Flag sample i stands for source sample i, so the beat's zones are placed
    // at its own time on the source's axis; the start time only decides from
    // which beat on they are taken.
    const int rate = source->getSamplingRate();
    // Flags only grow: a starts at the current flag count when the beat begins earlier, and the
    // gap up to the beat is filled with zeros. E.g. at 500 Hz, a beat at 2.0 s lasting 0.8 s flags
    // samples 1000 to 1399 when at most 1000 flags exist.
    const int a = std::max(truncToInt(static_cast<long double>(rate) * beat.getTime()),
                           flagSignal->getSampleCount());
    const int b = truncToInt(static_cast<long double>(rate) *
                             (static_cast<long double>(beat.time) + beat.duration));
    appendConstantFrames(*flagSignal, 0, a - flagSignal->getSampleCount());
    const int channels = flagSignal->getChannelCount();
    short frame[TSignal::maxChannels] = {};
    const void* pointers[TSignal::maxChannels];
    for (int c = 0; c < TSignal::maxChannels; ++c)
        pointers[c] = &frame[c];
    // When b is not past a, nothing is appended for this beat, but it still becomes the last beat
    // taken.
    for (int i = a; i < b; ++i) {
        for (int c = 0; c < channels; ++c)
            frame[c] = isInQrsZone(beat, i, c) ? 1 : 0;
        flagSignal->appendChannelData(pointers, 1);
    }
    // lastBeatIndex only marks that a beat has been taken; the next search starts from
    // lastBeatTime.
    lastBeatIndex = beat.getIndex();
    lastBeatTime = beat.time;
    return true;
}

template <typename TIn, typename TOut>
void TAdaptiveGaussianStreamFilter<TIn, TOut>::process()
{
    if (!source || !target)
        return;
    if (firstCall) {
        if (source->getSamplingRate() != 500)
            throw TextError("TAdaptiveGaussianStreamFilter : unsupported input signal sampling "
                            "rate (should be 500 hz)");
        const int blockSize = source->getBlockSize();
        // Channels beyond maxChannels get no processor and are not filtered.
        const int channels = std::min(source->getChannelCount(), TSignal::maxChannels);
        flagSignal = std::make_unique<TBufferedSignal<short>>(blockSize, 20 * blockSize, channels,
                                                              source->getSamplingRate());
        lastBeatIndex = -1;
        for (int c = 0; c < channels; ++c) {
            processors[c] = std::make_unique<TChannelProcessor>();
            processors[c]->init(source, beatList, startTime, averager, flagSignal.get(), c);
        }
        powerRequested = true;
        firstCall = false;
    }

    while (updateQrsFlags()) {
    }

    const long double lag =
        static_cast<long double>(source->getDuration()) - flagSignal->getDuration();
    // When the flags lag the source by more than 5 s, all but the last 5 s of the gap is flagged 1
    // and output runs up to the flag count without waiting for beats. E.g. a lag of 7.5 s appends
    // 1250 flags (2.5 s at 500 Hz). Power is measured again at the next call that gets past the
    // beat checks below.
    if (lag > 5.0L) {
        // A stretch without detected beats counts as QRS throughout.
        appendConstantFrames(*flagSignal, 1,
                             source->timeToSample(static_cast<double>(lag - 5.0L)));
        powerRequested = true;
        processRange(flagSignal->getSampleCount());
        return;
    }

    // Output waits for at least one averaged beat and for a valid last beat, at or after
    // startTime, whose end the source already covers.
    if (averager->getAveragedBeatCount() <= 0)
        return;
    TBeat last;
    if (!beatList->getLastBeat(last))
        return;
    while (!last.isValid())
        if (!beatList->getPreviousBeat(last.getIndex(), last))
            return;
    if (last.getTime() < startTime)
        return;
    const long double lastEnd = static_cast<long double>(last.time) + last.duration;
    const long double duration = source->getDuration();
    if (duration < lastEnd)
        return;
    if (powerRequested) {
        for (auto& processor : processors)
            if (processor)
                processor->updateQrsPower();
        powerRequested = false;
    }
    if (duration < 4.0L)
        return;
    // Output stops at the last beat's end or 4 s before the signal's end, whichever is earlier:
    // lastEnd 12.3 s and duration 15 s give 500 × 11 = 5500.
    const int end = truncToInt(source->getSamplingRate() * std::min(lastEnd, duration - 4.0L));
    if (position >= end)
        return;
    processRange(end);
}

template <typename TIn, typename TOut>
void TAdaptiveGaussianStreamFilter<TIn, TOut>::processRange(int end)
{
    // In runs of at most one output buffer, each run one append.
    const void* pointers[TSignal::maxChannels] = {};
    while (position < end) {
        const int runEnd = std::min(end, position + outputBufferLength);
        for (int c = 0; c < TSignal::maxChannels; ++c) {
            if (processors[c])
                processors[c]->process(position, runEnd, outputs[c].data());
            // Channels without a processor point at a buffer nothing writes to, which the
            // constructor sized with zeros, so they append zeros.
            pointers[c] = outputs[c].data();
        }
        target->appendChannelData(pointers, runEnd - position);
        position = runEnd;
    }
}

template <typename TIn, typename TOut>
void TAdaptiveGaussianStreamFilter<TIn, TOut>::TChannelProcessor::init(
    TSignal* sourceSignal, TBeatList* beats, double start, TBeatAverager* beatAverager,
    TSignal* flagSignal, int leadIndex)
{
    input = sourceSignal;
    lead = leadIndex;
    beatList = beats;
    startTime = start;
    averager = beatAverager;
    flags = flagSignal;
    rate = input->getSamplingRate();
    reference = std::make_unique<TBufferedSignal<short>>(input->getBlockSize(),
                                                         20 * input->getBlockSize(), 1, rate);
    // At 500 Hz the fit spans 19 samples (half 9) and the noise window 50.
    fitLength = rate / 25 - 1;
    noiseWindow = rate / 10;
    half = fitLength / 2;
    t = VectorPropio(fitLength);
    t2 = VectorPropio(fitLength);
    t4 = VectorPropio(fitLength);
    s2 = s4 = 0;
    for (int j = 0; j < fitLength; ++j) {
        const int tj = j - half;
        *t.at(j) = tj;
        *t2.at(j) = tj * tj;
        *t4.at(j) = tj * tj * tj * tj;
        s2 += tj * tj;
        s4 += tj * tj * tj * tj;
    }
    // With t centred, the odd sums vanish, so the least-squares constant term of a + c t^2 is
    // (sxt·s2 - sx·s4) / (s2² - n·s4), the formula smoothTo uses.
    determinant = s2 * s2 - fitLength * s4;
    smoother = std::make_unique<AdaptiveGaussianSmoother>(noiseWindow, noiseGain, noiseA1,
                                                          noiseA2, 1.0L);
    qrsPower = 0.0;
}

template <typename TIn, typename TOut>
void TAdaptiveGaussianStreamFilter<TIn, TOut>::TChannelProcessor::updateQrsPower()
{
    // c is 200 ms in samples at the averager's rate (100 at 500 Hz); the variance over the 400 ms
    // around the trigger is the QRS power.
    const int c = averager->getSignal()->getSamplingRate() * 200 / 1000;
    const VectorPropio average = averager->getAverage(lead);
    VectorPropio qrs(average.at(averager->getTriggerOffset() - c), 2 * c);
    vectorSubtract(qrs, vectorMean(qrs));
    qrsPower =
        static_cast<double>(static_cast<long double>(vectorSumOfSquares(qrs)) / (2 * c));
}

template <typename TIn, typename TOut>
void TAdaptiveGaussianStreamFilter<TIn, TOut>::TChannelProcessor::smoothTo(int sampleCount)
{
    short value = 0;
    const void* pointer = &value;
    // Appends reference samples in order; each is the fitted parabola's value at its centre
    // sample, read from half input samples on either side.
    while (reference->getSampleCount() < sampleCount) {
        const int i = reference->getSampleCount();
        long double sx = 0.0L;
        long double sxt = 0.0L;
        for (int j = 0; j < fitLength; ++j) {
            const long double x = input->getSample(lead, i + j - half);
            sx += x;
            sxt += x * *t2.at(j);
        }
        value = truncToShortClipped((sxt * s2 - sx * static_cast<long double>(s4)) /
                                    determinant);
        reference->appendChannelData(&pointer, 1);
    }
}

template <typename TIn, typename TOut>
void TAdaptiveGaussianStreamFilter<TIn, TOut>::TChannelProcessor::process(int first, int end,
                                                                          TOut* output)
{
    // The smoother reads the reference up to noiseWindow / 2 samples past each output sample, so
    // the reference is extended that far first.
    smoothTo(end + noiseWindow / 2);
    for (int i = first; i < end; ++i) {
        // The first noiseWindow samples (50 at 500 Hz), and every sample while the lead's power is
        // not yet positive, pass the input through without advancing the smoother's state.
        if (i >= noiseWindow && qrsPower > 0.0) {
            // The same smoother serves every call, so its noise low-pass continues across runs;
            // each call's first must follow the previous end.
            output[i - first] = smoother->smooth(
                [&](int k) { return input->getSample(lead, i + k); },
                [&](int k) { return reference->getSample(0, i + k); },
                flags->getSample(lead, i) != 0, qrsPower);
        } else {
            output[i - first] = static_cast<TOut>(input->getSample(lead, i));
        }
    }
}

template class TAdaptiveGaussianStreamFilter<short, short>;
