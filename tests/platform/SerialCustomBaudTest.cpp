#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// The kernel's termios2; this file must not see <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/SerialPort.h"

namespace {

// A pseudo-terminal whose master side reads back the line the port set.
struct Terminal {
    Terminal()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = ::ptsname(master);
    }
    ~Terminal()
    {
        if (master >= 0)
            ::close(master);
    }
    struct termios2 line() const
    {
        struct termios2 line {};
        ::ioctl(master, TCGETS2, &line);
        return line;
    }
    int master = -1;
    std::string slave;
};

} // namespace

TEST(SerialCustomBaud, ARateWithoutAConstantIsSetAsACustomRate)
{
    Terminal terminal;
    ASSERT_FALSE(terminal.slave.empty());
    SerialPort port;
    ASSERT_TRUE(port.open(terminal.slave));
    EXPECT_FALSE(port.setLine(250000));  // the standard rates only
    ASSERT_TRUE(port.setLineAnyRate(250000));
    const auto line = terminal.line();
    EXPECT_EQ(line.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ(line.c_ospeed, 250000u);
    EXPECT_EQ(line.c_ispeed, 250000u);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);

    // A standard rate goes the ordinary way.
    ASSERT_TRUE(port.setLineAnyRate(9600));
    EXPECT_EQ(terminal.line().c_ospeed, 9600u);
    EXPECT_TRUE(port.readLineState());
}

TEST(SerialCustomBaud, AClosedPortHasNoLine)
{
    SerialPort port;
    EXPECT_FALSE(port.readLineState());
    EXPECT_FALSE(port.setLineAnyRate(250000));
    EXPECT_FALSE(port.setLineAnyRate(9600));
}
