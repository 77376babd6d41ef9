#pragma once
#include <list>

#include "signal/TBeat.h"
#include "signal/VectorPropio.h"

class TBeatList;
class TSignal;

// Sliding per-lead average of the regular beats of the last windowLength
// seconds, each beat's segment aligned on its R peak in the reference lead
// and freed of its own mean. Recomputed whole after every added beat.
class TBeatAverager {
public:
    TBeatAverager(TSignal* signal, TBeatList* beatList, double windowLength);
    TBeatAverager(const TBeatAverager&) = delete;
    TBeatAverager& operator=(const TBeatAverager&) = delete;

    void clearAverages();
    bool addBeat(const TBeat& beat);
    bool recompute();

    // No bounds check: lead must be below 16.
    VectorPropio getAverage(int lead) const { return averages[lead]; }
    int getTriggerOffset() const { return triggerOffset; }
    int getTemplateLength() const { return templateLength; }
    int getReferenceLead() const { return referenceLead; }
    int getAveragedBeatCount() const { return averagedBeatCount; }
    TSignal* getSignal() const { return signal; }

    VectorPropio getBeatSegment(const TBeat& beat, int lead, double rTime) const;

private:
    int leadCount() const;
    bool isRegular(const TBeat& beat) const;

    double windowLength;
    TSignal* signal;
    TBeatList* beatList;
    int templateLength;
    int triggerOffset;
    int referenceLead = 0;
    int averagedBeatCount = 0;
    VectorPropio averages[TBeat::MaxLeads];
    std::list<TBeat> windowBeats;
};
