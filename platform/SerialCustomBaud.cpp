/*
 * Puts an open terminal at an arbitrary rate: reads its termios2, sets BOTHER with explicit speeds
 * in both speed fields, writes it back.
 */
#include "platform/SerialCustomBaud.h"

#include <cerrno>

#include <asm/termbits.h>
#include <sys/ioctl.h>

int setCustomBaudRate(int fd, std::uint32_t baud)
{
    struct termios2 line {};
    if (::ioctl(fd, TCGETS2, &line) != 0)
        return errno;
    line.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = baud;
    line.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &line) != 0)
        return errno;
    return 0;
}
