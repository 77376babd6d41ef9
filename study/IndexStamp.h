#pragma once
#include <sys/stat.h>

#include "platform/FolderFile.h"

// What tells that a file of the folder was replaced or written: every
// replace puts a new file in its place, and every write in place moves its
// modification and change times, so a file of another device, inode, size
// or time is another. The index files and the files of a study are told
// apart from what was read of them by it alike.
struct IndexStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec changed{};
    timespec modified{};

    // The stamp of the file now (a link as a link); that of no file when
    // there is none.
    static IndexStamp of(const FolderFile& file);
    bool operator==(const IndexStamp& other) const;
};
