/*
 * Tests SerialPort against a pseudo-terminal: Pty opens a master and slave pair, the port opens
 * the slave by its path, and the test reads and writes the master as the device would. OpenPort
 * bundles both and sets the line to 9600 with the given timeouts. Timing tests measure elapsed
 * time on a steady clock with wide upper bounds for slow machines, and awaitQueued polls
 * bytesQueued because the terminal hands bytes over asynchronously. The remaining tests cover COM
 * name mapping, error codes kept from failed calls, exclusive opening, purge and a device that
 * vanishes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/SerialPort.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pseudo-terminal whose slave the port opens by path; the test plays the
// device on the master.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;

    Pty()
    {
        // openpty writes the slave's path into this buffer.
        char name[256] = {};
        // Throwing makes a test fail at construction when no pseudo-terminal can be had.
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        path = name;
    }
    ~Pty()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    // ASSERT_EQ inside this void method returns from send only, not from the calling test, on a
    // short write.
    void send(const std::string& bytes) const { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Blocks on the master until count bytes arrive; a read returning 0 or an error stops it, and
    // the result is shorter then.
    std::string take(std::size_t count) const
    {
        std::string out(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            ssize_t n = ::read(master, out.data() + got, count - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    }
};

struct OpenPort {
    Pty pty;
    SerialPort port;
    // EXPECT rather than ASSERT, so a failed step is reported and the test goes on with the port
    // as it is.
    explicit OpenPort(SerialTimeouts timeouts = { 0, 0, 200, 0, 200 })
    {
        EXPECT_TRUE(port.open(pty.path)) << port.lastErrorText();
        EXPECT_TRUE(port.setLine(9600)) << port.lastErrorText();
        EXPECT_TRUE(port.setTimeouts(timeouts));
    }
};

// The pseudo-terminal hands bytes over asynchronously, on a busy machine
// late: waits until `count` bytes are queued at the port.
bool awaitQueued(SerialPort& port, int count)
{
    // 30 seconds leaves room for a loaded machine; the queue is polled about every millisecond.
    const auto deadline = Clock::now() + 30s;
    while (port.bytesQueued() < count) {
        if (Clock::now() > deadline)
            return false;
        ::usleep(1000);
    }
    return true;
}

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

TEST(SerialPort, PortNamesResolveToDevices)
{
    // COMn maps to /dev/ttyS(n-1) whatever the case of COM; paths and names not of the form COM
    // plus digits pass unchanged, and so does COM0, which has no device below ttyS0.
    const std::pair<const char*, const char*> cases[] = {
        { "COM1", "/dev/ttyS0" },
        { "COM6", "/dev/ttyS5" },
        { "com12", "/dev/ttyS11" },
        { "/dev/pts/3", "/dev/pts/3" },
        { "/tmp/COM1", "/tmp/COM1" },
        { "COM0", "COM0" },
        { "COM", "COM" },
        { "COM1a", "COM1a" },
        { "ttyUSB0", "ttyUSB0" },
    };
    for (const auto& [name, device] : cases)
        EXPECT_EQ(SerialPort::devicePath(name), device) << name;
}

TEST(SerialPort, FailuresKeepTheSystemErrorText)
{
    SerialPort port;
    EXPECT_FALSE(port.open("/dev/no-such-serial-port"));
    EXPECT_EQ(port.lastError(), ENOENT);
    EXPECT_EQ(port.lastErrorText(), "No such file or directory");

    // A file that is no terminal is refused at once rather than on first use.
    char file[] = "/tmp/serialportXXXXXX";
    int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // A regular file opens at the system level, but the port refuses it with ENOTTY.
    EXPECT_FALSE(port.open(file));
    EXPECT_EQ(port.lastError(), ENOTTY);
    ::unlink(file);

    // moved starts at 7 to show that a failed read sets it to 0.
    std::size_t moved = 7;
    char byte = 0;
    EXPECT_FALSE(port.read(&byte, 1, moved));
    EXPECT_EQ(moved, 0u);
    // The port stayed closed after the failed opens, so the read reports EBADF.
    EXPECT_EQ(port.lastError(), EBADF);
}

TEST(SerialPort, IsOpenedExclusively)
{
    Pty pty;
    SerialPort first, second;
    ASSERT_TRUE(first.open(pty.path));
    // While the first port holds the device a second open fails with EBUSY, and it succeeds once
    // the first closes.
    EXPECT_FALSE(second.open(pty.path));
    EXPECT_EQ(second.lastError(), EBUSY);
    first.close();
    EXPECT_TRUE(second.open(pty.path)) << second.lastErrorText();
}

TEST(SerialPort, RefusesARateItCannotSet)
{
    OpenPort p;
    // 12345 has no standard rate, so setLine refuses it with EINVAL.
    EXPECT_FALSE(p.port.setLine(12345));
    EXPECT_EQ(p.port.lastError(), EINVAL);
}

TEST(SerialPort, MovesBytesUnchangedBothWays)
{
    OpenPort p;
    // Raw: no echo, no CR/LF translation, every byte value passes.
    std::string all;
    // Every byte value from 0 to 255, so a translation of any byte would show.
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    std::size_t written = 0;
    ASSERT_TRUE(p.port.write(all.data(), all.size(), written));
    EXPECT_EQ(written, all.size());
    // take blocks on the master until all 256 bytes have come.
    EXPECT_EQ(p.pty.take(all.size()), all);

    p.pty.send(all);
    std::string in(all.size(), '\0');
    std::size_t got = 0;
    ASSERT_TRUE(p.port.read(in.data(), in.size(), got));
    EXPECT_EQ(got, all.size());
    EXPECT_EQ(in, all);
}

TEST(SerialPort, ReadEndsAtTheTotalTimeOutWithWhatArrived)
{
    OpenPort p({ 0, 50, 100, 0, 0 });
    p.pty.send("ab");
    char in[4] = {};
    std::size_t got = 0;
    const auto start = Clock::now();
    // 4 bytes: 4 x 50 + 100 ms.
    ASSERT_TRUE(p.port.read(in, 4, got));
    const auto elapsed = millisecondsSince(start);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(in, 2), "ab");
    // At least the full 300 ms, so the read did not end when the two bytes came; the upper bound
    // allows for a slow machine.
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 1500);
}

TEST(SerialPort, IntervalTimeOutEndsAReadOnceBytesStopComing)
{
    // Only the first field is set; once xyz has come and the line goes quiet, the read ends with 3
    // of 10 bytes.
    OpenPort p({ 50, 0, 0, 0, 0 });
    p.pty.send("xyz");
    char in[10] = {};
    std::size_t got = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(p.port.read(in, sizeof in, got));
    EXPECT_EQ(got, 3u);
    EXPECT_LT(millisecondsSince(start), 1000);
}

TEST(SerialPort, ReturnAtOnceGivesWhatIsQueued)
{
    // kReturnAtOnce in the first field makes a read with nothing queued return at once with
    // nothing read.
    OpenPort p({ SerialTimeouts::kReturnAtOnce, 0, 0, 0, 0 });
    char in[8] = {};
    // got starts at 9 to show that the read overwrites it.
    std::size_t got = 9;
    ASSERT_TRUE(p.port.read(in, sizeof in, got));
    EXPECT_EQ(got, 0u);

    p.pty.send("q");
    ASSERT_TRUE(awaitQueued(p.port, 1));
    ASSERT_TRUE(p.port.read(in, sizeof in, got));
    EXPECT_EQ(got, 1u);
}

TEST(SerialPort, PurgeDiscardsQueuedInputAndBytesQueuedCountsIt)
{
    OpenPort p;
    p.pty.send("12345");
    ASSERT_TRUE(awaitQueued(p.port, 5));
    EXPECT_EQ(p.port.bytesQueued(), 5);
    // purge(true, false) clears the queued input, and bytesQueued drops to 0.
    ASSERT_TRUE(p.port.purge(true, false));
    EXPECT_EQ(p.port.bytesQueued(), 0);

    // Bytes sent after the purge still arrive, so purge did not break the line.
    p.pty.send("9");
    char in = 0;
    std::size_t got = 0;
    ASSERT_TRUE(p.port.read(&in, 1, got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(in, '9');
}

TEST(SerialPort, AVanishedDeviceIsAnErrorNotAWait)
{
    // All time-outs zero, then both ends of the pseudo-terminal closed; the fields are set to -1
    // so that ~Pty does not close them again.
    OpenPort p({ 0, 0, 0, 0, 0 });
    ::close(p.pty.slave);
    p.pty.slave = -1;
    ::close(p.pty.master);
    p.pty.master = -1;
    char in = 0;
    std::size_t got = 0;
    // No time-out is set: without the hang-up check this read would never end.
    EXPECT_FALSE(p.port.read(&in, 1, got));
    EXPECT_EQ(got, 0u);
}
