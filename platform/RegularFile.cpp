#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/BoundedRead.h"
#include "platform/Descriptor.h"
#include "platform/StorageError.h"

namespace {

// Why a file could not be opened: the system's error number, or (0) what
// else was found in English for developers.
struct Why {
    int number = 0;
    std::string detail;
    Why& operator=(int error)
    {
        number = error;
        detail.clear();
        return *this;
    }
    Why& operator=(const char* text)
    {
        number = 0;
        detail = text;
        return *this;
    }
};

std::string realPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens relative beneath the folder dir: every folder on the way and the
// file itself are taken as they are, a link anywhere fails the open, so what
// is opened lies inside the folder. The file must be regular, and is the
// one that was looked at before it was opened.
int openBeneath(int dir, const std::string& relative, Why& why)
{
    std::vector<std::string> steps;
    for (std::size_t b = 0; b <= relative.size();) {
        std::size_t e = relative.find('/', b);
        if (e == std::string::npos)
            e = relative.size();
        const std::string step = relative.substr(b, e - b);
        if (step == "..") {
            why = "symbolic link that leads out of the folder";
            return -1;
        }
        if (!step.empty() && step != ".")
            steps.push_back(step);
        b = e + 1;
    }
    if (steps.empty()) {
        why = StorageError::notRegularFile;
        return -1;
    }
    Descriptor current;
    int at = dir;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        const int next = ::openat(at, steps[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                why = "the file changed while it was opened";
            else
                why = errno;
            return -1;
        }
        current.reset(next);
        at = next;
    }
    struct stat seen {};
    if (::fstatat(at, steps.back().c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        why = errno;
        return -1;
    }
    if (S_ISLNK(seen.st_mode)) {
        why = "the file changed while it was opened";
        return -1;
    }
    if (!S_ISREG(seen.st_mode)) {
        why = StorageError::notRegularFile;
        return -1;
    }
    // Non-blocking, so that a file swapped for a FIFO since the look cannot
    // hold the open; what was opened must be what was looked at.
    Descriptor file(::openat(at, steps.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ELOOP)
            why = "the file changed while it was opened";
        else
            why = errno;
        return -1;
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, seen)) {
        why = "the file changed while it was opened";
        return -1;
    }
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    return file.release();
}

// The descriptor of the file of that name in the folder dir when it is
// one of the folder's regular files, or -1 and why; absent is set when no
// file of that name is there, or the name is a link that leads out of the
// folder (no file of the folder either).
int openAt(int dir, const std::string& name, Why& why, bool* absent)
{
    struct stat link {};
    if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
        if (absent)
            *absent = errno == ENOENT;
        why = errno;
        return -1;
    }
    if (!S_ISLNK(link.st_mode))
        return openBeneath(dir, name, why);
    // A link is followed to where it leads now, and that place is then
    // opened beneath the folder without following anything: were the link
    // turned to lead out meanwhile, the place opened is still the one inside.
    // The folder is the one held, wherever its path leads by now.
    const std::string held = "/proc/self/fd/" + std::to_string(dir);
    const std::string target = realPath(held + "/" + name);
    const std::string base = realPath(held);
    if (target.empty() || base.empty() || target.compare(0, base.size(), base) != 0 ||
        target.size() <= base.size() || (target[base.size()] != '/' && base != "/")) {
        if (absent)
            *absent = true;
        why = "symbolic link that leads out of the folder";
        return -1;
    }
    return openBeneath(dir, target.substr(base == "/" ? 1 : base.size() + 1), why);
}

// The descriptor of path when it is one of folder's regular files, as
// openAt answers it.
int openIn(const std::string& path, const std::string& folder, Why& why, bool* absent = nullptr)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const Descriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const Descriptor parentDir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat folderStat {}, parentStat {};
    if (dir.fd < 0 || parentDir.fd < 0 || ::fstat(dir.fd, &folderStat) != 0 ||
        ::fstat(parentDir.fd, &parentStat) != 0) {
        if (absent)
            *absent = errno == ENOENT; // no folder, so no file of that name
        why = errno;
        return -1;
    }
    if (!sameFile(folderStat, parentStat)) {
        why = "not a file of the folder";
        return -1;
    }
    return openAt(dir.fd, name, why, absent);
}

