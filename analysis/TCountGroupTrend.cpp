/*
 * Adds one to a point's bin for each point, so the bins hold counts.
 */
#include "analysis/TCountGroupTrend.h"

#include <algorithm>

void TCountGroupTrend::resetBins()
{
    std::fill(bins.begin(), bins.end(), 0.0);
}

void TCountGroupTrend::accumulate(std::int32_t bin, double /*y*/)
{
    bins[static_cast<std::size_t>(bin)] += 1.0;
}
