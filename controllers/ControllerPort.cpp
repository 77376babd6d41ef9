/*
 * Opens a serial port for controller drivers, using a copy of the current controller timing, and
 * throws the translated port error when any set-up step fails. exchange repeats transact, which
 * purges, writes and reads, up to kAttempts times and pauses after each failure.
 */
#include "controllers/ControllerPort.h"

#include <thread>

#include "controllers/ControllerTiming.h"
#include "controllers/ErgolinkText.h"
#include "platform/TextError.h"

ControllerPort::ControllerPort(const std::string& name, std::uint32_t baud)
    : name_(name)
{
    const ControllerTiming timing = controllerTiming();
    retryPause_ = timing.retryPause;
    SerialTimeouts timeouts = port_.timeouts();
    timeouts.readTotalMultiplierMs = timing.timeouts.readTotalMultiplierMs;
    timeouts.readTotalConstantMs = timing.timeouts.readTotalConstantMs;
    timeouts.writeTotalMultiplierMs = timing.timeouts.writeTotalMultiplierMs;
    timeouts.writeTotalConstantMs = timing.timeouts.writeTotalConstantMs;
    // The steps short-circuit in order, so lastErrorText describes the first step that failed.
    bool ready = port_.open(name) && port_.setLine(baud) && port_.setTimeouts(timeouts)
        && port_.purge();
    if (!ready)
        throw TextError(fillText(ergolinkText("Error del puerto %s : %s"), { name, port_.lastErrorText() }));
}

bool ControllerPort::transact(const std::string& command, std::size_t replyLength, std::string& reply)
{
    purge();
    std::size_t written = 0;
    if (!port_.write(command.data(), command.size(), written) || written < command.size())
        return false;
    reply.assign(replyLength, '\0');
    std::size_t got = 0;
    bool read = port_.read(reply.data(), replyLength, got);
    // The reply is cut to the bytes actually read. A short reply is left in place but reported as
    // false.
    reply.resize(got);
    return read && got == replyLength;
}

bool ControllerPort::exchange(const std::string& command, std::size_t replyLength, std::string& reply)
{
    // The pause follows every failed attempt, including the last one.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (transact(command, replyLength, reply))
            return true;
        pause();
    }
    return false;
}

void ControllerPort::purge()
{
    port_.purge();
}

bool ControllerPort::send(const std::string& bytes)
{
    std::size_t written = 0;
    return port_.write(bytes.data(), bytes.size(), written) && written == bytes.size();
}

void ControllerPort::pause() const
{
    std::this_thread::sleep_for(retryPause_);
}
