#include "study/StudyUseLock.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

// The signal file opened for its lock alone: never through a link, never a
// FIFO or device (O_NONBLOCK keeps a FIFO from holding the open); -1 when
// there is no such regular file.
int openSignalFile(const std::string& signalFile)
{
    const int fd = ::open(signalFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool tryLock(int fd, int operation)
{
    while (::flock(fd, operation | LOCK_NB) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

} // namespace

StudyUseLock StudyUseLock::share(const std::string& signalFile)
{
    StudyUseLock held;
    held.file.reset(openSignalFile(signalFile));
    if (held.file.fd < 0)
        return held;
    // Alone when the exclusive lock is had; it then becomes the shared one
    // in one step (a downgrade never lets another lock in). Another process
    // asking whether the study is free holds it exclusively for a moment,
    // so a refusal is tried again for a little while before it counts.
    for (int attempt = 0; attempt < 25; ++attempt) {
        if (tryLock(held.file.fd, LOCK_EX)) {
            held.owner = tryLock(held.file.fd, LOCK_SH);
            return held;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    held.owner = false;
    // An exclusive holder is another opener asking whether it is alone
    // (for a moment) or a delete; the shared lock is tried a few times so
    // that this process is counted among the holders once the other lets go.
    for (int attempt = 0; attempt < 50 && !tryLock(held.file.fd, LOCK_SH); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return held;
}

std::optional<StudyUseLock> StudyUseLock::takeForRemoval(const std::string& signalFile)
{
    StudyUseLock held;
    held.file.reset(openSignalFile(signalFile));
    if (held.file.fd >= 0 && !tryLock(held.file.fd, LOCK_EX))
        return std::nullopt;
    return held;
}

bool StudyUseLock::heldElsewhere(const std::string& signalFile)
{
    return !takeForRemoval(signalFile);
}
