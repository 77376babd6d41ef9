#pragma once
#include <cstddef>
#include <sys/types.h>

// The steps by which stored files change: a write, a flush to disk, a
// rename. Every file write of the store takes them through here, so that a
// test can make any one of them fail as a full disk or a failing medium
// makes it fail, and see what a failure at that step leaves.
namespace writeSteps {

ssize_t write(int fd, const void* data, std::size_t n);
ssize_t pwrite(int fd, const void* data, std::size_t n, off_t offset);
int fsync(int fd);
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);

// For tests. The step-th step from now (1: the next) fails once with that
// error number, the file left untouched by it; 0 fails none. Counting starts
// again at zero.
void failStep(int step, int error);
// The steps taken since the last failStep.
int taken();

} // namespace writeSteps
