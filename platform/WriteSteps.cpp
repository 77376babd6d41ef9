/*
 * Wraps the system calls that change stored files so that tests can fail, kill or watch them. Each
 * counted wrapper first calls fails(), which advances a shared step counter, may raise SIGKILL and
 * decides from the failStep or failFrom settings whether to answer -1 with errno set. The wrapper
 * then applies its refusal switch, tells the watcher and only then reaches the system. fchmod
 * consults only its refusal setting and is not counted. The settings live in process-wide atomics,
 * and every setter that arms a step resets the counter, so steps count from that call.
 */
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

// steps counts calls since the last arming; failing is the step to fail (0 for none), failure its
// errno, and failingOn whether later steps fail too.
std::atomic<int> steps{0};
std::atomic<int> failing{0};
std::atomic<int> failure{0};
std::atomic<bool> failingOn{false};
std::atomic<bool> noRenameFlags{false};
std::atomic<bool> noLinks{false};
std::atomic<int> modeRefusal{0};
std::atomic<int> killing{0};
std::atomic<bool> watched{false};
std::function<void(const std::string&)> watcher;

// The path the descriptor is open under, as the system keeps it.
std::string pathOf(int fd)
{
    // readlink writes no terminating null, so the string is built from the returned length; a
    // failed lookup yields an empty path.
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

void tell(const std::string& step)
{
    // A step the watcher takes itself is not told again.
    static thread_local bool telling = false;
    if (!watched || telling || !watcher)
        return;
    // The guard clears the flag when it goes out of scope, even when the watcher throws.
    struct Telling {
        Telling() { telling = true; }
        ~Telling() { telling = false; }
    } during;
    watcher(step);
}

// Counts the step; true, with errno set, when it is one to fail.
bool fails()
{
    // Example: after failStep(3, ENOSPC), steps 1 and 2 pass, step 3 fails and clears failing, and
    // step 4 passes again. After failFrom(3, EIO), step 3 and every later step fail. killing at 0
    // never matches, since the first step is 1.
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
    if (fails())
        return -1;
    if (watched)
        tell("write " + pathOf(fd));
    return ::write(fd, data, n);
}

ssize_t pwrite(int fd, const void* data, std::size_t n, off_t offset)
{
    if (fails())
        return -1;
    if (watched)
        tell("pwrite " + pathOf(fd));
    return ::pwrite(fd, data, n, offset);
}

int fsync(int fd)
{
    if (fails())
        return -1;
    if (watched)
        tell("fsync " + pathOf(fd));
    return ::fsync(fd);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (fails())
        return -1;
    // A rename refused for its flags still counts as a step, because fails() ran first.
    if (flags != 0 && noRenameFlags) {
        errno = EINVAL;
        return -1;
    }
    if (watched)
        tell(std::string("rename ") + from + " " + to);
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
    if (watched)
        tell(std::string("link ") + from + " " + to);
    return ::linkat(fromFolder, from, toFolder, to, 0);
}

int unlinkat(int folder, const char* name)
{
    if (fails())
        return -1;
    if (watched)
        tell(std::string("unlink ") + name);
    return ::unlinkat(folder, name, 0);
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

void watch(std::function<void(const std::string& step)> seen)
{
    // watched is cleared while the function is replaced, and set again only for a non-empty
    // function.
    watched = false;
    watcher = std::move(seen);
    watched = static_cast<bool>(watcher);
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
