/*
 * Follows heart rate beat by beat with a three-state machine (none, bradycardia, tachycardia).
 * processBeat first lets an open episode continue or closes it at the current beat's time, then
 * lets that same beat open a new episode. finish closes an episode still open at the end of the
 * last beat. closeEpisode keeps only episodes of at least minimumEpisode seconds and files each
 * one as an event plus points in the hourly count and beat-count trends of its kind. reset
 * configures those trends and zeroes the state before a run.
 */
#include "analysis/TArrhythmiaAnalysis.h"

#include "analysis/BeatTimes.h"
#include "analysis/TCountGroupTrend.h"
#include "analysis/TEventList.h"
#include "analysis/TSumGroupTrend.h"
#include "signal/TBeat.h"

namespace {

// Times come from whole milliseconds; a span that is 5.0 s in those units must
// not be lost to the binary representation of its two ends (5.1 - 0.1 is a
// hair below 5 in the arithmetic of the machine).
constexpr long double episodeTolerance = 1e-9L;

} // namespace

TArrhythmiaAnalysis::TArrhythmiaAnalysis(int bradycardiaLimit, int tachycardiaLimit)
    : bradycardiaLimit(bradycardiaLimit),
      tachycardiaLimit(tachycardiaLimit),
      bradyEvents(std::make_unique<TEventList>(0, "Eventos de bradicardia")),
      tachyEvents(std::make_unique<TEventList>(0, "Eventos de taquicardia")),
      bradyCountPerHour(std::make_unique<TCountGroupTrend>(0, "Cantidad de bradicardias por hora")),
      tachyCountPerHour(std::make_unique<TCountGroupTrend>(0, "Cantidad de taquicardias por hora")),
      bradyBeatCountPerHour(
          std::make_unique<TSumGroupTrend>(0, "Cantidad de latidos de bradicardia por hora")),
      tachyBeatCountPerHour(
          std::make_unique<TSumGroupTrend>(0, "Cantidad de latidos de taquicardia por hora"))
{
    registerResult("BRADY_EVENTS", bradyEvents.get());
    registerResult("TACHY_EVENTS", tachyEvents.get());
    registerResult("BRADY_COUNT_PER_HOUR", bradyCountPerHour.get());
    registerResult("TACHY_COUNT_PER_HOUR", tachyCountPerHour.get());
    registerResult("BRADY_BEAT_COUNT_PER_HOUR", bradyBeatCountPerHour.get());
    registerResult("TACHY_BEAT_COUNT_PER_HOUR", tachyBeatCountPerHour.get());
}

TArrhythmiaAnalysis::~TArrhythmiaAnalysis()
{
    unregisterResults();
}

void TArrhythmiaAnalysis::reset()
{
    bradyEvents->clear();
    tachyEvents->clear();
    // All four trends share the hourly configuration; the casts give the initializer list a single
    // element type.
    for (TGroupTrend* trend : {static_cast<TGroupTrend*>(bradyCountPerHour.get()),
                               static_cast<TGroupTrend*>(tachyCountPerHour.get()),
                               static_cast<TGroupTrend*>(bradyBeatCountPerHour.get()),
                               static_cast<TGroupTrend*>(tachyBeatCountPerHour.get())}) {
        trend->configure(beat_times::secondsPerHour, beat_times::hoursPerDay);
        trend->clear();
    }
    episodeBeatCount = 0;
    state = none;
    lastBeatEnd = 0.0;
}

void TArrhythmiaAnalysis::processBeat(const TBeat& beat)
{
    const double t = beat.getTime();
    // A rate of zero or below ends any open episode and never opens one.
    const double rate = beat.getValue(TBeat::HeartRate);
    lastBeatEnd = beat_times::endOf(beat);

    if (state == bradycardia) {
        // The limits are strict, so a rate equal to bradycardiaLimit ends a bradycardia episode
        // rather than extending it.
        if (rate > 0 && rate < bradycardiaLimit) {
            ++episodeBeatCount;
        } else {
            // The episode ends at the time of the beat that broke it, and that beat is not counted
            // in episodeBeatCount.
            closeEpisode({bradyEvents.get(), bradyCountPerHour.get(), bradyBeatCountPerHour.get()}, t);
            state = none;
            episodeBeatCount = 0;
        }
    }
    if (state == tachycardia) {
        if (rate > 0 && rate > tachycardiaLimit) {
            ++episodeBeatCount;
        } else {
            closeEpisode({tachyEvents.get(), tachyCountPerHour.get(), tachyBeatCountPerHour.get()}, t);
            state = none;
            episodeBeatCount = 0;
        }
    }
    // The beat that closed an episode may open the next one.
    if (rate > 0 && state == none) {
        // Example with limits 50 and 100: rates 45, 48 and 49 at 0, 2 and 4 s, then 120 at 6 s,
        // close a 6 s bradycardia of 3 beats and open a tachycardia at 6 s.
        if (rate > tachycardiaLimit)
            state = tachycardia;
        else if (rate < bradycardiaLimit)
            state = bradycardia;
        if (state != none) {
            episodeBeatCount = 1;
            episodeStart = t;
        }
    }
}

void TArrhythmiaAnalysis::finish()
{
    // Uses the end of the last beat rather than its start, so the last beat's own duration counts
    // toward the 5 s.
    if (state == bradycardia)
        closeEpisode({bradyEvents.get(), bradyCountPerHour.get(), bradyBeatCountPerHour.get()}, lastBeatEnd);
    else if (state == tachycardia)
        closeEpisode({tachyEvents.get(), tachyCountPerHour.get(), tachyBeatCountPerHour.get()}, lastBeatEnd);
    state = none;
    episodeBeatCount = 0;
}

void TArrhythmiaAnalysis::closeEpisode(const Kind& kind, double endTime)
{
    const long double span = static_cast<long double>(endTime) - static_cast<long double>(episodeStart);
    // Example: a start of 0.1 and an end of 5.1 give a span a hair below 5, which the tolerance
    // keeps; a span of 4.9 s is dropped and nothing is recorded.
    if (span + episodeTolerance < minimumEpisode)
        return;
    appendEvent(*kind.events, episodeStart, static_cast<double>(span), episodeBeatCount);
    // Both trend points are added at the episode's end time, not at its start.
    kind.countPerHour->addPoint(endTime, 1);
    kind.beatCountPerHour->addPoint(endTime, episodeBeatCount);
}
