#pragma once

// Told when a cluster group merges one cluster into another.
class IBeatClusterGroupObserver {
public:
    // The beats of the cluster mergedId now belong to targetId.
    virtual void clustersMerged(int targetId, int mergedId) = 0;
    // For a cluster that disappears; no group calls it today.
    virtual void clusterRemoved(int id) = 0;

protected:
    ~IBeatClusterGroupObserver() = default;
};
