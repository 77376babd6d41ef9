#include "analysis/TBigeminyAnalysis.h"

namespace {

TBeatPatternAnalysis::Rules bigeminyRules()
{
    constexpr int N = TBeatPatternAnalysis::symbolNormal;
    constexpr int V = TBeatPatternAnalysis::symbolVentricular;
    constexpr int none = TBeatPatternAnalysis::noContinuation;
    TBeatPatternAnalysis::Rules rules;
    // Columns: N, V, other.
    rules.transitions = {
        {1, 0, 0}, // 0 no pattern
        {1, 2, 0}, // 1 N
        {3, 0, 0}, // 2 N V
        {1, 4, 0}, // 3 N V N
        {5, 0, 0}, // 4 N V N V
        {1, 6, 0}, // 5 N V N V N, established
        {5, 0, 0}, // 6 N V N V N V, established
    };
    rules.startState = 1;
    rules.startDurations = 1;
    rules.endState = 5;
    rules.continuation = {none, none, none, none, none, V, N};
    rules.count = {"BIGEMINY_COUNT", "Cantidad total de bigeminismos"};
    rules.countPerHour = {"BIGEMINY_COUNT_PER_HOUR", "Cantidad total de bigeminismos por hora"};
    rules.events = {"BIGEMINY_EVENTS", "Bigeminismos"};
    return rules;
}

} // namespace

TBigeminyAnalysis::TBigeminyAnalysis() : TBeatPatternAnalysis(bigeminyRules()) {}
