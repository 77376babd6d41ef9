#pragma once
#include "analysis/TGroupTrend.h"

// Counts the points that fall in each bin; their y is not used.
class TCountGroupTrend : public TGroupTrend {
public:
    TCountGroupTrend(std::int32_t id, const std::string& caption) : TGroupTrend(id, caption) {}

protected:
    void resetBins() override;
    void accumulate(std::int32_t bin, double y) override;
};
