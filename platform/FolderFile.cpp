/*
 * Implements FolderFile and its helpers on the *at system calls. Each operation takes a Folder for
 * one use, either the descriptor held or a fresh open of the folder path, and passes it the bare
 * name. The helpers compare device and inode to tell whether a path or a name still leads to what
 * a descriptor holds.
 */
#include "platform/FolderFile.h"

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ReadAt.h"

FolderFile::FolderFile(const std::string& path) : fullPath(path)
{
    const std::size_t slash = path.find_last_of('/');
    // Examples: "a/b.txt" gives folder "a", prefix "a/" and name "b.txt"; "b.txt" gives folder "."
    // and an empty prefix; "/b.txt" gives folder "/" and prefix "/".
    folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    fileName = path.substr(prefix.size());
}

FolderFile::FolderFile(int folder, const std::string& folderPath, const std::string& name)
    : held(folder), folderPath(folderPath), prefix(folderPath + "/"), fileName(name), fullPath(prefix + name)
{
}

FolderFile FolderFile::sibling(const std::string& name) const
{
    FolderFile other(*this);
    other.fileName = name;
    other.fullPath = prefix + name;
    return other;
}

FolderFile::Folder FolderFile::folder() const
{
    Folder opened;
    opened.held = held;
    // A file made from a path alone opens its folder again on each use; the Descriptor inside the
    // returned Folder closes it when that use ends.
    if (held < 0)
        opened.owned.reset(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened;
}

bool FolderFile::status(struct stat& out) const
{
    const Folder opened = folder();
    return opened.fd() >= 0 && ::fstatat(opened.fd(), fileName.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderFile::remove() const
{
    const Folder opened = folder();
    return opened.fd() >= 0 && ::unlinkat(opened.fd(), fileName.c_str(), 0) == 0;
}

bool FolderFile::inFolderNamed() const
{
    return held < 0 || pathNamesFolder(folderPath, held);
}

bool pathNamesFolder(const std::string& path, int folder)
{
    struct stat held {}, named {};
    return ::fstat(folder, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool FolderFile::moveTo(const std::string& name) const
{
    const Folder opened = folder();
    if (opened.fd() < 0)
        return false;
    if (::renameat2(opened.fd(), fileName.c_str(), opened.fd(), name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // RENAME_NOREPLACE checks and renames in one step; only EINVAL and ENOSYS, the answers where
    // that flag is not supported, lead to the fallback, and any other errno goes back to the
    // caller.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename without replacing: the name is
    // looked at first.
    struct stat st;
    if (::fstatat(opened.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    // The plain rename runs only when the lookup failed with ENOENT; any other fstatat failure
    // returns false with its own errno.
    return errno == ENOENT && ::renameat(opened.fd(), fileName.c_str(), opened.fd(), name.c_str()) == 0;
}

std::vector<std::string> namesInFolder(int folder)
{
    std::vector<std::string> names;
    // The folder gets a descriptor of its own, because closedir closes whatever fdopendir was
    // given and the caller's descriptor must stay open.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return names;
    DIR* entries = ::fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(entries))
        if (std::string name = entry->d_name; name != "." && name != "..")
            names.push_back(std::move(name));
    ::closedir(entries);
    return names;
}

bool namesOpenFile(int folder, const std::string& name, int fd)
{
    struct stat held {}, named {};
    return fd >= 0 && ::fstat(fd, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

RegularOpen openRegularFile(int folder, const std::string& name, int flags)
{
    RegularOpen opened;
    opened.fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    // The read-only retry is only for an existing file asked for reading and writing and refused
    // for permission or for a read-only medium.
    if (opened.fd < 0 && (flags & O_ACCMODE) == O_RDWR && !(flags & O_CREAT) && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        opened.fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        opened.readOnly = opened.fd >= 0;
    }
    if (opened.fd < 0) {
        opened.error = errno;
        // These errnos mean something other than a regular file: ELOOP a link refused by
        // O_NOFOLLOW, EISDIR a folder, ENXIO and ENODEV special files.
        opened.notRegular = errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == ENODEV;
        return opened;
    }
    struct stat st {};
    // Something opened that is not a regular file (a FIFO, a device, a folder opened read-only) is
    // closed, and no descriptor is handed out.
    if (::fstat(opened.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        opened.error = errno;
        ::close(opened.fd);
        opened.fd = -1;
        opened.notRegular = true;
    }
    return opened;
}

std::optional<std::string> regularBytesOfSize(int dir, const std::string& name, std::size_t size)
{
    const Descriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // The size fstat reports must already equal size, so a file of any other length is never read.
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != size)
        return std::nullopt;
    // One byte more than the size asked: a file grown meanwhile is told.
    std::optional<std::string> held = readAt(fd.fd, 0, size + 1);
    if (!held || held->size() != size)
        return std::nullopt;
    return held;
}

