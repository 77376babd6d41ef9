/*
 * Runs a scripted serial device on a pseudo-terminal for the controller tests. The constructor
 * opens the terminal pair and starts a reader thread. run() collects each byte the driver writes,
 * hands the unconsumed bytes to the protocol function and writes its replies back, while the
 * accessors copy the records out under the same mutex. The destructor wakes the thread through a
 * pipe and joins it before any descriptor is closed. ByteTreadmill, KipMachine and silentDevice
 * are the protocol functions the tests plug in.
 */
#include "DevicePeer.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

DevicePeer::DevicePeer(Protocol protocol)
    : protocol_(std::move(protocol))
{
    char name[256] = {};
    // name receives the slave side's path, kept as path_ for the driver to open; the peer itself
    // talks only through master_.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw from the start, so nothing the driver writes before its own set-up
    // is echoed or translated.
    termios tio {};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    path_ = name;
    // The pipe exists only to break run() out of its poll with no time-out; the destructor writes
    // one byte to it.
    int wake[2];
    if (::pipe(wake) != 0)
        throw std::runtime_error("pipe failed");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    reader_ = std::thread(&DevicePeer::run, this);
}

DevicePeer::~DevicePeer()
{
    char stop = 0;
    (void)!::write(wakeWrite_, &stop, 1);
    // Joined before any close, so the thread never polls or reads a closed descriptor.
    reader_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    ::close(slave_);
    ::close(master_);
}

void DevicePeer::run()
{
    // Holds the bytes that do not yet form a complete command. It is local to the thread, so
    // clear() leaves a half-received command in place.
    std::string pending;
    for (;;) {
        pollfd fds[2] = { { master_, POLLIN, 0 }, { wakeRead_, POLLIN, 0 } };
        // With no time-out, the thread sleeps until the driver writes or the wake pipe fires. A
        // signal makes it poll again; any other poll error ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is checked first, so stopping wins even when driver bytes are waiting.
        if (fds[1].revents & POLLIN)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        char buffer[256];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        // A failed or empty read is followed by another poll.
        if (n <= 0)
            continue;
        // Every byte of one read gets the same time stamp, so bytes read late in one batch share a
        // time.
        const auto now = Clock::now();
        std::vector<std::string> replies;
        {
            std::lock_guard lock(mutex_);
            received_.append(buffer, static_cast<std::size_t>(n));
            arrivals_.insert(arrivals_.end(), static_cast<std::size_t>(n), now);
            pending.append(buffer, static_cast<std::size_t>(n));
            // Consumes complete commands one after another. Two one-byte commands read together
            // give two commands and two replies, and an incomplete tail stays in pending for the
            // next read.
            while (!pending.empty()) {
                auto answer = protocol_(pending);
                if (!answer)
                    break;
                commands_.push_back(pending.substr(0, answer->consumed));
                pending.erase(0, answer->consumed);
                replies.push_back(answer->reply);
            }
        }
        // Waiters are woken after the lock is released, and replies are written outside it, so a
        // write never blocks the accessors.
        arrived_.notify_all();
        // Empty replies mean silence and are skipped.
        for (const std::string& reply : replies)
            if (!reply.empty())
                (void)!::write(master_, reply.data(), reply.size());
    }
}

std::string DevicePeer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> DevicePeer::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<DevicePeer::Clock::time_point> DevicePeer::arrivals() const
{
    std::lock_guard lock(mutex_);
    return arrivals_;
}

bool DevicePeer::waitForBytes(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // count is measured from the last clear(), since clear() empties received_.
    return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void DevicePeer::clear()
{
    std::lock_guard lock(mutex_);
    received_.clear();
    arrivals_.clear();
    commands_.clear();
}

std::optional<DevicePeer::Answer> ByteTreadmill::operator()(const std::string& pending) const
{
    // run() calls this only while pending is non-empty, so pending[0] exists.
    const char code = pending[0];
    std::size_t length = 1;
    // 0xA3 and 0xA4 take five bytes in all; every other code defaults to one.
    if (code == '\xA3' || code == '\xA4')
        length = 5;
    // A Parker 0xA8 needs its second byte before its length is known: 4 when that byte is 0xA6,
    // otherwise 2.
    if (parker && code == '\xA8') {
        if (pending.size() < 2)
            return std::nullopt;
        length = pending[1] == '\xA6' ? 4 : 2;
    }
    if (parker && code == '\xA1')
        length = 11;
    // With too few bytes yet, nothing is consumed and the peer waits for more.
    if (pending.size() < length)
        return std::nullopt;

    std::string reply;
    // With model '3', 0xC0 is answered by 0xD0 then '3'. A plain 0xA3 command is answered by 0xB3,
    // its code plus 0x10.
    if (code == '\xC0')
        reply = std::string("\xD0") + model;
    else if (parker && code == '\xA8' && length == 2)
        reply = "\xB8\xBA";
    else if (parker && code == '\xA8')
        reply = "\x01";
    else if (parker && code == '\xA1')
        reply = "\xB1\xB3\xB4";
    else
        reply = std::string(1, static_cast<char>(code + 0x10));
    // The loop keeps assigning, so the last matching entry wins. An empty override becomes silence
    // because run() skips empty replies.
    for (const auto& [command, answer] : replies)
        if (command == code)
            reply = answer;
    return DevicePeer::Answer { length, reply };
}

std::optional<DevicePeer::Answer> KipMachine::operator()(const std::string& pending) const
{
    // A byte outside a frame is swallowed alone with no reply, so stray bytes never stall parsing.
    if (pending[0] != ';')
        return DevicePeer::Answer { 1, "" };
    const auto end = pending.find(':');
    // No ':' yet means the frame is incomplete.
    if (end == std::string::npos)
        return std::nullopt;
    const std::string frame = pending.substr(0, end + 1);
    // The machine's own reading of the checksum: the byte sum from the node id
    // up to the checksum, its low 8 bits, the last two decimal digits.
    unsigned sum = 0;
    // Sums from just after ';' to just before the two checksum digits and ':'. For ";2GO00:" (7
    // bytes) i runs from 1 to 3, so '2'+'G'+'O' = 200, kept 0, expected "00".
    for (std::size_t i = 1; i + 3 < frame.size(); ++i)
        sum += static_cast<unsigned char>(frame[i]);
    const unsigned kept = (sum & 0xFF) % 100;
    const std::string expected { static_cast<char>('0' + kept / 10), static_cast<char>('0' + kept % 10) };
    // The size test comes first, so substr never starts before the frame. A too-short or
    // mismatched frame is consumed without a reply.
    if (frame.size() < 5 || frame.substr(frame.size() - 3, 2) != expected)
        return DevicePeer::Answer { frame.size(), "" };
    std::string reply = frame;
    // Pads with '0' or truncates: replyLength 6 turns ";2GO00:" into ";2GO00", one byte short.
    reply.resize(replyLength.value_or(frame.size()), '0');
    return DevicePeer::Answer { frame.size(), reply };
}

std::optional<DevicePeer::Answer> silentDevice(const std::string& pending)
{
    // Everything is consumed at once, so commands() holds one entry per read rather than one per
    // command.
    return DevicePeer::Answer { pending.size(), "" };
}
