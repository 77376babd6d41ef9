#include "platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ChangeJournal.h"
#include "platform/Descriptor.h"
#include "platform/FileDigest.h"
#include "platform/FileMode.h"
#include "platform/ReadAt.h"
#include "platform/Sha256.h"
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

std::string temporaryName(const std::string& name)
{
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(getpid()), counter.fetch_add(1));
    return name + suffix;
}

int createTemporary(int dir, const std::string& name, std::string& tempName, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = temporaryName(name);
        int fd = ::openat(dir, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// Whether a link answered so because the file system has none.
bool linksRefused(int err)
{
    return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

} // namespace

bool moveWithoutReplacing(int fromDir, const std::string& from, int toDir, const std::string& to)
{
    if (writeSteps::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename without replacing: a new link where
    // nothing is, or, without links either, a rename once nothing is seen
    // there.
    if (writeSteps::linkat(fromDir, from.c_str(), toDir, to.c_str()) == 0) {
        ::unlinkat(fromDir, from.c_str(), 0);
        return true;
    }
    if (!linksRefused(errno))
        return false;
    struct stat st;
    if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT)
        return false;
    return writeSteps::renameat2(fromDir, from.c_str(), toDir, to.c_str(), 0) == 0;
}

namespace {

// Puts from in the place of to, both of the folder dir, only where nothing
// of that name is (moveWithoutReplacing).
bool placeNew(int dir, const std::string& from, const std::string& to)
{
    return moveWithoutReplacing(dir, from, dir, to);
}

// Makes a rename in the folder durable; the data are already safe, so a
// folder that cannot be synced is no failure of a write.
void syncFolder(int dir)
{
    writeSteps::fsync(dir);
}

// Writes all of content to the open file through the write steps; false,
// errno set, when it cannot.
bool writeAll(int fd, std::string_view content)
{
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = writeSteps::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The most of a source's content held at once before it is written: a
// content of one piece up to this size is written in one step.
constexpr std::size_t writeChunk = 1 << 20;

// Stops a source whose content can no longer be written.
struct WriteStopped {
    int error;
};

// Writes what the source gives to a new temporary file beside the file,
// flushed to disk and closed, with the permissions of the regular file of
// that name when there is one, adding it to digest when one is given;
// answers the temporary's name. Throws as writeFileAtomically does, or what
// the source threw, leaving no temporary behind.
std::string writeTemporary(int dir, const FolderFile& file, const ContentSource& source, Sha256* digest = nullptr)
{
    // The temporary is made with the permissions of the file it replaces.
    struct stat old;
    const bool replaces = ::fstatat(dir, file.name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    std::string tempName;
    int fd = createTemporary(dir, file.name(), tempName, replaces ? old.st_mode & 0777 : 0666);
    if (fd < 0)
        fail(file.path(), "cannot create a temporary file", errno);

    const auto drop = [&] {
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(dir, tempName.c_str(), 0);
    };
    auto abandon = [&](const char* what) {
        int err = errno;
        drop();
        fail(file.path(), what, err);
    };

    if (replaces && !keepMode(fd, old.st_mode & 07777))
        abandon("cannot keep its permissions");

    // Small pieces are gathered into writes of up to a chunk; a large piece
    // is written as it comes.
    std::string gathered;
    const auto write = [&](std::string_view bytes) {
        if (!writeAll(fd, bytes))
            throw WriteStopped{errno};
    };
    const auto put = [&](std::string_view piece) {
        if (digest)
            digest->add(piece);
        if (gathered.size() + piece.size() > writeChunk) {
            write(gathered);
            gathered.clear();
        }
        if (piece.size() >= writeChunk)
            write(piece);
        else
            gathered.append(piece);
    };
    try {
        source(put);
        write(gathered);
    } catch (const WriteStopped& stopped) {
        errno = stopped.error;
        abandon("cannot write");
    } catch (...) {
        drop();
        throw;
    }
    if (writeSteps::fsync(fd) != 0)
        abandon("cannot flush to disk");
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        abandon("cannot close");
    return tempName;
}

std::string writeTemporary(int dir, const FolderFile& file, std::string_view content)
{
    return writeTemporary(dir, file, [content](const auto& put) { put(content); });
}

// The digest and size of what the source gives.
std::pair<std::uint64_t, std::string> digestOf(const ContentSource& source)
{
    Sha256 digest;
    source([&](std::string_view piece) { digest.add(piece); });
    const std::uint64_t size = digest.size();
    return {size, digest.hex()};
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

// Whether the regular file of that name in the folder holds content, and
// nothing more; only a file of its size is read.
bool holdsContent(int dir, const std::string& name, std::string_view content)
{
    const std::optional<std::string> held = regularBytesOfSize(dir, name, content.size());
    return held && *held == content;
}

// Copies the regular file of that name in the folder to the open file, a
// chunk at a time, through the write steps; false, errno set, when it
// cannot.
bool copyRegular(int dir, const std::string& name, int to)
{
    const Descriptor from(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (from.fd < 0 || ::fstat(from.fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    std::string chunk(writeChunk, '\0');
    for (;;) {
        const ssize_t r = ::read(from.fd, chunk.data(), chunk.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        if (!writeAll(to, std::string_view(chunk.data(), static_cast<std::size_t>(r))))
            return false;
    }
}

// The name of a copy of the series of name that holds size bytes of that
// digest already; nothing when none does.
std::optional<std::string> keptAlready(int dir, const std::string& name, std::uint64_t size, const std::string& hex)
{
    for (const long n : takenAsideNumbers(dir, name))
        if (holdsDigest(dir, asideName(name, n), size, hex))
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
        if (placeNew(dir, from, asideName(name, n)))
            return asideName(name, n);
        if (errno != EEXIST && errno != ENOTEMPTY)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace

namespace {

// The path of the folder's journal, beside the file.
std::string journalPath(const FolderFile& file)
{
    return file.sibling(ChangeJournal::fileName).path();
}

// A change of the folder that a kill or a failure cut is settled before the
// folder changes again; one at work in a live process is left to it. Throws
// when a cut change cannot be settled: nothing is written over it.
CutChange settleFolder(int dir, const FolderFile& file)
{
    const std::string& path = file.path();
    const std::string folderPath =
        path.size() > file.name().size() ? path.substr(0, path.size() - file.name().size() - 1) : ".";
    return settleCutChange(dir, folderPath);
}

// Keeps the old file of the journal's entry under its backup name before
// the new content is renamed over it, on a file system that cannot swap two
// names: a link to it, or a flushed copy where links are refused.
bool keepOldFile(int dir, const ChangeJournal::File& entry)
{
    if (writeSteps::linkat(dir, entry.name.c_str(), dir, entry.backup.c_str()) == 0)
        return true;
    if (!linksRefused(errno))
        return false;
    // The copy goes back in the file's place on a put-back: it takes the
    // file's permissions.
    struct stat st;
    if (::fstatat(dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const Descriptor fd(
        ::openat(dir, entry.backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0 || !keepMode(fd.fd, st.st_mode & 07777) || !copyRegular(dir, entry.name, fd.fd))
        return false;
    // With the old file's times: a copy kept by a change whose journal is
    // lost is known by being no newer than the file (cutChangeTemporaries).
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd.fd, times);
    return writeSteps::fsync(fd.fd) == 0;
}

// The size bytes at offset of the regular file, fewer when it ends before;
// nothing when it is no regular file, ends before offset (a put-back could
// not give it its old length back: the old bytes end at the old file's end),
// or cannot be read.
std::optional<std::string> bytesAt(int dir, const std::string& name, std::uint64_t offset, std::size_t size)
{
    const Descriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < offset) {
        errno = EINVAL;
        return std::nullopt;
    }
    return readAt(fd.fd, offset, size);
}

// Writes the bytes in place and flushes them, through the write steps.
bool writeInPlace(int dir, const InPlaceWrite& write)
{
    const Descriptor fd(::openat(dir, write.file.name().c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0)
        return false;
    std::size_t done = 0;
    while (done < write.content.size()) {
        const ssize_t w = writeSteps::pwrite(fd.fd, write.content.data() + done, write.content.size() - done,
                                             static_cast<off_t>(write.offset + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return writeSteps::fsync(fd.fd) == 0;
}

} // namespace

void writeFileAtomically(const FolderFile& file, std::string_view content)
{
    writeFileAtomically(file, [content](const auto& put) { put(content); });
}

void writeFileAtomically(const FolderFile& file, const ContentSource& source)
{
    const FolderFile::Folder folder = folderOf(file);
    settleFolder(folder.fd(), file);
    const std::string tempName = writeTemporary(folder.fd(), file, source);
    if (writeSteps::renameat2(folder.fd(), tempName.c_str(), folder.fd(), file.name().c_str(), 0) != 0) {
        const int err = errno;
        ::unlinkat(folder.fd(), tempName.c_str(), 0);
        fail(file.path(), "cannot replace the file", err);
    }
    syncFolder(folder.fd());
}

void writeFilesTogether(const std::vector<FileContent>& files, const std::vector<InPlaceWrite>& inPlace)
{
    if (files.empty() && inPlace.empty())
        return;
    const FolderFile& first = files.empty() ? inPlace.front().file : files.front().file;
    const FolderFile::Folder folder = folderOf(first);
    const int dir = folder.fd();
    // A change at work in another process is left to it; only a change that
    // needs a journal of its own waits for the folder's one journal. One
    // file alone goes in one rename, whatever else is at work.
    const bool otherAtWork = settleFolder(dir, first) == CutChange::atWork;
    // What the change does, as its journal tells it; paths[i] names
    // journal.files[i] in messages.
    ChangeJournal journal;
    std::vector<std::string> paths;
    const auto removeKept = [&] {
        for (const std::string& name : journal.keptNames())
            ::unlinkat(dir, name.c_str(), 0);
    };
    // Every new content is written and flushed first: a full disk or a
    // failing medium stops the change while no stored file has changed yet.
    // A file that holds its content already is not written; a folder in a
    // file's place is never swapped out of it.
    std::vector<std::pair<std::string*, std::string>> digestsOnLanding;
    try {
        for (const FileContent& file : files) {
            struct stat st;
            const bool existed = ::fstatat(dir, file.file.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (existed && S_ISDIR(st.st_mode))
                fail(file.file.path(), "a folder is in its place", EISDIR);
            if (!file.source && holdsContent(dir, file.file.name(), file.content))
                continue;
            ChangeJournal::File entry;
            entry.name = file.file.name();
            entry.existed = existed;
            if (file.source) {
                // Known once written: a file that holds it already keeps
                // its bytes and times.
                Sha256 digest;
                entry.temporary = writeTemporary(dir, file.file, file.source, &digest);
                entry.size = digest.size();
                entry.digest = digest.hex();
                std::string* const known = file.knownDigest;
                const bool mayHoldIt = !known || known->empty() || *known == entry.digest;
                if (known)
                    digestsOnLanding.emplace_back(known, entry.digest);
                if (existed && mayHoldIt && holdsDigest(dir, entry.name, entry.size, entry.digest)) {
                    ::unlinkat(dir, entry.temporary.c_str(), 0);
                    continue;
                }
            } else {
                entry.size = file.content.size();
                entry.digest = sha256Hex(file.content);
                entry.temporary = writeTemporary(dir, file.file, file.content);
            }
            if (existed)
                entry.backup = temporaryName(entry.name);
            journal.files.push_back(std::move(entry));
            paths.push_back(file.file.path());
        }
        for (auto& [known, digest] : digestsOnLanding)
            known->clear();
        for (const InPlaceWrite& write : inPlace) {
            const std::optional<std::string> before = bytesAt(dir, write.file.name(), write.offset, write.content.size());
            if (!before)
                fail(write.file.path(), "cannot read the bytes it replaces", errno);
            if (*before != write.content)
                journal.patches.push_back({write.file.name(), write.offset, *before, write.content.size(),
                                           sha256Hex(write.content)});
        }
    } catch (...) {
        removeKept();
        throw;
    }
    const auto landed = [&] {
        for (auto& [known, digest] : digestsOnLanding)
            *known = digest;
    };
    if (journal.files.empty() && journal.patches.empty())
        return landed();
    // One file takes its place in one rename, whole; more, or bytes written
    // in place, are journaled first, so that a kill or a failure of their
    // put-back between two of them is settled whole later.
    const bool journaled = journal.files.size() + journal.patches.size() > 1 || !journal.patches.empty();
    Descriptor held;
    if (journaled && otherAtWork) {
        removeKept();
        fail(journalPath(first), "another change of the folder is at work", EBUSY);
    }
    if (journaled) {
        held.reset(writeChangeJournal(dir, journal));
        if (held.fd < 0) {
            const int err = errno;
            removeKept();
            fail(journalPath(first), "cannot write the journal of the change", err);
        }
    }
    std::size_t patchesWritten = 0;
    std::vector<const InPlaceWrite*> patchWrites;
    for (const ChangeJournal::Patch& patch : journal.patches)
        for (const InPlaceWrite& write : inPlace)
            if (write.file.name() == patch.name && write.offset == patch.offset)
                patchWrites.push_back(&write);
    // A failure puts back what was placed, last first; throws naming the
    // step that failed and its reason. When a put-back fails too, the
    // journal and every name that keeps an old file stay for the next
    // settling: written again where it has gone already, or first where one
    // file alone was changed without one.
    const auto failAt = [&](const std::string& path, const char* what) {
        const int err = errno;
        int putBackError = 0;
        const std::vector<std::string> stayed = putBackChange(dir, journal, patchesWritten, putBackError);
        // One file alone is as before once its old content is back in its
        // place, whatever of the put-back failed after.
        if (stayed.empty() || (!journaled && !holdsNewContent(dir, journal.files.front()))) {
            if (!journaled || !endChange(dir, journal, held.fd))
                removeKept();
            fail(path, what, err);
        }
        if (!namesOpenFile(dir, ChangeJournal::fileName, held.fd)) {
            held.reset(writeChangeJournal(dir, journal));
            if (held.fd < 0) {
                // Nothing can be written: the old contents stay where they
                // are kept, named, and the change is no success.
                std::vector<std::string> keepers;
                for (const ChangeJournal::File& entry : journal.files)
                    if (entry.existed && holdsNewContent(dir, entry))
                        keepers.push_back(first.sibling(nameKeepingOldFile(dir, entry)).path());
                throw StorageError(StorageError::Kind::writing, path, err, what,
                                   joinedNames(stayed) + " could not be put back (" + systemErrorText(putBackError) +
                                       "): the old contents are kept as " + joinedNames(keepers));
            }
        }
        throw StorageError(StorageError::Kind::writing, path, err, what,
                           joinedNames(stayed) + " could not be put back yet (" + systemErrorText(putBackError) +
                               "): the next open or write of the folder puts back the old files kept",
                           true);
    };
    for (const InPlaceWrite* write : patchWrites) {
        ++patchesWritten;
        if (!writeInPlace(dir, *write))
            return failAt(write->file.path(), "cannot write in place");
    }
    // Without rename flags, every old file still to be replaced is kept
    // under its backup name, and those names flushed, before the first
    // rename over one: a rename that reaches the disk without its backup's
    // name would lose the old file.
    bool backupsKept = false;
    const auto keepOldFiles = [&](std::size_t from) {
        for (std::size_t j = from; j < journal.files.size(); ++j)
            if (journal.files[j].existed && !keepOldFile(dir, journal.files[j]))
                failAt(paths[j], "cannot keep the file it replaces");
        if (writeSteps::fsync(dir) != 0 && errno != EINVAL)
            failAt(paths[from], "cannot flush its folder to disk");
        backupsKept = true;
    };
    for (std::size_t i = 0; i < journal.files.size(); ++i) {
        const ChangeJournal::File& entry = journal.files[i];
        const char* name = entry.name.c_str();
        const char* temporary = entry.temporary.c_str();
        if (writeSteps::renameat2(dir, temporary, dir, name, RENAME_EXCHANGE) == 0)
            continue;
        // A file system without rename flags answers EINVAL: the old file
        // is kept under its backup name before anything takes its place.
        const bool noFlags = errno == EINVAL || errno == ENOSYS;
        if (errno == ENOENT || (noFlags && !entry.existed)) {
            if (!placeNew(dir, entry.temporary, entry.name))
                return failAt(paths[i], "cannot put the file in place");
            continue;
        }
        if (!noFlags)
            return failAt(paths[i], "cannot replace the file");
        if (!backupsKept)
            keepOldFiles(i);
        if (writeSteps::renameat2(dir, temporary, dir, name, 0) != 0)
            return failAt(paths[i], "cannot replace the file");
    }
    // The renames made durable before the journal and the old files go; a
    // file system that cannot flush a folder at all keeps them as it keeps
    // any rename.
    const std::string& last = paths.empty() ? first.path() : paths.back();
    if (writeSteps::fsync(dir) != 0 && errno != EINVAL)
        return failAt(last, "cannot flush its folder to disk");
    // The change has landed once its journal is gone; the names that keep
    // the old files go only then.
    if (!journaled)
        removeKept();
    else if (!endChange(dir, journal, held.fd))
        return failAt(journalPath(first), "cannot remove the journal of the change");
    landed();
}

std::string keepDamagedCopy(const FolderFile& file, std::string_view content)
{
    return keepDamagedCopy(file, [content](const auto& put) { put(content); });
}

std::string keepDamagedCopy(const FolderFile& file, const ContentSource& source)
{
    // Written once, whatever the number of earlier copies; not at all when
    // one of them holds the same bytes (the same damage found again).
    const FolderFile::Folder folder = folderOf(file);
    const auto [size, hex] = digestOf(source);
    if (const std::optional<std::string> kept = keptAlready(folder.fd(), file.name(), size, hex))
        return file.sibling(*kept).path();
    const std::string tempName = writeTemporary(folder.fd(), file, source);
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

namespace {

// A temporary of the folder, looked at.
struct SeenTemporary {
    std::string name;
    long owner = 0;
    struct stat st {};
};

// Whether a is no later than b.
bool notLater(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

// Whether the process that made the temporary is gone: it no longer runs,
// or the temporary was last written more than a day ago (no write takes so
// long, so the pid is another process's by now).
bool ownerGone(const SeenTemporary& temporary, std::time_t dayAgo)
{
    const bool running = ::kill(static_cast<pid_t>(temporary.owner), 0) == 0 || errno == EPERM;
    return !running || temporary.st.st_mtime <= dayAgo;
}

// The temporaries of the listed names, regular files each, of processes
// other than this one; given a name, only that name's.
std::vector<SeenTemporary> temporariesListed(int folder, const std::vector<std::string>& names,
                                             const std::string& ofName)
{
    const long self = static_cast<long>(::getpid());
    std::vector<SeenTemporary> found;
    for (const std::string& name : names) {
        const long pid = temporaryOwner(name.c_str());
        if (pid <= 0 || pid == self ||
            (!ofName.empty() && (name.rfind(".tmp-") != ofName.size() || !name.starts_with(ofName))))
            continue;
        // Looked at through the folder held, never through a path whose
        // folders another process may have turned into links.
        SeenTemporary seen{name, pid};
        if (::fstatat(folder, name.c_str(), &seen.st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st.st_mode))
            continue;
        found.push_back(std::move(seen));
    }
    return found;
}

// Those of them that a change of several files cut by a kill left without
// a journal that tells it (see cutChangeTemporaries).
// Those the folder's journal keeps contents under are its change's.
std::vector<LeftTemporary> leftByCutChanges(int folder, const std::vector<SeenTemporary>& temporaries,
                                            std::time_t dayAgo, const std::set<std::string>& journaled)
{
    std::map<long, std::vector<LeftTemporary>> byOwner;
    for (const SeenTemporary& temporary : temporaries) {
        if (journaled.count(temporary.name) || !ownerGone(temporary, dayAgo))
            continue;
        LeftTemporary left{temporary.name, temporary.name.substr(0, temporary.name.rfind(".tmp-")), false};
        struct stat file;
        const bool fileThere =
            ::fstatat(folder, left.of.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode);
        // A link to the file itself keeps nothing the file does not hold.
        if (fileThere && file.st_ino == temporary.st.st_ino && file.st_dev == temporary.st.st_dev)
            continue;
        left.keepsOld = fileThere && notLater(temporary.st.st_mtim, file.st_mtim);
        byOwner[temporary.owner].push_back(std::move(left));
    }
    std::vector<LeftTemporary> left;
    for (auto& [owner, ofOne] : byOwner)
        if (ofOne.size() >= 2 &&
            std::any_of(ofOne.begin(), ofOne.end(), [](const LeftTemporary& t) { return t.keepsOld; }))
            left.insert(left.end(), ofOne.begin(), ofOne.end());
    return left;
}

} // namespace

std::vector<LeftTemporary> cutChangeTemporaries(int folder)
{
    return leftByCutChanges(folder, temporariesListed(folder, namesInFolder(folder), {}),
                            std::time(nullptr) - 24 * 60 * 60,
                            namesKeptForCutChange(folder).value_or(std::set<std::string>()));
}

int removeStaleTemporaries(int folder, const std::string& ofName, std::vector<LeftTemporary>* leftByCutChange)
{
    const std::time_t dayAgo = std::time(nullptr) - 24 * 60 * 60;
    int removed = 0;
    const std::optional<std::set<std::string>> kept = namesKeptForCutChange(folder);
    if (!kept)
        return 0;
    const std::vector<SeenTemporary> temporaries = temporariesListed(folder, namesInFolder(folder), ofName);
    // What a cut change left without its journal keeps the old contents of
    // its files: it stays until someone deals with it.
    std::set<std::string> spared = *kept;
    if (ofName.empty()) {
        std::vector<LeftTemporary> left = leftByCutChanges(folder, temporaries, dayAgo, *kept);
        for (const LeftTemporary& temporary : left)
            spared.insert(temporary.name);
        if (leftByCutChange)
            *leftByCutChange = std::move(left);
    }
    for (const SeenTemporary& temporary : temporaries) {
        if (spared.count(temporary.name) || !ownerGone(temporary, dayAgo))
            continue;
        if (::unlinkat(folder, temporary.name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}
