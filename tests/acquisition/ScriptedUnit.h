#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A pseudo-terminal peer that answers each command byte with whatever the test
// scripts, for byte streams the emulator would never send. Bytes written since
// the last start command are counted, so the closing count can be made right.
// The stop with which opening the port begins goes unanswered.
class ScriptedUnit {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Script = std::function<Bytes(std::uint8_t command, ScriptedUnit& unit)>;

    explicit ScriptedUnit(Script script);
    ~ScriptedUnit();

    const std::string& path() const { return path_; }
    void send(const Bytes& bytes);
    // The closing sequence with the count of bytes sent since the last start,
    // these five included.
    Bytes closing(std::uint32_t extra = 0) const;
    std::vector<std::uint8_t> commands() const;
    // Bytes sent since the last start command.
    std::uint32_t sent() const { return sent_; }
    // Bytes the line holds that the PC has not read yet.
    int unread() const;

    static Bytes acknowledgement() { return {0xD0, 0x02}; }

private:
    void serve();

    Script script_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint32_t> sent_{0};
    std::size_t served_ = 0;  // commands read, on the serving thread only
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> commands_;
};
