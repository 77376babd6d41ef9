/*
 * Feeds a study's beats to a classification, then gives each class a type label from rules on its
 * templates, rhythm and QRS width. setClassification must come before any beat arrives, because
 * invalid beats go straight to its excluded class. start stores the beat list and signal and
 * subscribes to the detector, whose beats reach onBeat; classifyAll routes a stored list the same
 * way. finish saves, unsubscribes and runs labelClasses, which sorts the classes by size, picks a
 * reference class, types the others by similarity or by rules, and gives unclassified classes an
 * RR subtype.
 */
#include "analysis/TBeatClassificator.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/IBeatClassificatorObserver.h"
#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "analysis/TOnlineQRSDetector.h"
#include "signal/SampleConversion.h"
#include "signal/TBeat.h"
#include "signal/TBeatList.h"
#include "signal/TSignal.h"
#include "signal/VectorPropio.h"

TBeatClassificator::TBeatClassificator() = default;

TBeatClassificator::~TBeatClassificator() = default;

void TBeatClassificator::setClassification(TBeatClassification* target)
{
    classification = target;
}

void TBeatClassificator::start(TBeatList* beats, TSignal* studySignal, TOnlineQRSDetector* source)
{
    beatList = beats;
    signal = studySignal;
    detector = source;
    if (detector)
        detector->addObserver(this);
}

void TBeatClassificator::exclude(const TBeat& beat)
{
    classification->getExcludedClass()->addBeat(beat.getIndex());
}

void TBeatClassificator::onBeat(TOnlineQRSDetector*, const TBeat& beat)
{
    // Valid beats go to the strategy of the derived class; invalid ones go to the excluded class.
    if (beat.isValid())
        classifyBeat(beat, true);
    else
        exclude(beat);
}

void TBeatClassificator::classifyAll(bool cluster)
{
    TBeat beat;
    for (int i = 0; i < beatList->getCount(); ++i) {
        // A beat the list cannot return is skipped and gets no class.
        if (!beatList->getBeat(i, beat))
            continue;
        if (beat.isValid())
            classifyBeat(beat, cluster);
        else
            exclude(beat);
    }
}

void TBeatClassificator::finish()
{
    // The classification is saved before labelClasses sets the labels.
    classification->save();
    if (detector)
        detector->removeObserver(this);
    labelClasses();
}

void TBeatClassificator::addObserver(IBeatClassificatorObserver* observer)
{
    // Observers are stored, not owned. An observer added twice is notified twice.
    observers.push_back(observer);
}

void TBeatClassificator::notifyProgress(const char* step, double percent)
{
    for (IBeatClassificatorObserver* o : observers)
        o->classificationProgress(this, step, percent);
}

int TBeatClassificator::compareClassSizes(const TBeatClass* a, const TBeatClass* b)
{
    // The result is positive when b has more beats, so a result below zero puts the larger class
    // first. Example: a with 10 beats and b with 3 beats gives -7.
    return b->getBeatCount() - a->getBeatCount();
}

int TBeatClassificator::leadCount() const
{
    // Never more leads than a beat stores values for.
    return std::min(signal->getChannelCount(), TBeat::MaxLeads);
}

