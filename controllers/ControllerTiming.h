#pragma once
#include <chrono>

#include "platform/SerialPort.h"

// The waits of the serial drivers. The defaults are the devices' timing: reads
// and writes bounded at 100 ms per byte plus 5 s, 500 ms after a failed
// command, a sender frame every 100 ms. Tests shorten them to reach the
// retry and time-out paths quickly; a port or sender thread takes a copy when
// it is made, so a change affects only controllers made afterwards.
struct ControllerTiming {
    SerialTimeouts timeouts { 0, 100, 5000, 100, 5000 };
    std::chrono::milliseconds retryPause { 500 };
    std::chrono::milliseconds framePeriod { 100 };

    bool operator==(const ControllerTiming&) const = default;
};

ControllerTiming controllerTiming();
void setControllerTiming(const ControllerTiming& timing);
