/*
 * Builds a per-lead average beat template. addBeat appends a beat, drops the beats that are too
 * old relative to it and calls recompute. recompute rebuilds everything: it picks as reference the
 * lead with the most upright R peaks and keeps the beats whose RR and RR ratio look regular. It
 * then averages their mean-free segments, each aligned on the reference lead's R peak.
 */
#include "signal/TBeatAverager.h"

#include <algorithm>

#include "signal/SampleConversion.h"
#include "signal/TSignal.h"

namespace {

// A lead counts for a beat when its R peak is known and its QRS is upright.
bool hasUprightR(const TBeat& beat, int lead)
{
    return beat.hasLeadValue(lead, TBeat::RPeak) &&
           beat.getLeadValue(lead, TBeat::QRSPolarity) == 1.0;
}

} // namespace

TBeatAverager::TBeatAverager(TSignal* signal, TBeatList* beatList, double windowLength)
    : windowLength(windowLength), signal(signal), beatList(beatList),
      // The double constants times the rate in extended precision, truncated:
      // 0.3 lies just below its decimal, so 250 Hz gives 74, not 75.
      templateLength(truncToInt(static_cast<long double>(signal->getSamplingRate()) * 0.8)),
      triggerOffset(truncToInt(static_cast<long double>(signal->getSamplingRate()) * 0.3))
{
    // The averages need templateLength, which is set only in the initializer list.
    clearAverages();
}

int TBeatAverager::leadCount() const
{
    return std::min(signal->getChannelCount(), static_cast<int>(TBeat::MaxLeads));
}

void TBeatAverager::clearAverages()
{
    for (int i = 0; i < leadCount(); ++i)
        averages[i] = VectorPropio(templateLength);
    averagedBeatCount = 0;
    windowBeats.clear();
}

bool TBeatAverager::addBeat(const TBeat& beat)
{
    windowBeats.push_back(beat);
    // A beat exactly windowLength older than the new one is dropped too; the new beat stays while
    // windowLength is positive.
    while (static_cast<long double>(beat.getTime()) - windowBeats.front().getTime() >=
           windowLength)
        windowBeats.pop_front();
    return recompute();
}

bool TBeatAverager::isRegular(const TBeat& beat) const
{
    if (!hasUprightR(beat, referenceLead))
        return false;
    const long double rr = beat.getValue(TBeat::RR);
    const long double referenceRR = beat.getValue(TBeat::ReferenceRR);
    // A missing or non-positive RR gives ratio 0, which fails the ratio test. Example: RR 0.9 s
    // against a reference of 0.8 s gives 1.125, which is accepted.
    const long double ratio = rr > 0.0L && referenceRR > 0.0L ? rr / referenceRR : 0.0L;
    // The limits are double constants: an RR of 0.2 s is not above 0.2.
    return rr > 0.2 && rr < 2.0 && ratio > 0.85 && ratio < 1.2;
}

bool TBeatAverager::recompute()
{
    const int leads = leadCount();
    for (int i = 0; i < leads; ++i)
        averages[i] = VectorPropio(templateLength);

    int counts[TBeat::MaxLeads] = {};
    for (const TBeat& beat : windowBeats)
        for (int i = 0; i < leads; ++i)
            if (hasUprightR(beat, i))
                ++counts[i];
    // Ties go to the lower lead, so lead 0 is chosen when no lead has an upright R.
    referenceLead = 0;
    for (int i = 1; i < leads; ++i)
        if (counts[i] > counts[referenceLead])
            referenceLead = i;

    averagedBeatCount = 0;
    std::list<const TBeat*> selected;
    // isRegular reads referenceLead, so the reference must be chosen before this loop.
    for (const TBeat& beat : windowBeats)
        if (isRegular(beat))
            selected.push_back(&beat);
    if (selected.empty())
        return false;

    averagedBeatCount = static_cast<int>(selected.size());
    // The weights are equal, so the sum is the mean; four beats weigh 0.25 each.
    const double w = 1.0 / averagedBeatCount;
    for (const TBeat* beat : selected) {
        // Every lead is cut at the reference lead's R time, which keeps the leads' relative
        // timing. That R peak exists because isRegular required it.
        const double rTime = beat->getLeadValue(referenceLead, TBeat::RPeak);
        for (int i = 0; i < leads; ++i)
            averages[i].add(vectorScale(w, getBeatSegment(*beat, i, rTime)));
    }
    return true;
}

VectorPropio TBeatAverager::getBeatSegment(const TBeat&, int lead, double rTime) const
{
    const int start =
        truncToInt((static_cast<long double>(rTime) - 0.3) * signal->getSamplingRate());
    VectorPropio segment(templateLength);
    signal->getSamples(lead, start, templateLength, segment.at(0));
    // Removing each segment's own mean keeps a beat's baseline offset out of the template.
    vectorSubtract(segment, vectorMean(segment));
    return segment;
}
