#pragma once
#include <fcntl.h>

// A record lock (F_OFD_SETLK and its kin) on a file's first byte, of the
// type given (F_RDLCK, F_WRLCK, F_UNLCK). Such locks belong to the open
// file description. On local file systems Linux keeps record locks and
// flocks apart, so they never meet the flocks taken on the same file; on
// NFS flock is emulated with a record lock on the whole file, and there
// the two kinds do conflict (see StudyHandle.h).
inline struct flock firstByteLock(short type)
{
    struct flock first {};
    first.l_type = type;
    first.l_whence = SEEK_SET;
    first.l_start = 0;
    first.l_len = 1;
    return first;
}
