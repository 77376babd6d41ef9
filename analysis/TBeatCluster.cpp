/*
 * Keeps one cluster of similar beats: per-lead unit templates cut from one scale of a wavelet
 * transform, running QRS widths, RR and RR ratio, the polarities of its first beat, and its member
 * indices. addBeat blends each new beat into these values with a weight that halves after every
 * beat, so the earliest beats weigh most. merge combines two clusters in proportion to their beat
 * counts. The match and distance methods let a caller decide whether a beat belongs here, and
 * assignToClass hands the member indices to a beat class.
 */
#include "analysis/TBeatCluster.h"

#include <algorithm>
#include <cmath>

#include "analysis/TBeatClass.h"
#include "signal/SampleConversion.h"
#include "signal/TChannel.h"
#include "signal/TSignal.h"
#include "signal/TWaveletTransform.h"

namespace {

// Wavelet scale index 2 (the 14-tap scale) carries the QRS energy the
// templates compare.
constexpr int templateScale = 2;

// Zero when the beat has no positive reference RR.
long double beatRRRatio(const TBeat& beat)
{
    const long double reference = beat.getValue(TBeat::ReferenceRR);
    if (reference > 0.0L)
        return beat.getValue(TBeat::RR) / reference;
    return 0.0L;
}

int qrsPolarity(const TBeat& beat, int lead)
{
    // Read as an integer; zero means the lead is left out of polarity comparisons.
    return truncToInt(beat.getLeadValue(lead, TBeat::QRSPolarity));
}

// (1 - w) x a + w x b, normalised.
VectorPropio blend(const VectorPropio& a, long double w, const VectorPropio& b)
{
    // b must be at least as long as a; the result has the length of a.
    VectorPropio out(a.getCount());
    for (int i = 0; i < a.getCount(); ++i)
        *out.at(i) = static_cast<double>((1.0L - w) * *a.at(i) + w * *b.at(i));
    out.normalize();
    return out;
}

} // namespace

// The window spans secondsBefore plus secondsAfter at the scale's sampling rate, truncated.
// Example: 250 Hz with 0.2 and 0.4 seconds gives 150 samples.
TBeatCluster::TBeatCluster(int id, TBeatList* beatList, TWaveletTransform* transform,
                           double secondsBefore, double secondsAfter)
    : id(id), scaleSignal(transform->getScale(templateScale)), beatList(beatList),
      transform(transform), secondsBefore(secondsBefore), secondsAfter(secondsAfter),
      windowLength(truncToInt(static_cast<long double>(scaleSignal->getSamplingRate()) *
                              (static_cast<long double>(secondsBefore) + secondsAfter)))
{
    // Templates start as zero vectors shaped exactly like a beat template, so blending the first
    // beat needs no special case.
    const VectorPropio empty = vectorDownsample(vectorDownsample(VectorPropio(windowLength)));
    for (VectorPropio& t : templates)
        t = empty;
}

TBeatCluster::~TBeatCluster() = default;

int TBeatCluster::getLeadCount() const
{
    return std::min(scaleSignal->getChannelCount(), maxLeads);
}

VectorPropio TBeatCluster::getBeatTemplate(const TBeat& beat, int lead) const
{
    // The window starts secondsBefore ahead of the lead's fused R time. Beat windows and stored
    // templates go through the same two downsamplings, so their lengths agree.
    const long double t = beat.getLeadValue(lead, TBeat::FusedR);
    const int start = truncToInt((t - secondsBefore) * scaleSignal->getSamplingRate());
    VectorPropio window(windowLength);
    if (windowLength > 0)
        scaleSignal->getChannel(lead)->getSamples(start, windowLength, window.at(0));
    return vectorDownsample(vectorDownsample(window));
}

bool TBeatCluster::matchesPolarityPattern(const TBeat& beat) const
{
    // Every lead must agree with the first beat on whether polarity is present at all. Example: a
    // beat with polarity on leads 0 and 1 fails a pattern with polarity on lead 0 only.
    for (int lead = 0; lead < getLeadCount(); ++lead)
        if ((qrsPolarity(beat, lead) != 0) != polarityPattern[lead])
            return false;
    return true;
}

