#include "platform/WriteSteps.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace writeSteps {

namespace {

std::atomic<int> steps{0};
std::atomic<int> failing{0};
std::atomic<int> failure{0};
std::atomic<bool> failingOn{false};
std::atomic<bool> noRenameFlags{false};
std::atomic<bool> noLinks{false};
std::atomic<int> modeRefusal{0};
std::atomic<int> killing{0};

// Counts the step; true, with errno set, when it is one to fail.
bool fails()
{
    const int step = ++steps;
    if (step == killing.load())
        ::raise(SIGKILL);
    const int first = failing.load();
    if (first == 0 || step < first || (step > first && !failingOn))
        return false;
    if (!failingOn)
        failing = 0;
    errno = failure.load();
    return true;
}

} // namespace

ssize_t write(int fd, const void* data, std::size_t n)
{
    return fails() ? -1 : ::write(fd, data, n);
}

ssize_t pwrite(int fd, const void* data, std::size_t n, off_t offset)
{
    return fails() ? -1 : ::pwrite(fd, data, n, offset);
}

int fsync(int fd)
{
    return fails() ? -1 : ::fsync(fd);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (fails())
        return -1;
    if (flags != 0 && noRenameFlags) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (fails())
        return -1;
    if (noLinks) {
        errno = EPERM;
        return -1;
    }
    return ::linkat(fromFolder, from, toFolder, to, 0);
}

int unlinkat(int folder, const char* name)
{
    return fails() ? -1 : ::unlinkat(folder, name, 0);
}

int fchmod(int fd, mode_t mode)
{
    if (const int refusal = modeRefusal.load()) {
        errno = refusal;
        return -1;
    }
    return ::fchmod(fd, mode);
}

void failStep(int step, int error)
{
    failure = error;
    failingOn = false;
    failing = step;
    steps = 0;
}

void failFrom(int step, int error)
{
    failure = error;
    failingOn = true;
    failing = step;
    steps = 0;
}

void killAt(int step)
{
    killing = step;
    steps = 0;
}

int taken()
{
    return steps.load();
}

void refuseRenameFlags(bool refuse)
{
    noRenameFlags = refuse;
}

void refuseLinks(bool refuse)
{
    noLinks = refuse;
}

void refuseModes(int error)
{
    modeRefusal = error;
}

} // namespace writeSteps
