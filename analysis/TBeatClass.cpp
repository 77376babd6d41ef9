/*
 * Keeps one class of beats: the indices of its member beats in a beat list, plus running per-lead
 * sums of normalized signal templates, QRS polarities and QRS widths, and RR sums. The mean
 * template, polarity and means are derived from these sums without rereading the members. addBeat
 * and removeBeat update the sums through applyBeat with sign +1 or -1, addBeat and merge write the
 * class id back into each beat in the list, and updateRRSums recomputes the RR sums from the list.
 * Each method that alters the class bumps an attached change counter through changed().
 */
#include "analysis/TBeatClass.h"

#include <algorithm>
#include <string>

#include "analysis/TBeatClassification.h"
#include "platform/TextError.h"
#include "signal/SampleConversion.h"
#include "signal/TBeatList.h"
#include "signal/TChannel.h"
#include "signal/TSignal.h"

namespace {

// Half a second of samples: 0.1 s before the fiducial point and 0.4 s after.
int halfSecondOfSamples(const TSignal* signal)
{
    // Computed in long double from the two doubles; at 250 Hz this gives 125 samples.
    const long double seconds = static_cast<long double>(0.1) + static_cast<long double>(0.4);
    return truncToInt(static_cast<long double>(signal->getSamplingRate()) * seconds);
}

} // namespace

TBeatClass::TBeatClass(int id, TSignal* signal, TBeatList* beatList)
    : id(id), signal(signal), beatList(beatList), templateLength(halfSecondOfSamples(signal))
{
    // Leads beyond the signal's channel count get empty sums, which getTemplateSum reads back as
    // zeros.
    for (int lead = 0; lead < maxLeads; ++lead)
        templateSums[lead] = VectorPropio(lead < leadCount() ? templateLength : 0);
}

TBeatClass::~TBeatClass() = default;

void TBeatClass::changed()
{
    // The counter is optional, and without one attached, changes go uncounted.
    if (changes)
        ++*changes;
}

int TBeatClass::leadCount() const
{
    return std::min(signal->getChannelCount(), maxLeads);
}

void TBeatClass::setLabel(int code, const char* subtypeText)
{
    const char* basic = TBeatClassification::getBasicTypeLabel(code);
    // An unknown code throws before any field changes.
    if (!basic)
        throw TextError("TBeatClass::setLabel : código de tipo inválido");
    std::string newLabel = basic;
    std::string newSubtype = subtypeText ? subtypeText : "";
    // With a subtype the label becomes basic/subtype, so B and S give B/S; an empty or null
    // subtype leaves the basic label alone.
    if (!newSubtype.empty())
        newLabel += "/" + newSubtype;
    // When type, subtype and label are all unchanged, the method returns without bumping the
    // change counter.
    if (code == type && newSubtype == subtype && newLabel == label)
        return;
    changed();
    type = code;
    subtype = std::move(newSubtype);
    label = std::move(newLabel);
}

VectorPropio TBeatClass::getBeatTemplate(TBeat& beat, int lead)
{
    const long double t = beat.getLeadValue(lead, TBeat::FusedR);
    // The window starts 0.1 s before the lead's fused R time, truncated toward zero to a sample
    // index, and runs for templateLength samples.
    const int start = truncToInt((t - static_cast<long double>(0.1)) * signal->getSamplingRate());
    VectorPropio v(templateLength);
    // Guarded because at(0) needs an element to point at; subtracting the mean then removes the
    // window's baseline offset.
    if (templateLength > 0) {
        signal->getChannel(lead)->getSamples(start, templateLength, v.at(0));
        vectorSubtract(v, vectorMean(v));
    }
    return v;
}

void TBeatClass::readMember(int beatIndex, TBeat& out, const char* operation)
{
    if (!beatList->getBeat(beatIndex, out))
        throw TextError(std::string("TBeatClass::") + operation +
                        " : el latido especificado no existe en la lista de latidos");
}

void TBeatClass::applyBeat(TBeat& beat, int sign)
{
    // Removal relies on getBeatTemplate giving the same normalized vector again for the same beat,
    // so the subtraction cancels what addBeat added.
    for (int lead = 0; lead < leadCount(); ++lead) {
        VectorPropio v = getBeatTemplate(beat, lead);
        v.normalize();
        if (sign > 0)
            templateSums[lead].add(v);
        else
            templateSums[lead].subtract(v);
        polaritySums[lead] += sign * truncToInt(beat.getLeadValue(lead, TBeat::QRSPolarity));
        // Widths are summed only when set, but getMeanQRSWidth divides by all members.
        if (beat.hasLeadValue(lead, TBeat::QRSWidth))
            qrsWidthSums[lead] = static_cast<double>(
                qrsWidthSums[lead] +
                sign * static_cast<long double>(beat.getLeadValue(lead, TBeat::QRSWidth)));
    }
    const long double rr = beat.getValue(TBeat::RR);
    const long double difference = rr - static_cast<long double>(beat.getValue(TBeat::ReferenceRR));
    // The sums accumulate in long double and are rounded to double once per beat.
    rrSum = static_cast<double>(rrSum + sign * rr);
    rrDifferenceSum = static_cast<double>(rrDifferenceSum + sign * difference);
}

