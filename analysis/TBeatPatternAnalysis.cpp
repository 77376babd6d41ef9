/*
 * Counts episodes of a beat pattern with a state machine driven by rules. Each beat becomes a
 * normal, ventricular or other symbol and rules.transitions moves the state; a state with a
 * continuation symbol is an established episode, which is recorded once a beat brings any other
 * symbol. Entering startState and endState fixes the episode's start and end times. Episodes go
 * into an event list, a total count and an hourly count, registered under the rules' keys; reset
 * empties them and returns to state 0.
 */
#include "analysis/TBeatPatternAnalysis.h"

#include <utility>

#include "analysis/BeatTimes.h"
#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "analysis/TCountGroupTrend.h"
#include "analysis/TEventList.h"
#include "analysis/TValue.h"
#include "signal/TBeat.h"

TBeatPatternAnalysis::TBeatPatternAnalysis(Rules patternRules)
    : rules(std::move(patternRules)),
      count(std::make_unique<TValue>(0, rules.count.text)),
      countPerHour(std::make_unique<TCountGroupTrend>(0, rules.countPerHour.text)),
      events(std::make_unique<TEventList>(0, rules.events.text))
{
    registerResult(rules.count.key, count.get());
    registerResult(rules.countPerHour.key, countPerHour.get());
    registerResult(rules.events.key, events.get());
}

TBeatPatternAnalysis::~TBeatPatternAnalysis()
{
    unregisterResults();
}

void TBeatPatternAnalysis::reset()
{
    events->clear();
    count->setValue(0);
    countPerHour->configure(beat_times::secondsPerHour, beat_times::hoursPerDay);
    countPerHour->clear();
    state = 0;
    lastBeatEnd = 0.0;
}

int TBeatPatternAnalysis::symbolOf(const TBeat& beat) const
{
    const int code = beat.getClassCode();
    // Unclassified beats, or any without a classification, count as other.
    if (code <= 0 || classification == nullptr)
        return symbolOther;
    const TBeatClass* beatClass = classification->getClass(code);
    if (beatClass == nullptr)
        return symbolOther;
    switch (beatClass->getType()) {
    case TBeatClassification::typeNormal:
        return symbolNormal;
    case TBeatClassification::typeVentricular:
        return symbolVentricular;
    default:
        return symbolOther;
    }
}

bool TBeatPatternAnalysis::isEstablished() const
{
    return rules.continuation[static_cast<std::size_t>(state)] != noContinuation;
}

void TBeatPatternAnalysis::processBeat(const TBeat& beat)
{
    symbol = symbolOf(beat);
    lastBeatEnd = beat_times::endOf(beat);

    // Start is back-dated by startDurations beat durations, in long double. Example: time 100,
    // duration 0.8, startDurations 3 give 97.6.
    if (state == rules.startState)
        episodeStart = static_cast<double>(static_cast<long double>(beat.time) -
                                           rules.startDurations * static_cast<long double>(beat.duration));
    else if (state == rules.endState)
        episodeEnd = beat.getTime();

    // Recorded before the transition, so the breaking beat is not part of the episode.
    if (isEstablished() && symbol != rules.continuation[static_cast<std::size_t>(state)])
        recordEpisode();

    // Rows are states, columns the symbol of this beat.
    state = rules.transitions[static_cast<std::size_t>(state)][static_cast<std::size_t>(symbol)];
}

void TBeatPatternAnalysis::finish()
{
    if (!isEstablished())
        return;
    // The beat that would have broken the pattern comes no earlier than the
    // end of the last one; in the end state it would have marked the end.
    if (state == rules.endState)
        episodeEnd = lastBeatEnd;
    recordEpisode();
    state = 0;
}

void TBeatPatternAnalysis::recordEpisode()
{
    // Duration comes from the start and the end taken in the end state.
    appendEvent(*events, episodeStart, beat_times::between(episodeStart, episodeEnd), 0);
    count->setValue(count->getValue() + 1);
    countPerHour->addPoint(episodeStart, 1);
}
