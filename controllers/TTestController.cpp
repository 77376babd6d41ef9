#include "controllers/TTestController.h"

#include <charconv>
#include <mutex>

namespace {
std::mutex handlerMutex;
TTestController::MessageHandler messageHandler;

// "%f" as the C locale writes it: the program may run under a locale with a
// decimal comma, and these texts are not translated.
std::string fixedSix(double value)
{
    char text[400];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}
} // namespace

TTestController::TTestController()
{
    setType(0);
    check();
}

void TTestController::setMessageHandler(MessageHandler handler)
{
    std::lock_guard lock(handlerMutex);
    messageHandler = std::move(handler);
}

void TTestController::show(const std::string& text)
{
    MessageHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = messageHandler;
    }
    if (handler)
        handler("Test Controller", text);
}

bool TTestController::check()
{
    show("Check");
    return true;
}

bool TTestController::start()
{
    show("Start");
    return true;
}

bool TTestController::stop()
{
    show("Stop");
    return true;
}

bool TTestController::apply()
{
    return true;
}

bool TTestController::setParam(const char* name, double value)
{
    show("SetParam " + std::string(name != nullptr ? name : "(null)") + " = " + fixedSix(value));
    return true;
}
