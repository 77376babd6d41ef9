/*
 * Keeps a program to one running instance by holding an exclusive flock on a named file in the
 * user's runtime or cache folder. The lock lasts while fd_ stays open: acquire does nothing more
 * while it is held, and release unlocks and closes it.
 */
#include "platform/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/Paths.h"

SingleInstanceLock::SingleInstanceLock(std::string name) : name_(std::move(name)) {}

std::string SingleInstanceLock::lockPath(const std::string& name)
{
    std::string folder;
    // Only absolute paths are taken from the environment; otherwise the home folder's .cache is
    // used.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        folder = runtime;
    else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        folder = cache;
    else
        folder = Paths::homeFolder() + "/.cache";
    // Trailing slashes are trimmed, but a lone "/" is kept, so the result never has a double slash
    // before the name.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + name;
}

SingleInstanceLock::Result SingleInstanceLock::acquire()
{
    if (fd_ >= 0)
        return Result::Acquired;
    const std::string path = lockPath(name_);
    std::error_code ec;
    // A directory that cannot be created is not reported here; open then fails and gives
    // Unavailable.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Not inherited by programs we start, so a child never keeps the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result::Unavailable;
    int r;
    do {
        // The attempt is retried when a signal interrupts it.
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // Only a lock held elsewhere gives AlreadyHeld; any other flock error gives Unavailable.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Result::AlreadyHeld : Result::Unavailable;
    }
    fd_ = fd;
    return Result::Acquired;
}

void SingleInstanceLock::release()
{
    if (fd_ < 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}
