#include "analysis/TTrend.h"

#include <utility>

void TTrend::clear()
{
    xs.clear();
    ys.clear();
}

void TTrend::addPoint(double x, double y)
{
    xs.push_back(x);
    ys.push_back(y);
}

void TTrend::insertPoint(double x, double y)
{
    addPoint(x, y);
    std::size_t n = xs.size();
    if (n < 2)
        return;
    // The usual case is an ordered series and a new point at its end: sink it
    // below every point of greater x, which is what exchange passes would do,
    // without their quadratic cost.
    for (std::size_t i = n - 1; i > 0 && xs[i - 1] > xs[i]; --i) {
        std::swap(xs[i - 1], xs[i]);
        std::swap(ys[i - 1], ys[i]);
    }
    // Points appended out of order by addPoint are put in order by stable
    // exchange passes; an ordered series costs one pass.
    bool exchanged = true;
    while (exchanged) {
        exchanged = false;
        for (std::size_t i = 1; i < n; ++i) {
            if (xs[i - 1] > xs[i]) {
                std::swap(xs[i - 1], xs[i]);
                std::swap(ys[i - 1], ys[i]);
                exchanged = true;
            }
        }
    }
}

std::int32_t TTrend::getCount() const
{
    return static_cast<std::int32_t>(xs.size());
}

double TTrend::getX(std::int32_t index) const
{
    return xs.at(static_cast<std::size_t>(index));
}

double TTrend::getY(std::int32_t index) const
{
    return ys.at(static_cast<std::size_t>(index));
}

void TTrend::setY(std::int32_t index, double y)
{
    ys.at(static_cast<std::size_t>(index)) = y;
}