namespace {

// The largest correlation of two unit templates over every relative shift.
double correlation(const VectorPropio& a, const VectorPropio& b)
{
    // An empty template matches nothing.
    if (a.getCount() == 0 || b.getCount() == 0)
        return 0.0;
    // Convolving the reversed a with b gives their cross-correlation at every lag. With unit
    // templates the peak is at most 1.
    return vectorConvolve(a.reversed(), b).getMax();
}

// Mean RR over mean reference RR; 0 when the reference is not positive.
double rrRatio(const TBeatClass& c)
{
    // The reference RR is the mean RR less the mean RR difference. Example: a mean RR of 0.6 and a
    // mean difference of -0.2 give a reference of 0.8 and a ratio of 0.75.
    const long double rr = c.getMeanRR();
    const long double reference = rr - static_cast<long double>(c.getMeanRRDifference());
    return reference > 0.0L ? static_cast<double>(rr / reference) : 0.0;
}

bool qualifiesAsReference(const TBeatClass& c)
{
    // A reference class needs a mean RR from 0.5 to 1.5, and (RR + difference) / RR above 0.95.
    // Example: RR 0.8 with difference 0.02 gives 1.025, which qualifies; difference -0.1 gives
    // 0.875, which does not.
    const long double rr = c.getMeanRR();
    if (rr < 0.5L || rr > 1.5L)
        return false;
    const long double onTime =
        rr > 0.0L ? (rr + static_cast<long double>(c.getMeanRRDifference())) / rr : 0.0L;
    return onTime > 0.95L;
}

// Normalised mean templates of the classes, computed once per class and lead.
class TemplateCache {
public:
    // Keeps a reference to the class vector, which must outlive the cache. Slots are indexed by
    // position in that vector and by lead.
    TemplateCache(const std::vector<TBeatClass*>& classes, int leads)
        : classes(classes), leads(leads), cache(classes.size() * static_cast<size_t>(leads))
    {
    }

    const VectorPropio& get(size_t position, int lead)
    {
        std::optional<VectorPropio>& slot = cache[position * static_cast<size_t>(leads) +
                                                  static_cast<size_t>(lead)];
        // Each template is computed on its first request only, because the same class template is
        // asked for in many comparisons.
        if (!slot)
            slot = classes[position]->getTemplate(lead);
        return *slot;
    }

private:
    const std::vector<TBeatClass*>& classes;
    int leads;
    std::vector<std::optional<VectorPropio>> cache;
};

// Flags from which typeByRules picks a type; labelClasses sets them from thresholds. like and
// unlike can both be false, either when the best correlation lies from 0.8 to 0.95 or when no lead
// was correlated.
struct ClassFeatures {
    bool like = false;       // CH: like the reference
    bool unlike = false;     // CL: unlike the reference
    bool premature = false;  // PR
    bool onTime = false;     // OT
    bool wide = false;       // WI
    bool narrow = false;     // NA
    bool several = false;    // MU
    bool big = false;        // BG
};

// Rules are tried in order and the first that holds wins, so earlier rules take precedence when
// several hold. Fusion is never returned, and when nothing matches the result is unclassified.
// Example: a class that is on time and narrow, with correlation 0.9 (neither like nor unlike),
// fails the first three rules and is typed normal by the fourth.
int typeByRules(const ClassFeatures& f)
{
    constexpr int N = TBeatClassification::typeNormal;
    constexpr int V = TBeatClassification::typeVentricular;
    constexpr int S = TBeatClassification::typeSupraventricular;
    constexpr int U = TBeatClassification::typeUnclassified;
    if (f.onTime && f.narrow && f.like)
        return N;
    if (f.several && f.premature && f.wide && f.unlike)
        return V;
    if (f.premature && f.narrow && f.like)
        return S;
    if (f.onTime && f.narrow && !f.unlike)
        return N;
    if (f.onTime && !f.wide && f.like)
        return N;
    if (f.several && f.premature && f.wide && !f.like)
        return V;
    if (f.several && f.premature && !f.narrow && f.unlike)
        return V;
    if (f.onTime && !f.wide && !f.unlike)
        return N;
    if (!f.premature && !f.wide && f.like)
        return N;
    if (f.premature && f.like)
        return S;
    if (f.several && f.premature && f.unlike)
        return V;
    if (f.several && f.premature && f.wide)
        return V;
    if (f.several && f.wide && f.unlike)
        return V;
    if (f.several && !f.premature && f.like)
        return N;
    if (f.several && f.onTime && !f.wide)
        return N;
    if (f.big && f.onTime)
        return N;
    return U;
}

} // namespace