StorageError errorReading(const std::string& path, const Why& why)
{
    return StorageError(StorageError::Kind::reading, path, why.number, why.detail);
}

StorageError errorReading(const std::string& path, int number)
{
    return StorageError(StorageError::Kind::reading, path, number);
}

// Up to count bytes from the start of fd; false when a read fails. Memory
// grows with what is read, never with count alone.
bool readHead(int fd, std::size_t count, std::string& head)
{
    head.clear();
    std::size_t got = 0;
    while (got < count) {
        head.resize(got + std::min<std::size_t>(count - got, 65536));
        const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return true;
}

} // namespace

std::optional<std::string> readRegularFileHead(const std::string& path, const std::string& folder, std::size_t count)
{
    Why why;
    const Descriptor fd(openIn(path, folder, why));
    std::string head;
    if (fd.fd < 0 || !readHead(fd.fd, count, head))
        return std::nullopt;
    return head;
}

namespace {

// The file opened as readFolderFileHead opens it; none when there is no
// file of that name.
std::optional<Descriptor> openFolderFile(const FolderFile& file)
{
    const FolderFile::Folder folder = file.folder();
    Why why;
    bool absent = false;
    if (folder.fd() < 0) {
        if (errno == ENOENT) // no folder, so no file of that name
            return std::nullopt;
        throw errorReading(file.path(), errno);
    }
    Descriptor fd(openAt(folder.fd(), file.name(), why, &absent));
    if (fd.fd < 0 && absent)
        return std::nullopt;
    if (fd.fd < 0)
        throw errorReading(file.path(), why);
    return fd;
}

} // namespace

std::optional<std::string> readFolderFileHead(const FolderFile& file, std::size_t count)
{
    const std::optional<Descriptor> fd = openFolderFile(file);
    if (!fd)
        return std::nullopt;
    std::string head;
    if (!readHead(fd->fd, count, head))
        throw errorReading(file.path(), errno);
    return head;
}

std::optional<std::string> readFolderFile(const FolderFile& file, std::uint64_t maxBytes)
{
    const std::optional<Descriptor> fd = openFolderFile(file);
    if (!fd)
        return std::nullopt;
    return readBounded(fd->fd, file.path(), maxBytes);
}

RegularFile::RegularFile(const std::string& path, const std::string& folder) : name(path)
{
    Why why;
    file.reset(openIn(path, folder, why));
    if (file.fd < 0)
        throw errorReading(path, why);
}

std::uint64_t RegularFile::size() const
{
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        throw errorReading(name, errno);
    return static_cast<std::uint64_t>(st.st_size);
}

std::string RegularFile::head(std::size_t count) const
{
    std::string bytes;
    if (!readHead(file.fd, count, bytes))
        throw errorReading(name, errno);
    return bytes;
}

void RegularFile::copyTo(const FolderFile& targetFile, std::uint64_t maxBytes) const
{
    const std::string& target = targetFile.path();
    Descriptor out(::openat(targetFile.folder().fd(), targetFile.name().c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0)
        throw StorageError(StorageError::Kind::copying, name, errno, "to '" + target + "'");
    char buffer[65536];
    Why failure;
    bool failed = false;
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n = ::pread(file.fd, buffer, sizeof buffer, static_cast<off_t>(copied));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno;
            failed = true;
            break;
        }
        if (n == 0)
            break;
        // A file that grew since its size was checked is not copied beyond it.
        if (copied + static_cast<std::uint64_t>(n) > maxBytes) {
            failure.detail = "more than " + std::to_string(maxBytes) + " bytes";
            failed = true;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                failure = w < 0 ? errno : ENOSPC;
                failed = true;
                break;
            }
            done += w;
        }
        if (failed)
            break;
        copied += static_cast<std::uint64_t>(n);
    }
    if (::close(out.release()) != 0 && !failed) {
        failure = errno;
        failed = true;
    }
    if (failed) {
        targetFile.remove();
        throw StorageError(StorageError::Kind::copying, name, failure.number,
                           "to '" + target + "'" + (failure.detail.empty() ? "" : ": " + failure.detail));
    }
}
