#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/ecgunit/UnitEmulator.h"
#include "tools/ecgunit/UnitRecording.h"

// The emulated acquisition unit on a pseudo-terminal: the PC side opens
// slavePath() as it would open the unit's serial port. Frames go out at 800 a
// second in real time, or as fast as the PC reads them. The terminal stays
// usable while the PC has it closed (a port probe opens and closes it); it
// goes away only when the unit hangs up or the emulator is destroyed.
class PtyUnitEmulator {
public:
    struct Options {
        bool asFastAsRead = false;
        // Paced frames go out this many times faster than the unit's 800 a
        // second: a recording made sooner in which the unit still answers a
        // command within a frame or two, never behind the seconds of frames
        // a reader left queued when it is played as fast as read.
        int timesRealTime = 1;
        UnitMisbehaviour misbehaviour;
        // Where each received command byte is logged ("received 0x07"); none
        // when null. Not owned.
        std::FILE* log = nullptr;
    };

    // Opens the pseudo-terminal (raw, no echo); throws when it cannot.
    PtyUnitEmulator(UnitRecording recording, Options options);
    // Stops the loop and closes the terminal.
    ~PtyUnitEmulator();

    PtyUnitEmulator(const PtyUnitEmulator&) = delete;
    PtyUnitEmulator& operator=(const PtyUnitEmulator&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // Serves the terminal on the calling thread until stop() or a hang-up.
    void run();
    // Serves it on a thread of its own.
    void start();
    // Ends run(); safe from another thread and from a signal handler.
    void stop();

    // Every command byte received so far, in order.
    std::vector<std::uint8_t> receivedCommands() const;
    // Frames handed to the terminal since the emulator was created, and since
    // the last start command. Every one of them has reached the PC once it has
    // read the closing sequence of a stop.
    long framesSent() const { return framesSent_; }
    long framesOfAcquisition() const { return framesOfAcquisition_; }
    bool hasHungUp() const { return hungUp_; }

private:
    void serve();
    void waitUntilDelivered();
    void closeTerminal();

    UnitRecording recording_;
    Options options_;
    UnitEmulator unit_;
    int master_ = -1;
    int slaveHold_ = -1;  // keeps the terminal up while the PC has it closed
    int wakeFd_ = -1;
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<long> framesSent_{0};
    std::atomic<long> framesOfAcquisition_{0};
    mutable std::mutex commandsMutex_;
    std::vector<std::uint8_t> commands_;
};
