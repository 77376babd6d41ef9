#include "study/FolderLock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <libintl.h>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/FileMode.h"
#include "platform/FirstByteLock.h"
#include "platform/FolderFile.h"
#include "platform/StorageError.h"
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

// Takes the flock (LOCK_EX or LOCK_SH) on the descriptor when that needs no
// wait: false when another open file holds it.
bool tryFlock(int fd, int operation, const std::string& name)
{
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return false;
        throw StorageError(StorageError::Kind::locking, name, errno);
    }
    return true;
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
            keepMode(fd, 0666);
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
        throw StorageError(StorageError::Kind::openingFolder, folder, errno);
    // The same folder, whatever its name stands for by now: its own open,
    // so that its flock and the record lock of folderFile are apart.
    writeFile.reset(::openat(folderFile.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (writeFile.fd < 0)
        throw StorageError(StorageError::Kind::openingFolder, folder, errno);
    readOnly = ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0;
    lockFile.reset(openLockFile(folderFile.fd, readOnly));
    if (lockFile.fd < 0 && !readOnly)
        throw StorageError(StorageError::Kind::opening, folder + "/LOCK", errno);
}

void FolderLock::lock(const std::function<void()>& whileWaiting)
{
    const auto deadline = waitDeadline();
    auto pause = std::chrono::milliseconds(1);
    if (depth > 0) {
        ++depth;
        return;
    }
    while (!tryTake()) {
        if (Clock::now() >= deadline)
            throw WaitGivenUp("error locking '" + refused + "': waited " + waitLimitText() +
                              " s for other processes to let it go");
        // Nothing is held here: a change made meanwhile locks on its own.
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    refuseWhenMoved();
    ++depth;
}

bool FolderLock::tryLock()
{
    if (depth == 0) {
        if (!tryTake())
            return false;
        refuseWhenMoved();
    }
    ++depth;
    return true;
}

// Asked under the lock, before any change: a process that renames or
// replaces the folder meanwhile changes nothing another process sees as
// split, for every file is reached through the folder held.
void FolderLock::refuseWhenMoved()
{
    if (pathNamesFolder(folder, folderFile.fd))
        return;
    if (lockFile.fd >= 0)
        ::flock(lockFile.fd, LOCK_UN);
    ::flock(writeFile.fd, LOCK_UN);
    throw TextError(movedText(folder));
}

std::string FolderLock::movedText(const std::string& folder)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  dgettext("default", "La carpeta de estudios '%s' fue movida o reemplazada mientras el programa la "
                                      "usaba: no se guardó ningún cambio. Reinicie el programa."),
                  folder.c_str());
    return text;
}

bool FolderLock::tryTake()
{
    if (!tryFlock(writeFile.fd, LOCK_EX, folder)) {
        refused = folder;
        return false;
    }
    struct Release {
        int fd;
        ~Release()
        {
            if (fd >= 0)
                ::flock(fd, LOCK_UN);
        }
    } folderHeld{writeFile.fd};
    while (lockFile.fd >= 0) {
        if (!tryFlock(lockFile.fd, LOCK_EX, folder + "/LOCK")) {
            refused = folder + "/LOCK";
            return false;
        }
        if (holdsNamedFile())
            break;
        ::flock(lockFile.fd, LOCK_UN);
        reopen();
    }
    folderHeld.fd = -1;
    return true;
}

bool FolderLock::holdsNamedFile() const
{
    return namesOpenFile(folderFile.fd, "LOCK", lockFile.fd);
}

// A folder that cannot be written, whose LOCK is gone, passes over LOCK
// from then on, as at a start that finds none.
void FolderLock::reopen()
{
    bool refusedHere = readOnly;
    const int fd = openLockFile(folderFile.fd, refusedHere);
    if (fd < 0 && !readOnly)
        throw StorageError(StorageError::Kind::opening, folder + "/LOCK", errno);
    lockFile.reset(fd);
}

void FolderLock::unlock()
{
    if (depth == 0 || --depth > 0)
        return;
    if (lockFile.fd >= 0)
        ::flock(lockFile.fd, LOCK_UN);
    ::flock(writeFile.fd, LOCK_UN);
}

bool FolderLock::takeFolderIfAlone()
{
    // Only a database holds the record lock, and only after its start:
    // asked under the write lock, no other start can come in before
    // shareFolder. A folder that cannot tell counts as shared.
    struct flock probe = firstByteLock(F_WRLCK);
    return ::fcntl(folderFile.fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
}

void FolderLock::shareFolder()
{
    struct flock hold = firstByteLock(F_RDLCK);
    while (::fcntl(folderFile.fd, F_OFD_SETLK, &hold) != 0)
        if (errno != EINTR)
            throw StorageError(StorageError::Kind::locking, folder, errno);
}
