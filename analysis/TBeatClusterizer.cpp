/*
 * Classifies beats by clustering them, dealing the clusterable beats round-robin over cluster
 * groups and merging the groups pairwise at finish. start opens the first group; each group draws
 * its cluster ids from its own block of 100000. When online, each cluster id becomes a class as
 * beats arrive, and group merges and removals are mirrored into the classification through the
 * observer callbacks; otherwise the classes are built from the final clusters at finish.
 * clusterDistance scores how close two clusters are for a merge.
 */
#include "analysis/TBeatClusterizer.h"

#include <algorithm>
#include <cmath>

#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "analysis/TBeatCluster.h"
#include "analysis/TBeatClusterGroup.h"
#include "signal/TBeat.h"
#include "signal/TECGWaveletTransform.h"
#include "signal/TSignal.h"

namespace {

constexpr int clusterIdsPerGroup = 100000;
constexpr double rrTolerance = 0.1;
constexpr double rrRatioTolerance = 0.04;
constexpr double mergeCorrelation = 0.8;

} // namespace

TBeatClusterizer::TBeatClusterizer(TECGWaveletTransform<short>* transform, bool online)
    : online(online), transform(transform)
{
}

TBeatClusterizer::~TBeatClusterizer() = default;

void TBeatClusterizer::start(TBeatList* beats, TSignal* studySignal, TOnlineQRSDetector* source)
{
    TBeatClassificator::start(beats, studySignal, source);
    createGroup();
    currentGroup = 0;
}

void TBeatClusterizer::createGroup()
{
    // Example: with two groups already made the new one starts at 200001.
    const int firstId = static_cast<int>(groups.size()) * clusterIdsPerGroup + 1;
    auto* group = new TBeatClusterGroup(transform, beatList, firstId);
    group->addObserver(this);
    groups.push_back(group);
}

void TBeatClusterizer::classifyBeat(const TBeat& beat, bool cluster)
{
    // Beats not to be clustered, or whose RR is not positive (a NaN also fails the test), go to
    // the default class.
    if (!cluster || !(beat.getValue(TBeat::RR) > 0.0)) {
        classification->getDefaultClass()->addBeat(beat.getIndex());
        return;
    }
    const int id = groups[static_cast<size_t>(currentGroup)]->addBeat(beat);
    // Round-robin over the groups; with a single group it stays 0.
    currentGroup = (currentGroup + 1) % static_cast<int>(groups.size());
    if (!online)
        return;
    TBeatClass* beatClass = classification->getClass(id);
    if (!beatClass)
        beatClass = classification->createClass(id);
    beatClass->addBeat(beat.getIndex());
}

void TBeatClusterizer::mergeGroups()
{
    // Pairing n groups down to one takes n - 1 merges: 5 groups give 2, then 1, then 1. With one
    // group the loop never runs, so total is never used as a divisor of 0.
    const int total = static_cast<int>(groups.size()) - 1;
    int merged = 0;
    while (groups.size() >= 2) {
        const size_t pairs = groups.size() / 2;
        for (size_t j = 0; j < pairs; ++j) {
            TBeatClusterGroup* target = groups[2 * j];
            TBeatClusterGroup* source = groups[2 * j + 1];
            target->merge(*source);
            // The source's clusters now belong to target; only the group object is freed.
            source->removeObserver(this);
            delete source;
            ++merged;
            // Integer division before the conversion gives whole percents.
            notifyProgress("merge", static_cast<double>(merged * 100 / total));
        }
        std::vector<TBeatClusterGroup*> survivors;
        // Even indices survive; with an odd count the last group passes unpaired to the next
        // round.
        for (size_t i = 0; i < groups.size(); i += 2)
            survivors.push_back(groups[i]);
        groups = std::move(survivors);
    }
}

void TBeatClusterizer::finish()
{
    mergeGroups();
    // Relies on start having created at least one group.
    TBeatClusterGroup* group = groups[0];
    if (!online) {
        const int count = group->getClusterCount();
        int k = 0;
        for (TBeatCluster* c = group->getFirstCluster(); c; c = group->getNextCluster(), ++k) {
            TBeatClass* beatClass = classification->getClass(c->getId());
            if (!beatClass)
                beatClass = classification->createClass(c->getId());
            c->assignToClass(beatClass);
            notifyProgress("classes", static_cast<double>((k + 1) * 100 / count));
        }
    }
    // Groups do not free their clusters in the destructor, so this must come first.
    group->deleteClusters();
    group->removeObserver(this);
    delete group;
    groups.clear();
    TBeatClassificator::finish();
}

void TBeatClusterizer::clustersMerged(int targetId, int mergedId)
{
    // Offline, classes are only built at finish, so there is nothing to mirror yet.
    if (online)
        classification->mergeClasses(targetId, mergedId);
}

void TBeatClusterizer::clusterRemoved(int id)
{
    if (online)
        classification->deleteClass(id);
}

double TBeatClusterizer::clusterDistance(const TBeatCluster& c1, const TBeatCluster& c2)
{
    const int leads = c1.getLeadCount();
    for (int lead = 0; lead < leads; ++lead)
        if (c1.getPolarity(lead) != c2.getPolarity(lead))
            return -1.0;

    const long double rr1 = c1.getRR();
    const long double rr2 = c2.getRR();
    if ((rr2 < 1.5 && rr1 > 2.0) || (rr2 > 2.0 && rr1 < 1.5))
        return -1.0;
    const long double d = std::fabs(rr1 - rr2);
    if (d > rrTolerance)
        return -1.0;
    // Scaled to 0..1 by the tolerance, like sQ below.
    const long double sRR = d / rrTolerance;

    const long double q1 = c1.getRRRatio();
    const long double q2 = c2.getRRRatio();
    if ((q2 < 0.8 && q1 > 0.95) || (q2 > 0.95 && q1 < 0.8))
        return -1.0;
    const long double e = std::fabs(q1 - q2);
    if (e > rrRatioTolerance)
        return -1.0;
    const long double sQ = e / rrRatioTolerance;

    long double leadSum = 0.0L;
    for (int lead = 0; lead < leads; ++lead) {
        if (!c1.hasPolarity(lead))
            continue;
        // The peak of the cross-correlation (convolution with the reversed template) over all
        // lags; one lead below 0.8 blocks the merge.
        const long double cc =
            vectorConvolve(c1.getTemplate(lead), c2.getTemplate(lead).reversed()).getMax();
        if (cc < mergeCorrelation)
            return -1.0;
        // Example: cc = 0.9 gives s = 0.5, adding 0.25.
        const long double s = (1.0L - cc) / (1.0L - mergeCorrelation);
        leadSum += s * s;
    }
    // The lead sum is divided by all leads, skipped ones included. Example: sRR 0.5, sQ 0.25 and
    // two of four leads with s 0.5 give 0.25 + 0.0625 + 0.125 = 0.4375.
    return static_cast<double>(sRR * sRR + sQ * sQ + (1.0L / leads) * leadSum);
}
