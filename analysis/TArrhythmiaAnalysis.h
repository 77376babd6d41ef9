#pragma once
#include <memory>

#include "analysis/TErgoAnalysis.h"

class TCountGroupTrend;
class TEventList;
class TSumGroupTrend;

// Finds bradycardia and tachycardia episodes: consecutive beats whose heart
// rate stays strictly below the bradycardia limit, or strictly above the
// tachycardia limit, for at least 5.0 s.
class TArrhythmiaAnalysis : public TErgoAnalysis {
public:
    static constexpr double minimumEpisode = 5.0; // seconds

    TArrhythmiaAnalysis(int bradycardiaLimit, int tachycardiaLimit);
    ~TArrhythmiaAnalysis() override;

    void reset() override;
    void processBeat(const TBeat& beat) override;
    // Records an episode still open at the end of the beats when it lasted
    // long enough up to the end of the last beat.
    void finish() override;

private:
    enum State { none = 0, bradycardia = 1, tachycardia = 2 };

    struct Kind {
        TEventList* events;
        TCountGroupTrend* countPerHour;
        TSumGroupTrend* beatCountPerHour;
    };

    void closeEpisode(const Kind& kind, double endTime);

    int bradycardiaLimit;
    int tachycardiaLimit;

    std::unique_ptr<TEventList> bradyEvents;
    std::unique_ptr<TEventList> tachyEvents;
    std::unique_ptr<TCountGroupTrend> bradyCountPerHour;
    std::unique_ptr<TCountGroupTrend> tachyCountPerHour;
    std::unique_ptr<TSumGroupTrend> bradyBeatCountPerHour;
    std::unique_ptr<TSumGroupTrend> tachyBeatCountPerHour;

    State state = none;
    int episodeBeatCount = 0;
    double episodeStart = 0.0;
    double lastBeatEnd = 0.0;
};
