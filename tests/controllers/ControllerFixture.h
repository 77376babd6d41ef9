#pragma once
#include <memory>

#include <gtest/gtest.h>

#include "controllers/ControllerTiming.h"
#include "controllers/TErgoController.h"

// Controllers made while a test runs wait far less than a real device needs,
// so the time-out and retry paths take a fraction of a second; the sender
// period keeps its real 100 ms, which the InbraSport tests measure.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = controllerTiming();
        ControllerTiming fast;
        fast.timeouts = { 0, 10, 150, 10, 150 };
        fast.retryPause = std::chrono::milliseconds(5);
        setControllerTiming(fast);
    }
    void TearDown() override { setControllerTiming(saved_); }

private:
    ControllerTiming saved_;
};

struct FreeController {
    void operator()(TErgoController* controller) const { TErgoController::freeController(controller); }
};
using ControllerPtr = std::unique_ptr<TErgoController, FreeController>;

inline ControllerPtr makeController(const char* id, const std::string& port)
{
    return ControllerPtr(TErgoController::createController(id, port.c_str()));
}

// The text a thrown error carries, or "" when nothing was thrown.
template <typename F>
std::string thrownText(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}
