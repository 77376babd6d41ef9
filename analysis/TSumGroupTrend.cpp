/*
 * Per-bin sums: resetBins zeroes every bin, and accumulate adds y unchecked.
 */
#include "analysis/TSumGroupTrend.h"

#include <algorithm>

void TSumGroupTrend::resetBins()
{
    std::fill(bins.begin(), bins.end(), 0.0);
}

void TSumGroupTrend::accumulate(std::int32_t bin, double y)
{
    bins[static_cast<std::size_t>(bin)] += y;
}
