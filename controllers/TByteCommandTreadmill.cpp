/*
 * Drives a treadmill that takes one-byte commands on a 4800-baud port and checks the first byte of
 * each reply against the command. Each subclass supplies two rules: check asks it whether the
 * model digit is accepted, and setParam asks it to encode the speed. setParam sends the command
 * byte followed by four digits.
 */
#include "controllers/TByteCommandTreadmill.h"

#include <cstring>

#include "controllers/DriverValues.h"

namespace {
const char kIdentify = '\xC0';
const char kIdentified = '\xD0';
const char kStart = '\xA1';
const char kStop = '\xAA';
const char kReset = '\xA2';
const char kSpeed = '\xA3';
const char kIncline = '\xA4';
const char kReplyOffset = 0x10;

bool answers(const std::string& reply, char command)
{
    // A reply to 0xA1 must begin with 0xB1. An empty reply never counts as an answer.
    return !reply.empty() && reply[0] == static_cast<char>(command + kReplyOffset);
}
} // namespace

TByteCommandTreadmill::TByteCommandTreadmill(const std::string& port)
    : port_(port, 4800)
{
}

void TByteCommandTreadmill::identify()
{
    if (!check())
        throwNoAnswer(port_.name());
}

bool TByteCommandTreadmill::check()
{
    std::string reply;
    // The reply to identify is two bytes: the identified code, then the model digit that
    // acceptsModel judges.
    return port_.exchange(std::string(1, kIdentify), 2, reply) && reply[0] == kIdentified
        && acceptsModel(reply[1]);
}

bool TByteCommandTreadmill::start()
{
    // Speed and incline are zeroed before the start, and their results are ignored. The zero speed
    // goes out as whatever speedValue makes of 0 km/h.
    setParam("speed", 0);
    setParam("incline", 0);
    std::string reply;
    return port_.exchange(std::string(1, kStart), 1, reply) && answers(reply, kStart);
}

bool TByteCommandTreadmill::stop()
{
    // The stop is repeated until the belt confirms it, with a pause after every
    // try; the reset follows only a confirmed stop.
    bool stopped = false;
    std::string reply;
    for (int attempt = 0; attempt < ControllerPort::kAttempts && !stopped; ++attempt) {
        // The loop ends at the first confirmed stop or after kAttempts tries.
        stopped = port_.transact(std::string(1, kStop), 1, reply) && answers(reply, kStop);
        port_.pause();
    }
    if (!stopped)
        return false;
    return port_.exchange(std::string(1, kReset), 1, reply) && answers(reply, kReset);
}

bool TByteCommandTreadmill::apply()
{
    // Each setParam is sent as it is called, so there is nothing left to apply.
    return true;
}

bool TByteCommandTreadmill::setParam(const char* name, double value)
{
    char command;
    int field;
    if (name != nullptr && std::strcmp(name, "speed") == 0) {
        command = kSpeed;
        field = speedValue(value);
    } else if (name != nullptr && std::strcmp(name, "incline") == 0) {
        // Tenths of a percent in steps of half a percent, rounded down.
        command = kIncline;
        // Example: 73 tenths becomes 73 / 5 * 5 = 70, that is 7.0 %.
        field = truncToInt(value * 10) / 5 * 5;
    } else {
        // Any other name, workload included, sends nothing and fails.
        return false;
    }
    std::string reply;
    return port_.exchange(command + fourDigits(field), 1, reply) && answers(reply, command);
}
