#pragma once
#include <sys/types.h>

// Gives the open file the permission bits of mode (07777), through the
// write steps, unless it has them already. A file system that keeps no
// permissions or cannot keep this mode (FAT through FUSE answers ENOSYS, the
// kernel's vfat and exfat EPERM) stops nothing: the file keeps the mode that
// file system gives every file. False, errno set, on any other failure.
bool keepMode(int fd, mode_t mode);
