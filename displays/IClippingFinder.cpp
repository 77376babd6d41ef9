/*
 * Expands the runs a finder reports into one flag per sample of [from, to); a null finder gives
 * all-zero flags, and an empty or backward range gives none.
 */
#include "displays/IClippingFinder.h"

#include <algorithm>

std::vector<char> clippedSampleFlags(IClippingFinder* finder, int channel, int from, int to)
{
    std::vector<char> flags(static_cast<size_t>(std::max(0, to - from)), 0);
    if (!finder)
        return flags;
    forEachClippedRun(*finder, channel, from, to, [&](int start, int end) {
        for (int i = std::max(start, from); i < end; ++i)
            flags[static_cast<size_t>(i - from)] = 1;
    });
    return flags;
}
