#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A device of our own at the far end of a pseudo-terminal: the driver opens
// path(); the peer reads what the driver writes, records every byte with the
// time it arrived and answers through a protocol function.
//
// The protocol function sees the bytes not yet consumed and returns how many
// of them form a complete command and the reply to it (empty for none), or
// nothing while the command is still incomplete.
class DevicePeer {
public:
    using Clock = std::chrono::steady_clock;
    struct Answer {
        std::size_t consumed;
        std::string reply;
    };
    using Protocol = std::function<std::optional<Answer>(const std::string& pending)>;

    explicit DevicePeer(Protocol protocol);
    ~DevicePeer();
    DevicePeer(const DevicePeer&) = delete;
    DevicePeer& operator=(const DevicePeer&) = delete;

    const std::string& path() const { return path_; }

    // Every byte received so far.
    std::string received() const;
    // The commands the protocol consumed, in order.
    std::vector<std::string> commands() const;
    // The arrival time of each received byte.
    std::vector<Clock::time_point> arrivals() const;
    // Waits until at least count bytes have arrived; false on time-out.
    bool waitForBytes(std::size_t count, std::chrono::milliseconds timeout) const;
    void clear();

private:
    void run();

    Protocol protocol_;
    int master_ = -1;
    int slave_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string path_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::string received_;
    std::vector<Clock::time_point> arrivals_;
    std::vector<std::string> commands_;
    std::thread reader_;
};

// The one-byte command treadmills: 0xC0 is answered by 0xD0 and the model
// digit, every other command by its code plus 0x10. With parker set, the
// Parker's multi-byte commands are understood. replies overrides the answer
// to a command (keyed by its first byte; an empty text means silence).
struct ByteTreadmill {
    char model = '1';
    bool parker = false;
    std::vector<std::pair<char, std::string>> replies;

    std::optional<DevicePeer::Answer> operator()(const std::string& pending) const;
};

// The KIP Machines frames: a frame from ";" to ":" whose checksum is right is
// answered by a frame of the same length, or of replyLength when set; a frame
// with a wrong checksum is not answered.
struct KipMachine {
    std::optional<std::size_t> replyLength;

    std::optional<DevicePeer::Answer> operator()(const std::string& pending) const;
};

// A device that answers nothing and takes every byte as it comes.
std::optional<DevicePeer::Answer> silentDevice(const std::string& pending);
