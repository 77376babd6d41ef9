#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/SerialPort.h"

// The serial set-up and the command exchange that every port-based driver
// shares: 8N1 at the driver's baud rate, reads and writes bounded by the
// controller timing, a purge before each command, at most three attempts with
// a pause after a failed one.
class ControllerPort {
public:
    static constexpr int kAttempts = 3;

    // Opens and sets up the port; throws the translated
    // "Error del puerto %s : %s" with the system's text when a step fails.
    ControllerPort(const std::string& name, std::uint32_t baud);

    const std::string& name() const { return name_; }

    // One attempt: purge both buffers, write the command, read replyLength
    // bytes into reply. True when the whole command went out and the whole
    // reply came back.
    bool transact(const std::string& command, std::size_t replyLength, std::string& reply);

    // Up to kAttempts attempts, pausing after each failed one; true on the
    // first complete attempt, whose reply is left in reply.
    bool exchange(const std::string& command, std::size_t replyLength, std::string& reply);

    void purge();
    // Writes the bytes; true when all of them went out.
    bool send(const std::string& bytes);

    // The pause after a failed command.
    void pause() const;

private:
    SerialPort port_;
    std::string name_;
    std::chrono::milliseconds retryPause_;
};
