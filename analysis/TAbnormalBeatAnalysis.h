#pragma once
#include <memory>

#include "analysis/TErgoAnalysis.h"

class TCountGroupTrend;
class TEvent;
class TEventList;
class TValue;

// Follows the beats of one basic type (ventricular for "PVC",
// supraventricular for "PSVC") and counts them with their pairs (exactly two
// in a row) and runs (three or more), with hourly and per-minute trends, the
// pair and run events and the longest run.
class TAbnormalBeatAnalysis : public TErgoAnalysis {
public:
    explicit TAbnormalBeatAnalysis(int basicType);
    ~TAbnormalBeatAnalysis() override;

    void reset() override;
    void processBeat(const TBeat& beat) override;
    // Closes a pair or run still open at the end of the beats, as if the next
    // beat had been of another type.
    void finish() override;

private:
    bool isTracked(const TBeat& beat) const;
    void closeRun(double endTime);

    int trackedType;

    std::unique_ptr<TValue> totalCount;
    std::unique_ptr<TValue> pairCount;
    std::unique_ptr<TValue> runCount;
    std::unique_ptr<TEvent> maxRun;
    std::unique_ptr<TCountGroupTrend> totalCountPerHour;
    std::unique_ptr<TCountGroupTrend> pairCountPerHour;
    std::unique_ptr<TCountGroupTrend> runCountPerHour;
    std::unique_ptr<TCountGroupTrend> eventsPerMinute;
    std::unique_ptr<TEventList> pairEvents;
    std::unique_ptr<TEventList> runEvents;

    int runLength = 0;
    double runStart = 0.0;
    double lastBeatEnd = 0.0;
};
