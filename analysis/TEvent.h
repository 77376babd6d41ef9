#pragma once
#include "analysis/TResult.h"

// One event of a recording: where it starts, how long it lasts and a number
// whose meaning the filling analysis defines (such as the beats of a run).
// Readers read the three numbers directly.
class TEvent : public TResult {
public:
    TEvent(std::int32_t id, const std::string& caption)
        : TResult(id, ResultKind::EVENT, caption) {}

    void set(double timestamp, double duration, double value)
    {
        this->timestamp = timestamp;
        this->duration = duration;
        this->value = value;
    }

    double timestamp = 0.0; // seconds from the start of the recording
    double duration = 0.0;  // seconds
    double value = 0.0;
};
