#pragma once

#include <set>

#include "signal/TBeat.h"
#include "signal/VectorPropio.h"

class TBeatClass;
class TBeatList;
class TSignal;
class TWaveletTransform;

// Beats judged alike: a per-lead QRS template cut from wavelet scale index 2,
// the QRS polarity pattern of the first beat, and running RR, RR ratio and QRS
// widths. Each added beat weighs half the one before, so the description
// settles on the cluster's first beats.
class TBeatCluster {
public:
    static constexpr int maxLeads = TBeat::MaxLeads;

    TBeatCluster(int id, TBeatList* beatList, TWaveletTransform* transform, double secondsBefore,
                 double secondsAfter);
    TBeatCluster(const TBeatCluster&) = delete;
    TBeatCluster& operator=(const TBeatCluster&) = delete;
    ~TBeatCluster();

    int getId() const { return id; }
    int getBeatCount() const { return beatCount; }
    bool hasPolarity(int lead) const { return polarityPattern[lead]; }

    VectorPropio getBeatTemplate(const TBeat& beat, int lead) const;
    bool matchesPolarityPattern(const TBeat& beat) const;
    bool matchesPolarity(const TBeat& beat) const;
    double getCorrelation(const TBeat& beat, int lead) const;
    double getRRDistance(const TBeat& beat) const;
    double getRRRatioDistance(const TBeat& beat) const;

    void addBeat(const TBeat& beat);
    void merge(const TBeatCluster& other);
    // Adds every member, ascending, to the class (which re-codes the beats).
    void assignToClass(TBeatClass* beatClass) const;

    // What the group's merge compares.
    TSignal* getScaleSignal() const { return scaleSignal; }
    int getLeadCount() const;
    int getPolarity(int lead) const { return polarities[lead]; }
    const VectorPropio& getTemplate(int lead) const { return templates[lead]; }
    double getRR() const { return rr; }
    double getRRRatio() const { return rrRatio; }
    double getQRSWidth(int lead) const { return qrsWidths[lead]; }
    const std::set<int>& getMembers() const { return members; }

private:
    int id;
    TSignal* scaleSignal;
    TBeatList* beatList;
    TWaveletTransform* transform;
    double secondsBefore;
    double secondsAfter;
    int windowLength;
    int beatCount = 0;
    std::set<int> members;
    bool polarityPattern[maxLeads] = {};
    int polarities[maxLeads] = {};
    VectorPropio templates[maxLeads];
    double rr = 0.0;
    double rrRatio = 0.0;
    double qrsWidths[maxLeads] = {};
    double weight = 1.0;
};
