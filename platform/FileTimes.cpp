/*
 * Reads a file's birth time through statx on the link itself, and falls back on the modification
 * time when no birth time is reported.
 */
#include "platform/FileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

std::optional<timespec> FileTimes::creationTime(const std::string& name)
{
    struct statx info {};
    if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    const statx_timestamp& stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    timespec time {};
    time.tv_sec = stamp.tv_sec;
    time.tv_nsec = stamp.tv_nsec;
    return time;
}
