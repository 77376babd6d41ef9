#include "platform/WriteSteps.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace writeSteps {

namespace {

std::atomic<int> steps{0};
std::atomic<int> failing{0};
std::atomic<int> failure{0};

// Counts the step; true, with errno set, when it is the one to fail.
bool fails()
{
    const int step = ++steps;
    if (step != failing.load())
        return false;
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
    return fails() ? -1 : ::renameat2(fromFolder, from, toFolder, to, flags);
}

void failStep(int step, int error)
{
    failure = error;
    failing = step;
    steps = 0;
}

int taken()
{
    return steps.load();
}

} // namespace writeSteps