bool TBeatCluster::matchesPolarity(const TBeat& beat) const
{
    // Only leads where both the cluster and the beat have polarity are compared. Any sign
    // difference fails, and with no such lead the beat does not match.
    bool compared = false;
    for (int lead = 0; lead < getLeadCount(); ++lead) {
        const int p = qrsPolarity(beat, lead);
        if (polarities[lead] == 0 || p == 0)
            continue;
        if (p != polarities[lead])
            return false;
        compared = true;
    }
    return compared;
}

double TBeatCluster::getCorrelation(const TBeat& beat, int lead) const
{
    VectorPropio t = getBeatTemplate(beat, lead);
    // Normalised like the stored templates, so the peak is comparable across beats.
    t.normalize();
    return vectorConvolve(t.reversed(), templates[lead]).getMax();
}

double TBeatCluster::getRRDistance(const TBeat& beat) const
{
    return static_cast<double>(std::fabs(static_cast<long double>(rr) - beat.getValue(TBeat::RR)));
}

double TBeatCluster::getRRRatioDistance(const TBeat& beat) const
{
    return static_cast<double>(std::fabs(static_cast<long double>(rrRatio) - beatRRRatio(beat)));
}

void TBeatCluster::addBeat(const TBeat& beat)
{
    // The first beat fixes the polarities and the pattern; later beats do not change them.
    if (beatCount == 0)
        for (int lead = 0; lead < getLeadCount(); ++lead) {
            polarities[lead] = qrsPolarity(beat, lead);
            polarityPattern[lead] = polarities[lead] != 0;
        }
    ++beatCount;
    // Each beat enters with the current weight w, and then w halves. With w at 0.5 the new value
    // is half old and half new, and the next beat counts for a quarter.
    const long double w = weight;
    for (int lead = 0; lead < getLeadCount(); ++lead) {
        VectorPropio v = getBeatTemplate(beat, lead);
        v.normalize();
        templates[lead] = blend(templates[lead], w, v);
        // A lead without a width keeps its running width.
        if (beat.hasLeadValue(lead, TBeat::QRSWidth))
            qrsWidths[lead] = static_cast<double>(w * beat.getLeadValue(lead, TBeat::QRSWidth) +
                                                  (1.0L - w) * qrsWidths[lead]);
    }
    rr = static_cast<double>((1.0L - w) * rr + w * beat.getValue(TBeat::RR));
    rrRatio = static_cast<double>((1.0L - w) * rrRatio + w * beatRRRatio(beat));
    weight = static_cast<double>(w * 0.5L);
    members.insert(beat.getIndex());
}

void TBeatCluster::merge(const TBeatCluster& other)
{
    // Each side weighs by its share of the beats: 30 and 10 beats give 0.75 and 0.25. The
    // polarities and the weight of the other cluster are not taken over.
    const long double total = static_cast<long double>(beatCount) + other.beatCount;
    const long double a1 = beatCount / total;
    const long double a2 = other.beatCount / total;
    for (int lead = 0; lead < getLeadCount(); ++lead) {
        VectorPropio mixed(templates[lead].getCount());
        for (int i = 0; i < mixed.getCount(); ++i)
            *mixed.at(i) = static_cast<double>(a1 * *templates[lead].at(i) +
                                               a2 * *other.templates[lead].at(i));
        mixed.normalize();
        templates[lead] = std::move(mixed);
        qrsWidths[lead] = static_cast<double>(a1 * qrsWidths[lead] + a2 * other.qrsWidths[lead]);
    }
    rr = static_cast<double>(a1 * rr + a2 * other.rr);
    rrRatio = static_cast<double>(a1 * rrRatio + a2 * other.rrRatio);
    beatCount += other.beatCount;
    members.insert(other.members.begin(), other.members.end());
}

void TBeatCluster::assignToClass(TBeatClass* beatClass) const
{
    // Each member goes through the class's addBeat, which throws when the beat list lacks the
    // beat; members before it stay added.
    for (int index : members)
        beatClass->addBeat(index);
}
