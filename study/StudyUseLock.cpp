#include "study/StudyUseLock.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/FirstByteLock.h"
#include "platform/FolderFile.h"

namespace {

// How often a lock that another process holds for a moment is tried, and
// how often a name that changed while it was being locked is opened again.
constexpr int lockTries = 50;
constexpr int nameTries = 10;

bool tryLock(int fd, int operation)
{
    while (::flock(fd, operation | LOCK_NB) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// The file of that name opened for its locks: never through a link, never
// a FIFO or device (O_NONBLOCK keeps a FIFO from holding the open).
int openNamed(int folder, const std::string& name, bool& writable, StudyUseLock::Found& found)
{
    writable = true;
    int fd = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        writable = false;
        fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        found = errno == ENOENT ? StudyUseLock::Found::none
                : errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == ENODEV
                    ? StudyUseLock::Found::notAFile
                    : StudyUseLock::Found::unreadable;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        found = StudyUseLock::Found::notAFile;
        return -1;
    }
    found = StudyUseLock::Found::file;
    return fd;
}

} // namespace

bool StudyUseLock::isNamedFile() const
{
    return namesOpenFile(folder, name, file.fd);
}

StudyUseLock StudyUseLock::hold(int folder, const std::string& name, Found& found)
{
    for (int attempt = 0; attempt < nameTries; ++attempt) {
        StudyUseLock held;
        held.folder = folder;
        held.name = name;
        held.file.reset(openNamed(folder, name, held.writable, found));
        if (held.file.fd < 0)
            return held;
        // A delete or another process's check holds it exclusively for a
        // moment; the shared lock is tried for a little while.
        bool locked = tryLock(held.file.fd, LOCK_SH);
        for (int tries = 1; !locked && tries < lockTries; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            locked = tryLock(held.file.fd, LOCK_SH);
        }
        if (!locked) {
            held.file.reset(-1);
            return held;
        }
        // A file removed or replaced before the lock was had is no longer
        // the study's: the file the name refers to now is held instead.
        if (held.isNamedFile())
            return held;
    }
    found = Found::none;
    return StudyUseLock();
}

std::optional<StudyUseLock> StudyUseLock::takeForRemoval(int folder, const std::string& name)
{
    for (int attempt = 0; attempt < nameTries; ++attempt) {
        StudyUseLock held;
        held.folder = folder;
        held.name = name;
        Found found = Found::none;
        held.file.reset(openNamed(folder, name, held.writable, found));
        if (held.file.fd < 0)
            return held;
        if (!tryLock(held.file.fd, LOCK_EX))
            return std::nullopt;
        if (held.isNamedFile())
            return held;
    }
    return std::nullopt;
}

bool StudyUseLock::heldElsewhere(int folder, const std::string& name)
{
    return !takeForRemoval(folder, name);
}

bool StudyUseLock::tryToOwn()
{
    if (owner)
        return true;
    if (file.fd < 0 || !writable)
        return false;
    struct flock first = firstByteLock(F_WRLCK);
    owner = ::fcntl(file.fd, F_OFD_SETLK, &first) == 0;
    return owner;
}

void StudyUseLock::disown()
{
    if (!owner)
        return;
    struct flock first = firstByteLock(F_UNLCK);
    ::fcntl(file.fd, F_OFD_SETLK, &first);
    owner = false;
}

bool StudyUseLock::ownedElsewhere() const
{
    if (owner || file.fd < 0)
        return false;
    struct flock first = firstByteLock(F_WRLCK);
    return ::fcntl(file.fd, F_OFD_GETLK, &first) == 0 && first.l_type != F_UNLCK;
}
