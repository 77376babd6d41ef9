#include "study/FolderLock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/TextError.h"

namespace {

// Takes the flock (LOCK_EX or LOCK_SH) on the descriptor, waiting for
// another process to let it go for at most FolderLock::waitSeconds.
void waitForLock(int fd, int operation, const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(FolderLock::waitSeconds);
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw TextError("error locking '" + name + "': " + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline)
            throw TextError("error locking '" + name + "': another process has held it for " +
                            std::to_string(FolderLock::waitSeconds) + " s");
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

void FolderLock::lock()
{
    if (depth == 0 && lockFile.fd >= 0)
        waitForLock(lockFile.fd, LOCK_EX, folder + "/LOCK");
    ++depth;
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
