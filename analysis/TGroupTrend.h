#pragma once
#include <cstdint>
#include <vector>

#include "analysis/TTrend.h"

// A series binned over x: bin i covers [i * binWidth, (i + 1) * binWidth).
// Points outside the bins are ignored; the point arrays of TTrend stay empty
// and the trend operations address the bins instead.
class TGroupTrend : public TTrend {
public:
    // Sets width and count and zeroes every bin, also bins kept by the resize.
    void configure(double width, std::uint32_t count);

    void clear() override;   // zeroes the bins, keeps width and count
    void addPoint(double x, double y) override;
    std::int32_t getCount() const override;
    double getX(std::int32_t index) const override; // lower edge of the bin
    double getY(std::int32_t index) const override; // value of the bin
    // Replaces the value of a bin, so that getY reads back what setY wrote as
    // on any trend.
    void setY(std::int32_t index, double y) override;

    double getBinWidth() const { return binWidth; }

protected:
    TGroupTrend(std::int32_t id, const std::string& caption) : TTrend(id, caption) {}

    virtual void resetBins() = 0;
    virtual void accumulate(std::int32_t bin, double y) = 0;

    std::vector<double> bins;

private:
    double binWidth = 1.0;
    std::uint32_t binCount = 0;
};
