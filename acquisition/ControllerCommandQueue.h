#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TErgoController;

// Runs the commands of a treadmill or cycle-ergometer controller, in order, on
// a thread of its own: a silent device keeps each command waiting for its
// time-outs (up to about 15 s), and the main thread, which hands the ECG to
// the screen, must not wait with it.
//
// The first command that fails ends the queue for good: the commands queued
// after it are dropped, nothing more reaches the device, and the failure
// handler runs once on the main thread (through the main-thread dispatcher).
// The destructor lets the queued commands run (a stop already queued still
// reaches the device) and waits for them while running the main thread's
// hand-overs.
class ControllerCommandQueue {
public:
    using Command = std::function<bool(TErgoController&)>;

    ControllerCommandQueue(TErgoController* controller, std::function<void()> onFailure);
    ~ControllerCommandQueue();
    ControllerCommandQueue(const ControllerCommandQueue&) = delete;
    ControllerCommandQueue& operator=(const ControllerCommandQueue&) = delete;

    // Queues a command; ignored once a command has failed.
    void post(Command command);
    // Waits until every queued command has run, running the main thread's
    // hand-overs meanwhile when called there.
    void waitUntilIdle();
    bool hasFailed() const;

private:
    void run();

    TErgoController* controller;
    std::function<void()> onFailure;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Command> queue;
    bool busy = false;
    bool failed = false;
    bool closing = false;
    std::thread worker;
};
