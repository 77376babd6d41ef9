/*
 * A single numeric result of kind VALUE, holding 0.0 until setValue changes it.
 */
#pragma once
#include "analysis/TResult.h"

// One number.
class TValue : public TResult {
public:
    TValue(std::int32_t id, const std::string& caption)
        : TResult(id, ResultKind::VALUE, caption) {}

    double getValue() const { return value; }
    void setValue(double v) { value = v; }

private:
    double value = 0.0;
};
