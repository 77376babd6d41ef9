/*
 * Sorts beats into clusters and keeps the clusters ordered by beat count, largest first. addBeat
 * asks findCluster for the first cluster in that order whose polarity, RR, RR ratio and template
 * correlation tests all pass, opens a cluster with the next id when none does, adds the beat and
 * re-sorts. merge takes over another group's clusters and folds each one into its nearest
 * compatible earlier cluster by TBeatClusterizer::clusterDistance, telling observers of every fold
 * and freeing the folded clusters. getFirstCluster resets the position cursor that getNextCluster
 * advances.
 */
#include "analysis/TBeatClusterGroup.h"

#include <algorithm>

#include "analysis/IBeatClusterGroupObserver.h"
#include "analysis/TBeatCluster.h"
#include "analysis/TBeatClusterizer.h"
#include "signal/SampleConversion.h"
#include "signal/TBeat.h"
#include "signal/TSignal.h"
#include "signal/TWaveletTransform.h"

namespace {

constexpr double rrRatioTolerance = 0.04;
// With more than four leads a beat must match the cluster well in one lead.
constexpr double bestLeadCorrelation = 0.95;
constexpr int fewLeads = 4;
// Starting best distance: clusterDistance never exceeds 3, so any compatible cluster beats it.
constexpr double noDistanceYet = 999999.9;

} // namespace

TBeatClusterGroup::TBeatClusterGroup(TWaveletTransform* transform, TBeatList* beatList,
                                     int firstClusterId)
    : scaleSignal(transform->getScale(2)), transform(transform), beatList(beatList),
      nextClusterId(firstClusterId)
{
}

TBeatClusterGroup::~TBeatClusterGroup() = default;

TBeatCluster* TBeatClusterGroup::findCluster(const TBeat& beat) const
{
    // Capped at TBeat::MaxLeads so the per-lead arrays of cluster and beat are never indexed past
    // their end.
    const int leads = std::min(scaleSignal->getChannelCount(), TBeat::MaxLeads);
    for (TBeatCluster* c : clusters) {
        // With four leads or fewer the whole polarity pattern must match; with more, this test is
        // skipped and the best single lead decides below.
        if (leads <= fewLeads && !c->matchesPolarityPattern(beat))
            continue;
        if (!c->matchesPolarity(beat))
            continue;
        if (c->getRRDistance(beat) > rrTolerance)
            continue;
        if (c->getRRRatioDistance(beat) > rrRatioTolerance)
            continue;
        bool accepted = true;
        // Only leads where both the cluster and the beat have a QRS polarity count; if none does,
        // best stays 0 and the cluster rejects the beat.
        if (leads > fewLeads) {
            double best = 0.0;
            for (int lead = 0; lead < leads; ++lead)
                if (c->hasPolarity(lead) &&
                    truncToInt(beat.getLeadValue(lead, TBeat::QRSPolarity)) != 0)
                    best = std::max(best, c->getCorrelation(beat, lead));
            accepted = best >= bestLeadCorrelation;
        } else {
            // Every lead with a cluster polarity must reach fewLeadsCorrelation (0.8); the loop
            // stops at the first lead that fails.
            for (int lead = 0; lead < leads && accepted; ++lead)
                if (c->hasPolarity(lead))
                    accepted = c->getCorrelation(beat, lead) >= fewLeadsCorrelation;
        }
        // Clusters are tried largest first, so a beat that fits several joins the largest.
        if (accepted)
            return c;
    }
    return nullptr;
}

TBeatCluster* TBeatClusterGroup::createCluster()
{
    // The group owns the new cluster; ids run on consecutively from firstClusterId.
    auto* c = new TBeatCluster(nextClusterId++, beatList, transform, secondsBefore, secondsAfter);
    clusters.push_back(c);
    return c;
}

int TBeatClusterGroup::addBeat(const TBeat& beat)
{
    TBeatCluster* c = findCluster(beat);
    if (!c)
        c = createCluster();
    c->addBeat(beat);
    // The count of the cluster just fed has grown, so it may need to move ahead of smaller ones.
    sortClusters();
    return c->getId();
}

void TBeatClusterGroup::sortClusters()
{
    // Insertion sort: after one added beat a single cluster moves, and only in
    // front of strictly smaller ones, so equal counts keep creation order.
    for (size_t i = 1; i < clusters.size(); ++i) {
        TBeatCluster* c = clusters[i];
        size_t j = i;
        while (j > 0 && clusters[j - 1]->getBeatCount() < c->getBeatCount()) {
            clusters[j] = clusters[j - 1];
            --j;
        }
        clusters[j] = c;
    }
}

void TBeatClusterGroup::merge(TBeatClusterGroup& other)
{
    // other still lists these pointers, so from here only this group may free them.
    clusters.insert(clusters.end(), other.clusters.begin(), other.clusters.end());
    sortClusters();
    std::vector<bool> mergedAway(clusters.size(), false);
    // Starts at 1: the largest cluster has no earlier cluster to join. Each later one joins the
    // nearest earlier cluster not already merged away; a negative distance means incompatible.
    // Example: distances 0.5 to cluster 0 and 0.2 to cluster 2 give target 2.
    for (size_t i = 1; i < clusters.size(); ++i) {
        TBeatCluster* ci = clusters[i];
        double best = noDistanceYet;
        size_t target = i;
        for (size_t j = 0; j < i; ++j) {
            if (mergedAway[j])
                continue;
            const double d = TBeatClusterizer::clusterDistance(*clusters[j], *ci);
            if (d >= 0.0 && d < best) {
                best = d;
                target = j;
            }
        }
        if (target == i)
            continue;
        clusters[target]->merge(*ci);
        notifyClustersMerged(clusters[target]->getId(), ci->getId());
        // Merged-away clusters stay in the vector until the loop ends so the indices and
        // mergedAway stay aligned.
        mergedAway[i] = true;
    }
    std::vector<TBeatCluster*> kept;
    for (size_t i = 0; i < clusters.size(); ++i) {
        if (mergedAway[i])
            delete clusters[i];
        else
            kept.push_back(clusters[i]);
    }
    clusters = std::move(kept);
    // Merges changed the counts, so the order is restored.
    sortClusters();
}

TBeatCluster* TBeatClusterGroup::getFirstCluster()
{
    position = 0;
    return clusters.empty() ? nullptr : clusters[0];
}

TBeatCluster* TBeatClusterGroup::getNextCluster()
{
    // Past the end the cursor is parked at size, so further calls keep returning nullptr.
    if (position + 1 >= clusters.size()) {
        position = clusters.size();
        return nullptr;
    }
    return clusters[++position];
}

void TBeatClusterGroup::deleteClusters()
{
    for (TBeatCluster* c : clusters)
        delete c;
    // Cleared so the freed pointers cannot be visited or freed again.
    clusters.clear();
}

void TBeatClusterGroup::addObserver(IBeatClusterGroupObserver* observer)
{
    observers.push_back(observer);
}

void TBeatClusterGroup::removeObserver(IBeatClusterGroupObserver* observer)
{
    std::erase(observers, observer);
}

void TBeatClusterGroup::notifyClustersMerged(int targetId, int mergedId)
{
    for (IBeatClusterGroupObserver* o : observers)
        o->clustersMerged(targetId, mergedId);
}
