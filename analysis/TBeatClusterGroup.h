#pragma once

#include <cstddef>
#include <vector>

class IBeatClusterGroupObserver;
class TBeat;
class TBeatCluster;
class TBeatList;
class TSignal;
class TWaveletTransform;

// The clusters of one stream of beats, largest first. A beat joins the first
// cluster that accepts it or opens a new one; another group's clusters can be
// absorbed, each merged into its nearest compatible larger cluster. The
// clusters are freed by deleteClusters, not by the destructor.
class TBeatClusterGroup {
public:
    TBeatClusterGroup(TWaveletTransform* transform, TBeatList* beatList, int firstClusterId);
    TBeatClusterGroup(const TBeatClusterGroup&) = delete;
    TBeatClusterGroup& operator=(const TBeatClusterGroup&) = delete;
    ~TBeatClusterGroup();

    int addBeat(const TBeat& beat);
    TBeatCluster* findCluster(const TBeat& beat) const;
    TBeatCluster* createCluster();
    void sortClusters();
    void merge(TBeatClusterGroup& other);

    int getClusterCount() const { return static_cast<int>(clusters.size()); }
    TBeatCluster* getFirstCluster();
    TBeatCluster* getNextCluster();
    void deleteClusters();

    void addObserver(IBeatClusterGroupObserver* observer);
    void removeObserver(IBeatClusterGroupObserver* observer);
    void notifyClustersMerged(int targetId, int mergedId);

private:
    TSignal* scaleSignal;
    TWaveletTransform* transform;
    TBeatList* beatList;
    double secondsBefore = 0.1;
    double secondsAfter = 0.2;
    double fewLeadsCorrelation = 0.8;
    double rrTolerance = 0.1;
    int nextClusterId;
    std::vector<TBeatCluster*> clusters;
    std::size_t position = 0;
    std::vector<IBeatClusterGroupObserver*> observers;
};
