#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// writeFileAtomically, replacing the file at path or only writing where
// nothing of that name is (false when something is).
bool writeFile(const std::string& path, std::string_view content, bool replace)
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
    if (!putInPlace(tempPath, path, replace)) {
        if (!replace && errno == EEXIST) {
            ::unlink(tempPath.c_str());
            return false;
        }
        abandon("cannot replace the file");
    }

    // Make the rename itself durable; the data are already safe, so a folder
    // that cannot be synced is no failure of the write.
    int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// The names a copy set aside beside path takes, in order.
std::string asideName(const std::string& path, int n)
{
    return path + ".damaged" + (n == 0 ? std::string() : "." + std::to_string(n));
}

constexpr int maxAsideNames = 10000;

} // namespace

void writeFileAtomically(const std::string& path, std::string_view content)
{
    writeFile(path, content, true);
}

std::string keepDamagedCopy(const std::string& path, std::string_view content)
{
    for (int n = 0; n < maxAsideNames; ++n)
        if (writeFile(asideName(path, n), content, false))
            return asideName(path, n);
    fail(path + ".damaged", "no free name", EEXIST);
}

std::string moveDamagedAside(const std::string& path)
{
    for (int n = 0; n < maxAsideNames; ++n) {
        if (putInPlace(path, asideName(path, n), false))
            return asideName(path, n);
        if (errno != EEXIST && errno != ENOTEMPTY)
            throw TextError("error moving '" + path + "' aside: " + std::strerror(errno));
    }
    throw TextError("error moving '" + path + "' aside: no free name");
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
