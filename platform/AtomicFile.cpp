#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Descriptor.h"
#include "platform/StorageError.h"
#include "platform/WriteSteps.h"

namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int err)
{
    throw StorageError(StorageError::Kind::writing, path, err, what);
}

// The folder of the file opened for one use; throws naming the file when it
// cannot be.
FolderFile::Folder folderOf(const FolderFile& file)
{
    FolderFile::Folder folder = file.folder();
    if (folder.fd() < 0)
        fail(file.path(), "cannot open its folder", errno);
    return folder;
}

} // namespace

int createTemporary(int dir, const std::string& name, std::string& tempName)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(getpid()), counter.fetch_add(1));
        tempName = name + suffix;
        int fd = ::openat(dir, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// Puts from in the place of to, both of the folder dir: over what is there
// when replace, else only when nothing of that name is there (false then,
// with errno EEXIST).
bool putInPlace(int dir, const std::string& from, const std::string& to, bool replace)
{
    if (writeSteps::renameat2(dir, from.c_str(), dir, to.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0)
        return true;
    if (replace)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename without replacing: a new link to
    // the file is made only where nothing is.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0)
        return false;
    ::unlinkat(dir, from.c_str(), 0);
    return true;
}

// Makes a rename in the folder durable; the data are already safe, so a
// folder that cannot be synced is no failure of a write.
void syncFolder(int dir)
{
    writeSteps::fsync(dir);
}

// Writes content to a new temporary file beside the file, flushed to disk
// and closed, with the permissions of the regular file of that name when
// there is one; answers the temporary's name. Throws as writeFileAtomically
// does, leaving no temporary behind.
std::string writeTemporary(int dir, const FolderFile& file, std::string_view content)
{
    std::string tempName;
    int fd = createTemporary(dir, file.name(), tempName);
    if (fd < 0)
        fail(file.path(), "cannot create a temporary file", errno);

    auto abandon = [&](const char* what) {
        int err = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(dir, tempName.c_str(), 0);
        fail(file.path(), what, err);
    };

    struct stat old;
    if (::fstatat(dir, file.name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 07777) != 0)
        abandon("cannot keep its permissions");

    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = writeSteps::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon("cannot write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (writeSteps::fsync(fd) != 0)
        abandon("cannot flush to disk");
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        abandon("cannot close");
    return tempName;
}

// The names a copy set aside beside a file of that name takes, in order.
std::string asideName(const std::string& name, long n)
{
    return name + ".damaged" + (n == 0 ? std::string() : "." + std::to_string(n));
}

// The numbers of the names of that series that something holds now, read
// from one listing of the folder: however many copies there are, the first
// free name is found without trying each.
std::set<long> takenAsideNumbers(int dir, const std::string& name)
{
    std::set<long> taken;
    const std::string series = name + ".damaged";
    for (const std::string& entry : namesInFolder(dir)) {
        if (entry.compare(0, series.size(), series) != 0)
            continue;
        const std::string number = entry.substr(series.size());
        if (number.empty()) {
            taken.insert(0);
            continue;
        }
        if (number.size() < 2 || number.size() > 12 || number[0] != '.' || number[1] == '0' ||
            number.find_first_not_of("0123456789", 1) != std::string::npos)
            continue;
        taken.insert(std::stol(number.substr(1)));
    }
    return taken;
}

// The bytes of the regular file of that name in the folder, looked at
// without following a link, when there are exactly `size` of them; nothing
// otherwise, or when they cannot be read.
std::optional<std::string> contentOfSize(int dir, const std::string& name, std::size_t size)
{
    const Descriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != size)
        return std::nullopt;
    std::string held(size + 1, '\0');
    std::size_t got = 0;
    while (got < held.size()) {
        const ssize_t r = ::pread(fd.fd, held.data() + got, held.size() - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return std::nullopt;
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    if (got != size)
        return std::nullopt;
    held.resize(size);
    return held;
}

// Whether the regular file of that name in the folder holds content, and
// nothing more; only a file of its size is read.
bool holdsContent(int dir, const std::string& name, std::string_view content)
{
    const std::optional<std::string> held = contentOfSize(dir, name, content.size());
    return held && *held == content;
}

// The bytes of the regular file of that name in the folder, or nothing.
std::optional<std::string> contentOf(int dir, const std::string& name)
{
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return contentOfSize(dir, name, static_cast<std::size_t>(st.st_size));
}

// The name of a copy of the series of name that holds content already;
// nothing when none does.
std::optional<std::string> keptAlready(int dir, const std::string& name, std::string_view content)
{
    for (const long n : takenAsideNumbers(dir, name))
        if (holdsContent(dir, asideName(name, n), content))
            return asideName(name, n);
    return std::nullopt;
}

// Puts the file named from under the first free name of the series of
// name, both in the folder dir: answers the name taken, or nothing with
// errno set when a move fails for another reason than a name being held.
std::optional<std::string> putAside(int dir, const std::string& from, const std::string& name)
{
    std::set<long> taken = takenAsideNumbers(dir, name);
    long n = 0;
    // Each name held only since the listing is passed over; a few at most.
    for (int tries = 0; tries < 1000; ++tries, ++n) {
        while (taken.count(n))
            ++n;
        if (putInPlace(dir, from, asideName(name, n), false))
            return asideName(name, n);
        if (errno != EEXIST && errno != ENOTEMPTY)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace

void writeFileAtomically(const FolderFile& file, std::string_view content)
{
    const FolderFile::Folder folder = folderOf(file);
    const std::string tempName = writeTemporary(folder.fd(), file, content);
    if (!putInPlace(folder.fd(), tempName, file.name(), true)) {
        const int err = errno;
        ::unlinkat(folder.fd(), tempName.c_str(), 0);
        fail(file.path(), "cannot replace the file", err);
    }
    syncFolder(folder.fd());
}

void writeFilesTogether(const std::vector<FileContent>& files)
{
    if (files.empty())
        return;
    const FolderFile::Folder folder = folderOf(files.front().file);
    const int dir = folder.fd();
    // How a new file took its place, and so how the file it replaced comes
    // back: swapped with its temporary, which holds the old file then; made
    // where there was none; or, on a file system that cannot swap, renamed
    // over the old file, whose bytes are kept to write back.
    enum class Placed { not_yet, swapped, made, renamedOver };
    struct Step {
        const FileContent* file;
        std::string temporary;
        Placed placed = Placed::not_yet;
        std::optional<std::string> before;
    };
    std::vector<Step> steps;
    const auto removeTemporaries = [&] {
        for (const Step& step : steps)
            ::unlinkat(dir, step.temporary.c_str(), 0);
    };
    // Every new content is written and flushed first: a full disk or a
    // failing medium stops the change while no stored file has changed yet.
    // A file that holds its content already is not written; a folder in a
    // file's place is never swapped out of it.
    try {
        for (const FileContent& file : files) {
            struct stat st;
            if (::fstatat(dir, file.file.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                fail(file.file.path(), "a folder is in its place", EISDIR);
            if (!holdsContent(dir, file.file.name(), file.content))
                steps.push_back({&file, writeTemporary(dir, file.file, file.content), Placed::not_yet, std::nullopt});
        }
    } catch (...) {
        removeTemporaries();
        throw;
    }
    // What was put in place goes back, last first; names what cannot.
    const auto putBack = [&] {
        std::string stayed;
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            const char* name = step->file->file.name().c_str();
            const char* temporary = step->temporary.c_str();
            bool back = true;
            switch (step->placed) {
            case Placed::not_yet:
                continue;
            case Placed::swapped:
                back = ::renameat2(dir, temporary, dir, name, RENAME_EXCHANGE) == 0;
                break;
            case Placed::made:
                back = ::renameat2(dir, name, dir, temporary, RENAME_NOREPLACE) == 0;
                break;
            case Placed::renamedOver:
                try {
                    writeFileAtomically(step->file->file, *step->before);
                } catch (const TextError&) {
                    back = false;
                }
                break;
            }
            if (!back)
                stayed += "; " + step->file->file.path() + " could not be put back";
        }
        ::fsync(dir);
        return stayed;
    };
    const auto failAt = [&](const Step& step, const char* what) {
        const int err = errno;
        const std::string stayed = putBack();
        removeTemporaries();
        fail(step.file->file.path(), (what + stayed).c_str(), err);
    };
    for (Step& step : steps) {
        const char* name = step.file->file.name().c_str();
        const char* temporary = step.temporary.c_str();
        if (writeSteps::renameat2(dir, temporary, dir, name, RENAME_EXCHANGE) == 0) {
            step.placed = Placed::swapped;
            continue;
        }
        if (errno == ENOENT) {
            if (writeSteps::renameat2(dir, temporary, dir, name, RENAME_NOREPLACE) != 0)
                failAt(step, "cannot put the file in place");
            step.placed = Placed::made;
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS)
            failAt(step, "cannot replace the file");
        step.before = contentOf(dir, name);
        if (!step.before)
            failAt(step, "cannot read the file it replaces");
        if (writeSteps::renameat2(dir, temporary, dir, name, 0) != 0)
            failAt(step, "cannot replace the file");
        step.placed = Placed::renamedOver;
    }
    // The renames made durable before the old files go; a file system that
    // cannot flush a folder at all keeps them as it keeps any rename.
    if (!steps.empty() && writeSteps::fsync(dir) != 0 && errno != EINVAL)
        failAt(steps.back(), "cannot flush its folder to disk");
    // The swapped temporaries hold the old files now.
    removeTemporaries();
}

std::string keepDamagedCopy(const FolderFile& file, std::string_view content)
{
    // Written once, whatever the number of earlier copies; not at all when
    // one of them holds the same bytes (the same damage found again).
    const FolderFile::Folder folder = folderOf(file);
    if (const std::optional<std::string> kept = keptAlready(folder.fd(), file.name(), content))
        return file.sibling(*kept).path();
    const std::string tempName = writeTemporary(folder.fd(), file, content);
    const std::optional<std::string> taken = putAside(folder.fd(), tempName, file.name());
    if (!taken) {
        const int err = errno;
        ::unlinkat(folder.fd(), tempName.c_str(), 0);
        fail(file.path() + ".damaged", "cannot keep the copy", err);
    }
    syncFolder(folder.fd());
    return file.sibling(*taken).path();
}

std::string moveDamagedAside(const FolderFile& file)
{
    const FolderFile::Folder folder = file.folder();
    const std::optional<std::string> taken =
        folder.fd() < 0 ? std::nullopt : putAside(folder.fd(), file.name(), file.name());
    if (!taken)
        throw StorageError(StorageError::Kind::movingAside, file.path(), errno);
    return file.sibling(*taken).path();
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

int removeStaleTemporaries(int folder, const std::string& ofName)
{
    const long self = static_cast<long>(::getpid());
    const std::time_t dayAgo = std::time(nullptr) - 24 * 60 * 60;
    int removed = 0;
    for (const std::string& name : namesInFolder(folder)) {
        const long pid = temporaryOwner(name.c_str());
        if (pid <= 0 || pid == self ||
            (!ofName.empty() && (name.rfind(".tmp-") != ofName.size() || !name.starts_with(ofName))))
            continue;
        // Looked at and removed through the folder held, never through a
        // path whose folders another process may have turned into links.
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool running = ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
        if (running && st.st_mtime > dayAgo)
            continue;
        if (::unlinkat(folder, name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}
