/*
 * Binary search over the pulse times, which must not decrease with the index, for the first time
 * not before t.
 */
#include "displays/IPacemakerPulses.h"

int firstPulseAtOrAfter(IPacemakerPulses& pulses, double t)
{
    int low = 0;
    int high = pulses.getCount();
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (pulses.getTime(middle) < t)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
