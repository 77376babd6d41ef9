#include "analysis/TGroupTrend.h"

void TGroupTrend::configure(double width, std::uint32_t count)
{
    binWidth = width;
    binCount = count;
    bins.resize(count, 0.0);
    resetBins();
}

void TGroupTrend::clear()
{
    resetBins();
}

void TGroupTrend::addPoint(double x, double y)
{
    // Times are divided in extended precision, then truncated toward zero:
    // -0.5 bins still land in bin 0, -1.0 is outside. The bounds are checked
    // on the quotient so that no huge or NaN value is converted to an int.
    long double q = static_cast<long double>(x) / static_cast<long double>(binWidth);
    if (!(q > -1.0L) || !(q < static_cast<long double>(binCount)))
        return;
    accumulate(static_cast<std::int32_t>(q), y);
}

std::int32_t TGroupTrend::getCount() const
{
    return static_cast<std::int32_t>(binCount);
}

double TGroupTrend::getX(std::int32_t index) const
{
    return static_cast<double>(index * static_cast<long double>(binWidth));
}

double TGroupTrend::getY(std::int32_t index) const
{
    return bins.at(static_cast<std::size_t>(index));
}

void TGroupTrend::setY(std::int32_t index, double y)
{
    bins.at(static_cast<std::size_t>(index)) = y;
}
