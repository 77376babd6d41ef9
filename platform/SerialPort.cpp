/*
 * Implements SerialPort over a non-blocking file descriptor. open takes exclusive hold, setLine or
 * setLineAnyRate sets up a raw 8N1 line, and read and write loop over non-blocking system calls,
 * waiting in poll with time-outs taken from deadlines built from SerialTimeouts. Each failing step
 * stores its errno through fail, which returns false so that callers can return it directly;
 * lastError_ is cleared only by a successful open. fd_ is -1 whenever the port is closed, and the
 * operations on an open port check it first and fail with EBADF.
 */
#include "platform/SerialPort.h"
#include "platform/SerialCustomBaud.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Rates missing here give nullopt, which setLine refuses with EINVAL and setLineAnyRate sends to
// the custom-rate path.
std::optional<speed_t> standardSpeed(std::uint32_t baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return std::nullopt;
    }
}

// Milliseconds left until the deadline, rounded up so that a wait never spins
// on a zero time-out before the deadline has really passed.
int millisecondsUntil(Clock::time_point deadline, Clock::time_point now)
{
    if (now >= deadline)
        return 0;
    // Rounding up means 0.2 ms left gives a 1 ms wait rather than 0; the clamp keeps far deadlines
    // within poll's int argument.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

} // namespace

SerialPort::~SerialPort()
{
    close();
}

std::string SerialPort::devicePath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    // "COM" needs at least one digit after it, and at most nine digits keep number small enough
    // for unsigned long: "com3" gives /dev/ttyS2, while "COM0", "COMX" or "COM1234567890" come
    // back unchanged.
    if (name.size() > 3) {
        auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
        bool com = lower(name[0]) == 'c' && lower(name[1]) == 'o' && lower(name[2]) == 'm';
        unsigned long number = 0;
        bool digits = com && name.size() <= 3 + 9;
        for (std::size_t i = 3; digits && i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9')
                digits = false;
            else
                number = number * 10 + static_cast<unsigned long>(name[i] - '0');
        }
        if (digits && number >= 1)
            return "/dev/ttyS" + std::to_string(number - 1);
    }
    return name;
}

bool SerialPort::fail(int error)
{
    lastError_ = error;
    return false;
}

bool SerialPort::open(const std::string& name, Access access)
{
    close();
    const std::string path = devicePath(name);
    const int mode = access == Access::ReadOnly ? O_RDONLY : O_RDWR;
    // O_NONBLOCK keeps open from waiting on the modem lines and makes reads and writes return
    // EAGAIN, which read and write turn into poll waits; O_NOCTTY keeps the device from becoming
    // the controlling terminal.
    int fd = ::open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    // The flock keeps out a second opener that TIOCEXCL alone would let in
    // (a privileged process); ask it first so a refused open leaves the
    // holder's exclusive flag alone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock held by another opener is reported as EBUSY rather than EWOULDBLOCK.
        int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return fail(error);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        int error = errno;
        ::close(fd);
        return fail(error);
    }
    // The object takes the descriptor only after both checks, so a failed open leaves the port
    // closed, its earlier state already dropped by close.
    fd_ = fd;
    name_ = name;
    lastError_ = 0;
    return true;
}

void SerialPort::close()
{
    if (fd_ < 0)
        return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    name_.clear();
}

bool SerialPort::setLine(std::uint32_t baud)
{
    if (fd_ < 0)
        return fail(EBADF);
    // The settings are read before the rate is checked, so a descriptor that is not a terminal
    // fails with the system's error, not EINVAL.
    termios tio {};
    if (::tcgetattr(fd_, &tio) != 0)
        return fail(errno);
    auto speed = standardSpeed(baud);
    if (!speed)
        return fail(EINVAL);
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Reads never block in the driver: the poll deadlines do the waiting.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0)
        return fail(errno);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
        return fail(errno);
    return true;
}

bool SerialPort::setLineAnyRate(std::uint32_t baud)
{
    if (standardSpeed(baud))
        return setLine(baud);
    // The rest of the line first, at a standard rate; then the rate itself
    // through the custom-rate interface.
    if (!setLine(38400))
        return false;
    // fd_ is open here, since setLine has just succeeded on it.
    const int error = setCustomBaudRate(fd_, baud);
    if (error != 0)
        return fail(error);
    return true;
}

bool SerialPort::readLineState()
{
    if (fd_ < 0)
        return fail(EBADF);
    termios tio {};
    if (::tcgetattr(fd_, &tio) != 0)
        return fail(errno);
    return true;
}

bool SerialPort::setTimeouts(const SerialTimeouts& timeouts)
{
    if (fd_ < 0)
        return fail(EBADF);
    timeouts_ = timeouts;
    return true;
}

