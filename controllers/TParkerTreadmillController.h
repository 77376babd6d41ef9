#pragma once
#include <string>

#include "controllers/ControllerPort.h"
#include "controllers/TErgoController.h"

// The Parker treadmill: speed and incline always travel together in one set
// frame, so the driver keeps the last value of each.
class TParkerTreadmillController : public TErgoController {
public:
    // Opens the port at 4800 baud and identifies the treadmill (model 3);
    // throws when either fails.
    explicit TParkerTreadmillController(const std::string& port);

    bool check() override;
    bool start() override;
    bool stop() override;
    bool apply() override;
    bool setParam(const char* name, double value) override;

private:
    ControllerPort port_;
    // Tenths of a mile per hour and tenths of a percent. An incline set before
    // any speed sends the lowest speed the driver ever sends, not a stray value.
    int speed_ = 10;
    int incline_ = 0;
};
