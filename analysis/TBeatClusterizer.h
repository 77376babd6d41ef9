#pragma once

#include <vector>

#include "analysis/IBeatClusterGroupObserver.h"
#include "analysis/TBeatClassificator.h"

class TBeatCluster;
class TBeatClusterGroup;
template <typename T>
class TECGWaveletTransform;

// The classification strategy that clusters beats by morphology on wavelet
// scale 2 of the signal (cluster groups) and turns the clusters into classes:
// at once for every beat when online, or all together at finish.
class TBeatClusterizer : public TBeatClassificator, public IBeatClusterGroupObserver {
public:
    TBeatClusterizer(TECGWaveletTransform<short>* transform, bool online);
    ~TBeatClusterizer() override;

    void classifyBeat(const TBeat& beat, bool cluster) override;
    void start(TBeatList* beatList, TSignal* signal, TOnlineQRSDetector* detector) override;
    void finish() override;
    void clustersMerged(int targetId, int mergedId) override;
    void clusterRemoved(int id) override;

    void createGroup();
    void mergeGroups();

    // How far apart two clusters are for a group merge: 0 for identical
    // clusters, at most 3; -1 when they cannot be merged.
    static double clusterDistance(const TBeatCluster& candidate, const TBeatCluster& other);

private:
    bool online;
    TECGWaveletTransform<short>* transform;
    std::vector<TBeatClusterGroup*> groups;
    int currentGroup = 0;
};