void TBeatClassificator::labelClasses()
{
    const int n = classification->getClassCount();
    // With no classes there is nothing to label.
    if (n == 0)
        return;
    std::vector<TBeatClass*> sorted;
    for (TBeatClass* c = classification->getFirstClass(); c; c = classification->getNextClass())
        sorted.push_back(c);
    // Stable, so classes of equal size keep their order and the result does
    // not depend on the library's sort.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TBeatClass* a, const TBeatClass* b) {
        return compareClassSizes(a, b) < 0;
    });
    const int leads = leadCount();
    const int classCount = static_cast<int>(sorted.size());
    TemplateCache templates(sorted, leads);

    // The reference is the largest class that qualifies; when none does, the largest class is
    // used.
    int reference = 0;
    for (int p = 0; p < classCount; ++p)
        if (qualifiesAsReference(*sorted[static_cast<size_t>(p)])) {
            reference = p;
            break;
        }
    TBeatClass& ref = *sorted[static_cast<size_t>(reference)];
    // The reference is labelled normal before the loop, so later classes can take its type by
    // similarity.
    ref.setLabel(TBeatClassification::typeNormal, nullptr);

    // Counts every beat of the list, excluded ones included, for the share that makes a class big.
    const long double beatTotal = beatList->getCount();
    for (int p = 0; p < classCount; ++p) {
        if (p == reference)
            continue;
        TBeatClass& c = *sorted[static_cast<size_t>(p)];

        // A class much like an earlier, larger one takes its type.
        TBeatClass* similar = nullptr;
        int compared = 0;
        // Only earlier classes, which are at least as large, are candidates, and each was labelled
        // in an earlier pass or is the reference. The search stops at the first match or after 30
        // candidates have passed the RR test.
        for (int q = 0; q < p && !similar && compared < 30; ++q) {
            TBeatClass& candidate = *sorted[static_cast<size_t>(q)];
            // Sorting makes every later candidate at most this large, so a candidate with fewer
            // than two beats ends the search.
            if (candidate.getBeatCount() < 2)
                break;
            // An unclassified type is not passed on.
            if (candidate.getType() == TBeatClassification::typeUnclassified)
                continue;
            // Candidates whose mean RR differs by more than 0.2, or whose mean RR difference
            // differs by more than 0.1, are not compared and do not count toward the 30.
            if (std::fabs(candidate.getMeanRR() - c.getMeanRR()) > 0.2 ||
                std::fabs(candidate.getMeanRRDifference() - c.getMeanRRDifference()) > 0.1)
                continue;
            ++compared;
            // A correlation above 0.95 on any single lead is enough.
            for (int lead = 0; lead < leads; ++lead)
                if (correlation(templates.get(static_cast<size_t>(q), lead),
                                templates.get(static_cast<size_t>(p), lead)) > 0.95) {
                    similar = &candidate;
                    break;
                }
        }

        if (similar) {
            c.setLabel(similar->getType(), nullptr);
        } else {
            double maxCorrelation = 0.0;
            double maxWidth = 0.0;
            // Leads where the class has zero polarity are left out of both width and correlation.
            // A lead is correlated only when the reference also has polarity on it.
            for (int lead = 0; lead < leads; ++lead) {
                if (c.getPolarity(lead) == 0)
                    continue;
                maxWidth = std::max(maxWidth, c.getMeanQRSWidth(lead));
                if (ref.getPolarity(lead) != 0)
                    maxCorrelation =
                        std::max(maxCorrelation,
                                 correlation(templates.get(static_cast<size_t>(reference), lead),
                                             templates.get(static_cast<size_t>(p), lead)));
            }
            const double ratio = rrRatio(c);
            ClassFeatures f;
            f.like = maxCorrelation > 0.95;
            // A class with no correlated lead keeps maxCorrelation at 0 and is neither like nor
            // unlike. Likewise, a maxWidth of 0 is neither wide nor narrow.
            f.unlike = maxCorrelation > 0.0 && maxCorrelation < 0.8;
            f.premature = ratio > 0.0 && ratio < 0.8;
            // Example: a mean RR of 0.6 with ratio 0.75 is premature and not on time. A ratio of
            // 1.0 with a mean RR of 0.9 is on time.
            f.onTime = c.getMeanRR() < 2.0 && ratio > 0.95;
            f.wide = maxWidth > 0.12;
            f.narrow = maxWidth > 0.0 && maxWidth < 0.1;
            f.several = c.getBeatCount() > 1;
            // Big means more than one percent of the beat list: with 10000 beats, more than 100.
            f.big = c.getBeatCount() > 0.01L * beatTotal;
            c.setLabel(typeByRules(f), nullptr);
        }
        // Progress is reported at every tenth position, as a percentage of the class count.
        if (p % 10 == 0)
            notifyProgress("labeling", p * 100.0 / n);
    }

    // A lone beat left unclassified is judged by its own rhythm and width.
    for (TBeatClass* c : sorted) {
        // Only classes of at most one beat that are still unclassified after the rules are judged
        // here.
        if (c->getBeatCount() > 1 || c->getType() != TBeatClassification::typeUnclassified)
            continue;
        TBeat beat;
        // When the class yields no member, a cleared beat is judged instead.
        if (!c->getMemberBeat(0, beat))
            beat.clear();
        c->setLabel(classifySingleBeat(beat), nullptr);
    }

    const std::string* subtypes[] = {&TBeatClassification::labelRRUndetermined,
                                     &TBeatClassification::labelRRPremature,
                                     &TBeatClassification::labelRRCompensatory,
                                     &TBeatClassification::labelRRNormal};
    // The four subtypes are registered so that labels carrying them are known to the
    // classification; adding one that already exists changes nothing.
    for (const std::string* subtype : subtypes)
        classification->addSubtypeLabel(TBeatClassification::typeUnclassified, subtype->c_str());

    for (TBeatClass* c : sorted) {
        if (c->getType() != TBeatClassification::typeUnclassified)
            continue;
        // Example: ratio 0.75 is premature, 1.3 is compensatory, 1.0 is normal, and 0 (no positive
        // reference RR) is undetermined.
        const double r = rrRatio(*c);
        const std::string& subtype = r <= 0.0   ? TBeatClassification::labelRRUndetermined
                                     : r < 0.85 ? TBeatClassification::labelRRPremature
                                     : r > 1.2  ? TBeatClassification::labelRRCompensatory
                                                : TBeatClassification::labelRRNormal;
        c->setLabel(TBeatClassification::typeUnclassified, subtype.c_str());
    }
}

