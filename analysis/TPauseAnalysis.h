#pragma once
#include <memory>

#include "analysis/TErgoAnalysis.h"

class TCountGroupTrend;
class TEventList;
class TValue;

// Counts pauses: beats whose RR interval is strictly longer than the pause
// threshold. Each beat is judged by itself.
class TPauseAnalysis : public TErgoAnalysis {
public:
    explicit TPauseAnalysis(double pauseThreshold);
    ~TPauseAnalysis() override;

    void reset() override;
    void processBeat(const TBeat& beat) override;
    void finish() override;

private:
    double pauseThreshold;
    std::unique_ptr<TValue> pauseCount;
    std::unique_ptr<TCountGroupTrend> pauseCountPerHour;
    std::unique_ptr<TEventList> pauseEvents;
};
