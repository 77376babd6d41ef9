/*
 * Counts the beats whose class has the tracked basic type as beats arrive in order, grouping
 * consecutive tracked beats into one run. processBeat extends the run, and on any other beat it
 * hands the run to closeRun. closeRun files the run as a pair at length two or as a run at three
 * or more, and counts each closed run of one or more beats in the per-minute trend. finish closes
 * a run still open after the last beat. reset configures the trends and zeroes the run state, so
 * it comes before the first beat.
 */
#include "analysis/TAbnormalBeatAnalysis.h"

#include "analysis/BeatTimes.h"
#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "analysis/TCountGroupTrend.h"
#include "analysis/TEventList.h"
#include "analysis/TValue.h"
#include "signal/TBeat.h"

TAbnormalBeatAnalysis::TAbnormalBeatAnalysis(int basicType)
    : trackedType(basicType),
      totalCount(std::make_unique<TValue>(0, "Cantidad total de latidos")),
      pairCount(std::make_unique<TValue>(0, "Cantidad de pares")),
      runCount(std::make_unique<TValue>(0, "Cantidad de taquicardias")),
      maxRun(std::make_unique<TEvent>(0, "Taquicardia más larga")),
      totalCountPerHour(std::make_unique<TCountGroupTrend>(0, "Cantidad total de latidos por hora")),
      pairCountPerHour(std::make_unique<TCountGroupTrend>(0, "Cantidad de pares por hora")),
      runCountPerHour(std::make_unique<TCountGroupTrend>(0, "Cantidad de taquicardias por hora")),
      eventsPerMinute(std::make_unique<TCountGroupTrend>(0, "Cantidad de eventos por minuto")),
      pairEvents(std::make_unique<TEventList>(0, "Eventos de par")),
      runEvents(std::make_unique<TEventList>(0, "Eventos de taquicardia"))
{
    registerResult("TOTAL_COUNT", totalCount.get());
    registerResult("PAIR_COUNT", pairCount.get());
    registerResult("RUN_COUNT", runCount.get());
    registerResult("MAX_RUN", maxRun.get());
    registerResult("TOTAL_COUNT_PER_HOUR", totalCountPerHour.get());
    registerResult("PAIR_COUNT_PER_HOUR", pairCountPerHour.get());
    registerResult("RUN_COUNT_PER_HOUR", runCountPerHour.get());
    registerResult("EVENTS_PER_MINUTE", eventsPerMinute.get());
    registerResult("PAIR_EVENTS", pairEvents.get());
    registerResult("RUN_EVENTS", runEvents.get());
}

TAbnormalBeatAnalysis::~TAbnormalBeatAnalysis()
{
    unregisterResults();
}

void TAbnormalBeatAnalysis::reset()
{
    totalCount->setValue(0);
    pairCount->setValue(0);
    runCount->setValue(0);
    maxRun->set(0, 0, 0);
    for (TCountGroupTrend* hourly : {totalCountPerHour.get(), pairCountPerHour.get(), runCountPerHour.get()}) {
        hourly->configure(beat_times::secondsPerHour, beat_times::hoursPerDay);
        hourly->clear();
    }
    eventsPerMinute->configure(beat_times::secondsPerMinute, beat_times::minutesPerDay);
    eventsPerMinute->clear();
    pairEvents->clear();
    runEvents->clear();
    // runStart is not reset here; it is set again when the first beat of the next run arrives.
    runLength = 0;
    lastBeatEnd = 0.0;
}

bool TAbnormalBeatAnalysis::isTracked(const TBeat& beat) const
{
    const int code = beat.getClassCode();
    // A class code of zero or below, or no attached classification, never counts as tracked.
    if (code <= 0 || classification == nullptr)
        return false;
    const TBeatClass* beatClass = classification->getClass(code);
    return beatClass != nullptr && beatClass->getType() == trackedType;
}

void TAbnormalBeatAnalysis::processBeat(const TBeat& beat)
{
    const double t = beat.getTime();
    // Updated for every beat, tracked or not, so finish can close a trailing run at the end of the
    // last beat rather than at its start.
    lastBeatEnd = beat_times::endOf(beat);
    if (isTracked(beat)) {
        ++runLength;
        if (runLength == 1)
            runStart = t;
        totalCount->setValue(totalCount->getValue() + 1);
        totalCountPerHour->addPoint(t, 1);
        return;
    }
    // A non-tracked beat ends the run at its own time; with no run open, closeRun only sets
    // runLength back to 0. Example: tracked beats at 10.0 s and 10.8 s followed by another beat at
    // 11.6 s make one pair starting at 10.0 s.
    closeRun(t);
}

void TAbnormalBeatAnalysis::finish()
{
    if (runLength > 0)
        closeRun(lastBeatEnd);
}

void TAbnormalBeatAnalysis::closeRun(double endTime)
{
    // The duration runs from the first beat of the run to the end time, which is either the next
    // beat's time or the end of the last beat.
    const double duration = beat_times::between(runStart, endTime);
    if (runLength == 2) {
        pairCount->setValue(pairCount->getValue() + 1);
        pairCountPerHour->addPoint(runStart, 1);
        appendEvent(*pairEvents, runStart, duration, 2);
    } else if (runLength >= 3) {
        runCount->setValue(runCount->getValue() + 1);
        runCountPerHour->addPoint(runStart, 1);
        // On a tie the earlier run stays the longest.
        if (runLength > maxRun->value)
            maxRun->set(runStart, duration, runLength);
        appendEvent(*runEvents, runStart, duration, runLength);
    }
    // A single tracked beat is neither a pair nor a run, but it still counts once in
    // eventsPerMinute, at its start.
    if (runLength >= 1)
        eventsPerMinute->addPoint(runStart, 1);
    runLength = 0;
}
