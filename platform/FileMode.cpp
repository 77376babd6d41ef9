#include "platform/FileMode.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/WriteSteps.h"

namespace {

// Whether a change of mode answered so because the file system cannot
// store it (the file is this process's own, so EPERM is no refusal of the
// owner's right).
bool modeNotKept(int err)
{
    return err == ENOSYS || err == EPERM || err == EOPNOTSUPP;
}

} // namespace

bool keepMode(int fd, mode_t mode)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    if ((st.st_mode & 07777) == (mode & 07777))
        return true;
    return writeSteps::fchmod(fd, mode & 07777) == 0 || modeNotKept(errno);
}
