#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "controllers/ControllerPort.h"

// The InbraSport sender: while running it purges the port and writes the frame
// 0xA0, speed, incline every frame period (100 ms), expecting no reply. The
// caller's thread changes the values at any time; a frame may carry a new
// speed with the previous incline, and the next frame carries both.
class TInbraSportThread {
public:
    // Opens and sets up the port at 9600 baud (throws when that fails); the
    // sender does not run until start.
    explicit TInbraSportThread(const std::string& port);
    // Ends the sender and closes the port.
    ~TInbraSportThread();
    TInbraSportThread(const TInbraSportThread&) = delete;
    TInbraSportThread& operator=(const TInbraSportThread&) = delete;

    // Starts sending; nothing when already running.
    void start();
    // Asks the sender to end and waits until it has; nothing when not running.
    void terminateAndWait();

    // The values go out as one byte each: 0 to 255.
    void setSpeed(int value) { speed_ = value; }
    void setIncline(int value) { incline_ = value; }

    // Writes bytes on the caller's thread (the stop byte, once the sender has
    // ended); true when all went out.
    bool send(const std::string& bytes);
    void pause() const { port_.pause(); }

private:
    void execute();

    ControllerPort port_;
    std::chrono::milliseconds period_;
    std::atomic<int> speed_ { 0 };
    std::atomic<int> incline_ { 0 };
    std::mutex mutex_;
    std::condition_variable wake_;
    bool terminated_ = false;
    std::thread worker_;
};
