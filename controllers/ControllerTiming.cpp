/*
 * Holds one process-wide controller timing behind a mutex; readers receive a copy.
 */
#include "controllers/ControllerTiming.h"

#include <mutex>

namespace {
std::mutex timingMutex;
ControllerTiming timing;
}

ControllerTiming controllerTiming()
{
    std::lock_guard lock(timingMutex);
    return timing;
}

void setControllerTiming(const ControllerTiming& value)
{
    std::lock_guard lock(timingMutex);
    timing = value;
}
