#include "tools/ecgunit/PtyUnitEmulator.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "tools/ecgunit/UnitProtocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes kept ready beyond what the terminal took; the stream pauses (without
// losing samples) while a reader that does not read fills the terminal.
constexpr std::size_t kBacklog = 2048;

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

PtyUnitEmulator::PtyUnitEmulator(UnitRecording recording, Options options)
    : recording_(std::move(recording)), options_(options), unit_(recording_, options.misbehaviour)
{
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
        throw systemError("openpty");
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    slavePath_ = ttyname(slave);
    slaveHold_ = slave;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        closeTerminal();
        throw systemError("eventfd");
    }
}

PtyUnitEmulator::~PtyUnitEmulator()
{
    stop();
    if (thread_.joinable())
        thread_.join();
    closeTerminal();
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

void PtyUnitEmulator::closeTerminal()
{
    if (master_ >= 0)
        close(master_);
    if (slaveHold_ >= 0)
        close(slaveHold_);
    master_ = slaveHold_ = -1;
}

void PtyUnitEmulator::start()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void PtyUnitEmulator::stop()
{
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
}

std::vector<std::uint8_t> PtyUnitEmulator::receivedCommands() const
{
    std::lock_guard lock(commandsMutex_);
    return commands_;
}

void PtyUnitEmulator::run()
{
    serve();
    if (hungUp_)
        closeTerminal();
}

void PtyUnitEmulator::waitUntilDelivered()
{
    // Closing the terminal discards what the PC has not read yet; a hang-up
    // "after the n-th frame" lets the PC have that frame first. Written bytes
    // reach the terminal's input queue a moment later, so the queue must stay
    // empty for a while. A PC that stops reading gets the hang-up after two
    // seconds anyway.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    auto emptySince = Clock::now();
    while (!stopping_ && Clock::now() < deadline) {
        int waiting = 0;
        if (ioctl(slaveHold_, TIOCINQ, &waiting) != 0)
            return;
        if (waiting > 0)
            emptySince = Clock::now();
        else if (Clock::now() - emptySince >= std::chrono::milliseconds(50))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PtyUnitEmulator::serve()
{
    std::vector<std::uint8_t> pending;
    const auto framePeriod = std::chrono::nanoseconds(
        1'000'000'000 / (static_cast<long long>(unitprotocol::kFramesPerSecond) * std::max(1, options_.timesRealTime)));
    Clock::time_point streamStart{};  // when frame 0 of the acquisition was due
    bool wasStreaming = false;

    while (!stopping_) {
        const bool streaming = unit_.isStreaming();
        if (streaming && !wasStreaming)
            streamStart = Clock::now();
        wasStreaming = streaming;

        // Frames that are due (all that fit, when not paced).
        if (streaming) {
            const auto now = Clock::now();
            while (unit_.isStreaming() && pending.size() < kBacklog) {
                if (!options_.asFastAsRead
                    && streamStart + framePeriod * unit_.framesSinceStart() > now)
                    break;
                unit_.appendFrame(pending);
                ++framesSent_;
                framesOfAcquisition_ = unit_.framesSinceStart();
            }
            // A reader that stalled does not get a burst of stale frames later.
            if (!options_.asFastAsRead && pending.size() >= kBacklog)
                streamStart = now - framePeriod * unit_.framesSinceStart();
        }

        while (!pending.empty()) {
            const ssize_t n = write(master_, pending.data(), pending.size());
            if (n <= 0)
                break;
            pending.erase(pending.begin(), pending.begin() + n);
        }
        if (unit_.hasHungUp() && pending.empty()) {
            waitUntilDelivered();
            hungUp_ = true;
            return;
        }

        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {master_, POLLIN, 0}};
        if (!pending.empty())
            fds[1].events |= POLLOUT;
        timespec wait{};
        timespec* timeout = nullptr;
        if (pending.empty() && unit_.isStreaming()) {
            if (!options_.asFastAsRead) {
                const auto due = streamStart + framePeriod * unit_.framesSinceStart() - Clock::now();
                const long long ns = std::max<long long>(0, std::chrono::nanoseconds(due).count());
                wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            }
            timeout = &wait;
        }
        if (ppoll(fds, 2, timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("ecgunit emulator: ppoll");
            return;
        }
        if (fds[0].revents & POLLIN)
            break;
        if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[1].revents & POLLIN))
            break;  // the terminal is gone
        if (fds[1].revents & POLLIN) {
            std::uint8_t bytes[256];
            const ssize_t n = read(master_, bytes, sizeof bytes);
            for (ssize_t i = 0; i < n; ++i) {
                {
                    std::lock_guard lock(commandsMutex_);
                    commands_.push_back(bytes[i]);
                }
                if (options_.log) {
                    std::fprintf(options_.log, "received 0x%02X\n", bytes[i]);
                    std::fflush(options_.log);
                }
                unit_.receive(bytes[i], pending);
                framesOfAcquisition_ = unit_.framesSinceStart();
                if (bytes[i] == unitprotocol::kStart && unit_.isStreaming()) {
                    // A new acquisition starts its clock after the acknowledgement.
                    streamStart = Clock::now();
                    wasStreaming = true;
                }
            }
        }
    }
}
