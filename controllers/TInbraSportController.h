#pragma once
#include <memory>
#include <string>

#include "controllers/TErgoController.h"
#include "controllers/TInbraSportThread.h"

// The InbraSport treadmills and cycle ergometer. The device answers nothing:
// a sender thread repeats the current speed and incline every 100 ms, and the
// operations only change what it sends.
class TInbraSportController : public TErgoController {
public:
    // Opens the port (throws when it cannot be set up); no identification.
    explicit TInbraSportController(const std::string& port);
    ~TInbraSportController() override;

    bool check() override;
    // Starts the sender (again, after a stop).
    bool start() override;
    // Ends the sender, then sends the stop byte, so no speed frame follows it.
    bool stop() override;
    bool apply() override;
    // "speed" and "incline" change the values sent; every name answers true.
    bool setParam(const char* name, double value) override;

private:
    std::unique_ptr<TInbraSportThread> sender_;
};
