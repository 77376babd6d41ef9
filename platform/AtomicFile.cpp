#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextError.h"

namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int err)
{
    throw TextError("error writing file '" + path + "': " + what + ": " + std::strerror(err));
}

std::string folderOf(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens a new file beside path under a name no one else uses. Created with
// 0666 so the umask applies as for any new file.
int createTemporary(const std::string& path, std::string& tempPath)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(getpid()), counter.fetch_add(1));
        tempPath = path + suffix;
        int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Puts from in the place of to: over what is there when replace, else only
// when nothing of that name is there (false then, with errno EEXIST).
bool putInPlace(const std::string& from, const std::string& to, bool replace)
{
    if (replace)
        return ::rename(from.c_str(), to.c_str()) == 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename without replacing: a new link to
    // the file is made only where nothing is.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// Makes the rename of a file into the folder of path durable; the data are
// already safe, so a folder that cannot be synced is no failure of a write.
void syncFolderOf(const std::string& path)
{
    int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Writes content to a new temporary file beside path, flushed to disk and
// closed, with the permissions of the file at path when there is one;
// answers the temporary's name. Throws as writeFileAtomically does, leaving
// no temporary behind.
std::string writeTemporary(const std::string& path, std::string_view content)
{
    std::string tempPath;
    int fd = createTemporary(path, tempPath);
    if (fd < 0)
        fail(path, "cannot create a temporary file", errno);

    auto abandon = [&](const char* what) {
        int err = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(tempPath.c_str());
        fail(path, what, err);
    };

    struct stat old;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
        abandon("cannot keep its permissions");

    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon("cannot write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        abandon("cannot flush to disk");
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        abandon("cannot close");
    return tempPath;
}

// The names a copy set aside beside path takes, in order.
std::string asideName(const std::string& path, long n)
{
    return path + ".damaged" + (n == 0 ? std::string() : "." + std::to_string(n));
}

// The numbers of the names of that series that something holds now, read
// from one listing of the folder: however many copies there are, the first
// free name is found without trying each.
std::set<long> takenAsideNumbers(const std::string& path)
{
    std::set<long> taken;
    const std::size_t slash = path.find_last_of('/');
    const std::string series = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".damaged";
    DIR* dir = ::opendir(folderOf(path).c_str());
    if (!dir)
        return taken;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, series.size(), series) != 0)
            continue;
        const std::string number = name.substr(series.size());
        if (number.empty()) {
            taken.insert(0);
            continue;
        }
        if (number.size() < 2 || number.size() > 12 || number[0] != '.' || number[1] == '0' ||
            number.find_first_not_of("0123456789", 1) != std::string::npos)
            continue;
        taken.insert(std::stol(number.substr(1)));
    }
    ::closedir(dir);
    return taken;
}

// Puts the file at from under the first free name of the series of path:
// answers the name taken, or nothing with errno set when a move fails for
// another reason than a name being held.
std::optional<std::string> putAside(const std::string& from, const std::string& path)
{
    std::set<long> taken = takenAsideNumbers(path);
    long n = 0;
    // Each name held only since the listing is passed over; a few at most.
    for (int tries = 0; tries < 1000; ++tries, ++n) {
        while (taken.count(n))
            ++n;
        if (putInPlace(from, asideName(path, n), false))
            return asideName(path, n);
        if (errno != EEXIST && errno != ENOTEMPTY)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace

void writeFileAtomically(const std::string& path, std::string_view content)
{
    const std::string tempPath = writeTemporary(path, content);
    if (!putInPlace(tempPath, path, true)) {
        const int err = errno;
        ::unlink(tempPath.c_str());
        fail(path, "cannot replace the file", err);
    }
    syncFolderOf(path);
}

std::string keepDamagedCopy(const std::string& path, std::string_view content)
{
    // Written once, whatever the number of earlier copies.
    const std::string tempPath = writeTemporary(path, content);
    const std::optional<std::string> taken = putAside(tempPath, path);
    if (!taken) {
        const int err = errno;
        ::unlink(tempPath.c_str());
        fail(path + ".damaged", "cannot keep the copy", err);
    }
    syncFolderOf(path);
    return *taken;
}

std::string moveDamagedAside(const std::string& path)
{
    const std::optional<std::string> taken = putAside(path, path);
    if (!taken)
        throw TextError("error moving '" + path + "' aside: " + std::strerror(errno));
    return *taken;
}

namespace {

// The pid of a name "<name>.tmp-<pid>-<n>", or 0 for any other name.
long temporaryOwner(const char* fileName)
{
    const char* mark = std::strstr(fileName, ".tmp-");
    if (!mark || mark == fileName)
        return 0;
    // The last ".tmp-" is the one writeFileAtomically appended.
    for (const char* next = mark; (next = std::strstr(next + 1, ".tmp-")) != nullptr;)
        mark = next;
    const char* p = mark + 5;
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid < 100000000)
        pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '-' || !p[1])
        return 0;
    for (++p; *p; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    return pid;
}

} // namespace

int removeStaleTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    const long self = static_cast<long>(::getpid());
    const std::time_t dayAgo = std::time(nullptr) - 24 * 60 * 60;
    int removed = 0;
    while (dirent* entry = ::readdir(dir)) {
        const long pid = temporaryOwner(entry->d_name);
        if (pid <= 0 || pid == self)
            continue;
        // Looked at and removed through the folder opened, never through a
        // path whose folders another process may have turned into links.
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool running = ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
        if (running && st.st_mtime > dayAgo)
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}
