/*
 * Reads an open file whole into a string, never holding more than a limit of bytes. The fstat size
 * is checked first. Then chunks are read with pread at the offset reached, which leaves the
 * descriptor's position alone. A file found longer at either step throws FileTooLarge, which
 * carries EFBIG and the limit.
 */
#include "platform/BoundedRead.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

FileTooLarge::FileTooLarge(const std::string& path, std::uint64_t maxBytes)
    : StorageError(Kind::reading, path, EFBIG,
                   "larger than the " + std::to_string(maxBytes) + " bytes a file of its kind may hold")
{
}

std::string readBounded(int fd, const std::string& path, std::uint64_t maxBytes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw StorageError(StorageError::Kind::reading, path, errno);
    // A size of 0 is not refused here, and the loop still reads whatever the descriptor yields.
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > maxBytes)
        throw FileTooLarge(path, maxBytes);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    char chunk[65536];
    for (;;) {
        // One byte past the limit at most: enough to tell a file that grew.
        const std::uint64_t left = maxBytes - bytes.size();
        // With maxBytes 10 and nothing read yet, left is 10 and 11 bytes are asked for.
        const std::size_t wanted = left < sizeof chunk ? static_cast<std::size_t>(left) + 1 : sizeof chunk;
        const ssize_t n = ::pread(fd, chunk, wanted, static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw StorageError(StorageError::Kind::reading, path, errno);
        if (n == 0)
            return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > maxBytes)
            throw FileTooLarge(path, maxBytes);
    }
}
