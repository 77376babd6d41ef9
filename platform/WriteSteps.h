#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

// The steps by which stored files change: a write, a flush to disk, a
// rename, a link, a removal. Every file write of the store takes them
// through here, the put-backs of a failed change included, so that a test
// can make any one of them fail as a full disk or a failing medium makes it
// fail, and see what a failure at that step leaves.
namespace writeSteps {

ssize_t write(int fd, const void* data, std::size_t n);
ssize_t pwrite(int fd, const void* data, std::size_t n, off_t offset);
int fsync(int fd);
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
int linkat(int fromFolder, const char* from, int toFolder, const char* to);
int unlinkat(int folder, const char* name);
// A change of the open file's permission bits. Not counted among the steps
// above: it changes no stored content.
int fchmod(int fd, mode_t mode);

// For tests. The step-th step from now (1: the next) fails once with that
// error number, the file left untouched by it; 0 fails none. Counting starts
// again at zero.
void failStep(int step, int error);
// For tests. The step-th step from now and every step after it fail with
// that error number, as on a medium that stopped answering, until the next
// failStep or failFrom. Counting starts again at zero.
void failFrom(int step, int error);
// For tests. The process kills itself (SIGKILL) just before the step-th
// step from now, as a kill -9 or a power cut would stop it there; 0 kills
// at none. Counting starts again at zero.
void killAt(int step);
// The steps taken since the last failStep, failFrom or killAt.
int taken();
// For tests. While set, a rename asked with any flag answers EINVAL, as on
// a file system that has no rename flags (NFS, CIFS, older FUSE).
void refuseRenameFlags(bool refuse);
// For tests. Each step from now on that is about to reach the file system
// (neither failed nor refused by the settings above) is told to seen first:
// "write", "pwrite" or "fsync" and the path the descriptor is open under, or
// "rename", "link" or "unlink" and the names as given. An empty function
// tells none.
void watch(std::function<void(const std::string& step)> seen);
// For tests. While set, a hard link answers EPERM, as on a file system that
// has none (FAT, some network shares).
void refuseLinks(bool refuse);
// For tests. While set to an error number, a change of a file's mode
// answers it, as on a file system that keeps no permissions (ENOSYS: FAT
// through FUSE; EPERM: the kernel's vfat and exfat); 0 answers as the system
// does.
void refuseModes(int error);

} // namespace writeSteps
