#include "ScriptedUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

ScriptedUnit::ScriptedUnit(Script script) : script_(std::move(script))
{
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    path_ = ::ttyname(slave_);
    thread_ = std::thread([this] { serve(); });
}

ScriptedUnit::~ScriptedUnit()
{
    stopping_ = true;
    thread_.join();
    ::close(master_);
    ::close(slave_);
}

void ScriptedUnit::send(const Bytes& bytes)
{
    // Counted before they go out: the PC may read them and ask for the
    // closing count before this thread would get back from the write.
    sent_ += static_cast<std::uint32_t>(bytes.size());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("write to the terminal");
        done += static_cast<std::size_t>(n);
    }
}

ScriptedUnit::Bytes ScriptedUnit::closing(std::uint32_t extra) const
{
    const std::uint32_t count = sent_ + 5 + extra;
    return {0x02, static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
            static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
}

std::vector<std::uint8_t> ScriptedUnit::commands() const
{
    std::lock_guard guard(mutex_);
    return commands_;
}

int ScriptedUnit::unread() const
{
    // The PC's end of the line is the terminal this unit keeps open too.
    int waiting = 0;
    return ::ioctl(slave_, FIONREAD, &waiting) == 0 ? waiting : -1;
}

void ScriptedUnit::serve()
{
    while (!stopping_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
            continue;
        std::uint8_t bytes[64];
        const ssize_t n = ::read(master_, bytes, sizeof bytes);
        for (ssize_t i = 0; i < n; ++i) {
            {
                std::lock_guard guard(mutex_);
                commands_.push_back(bytes[i]);
            }
            if (bytes[i] == 0x00)
                sent_ = 0;
            // Opening the port sends a stop to quiet a unit left streaming,
            // and drains until one short poll passes in silence. This unit
            // was streaming nothing: an answer, late on a busy machine,
            // would lie in front of whatever the test sends next.
            if (served_++ == 0 && bytes[i] == 0x07)
                continue;
            const Bytes answer = script_(bytes[i], *this);
            if (!answer.empty())
                send(answer);
        }
    }
}
