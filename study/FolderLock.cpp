#include "study/FolderLock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/TextError.h"

namespace {

// Takes the flock (LOCK_EX or LOCK_SH) on the descriptor, waiting for
// another process to let it go for at most FolderLock::waitSeconds and
// calling whileWaiting (when set) between tries.
void waitForLock(int fd, int operation, const std::string& name, const std::function<void()>& whileWaiting = {})
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(FolderLock::waitSeconds);
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw TextError("error locking '" + name + "': " + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline)
            throw TextError("error locking '" + name + "': another process has held it for " +
                            std::to_string(FolderLock::waitSeconds) + " s");
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

} // namespace

FolderLock::FolderLock(const std::string& folder) : folder(folder)
{
    folderFile.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFile.fd < 0)
        throw TextError("error opening folder '" + folder + "': " + std::strerror(errno));
    readOnly = ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0;
    const std::string name = folder + "/LOCK";
    lockFile.reset(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (lockFile.fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        readOnly = true;
        lockFile.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    }
    if (lockFile.fd < 0 && !readOnly)
        throw TextError("error opening file '" + name + "': " + std::strerror(errno));
}

void FolderLock::lock(const std::function<void()>& whileWaiting)
{
    if (depth == 0 && lockFile.fd >= 0)
        waitForLock(lockFile.fd, LOCK_EX, folder + "/LOCK", whileWaiting);
    ++depth;
}

bool FolderLock::tryLock()
{
    if (depth == 0 && lockFile.fd >= 0) {
        int taken = 0;
        while ((taken = ::flock(lockFile.fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (taken != 0 && errno == EWOULDBLOCK)
            return false;
        if (taken != 0)
            throw TextError("error locking '" + folder + "/LOCK': " + std::strerror(errno));
    }
    ++depth;
    return true;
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
    waitForLock(folderFile.fd, LOCK_SH, folder);
}
