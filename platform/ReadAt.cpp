/*
 * Reads a byte range with pread, repeating interrupted and short reads until all bytes arrive or
 * the file ends.
 */
#include "platform/ReadAt.h"

#include <cerrno>
#include <unistd.h>

std::optional<std::string> readAt(int fd, std::uint64_t offset, std::size_t size)
{
    std::string held(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t r = ::pread(fd, held.data() + got, size - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return std::nullopt;
        // End of file: the result is cut to what was read.
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    held.resize(got);
    return held;
}
