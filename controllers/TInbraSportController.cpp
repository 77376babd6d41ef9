#include "controllers/TInbraSportController.h"

#include <algorithm>
#include <cstring>

#include "controllers/ControllerPort.h"
#include "controllers/DriverValues.h"

namespace {
// A frame byte carries 0 to 255: a larger value is sent as the largest the
// byte holds rather than wrapping to a crawl (17 km/h would otherwise go out
// as 0).
int frameByte(int value)
{
    return std::clamp(value, 0, 255);
}
} // namespace

TInbraSportController::TInbraSportController(const std::string& port)
    : sender_(std::make_unique<TInbraSportThread>(port))
{
}

TInbraSportController::~TInbraSportController() = default;

bool TInbraSportController::check()
{
    return true;
}

bool TInbraSportController::start()
{
    sender_->start();
    return true;
}

bool TInbraSportController::stop()
{
    sender_->terminateAndWait();
    for (int attempt = 0; attempt < ControllerPort::kAttempts; ++attempt) {
        bool sent = sender_->send("\xAA");
        sender_->pause();
        if (sent)
            break;
    }
    return true;
}

bool TInbraSportController::apply()
{
    return false;
}

bool TInbraSportController::setParam(const char* name, double value)
{
    const int factor = getModel() != 0 ? 15 : 10;
    if (name != nullptr && std::strcmp(name, "speed") == 0)
        sender_->setSpeed(frameByte(std::min(truncToInt(value * factor), 40 * factor - 1) + 1));
    else if (name != nullptr && std::strcmp(name, "incline") == 0)
        sender_->setIncline(frameByte(truncToInt(value * 2)));
    return true;
}
