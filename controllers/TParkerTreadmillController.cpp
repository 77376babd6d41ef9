#include "controllers/TParkerTreadmillController.h"

#include <algorithm>
#include <cstring>

#include "controllers/DriverValues.h"

TParkerTreadmillController::TParkerTreadmillController(const std::string& port)
    : port_(port, 4800)
{
    if (!check())
        throwNoAnswer(port_.name());
    incline_ = 0;
}

bool TParkerTreadmillController::check()
{
    std::string reply;
    return port_.exchange("\xC0", 2, reply) && reply == "\xD0" "3";
}

bool TParkerTreadmillController::start()
{
    // Three resets with a pause after each; the last one that got through must
    // have been confirmed.
    bool reset = false;
    std::string reply;
    for (int attempt = 0; attempt < ControllerPort::kAttempts; ++attempt) {
        if (port_.transact("\xA2", 1, reply))
            reset = reply == "\xB2";
        port_.pause();
    }
    if (!reset)
        return false;
    // Any one byte acknowledges the preparation.
    return port_.exchange("\xA8\xA6" "00", 1, reply);
}

bool TParkerTreadmillController::stop()
{
    std::string reply;
    return port_.exchange("\xA8\xAA", 2, reply) && reply == "\xB8\xBA";
}

bool TParkerTreadmillController::apply()
{
    return true;
}

bool TParkerTreadmillController::setParam(const char* name, double value)
{
    if (name != nullptr && std::strcmp(name, "speed") == 0)
        speed_ = std::clamp(truncToInt(value * 10 * kMilesPerKilometre), 10, 100);
    else if (name != nullptr && std::strcmp(name, "incline") == 0)
        incline_ = truncToInt(value * 10);
    // Every call sends the whole set frame, whatever the name.
    const std::string frame = "\xA1\xA3" + fourDigits(speed_) + "\xA4" + fourDigits(incline_);
    std::string reply;
    return port_.exchange(frame, 3, reply) && reply == "\xB1\xB3\xB4";
}