bool SerialPort::purge(bool input, bool output)
{
    if (fd_ < 0)
        return fail(EBADF);
    if (!input && !output)
        return true;
    // Both directions map to TCIOFLUSH, input alone to TCIFLUSH, output alone to TCOFLUSH.
    int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    if (::tcflush(fd_, queue) != 0)
        return fail(errno);
    return true;
}

bool SerialPort::read(void* buffer, std::size_t count, std::size_t& got)
{
    got = 0;
    if (fd_ < 0)
        return fail(EBADF);
    auto* out = static_cast<unsigned char*>(buffer);
    const SerialTimeouts& t = timeouts_;
    // Return-at-once mode needs both totals zero; an interval of kReturnAtOnce with a total set is
    // ignored as an interval.
    const bool hasTotal = t.readTotalMultiplierMs != 0 || t.readTotalConstantMs != 0;
    const bool atOnce = !hasTotal && t.readIntervalMs == SerialTimeouts::kReturnAtOnce;
    const bool hasInterval = !atOnce && t.readIntervalMs != 0;
    const auto started = Clock::now();
    // Built even without a total bound but used only when hasTotal: multiplier 10 and constant 100
    // for 5 bytes end the read 150 ms after it starts.
    const auto totalDeadline = started
        + std::chrono::milliseconds(static_cast<std::uint64_t>(t.readTotalMultiplierMs) * count
                                    + t.readTotalConstantMs);
    Clock::time_point lastByte {};
    bool hungUp = false;

    while (got < count) {
        // Takes what is already queued before any wait, so buffered bytes never cost a poll.
        ssize_t n = ::read(fd_, out + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            lastByte = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte read falls through like EAGAIN and leads to a wait.
        if (n < 0 && errno != EAGAIN)
            return fail(errno);
        // A hung-up line (the device went away) reads as empty and wakes every
        // poll at once: without this the read would spin until its deadline,
        // or for ever without one.
        if (hungUp)
            return fail(EIO);
        // In return-at-once mode the first empty read ends the call with whatever was gathered.
        if (atOnce)
            break;

        const auto now = Clock::now();
        // -1 makes poll wait without limit: no total bound and either no interval or no byte yet.
        int wait = -1;
        if (hasTotal)
            wait = millisecondsUntil(totalDeadline, now);
        // The interval clock starts only after the first byte and restarts at each one; the
        // earlier of the two deadlines sets the wait.
        if (hasInterval && got > 0) {
            int interval = millisecondsUntil(lastByte + std::chrono::milliseconds(t.readIntervalMs), now);
            wait = wait < 0 ? interval : std::min(wait, interval);
        }
        // A deadline reached ends the loop with true and the bytes got so far, not with an error.
        if (wait == 0)
            break;

        pollfd p { fd_, POLLIN, 0 };
        int ready = ::poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // A hang-up is only noted here; the next read still takes any bytes left before EIO is
        // returned.
        hungUp = ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
    }
    return true;
}

bool SerialPort::write(const void* data, std::size_t count, std::size_t& written)
{
    written = 0;
    if (fd_ < 0)
        return fail(EBADF);
    const auto* in = static_cast<const unsigned char*>(data);
    const SerialTimeouts& t = timeouts_;
    const bool hasTotal = t.writeTotalMultiplierMs != 0 || t.writeTotalConstantMs != 0;
    const auto deadline = Clock::now()
        + std::chrono::milliseconds(static_cast<std::uint64_t>(t.writeTotalMultiplierMs) * count
                                    + t.writeTotalConstantMs);

    while (written < count) {
        ssize_t n = ::write(fd_, in + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return fail(errno);

        // Without a total bound the wait is unlimited until the port becomes writable.
        int wait = hasTotal ? millisecondsUntil(deadline, Clock::now()) : -1;
        if (wait == 0)
            break;
        pollfd p { fd_, POLLOUT, 0 };
        int ready = ::poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // A hang-up fails the write only when the port is not writable at the same time; otherwise
        // the next write call reports its own result.
        if (ready > 0 && !(p.revents & POLLOUT) && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return fail(EIO);
    }
    return true;
}

int SerialPort::bytesQueued()
{
    if (fd_ < 0) {
        fail(EBADF);
        return -1;
    }
    int queued = 0;
    // FIONREAD gives the count of bytes the driver has received but not yet handed to read.
    if (::ioctl(fd_, FIONREAD, &queued) != 0) {
        fail(errno);
        return -1;
    }
    return queued;
}

std::string SerialPort::errorText(int error)
{
    // The text comes from the system's strerror-style messages for the errno value.
    return std::system_category().message(error);
}