int TBeatClassificator::classifySingleBeat(const TBeat& beat)
{
    constexpr int unclassified = TBeatClassification::typeUnclassified;
    TBeat previous;
    int i = beat.getIndex();
    // Invalid neighbours are skipped: the walk goes back to the nearest valid beat. When there is
    // none, the beat stays unclassified.
    do {
        if (!beatList->getPreviousBeat(i, previous))
            return unclassified;
        i = previous.getIndex();
    } while (!previous.isValid());
    TBeat next;
    i = beat.getIndex();
    do {
        if (!beatList->getNextBeat(i, next))
            return unclassified;
        i = next.getIndex();
    } while (!next.isValid());

    // Regular means an RR from 0.5 to 2.0 and more than 0.9 of the reference RR. A reference that
    // is not positive gives ratio 0, which fails.
    auto regular = [](const TBeat& b) {
        const long double rr = b.getValue(TBeat::RR);
        const long double reference = b.getValue(TBeat::ReferenceRR);
        const long double ratio = reference > 0.0L ? rr / reference : 0.0L;
        return rr >= 0.5L && rr <= 2.0L && ratio > 0.9L;
    };
    // The beat itself must be regular, and so must at least one of its valid neighbours.
    if (!regular(beat) || (!regular(previous) && !regular(next)))
        return unclassified;

    // The narrowest QRS is taken over leads that have both polarity and a width. With no such lead
    // it stays 0 and the beat is typed normal. Example: widths 0.16 and 0.15 give 0.15, which is
    // above 0.14, so the beat is ventricular.
    double narrowest = 0.0;
    for (int lead = 0; lead < leadCount(); ++lead) {
        if (beat.getLeadValue(lead, TBeat::QRSPolarity) == 0.0 ||
            !beat.hasLeadValue(lead, TBeat::QRSWidth))
            continue;
        const double width = beat.getLeadValue(lead, TBeat::QRSWidth);
        if (narrowest == 0.0 || width < narrowest)
            narrowest = width;
    }
    return narrowest > 0.14 ? TBeatClassification::typeVentricular
                            : TBeatClassification::typeNormal;
}
