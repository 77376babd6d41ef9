#include "signal/TBeatList.h"

// The searches are binary searches over getCount and getBeat; when they fail,
// out holds the last beat they read (unchanged for an empty list).

bool TBeatList::findBeatAt(double t, TBeat& out)
{
    int lo = 0;
    int hi = getCount() - 1;
    while (hi >= lo) {
        const int mid = (lo + hi) / 2;
        getBeat(mid, out);
        if (t < out.time)
            hi = mid - 1;
        else if (t >= static_cast<long double>(out.time) + out.duration)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

bool TBeatList::findBeatAfter(double t, TBeat& out)
{
    int lo = 0;
    int hi = getCount() - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        getBeat(mid, out);
        if (t < out.time)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo != hi)
        return false;
    getBeat(lo, out);
    return t < out.time;
}

bool TBeatList::findBeatBefore(double t, TBeat& out)
{
    int lo = 0;
    int hi = getCount() - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        getBeat(mid, out);
        if (t <= out.time)
            hi = mid - 1;
        else
            lo = mid;
    }
    if (lo != hi)
        return false;
    getBeat(lo, out);
    return t > out.time;
}
