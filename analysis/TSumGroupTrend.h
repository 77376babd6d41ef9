#pragma once
#include "analysis/TGroupTrend.h"

// Sums the y of the points that fall in each bin.
class TSumGroupTrend : public TGroupTrend {
public:
    TSumGroupTrend(std::int32_t id, const std::string& caption) : TGroupTrend(id, caption) {}

protected:
    void resetBins() override;
    void accumulate(std::int32_t bin, double y) override;
};
