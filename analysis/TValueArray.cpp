/*
 * An array of doubles that grows on demand.
 */
#include "analysis/TValueArray.h"

double TValueArray::getValue(std::uint32_t index) const
{
    return index < values.size() ? values[index] : 0.0;
}

void TValueArray::setValue(std::uint32_t index, double value)
{
    // Writing index 5 into 3 values grows the array to 6 first, with zeros at 3 and 4.
    if (index >= values.size())
        values.resize(static_cast<std::size_t>(index) + 1, 0.0);
    values[index] = value;
}

void TValueArray::setCount(std::int32_t count)
{
    values.resize(count > 0 ? static_cast<std::size_t>(count) : 0, 0.0);
}
