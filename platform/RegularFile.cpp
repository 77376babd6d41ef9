#include "platform/RegularFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextError.h"

namespace {

std::string realPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The file path names when it is one of folder's regular files: its
// identity as stat gives it.
bool regularFileIn(const std::string& path, const std::string& folder, struct stat& found, std::string& why)
{
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(link.st_mode)) {
        const std::string target = realPath(path);
        const std::string base = realPath(folder);
        if (target.empty() || base.empty() || target.compare(0, base.size(), base) != 0 ||
            target.size() <= base.size() || (target[base.size()] != '/' && base != "/")) {
            why = "symbolic link that leads out of the folder";
            return false;
        }
        if (::stat(path.c_str(), &found) != 0) {
            why = std::strerror(errno);
            return false;
        }
    } else {
        found = link;
    }
    if (!S_ISREG(found.st_mode)) {
        why = "not a regular file";
        return false;
    }
    return true;
}

}  // namespace

bool isRegularFileIn(const std::string& path, const std::string& folder, std::string* why)
{
    struct stat st {};
    std::string reason;
    const bool regular = regularFileIn(path, folder, st, reason);
    if (why)
        *why = reason;
    return regular;
}

int openRegularFileIn(const std::string& path, const std::string& folder, std::string* errorText)
{
    struct stat checked {};
    std::string why;
    if (!regularFileIn(path, folder, checked, why)) {
        if (errorText)
            *errorText = why;
        return -1;
    }
    // Non-blocking, so that a file swapped for a FIFO since the check cannot
    // hold the open; what was opened must be what was checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errorText)
            *errorText = std::strerror(errno);
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != checked.st_dev ||
        opened.st_ino != checked.st_ino) {
        ::close(fd);
        if (errorText)
            *errorText = "the file changed while it was opened";
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<std::string> readRegularFileHead(const std::string& path, const std::string& folder, std::size_t count)
{
    const int fd = openRegularFileIn(path, folder);
    if (fd < 0)
        return std::nullopt;
    std::string head(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, head.data() + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    return head;
}

void copyRegularFileIn(const std::string& path, const std::string& folder, const std::string& target)
{
    std::string why;
    const int in = openRegularFileIn(path, folder, &why);
    if (in < 0)
        throw TextError("error copying '" + path + "' to '" + target + "': " + why);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        const std::string cause = std::strerror(errno);
        ::close(in);
        throw TextError("error copying '" + path + "' to '" + target + "': " + cause);
    }
    char buffer[65536];
    std::string failure;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = std::strerror(errno);
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                failure = std::strerror(errno);
                break;
            }
            done += w;
        }
        if (!failure.empty())
            break;
    }
    ::close(in);
    if (::close(out) != 0 && failure.empty())
        failure = std::strerror(errno);
    if (!failure.empty()) {
        ::unlink(target.c_str());
        throw TextError("error copying '" + path + "' to '" + target + "': " + failure);
    }
}
