/*
 * Takes a file's stat fields into a stamp and compares stamps field by field, so a replaced or
 * rewritten file reads as different.
 */
#include "study/IndexStamp.h"

IndexStamp IndexStamp::of(const FolderFile& file)
{
    IndexStamp stamp;
    struct stat st;
    // When the status call fails, the default stamp is returned, with size -1, which no existing
    // file reports.
    if (!file.status(st))
        return stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.changed = st.st_ctim;
    stamp.modified = st.st_mtim;
    return stamp;
}

bool IndexStamp::operator==(const IndexStamp& other) const
{
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return device == other.device && inode == other.inode && size == other.size && same(changed, other.changed) &&
           same(modified, other.modified);
}