void TBeatClass::addBeat(int beatIndex)
{
    TBeat beat;
    // Reading first means a missing beat throws while the members and sums are still untouched.
    readMember(beatIndex, beat, "addBeat");
    changed();
    // The index is not checked against members, so adding the same index twice counts that beat
    // twice.
    members.push_back(beatIndex);
    applyBeat(beat, +1);
    beat.classCode = id;
    beatList->updateBeat(beat);
}

void TBeatClass::removeBeat(int beatIndex)
{
    auto it = std::find(members.begin(), members.end(), beatIndex);
    // A non-member is ignored; for a member, the beat's class code in the list is left as it was.
    if (it == members.end())
        return;
    TBeat beat;
    readMember(beatIndex, beat, "removeBeat");
    changed();
    members.erase(it);
    applyBeat(beat, -1);
}

void TBeatClass::merge(TBeatClass& other)
{
    changed();
    TBeat beat;
    // Members whose beat cannot be read are not appended, yet the loop below still adds all of
    // other's sums; other keeps its own members and sums.
    for (int i = 0; i < other.getBeatCount(); ++i) {
        if (!other.getMemberBeat(i, beat))
            continue;
        members.push_back(other.members[static_cast<size_t>(i)]);
        beat.classCode = id;
        beatList->updateBeat(beat);
    }
    for (int lead = 0; lead < leadCount(); ++lead) {
        templateSums[lead].add(other.templateSums[lead]);
        polaritySums[lead] += other.polaritySums[lead];
        qrsWidthSums[lead] += other.qrsWidthSums[lead];
    }
    rrSum += other.rrSum;
    rrDifferenceSum += other.rrDifferenceSum;
}

bool TBeatClass::getMemberBeat(int i, TBeat& out)
{
    if (i < 0 || i >= getBeatCount())
        return false;
    return beatList->getBeat(members[static_cast<size_t>(i)], out);
}

VectorPropio TBeatClass::getTemplate(int lead) const
{
    if (members.empty())
        return VectorPropio(templateLength);
    // An empty class returns a fresh vector of templateLength instead of dividing by zero;
    // otherwise the sum is averaged and then normalized.
    VectorPropio mean = vectorScale(1.0 / getBeatCount(), templateSums[lead]);
    mean.normalize();
    return mean;
}

double TBeatClass::getMeanRR() const
{
    return members.empty() ? 0.0 : rrSum / getBeatCount();
}

double TBeatClass::getMeanRRDifference() const
{
    return members.empty() ? 0.0 : rrDifferenceSum / getBeatCount();
}

int TBeatClass::getPolarity(int lead) const
{
    // Returns the sign of the polarity sum: 3 gives 1, -2 gives -1, and 0 gives 0.
    return (polaritySums[lead] > 0) - (polaritySums[lead] < 0);
}

double TBeatClass::getMeanQRSWidth(int lead) const
{
    // Members without a width count in the divisor too: the labelling
    // thresholds were set with this mean.
    return members.empty() ? 0.0 : qrsWidthSums[lead] / getBeatCount();
}

void TBeatClass::updateRRSums()
{
    long double rr = 0.0L;
    long double difference = 0.0L;
    TBeat beat;
    for (int index : members) {
        if (!beatList->getBeat(index, beat))
            continue;
        rr += beat.getValue(TBeat::RR);
        difference += static_cast<long double>(beat.getValue(TBeat::RR)) -
                      beat.getValue(TBeat::ReferenceRR);
    }
    // Recomputed in long double from the list, skipping unreadable members; the counter is bumped
    // only if either double result differs from the stored sum.
    if (static_cast<double>(rr) == rrSum && static_cast<double>(difference) == rrDifferenceSum)
        return;
    changed();
    rrSum = static_cast<double>(rr);
    rrDifferenceSum = static_cast<double>(difference);
}

void TBeatClass::getBeatIndices(int* out) const
{
    // out must have room for getBeatCount() indices.
    std::copy(members.begin(), members.end(), out);
}

void TBeatClass::getTemplateSum(int lead, double* out) const
{
    const VectorPropio& sum = templateSums[lead];
    // out must have room for templateLength values; a lead whose sum is shorter, such as one
    // beyond the signal's channels, reads as zeros.
    for (int i = 0; i < templateLength; ++i)
        out[i] = i < sum.getCount() ? *sum.at(i) : 0.0;
}

double TBeatClass::getPolaritySum(int lead) const
{
    return polaritySums[lead];
}

double TBeatClass::getQRSWidthSum(int lead) const
{
    return qrsWidthSums[lead];
}

void TBeatClass::setBeatIndices(int count, const int* indices)
{
    changed();
    // A negative count clears the members, and the sums are left as they are.
    members.assign(indices, indices + std::max(0, count));
}

void TBeatClass::setTemplateSum(int lead, const double* values)
{
    changed();
    // values must hold templateLength doubles.
    templateSums[lead] = VectorPropio(values, templateLength);
}

void TBeatClass::setRRSum(double value)
{
    // This setter and the ones below bump the counter even when the new value equals the old one.
    changed();
    rrSum = value;
}

void TBeatClass::setRRDifferenceSum(double value)
{
    changed();
    rrDifferenceSum = value;
}

void TBeatClass::setPolaritySum(int lead, int value)
{
    changed();
    polaritySums[lead] = value;
}

void TBeatClass::setQRSWidthSum(int lead, double value)
{
    changed();
    qrsWidthSums[lead] = value;
}
