#pragma once
#include "signal/TBeat.h"

// Times and bins shared by the rhythm analyses.
namespace beat_times {

constexpr double secondsPerHour = 3600.0;
constexpr unsigned hoursPerDay = 24;
constexpr double secondsPerMinute = 60.0;
constexpr unsigned minutesPerDay = 1440;

// The span from one time to a later one, taken in extended precision.
inline double between(double from, double to)
{
    return static_cast<double>(static_cast<long double>(to) - static_cast<long double>(from));
}

// Where a beat's window ends. When the beats run out, an open run or episode
// is closed there: it is the earliest time the next beat could have had.
inline double endOf(const TBeat& beat)
{
    return static_cast<double>(static_cast<long double>(beat.time) + static_cast<long double>(beat.duration));
}

} // namespace beat_times
