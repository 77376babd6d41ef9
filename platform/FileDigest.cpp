/*
 * Computes or checks the SHA-256 of a regular file named relative to a folder descriptor, never
 * through a link. openRegular hands over a descriptor and the size fstat saw, and digestOfOpen
 * hashes exactly that many bytes with pread, in chunks of at most 1 MiB.
 */
#include "platform/FileDigest.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Descriptor.h"
#include "platform/Sha256.h"

namespace {

// The digest of the first size bytes of the open file; nothing when it
// holds fewer or cannot be read.
std::optional<std::string> digestOfOpen(int fd, std::uint64_t size)
{
    // 1 << 20 is 1 MiB; a 300-byte file gets a 300-byte buffer, since the buffer is the smaller of
    // the two.
    constexpr std::uint64_t chunkSize = 1 << 20;
    Sha256 digest;
    std::string chunk(std::min(size, chunkSize), '\0');
    std::uint64_t got = 0;
    while (got < size) {
        const ssize_t r = ::pread(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), size - got),
                                  static_cast<off_t>(got));
        // An interrupted read is retried at the same offset; pread reads at got and never moves a
        // file position.
        if (r < 0 && errno == EINTR)
            continue;
        // A file that ends before size bytes, or a read error, gives nothing rather than the
        // digest of fewer bytes.
        if (r <= 0)
            return std::nullopt;
        digest.add(std::string_view(chunk.data(), static_cast<std::size_t>(r)));
        got += static_cast<std::uint64_t>(r);
    }
    return digest.hex();
}

// The regular file of that name opened for reading, with its size; -1 for
// anything else.
int openRegular(int dir, const std::string& name, std::uint64_t& size)
{
    Descriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    size = static_cast<std::uint64_t>(st.st_size);
    return fd.release();
}

} // namespace

bool holdsDigest(int dir, const std::string& name, std::uint64_t size, const std::string& hex)
{
    std::uint64_t held = 0;
    const Descriptor fd(openRegular(dir, name, held));
    // A file whose size differs from the one expected is refused before any byte is read.
    if (fd.fd < 0 || held != size)
        return false;
    const std::optional<std::string> digest = digestOfOpen(fd.fd, size);
    return digest && *digest == hex;
}

std::optional<std::pair<std::uint64_t, std::string>> digestOfFile(int dir, const std::string& name)
{
    std::uint64_t size = 0;
    const Descriptor fd(openRegular(dir, name, size));
    if (fd.fd < 0)
        return std::nullopt;
    std::optional<std::string> digest = digestOfOpen(fd.fd, size);
    if (!digest)
        return std::nullopt;
    return std::make_pair(size, std::move(*digest));
}
