/*
 * Counts pauses beat by beat: a beat whose RR exceeds the threshold adds one to the total and one
 * to the per-hour trend at its time, and appends an event. reset zeroes all three results and
 * configures the per-hour trend with beat_times::secondsPerHour and hoursPerDay.
 */
#include "analysis/TPauseAnalysis.h"

#include "analysis/BeatTimes.h"
#include "analysis/TCountGroupTrend.h"
#include "analysis/TEventList.h"
#include "analysis/TValue.h"
#include "signal/TBeat.h"

TPauseAnalysis::TPauseAnalysis(double pauseThreshold)
    : pauseThreshold(pauseThreshold),
      pauseCount(std::make_unique<TValue>(0, "Cantidad total de pausas")),
      pauseCountPerHour(std::make_unique<TCountGroupTrend>(0, "Cantidad total de pausas por hora")),
      pauseEvents(std::make_unique<TEventList>(0, "Pausas"))
{
    // The destructor body unregisters these results before the unique_ptr members free them.
    registerResult("PAUSE_COUNT", pauseCount.get());
    registerResult("PAUSE_COUNT_PER_HOUR", pauseCountPerHour.get());
    registerResult("PAUSE_EVENTS", pauseEvents.get());
}

TPauseAnalysis::~TPauseAnalysis()
{
    unregisterResults();
}

void TPauseAnalysis::reset()
{
    pauseCount->setValue(0);
    pauseCountPerHour->configure(beat_times::secondsPerHour, beat_times::hoursPerDay);
    pauseCountPerHour->clear();
    pauseEvents->clear();
}

void TPauseAnalysis::processBeat(const TBeat& beat)
{
    const double rr = beat.getValue(TBeat::RR);
    // The negated comparison also turns away a NaN RR, and an RR equal to the threshold is no
    // pause.
    if (!(rr > pauseThreshold))
        return;
    pauseCount->setValue(pauseCount->getValue() + 1);
    pauseCountPerHour->addPoint(beat.getTime(), 1);
    // The pause spans the long RR interval that ends at this beat's R peak.
    const double rPeak = beat.getLeadValue(0, TBeat::FusedR);
    appendEvent(*pauseEvents, beat_times::between(rr, rPeak), rr, rr);
}

void TPauseAnalysis::finish() {}
