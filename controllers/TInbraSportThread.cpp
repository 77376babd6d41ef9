/*
 * A worker thread writes the current speed and incline frame once per period until it is told to
 * end. start and terminateAndWait coordinate with the worker through a mutex, the terminated_ flag
 * and a condition variable.
 */
#include "controllers/TInbraSportThread.h"

#include "controllers/ControllerTiming.h"

TInbraSportThread::TInbraSportThread(const std::string& port)
    : port_(port, 9600)
    , period_(controllerTiming().framePeriod)
{
}

TInbraSportThread::~TInbraSportThread()
{
    // The worker is joined here, before the port member is destroyed.
    terminateAndWait();
}

void TInbraSportThread::start()
{
    std::lock_guard lock(mutex_);
    // A sender that has been joined is no longer joinable, so start can run it again after a stop.
    if (worker_.joinable())
        return;
    terminated_ = false;
    worker_ = std::thread(&TInbraSportThread::execute, this);
}

void TInbraSportThread::terminateAndWait()
{
    {
        std::lock_guard lock(mutex_);
        if (!worker_.joinable())
            return;
        terminated_ = true;
    }
    wake_.notify_all();
    // The join happens outside the lock, because the worker needs the mutex to see the flag and
    // leave.
    worker_.join();
}

bool TInbraSportThread::send(const std::string& bytes)
{
    return port_.send(bytes);
}

void TInbraSportThread::execute()
{
    std::unique_lock lock(mutex_);
    while (!terminated_) {
        // The lock is released during the write so the port I/O does not hold up start or
        // terminateAndWait.
        lock.unlock();
        const char frame[3] = { '\xA0', static_cast<char>(speed_.load()), static_cast<char>(incline_.load()) };
        port_.purge();
        // The treadmill answers nothing and a lost frame is followed by the
        // next one, so a failed write is not reported.
        port_.send(std::string(frame, sizeof frame));
        lock.lock();
        // The predicate returns at once if termination was asked for before the wait began.
        wake_.wait_for(lock, period_, [this] { return terminated_; });
    }
}
