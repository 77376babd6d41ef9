#pragma once
#include <vector>

#include "analysis/TResult.h"

// One number per stage or per item. Any index is accepted: reading past the
// end gives 0.0 and writing past the end grows the array with zeros.
class TValueArray : public TResult {
public:
    TValueArray(std::int32_t id, const std::string& caption)
        : TResult(id, ResultKind::VALUE_ARRAY, caption) {}

    std::int32_t getCount() const { return static_cast<std::int32_t>(values.size()); }
    double getValue(std::uint32_t index) const;
    void setValue(std::uint32_t index, double value);
    // A negative count empties the array.
    void setCount(std::int32_t count);

private:
    std::vector<double> values;
};
