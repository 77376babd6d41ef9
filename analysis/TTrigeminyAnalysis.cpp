#include "analysis/TTrigeminyAnalysis.h"

namespace {

TBeatPatternAnalysis::Rules trigeminyRules()
{
    constexpr int N = TBeatPatternAnalysis::symbolNormal;
    constexpr int V = TBeatPatternAnalysis::symbolVentricular;
    constexpr int none = TBeatPatternAnalysis::noContinuation;
    TBeatPatternAnalysis::Rules rules;
    // Columns: N, V, other.
    rules.transitions = {
        {1, 0, 0}, // 0 no pattern
        {2, 0, 0}, // 1 N
        {2, 3, 0}, // 2 N N
        {4, 0, 0}, // 3 N N V
        {5, 0, 0}, // 4 N N V N
        {2, 6, 0}, // 5 N N V N N
        {7, 0, 0}, // 6 N N V N N V
        {8, 0, 0}, // 7 N N V N N V N, established
        {2, 9, 0}, // 8 ... V N N
        {7, 0, 0}, // 9 ... V N N V
    };
    rules.startState = 2;
    rules.startDurations = 2.0L;
    rules.endState = 7;
    rules.continuation = {none, none, none, none, none, none, none, N, V, N};
    rules.count = {"TRIGEMINY_COUNT", "Cantidad total de trigeminismos"};
    rules.countPerHour = {"TRIGEMINY_COUNT_PER_HOUR", "Cantidad total de trigeminismos por hora"};
    rules.events = {"TRIGEMINY_EVENTS", "Trigeminismos"};
    return rules;
}

} // namespace

TTrigeminyAnalysis::TTrigeminyAnalysis() : TBeatPatternAnalysis(trigeminyRules()) {}
