#pragma once
#include <vector>

#include "analysis/TResult.h"

// An (x, y) series. Index arguments must be below getCount()
// (std::out_of_range otherwise).
class TTrend : public TResult {
public:
    TTrend(std::int32_t id, const std::string& caption)
        : TResult(id, ResultKind::TREND, caption) {}

    virtual void clear();
    // Appends the point at the end, whatever its x.
    virtual void addPoint(double x, double y);
    // Adds the point through addPoint, then puts the points back in ascending
    // x; points of equal x keep their order of arrival.
    virtual void insertPoint(double x, double y);
    virtual std::int32_t getCount() const;
    virtual double getX(std::int32_t index) const;
    virtual double getY(std::int32_t index) const;
    virtual void setY(std::int32_t index, double y);

private:
    std::vector<double> xs;
    std::vector<double> ys;
};
