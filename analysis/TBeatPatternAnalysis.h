#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "analysis/TErgoAnalysis.h"

class TCountGroupTrend;
class TEventList;
class TValue;

// A rhythm analysis that feeds a table-driven pattern machine with one symbol
// per beat (normal, ventricular, other) and records an episode when an
// established pattern breaks. Bigeminy and trigeminy differ only in their
// rules.
class TBeatPatternAnalysis : public TErgoAnalysis {
public:
    static constexpr int symbolNormal = 0;
    static constexpr int symbolVentricular = 1;
    static constexpr int symbolOther = 2;
    static constexpr int noContinuation = -1;

    struct Caption {
        const char* key;
        const char* text;
    };

    struct Rules {
        // Next state by current state and symbol.
        std::vector<std::array<int, 3>> transitions;
        // The state whose leaving beat starts an episode, and how many of that
        // beat's durations the start lies before it.
        int startState;
        long double startDurations;
        // The state whose beat marks the episode's end.
        int endState;
        // Per state, the one symbol that keeps an established pattern going;
        // noContinuation where the pattern is not established yet.
        std::vector<int> continuation;
        Caption count;
        Caption countPerHour;
        Caption events;
    };

    ~TBeatPatternAnalysis() override;

    void reset() override;
    void processBeat(const TBeat& beat) override;
    // Records a pattern still established at the end of the beats, as if the
    // next beat had broken it there.
    void finish() override;

    int getState() const { return state; }

protected:
    explicit TBeatPatternAnalysis(Rules rules);

private:
    int symbolOf(const TBeat& beat) const;
    bool isEstablished() const;
    void recordEpisode();

    Rules rules;
    std::unique_ptr<TValue> count;
    std::unique_ptr<TCountGroupTrend> countPerHour;
    std::unique_ptr<TEventList> events;

    int state = 0;
    int symbol = symbolOther;
    double episodeStart = 0.0;
    double episodeEnd = 0.0;
    double lastBeatEnd = 0.0;
};
