#include "study/FolderLock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/TextError.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> waitLimitMs{60'000};

Clock::time_point waitDeadline()
{
    return Clock::now() + FolderLock::waitLimit();
}

// The limit in seconds as a person reads it: "60", "0.2".
std::string waitLimitText()
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(FolderLock::waitLimit().count()) / 1000.0);
    return text;
}

// Takes the flock (LOCK_EX or LOCK_SH) on the descriptor, waiting for
// another process to let it go until the deadline and calling whileWaiting
// (when set) between tries.
void waitForLock(int fd, int operation, const std::string& name, Clock::time_point deadline,
                 const std::function<void()>& whileWaiting = {})
{
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw TextError("error locking '" + name + "': " + std::strerror(errno));
        if (Clock::now() >= deadline)
            throw FolderLock::WaitGivenUp("error locking '" + name + "': waited " + waitLimitText() +
                                          " s for other processes to let it go");
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

} // namespace

std::chrono::milliseconds FolderLock::waitLimit()
{
    return std::chrono::milliseconds(waitLimitMs.load());
}

void FolderLock::setWaitLimit(std::chrono::milliseconds limit)
{
    waitLimitMs.store(limit.count());
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the folder's LOCK, made when missing: 0666 whatever the umask, so
// that every account that may write the folder may lock it too. Where this
// process may not write the file, it is opened for reading (a flock needs
// no more). Where it cannot be opened at all, the folder counts as
// read-only; -1 then.
int openLockFile(int folder, bool& readOnly)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::openat(folder, "LOCK", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::fchmod(fd, 0666);
            return fd;
        }
        if (errno == EEXIST)
            fd = ::openat(folder, "LOCK", O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
            fd = ::openat(folder, "LOCK", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0)
            return fd;
        // Removed between the two opens: made again on the next attempt.
        if (errno != ENOENT)
            break;
    }
    if (errno == EACCES || errno == EROFS || errno == EPERM)
        readOnly = true;
    return -1;
}

} // namespace

FolderLock::FolderLock(const std::string& folder) : folder(folder)
{
    folderFile.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFile.fd < 0)
        throw TextError("error opening folder '" + folder + "': " + std::strerror(errno));
    readOnly = ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0;
    lockFile.reset(openLockFile(folderFile.fd, readOnly));
    if (lockFile.fd < 0 && !readOnly)
        throw TextError("error opening file '" + folder + "/LOCK': " + std::strerror(errno));
}

void FolderLock::lock(const std::function<void()>& whileWaiting)
{
    const auto deadline = waitDeadline();
    while (depth == 0 && lockFile.fd >= 0) {
        waitForLock(lockFile.fd, LOCK_EX, folder + "/LOCK", deadline, whileWaiting);
        if (holdsNamedFile())
            break;
        ::flock(lockFile.fd, LOCK_UN);
        reopen();
    }
    ++depth;
}

bool FolderLock::tryLock()
{
    while (depth == 0 && lockFile.fd >= 0) {
        if (::flock(lockFile.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno == EWOULDBLOCK)
                return false;
            throw TextError("error locking '" + folder + "/LOCK': " + std::strerror(errno));
        }
        if (holdsNamedFile())
            break;
        ::flock(lockFile.fd, LOCK_UN);
        reopen();
    }
    ++depth;
    return true;
}

bool FolderLock::holdsNamedFile() const
{
    struct stat held {}, named {};
    return ::fstat(lockFile.fd, &held) == 0 && ::fstatat(folderFile.fd, "LOCK", &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(held, named);
}

// A folder that cannot be written, whose LOCK is gone, is read unlocked
// from then on, as at a start that finds none.
void FolderLock::reopen()
{
    bool refused = readOnly;
    const int fd = openLockFile(folderFile.fd, refused);
    if (fd < 0 && !readOnly)
        throw TextError("error opening file '" + folder + "/LOCK': " + std::strerror(errno));
    lockFile.reset(fd);
}

void FolderLock::unlock()
{
    if (depth > 0 && --depth == 0 && lockFile.fd >= 0)
        ::flock(lockFile.fd, LOCK_UN);
}

bool FolderLock::takeFolderIfAlone()
{
    return ::flock(folderFile.fd, LOCK_EX | LOCK_NB) == 0;
}

void FolderLock::shareFolder()
{
    waitForLock(folderFile.fd, LOCK_SH, folder, waitDeadline());
}
