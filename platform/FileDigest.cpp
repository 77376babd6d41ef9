#include "platform/FileDigest.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Descriptor.h"
#include "platform/Sha256.h"

bool holdsDigest(int dir, const std::string& name, std::uint64_t size, const std::string& hex)
{
    constexpr std::uint64_t chunkSize = 1 << 20;
    const Descriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
        return false;
    Sha256 digest;
    std::string chunk(std::min(size, chunkSize), '\0');
    std::uint64_t got = 0;
    while (got < size) {
        const ssize_t r = ::pread(fd.fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), size - got),
                                  static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        digest.add(std::string_view(chunk.data(), static_cast<std::size_t>(r)));
        got += static_cast<std::uint64_t>(r);
    }
    return digest.hex() == hex;
}
