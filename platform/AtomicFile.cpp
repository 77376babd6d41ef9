#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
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

namespace {

// The byte whose record lock (of the open file description) a writer holds
// on each temporary and kept file of its change while it works: far past any
// content, so it never meets the locks readers take on a file's first bytes,
// nor a flock.
constexpr off_t workByte = off_t(1) << 62;

struct flock workLock(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = workByte;
    lock.l_len = 1;
    return lock;
}

// Holds the open file at work: a write lock on a file open for writing, a
// read lock on one open for reading. false, errno set, when it cannot be
// had.
bool holdAtWork(int fd, short type)
{
    struct flock lock = workLock(type);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The temporary of that name, open as fd for reading and writing and held,
// opened again for reading alone and held so, the lock never let go in
// between: its writer may close the descriptor it wrote through before the
// temporary takes its file's place (a write closed under a file's name is
// a write of that file to whoever watches it). -1 when it cannot be.
int heldForReading(int dir, const std::string& name, int fd)
{
    struct flock shared = workLock(F_RDLCK);
    if (::fcntl(fd, F_OFD_SETLK, &shared) != 0 && errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP)
        return -1;
    Descriptor reading(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (reading.fd < 0 || !namesOpenFile(dir, name, reading.fd))
        return -1;
    if (!holdAtWork(reading.fd, F_RDLCK) && errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP)
        return -1;
    return reading.release();
}

} // namespace

bool heldAtWork(int dir, const std::string& name)
{
    const Descriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0)
        return false;
    struct flock lock = workLock(F_WRLCK);
    // A file system without such locks holds none; one that cannot be asked
    // otherwise is left alone as one at work.
    if (::fcntl(fd.fd, F_OFD_GETLK, &lock) != 0)
        return errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP;
    return lock.l_type != F_UNLCK;
}

int createTemporary(int dir, const std::string& name, std::string& tempName, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = temporaryName(name);
        // Open for reading too, so that its writer can go on holding it
        // once written without holding it open for writing (see
        // heldForReading).
        int fd = ::openat(dir, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        // Held before anything is written to it. A clean-up that took it
        // first (see takeLeftTemporary) removes it: another is made. A file
        // system without such locks leaves it unheld.
        if (!holdAtWork(fd, F_WRLCK) && errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP) {
            ::close(fd);
            continue;
        }
        if (namesOpenFile(dir, tempName, fd))
            return fd;
        ::close(fd);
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

// A temporary written, held at work for as long as its descriptor is open.
struct Temporary {
    std::string name;
    Descriptor held;
};

// Writes what the source gives to a new temporary file beside the file,
// flushed to disk, with the permissions of the regular file of that name
// when there is one, adding it to digest when one is given; answers the
// temporary, still open and held. Throws as writeFileAtomically does, or
// what the source threw, leaving no temporary behind.
Temporary writeTemporary(int dir, const FolderFile& file, const ContentSource& source, Sha256* digest = nullptr)
{
    // The temporary is made with the permissions of the file it replaces.
    struct stat old;
    const bool replaces = ::fstatat(dir, file.name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    Temporary made;
    made.held.reset(createTemporary(dir, file.name(), made.name, replaces ? old.st_mode & 0777 : 0666));
    const int fd = made.held.fd;
    if (fd < 0)
        fail(file.path(), "cannot create a temporary file", errno);

    const auto drop = [&] { ::unlinkat(dir, made.name.c_str(), 0); };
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
    Descriptor reading(heldForReading(dir, made.name, fd));
    if (reading.fd < 0)
        abandon("cannot hold it");
    made.held = std::move(reading);
    return made;
}

Temporary writeTemporary(int dir, const FolderFile& file, std::string_view content)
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

// Writes the bytes to a new temporary beside the file of that name, with
// that mode (when given), flushed, and gives it the name kept, only where
// nothing is; the temporary stays held in held. false, errno set, when it
// cannot (nothing is left under either name then).
bool keepAs(int dir, const std::string& of, const std::string& kept, const std::function<bool(int)>& fill,
            std::vector<Descriptor>& held, const mode_t* mode = nullptr)
{
    std::string tempName;
    Descriptor fd(createTemporary(dir, of, tempName, mode ? *mode & 0777 : 0666));
    if (fd.fd < 0)
        return false;
    if ((mode && !keepMode(fd.fd, *mode & 07777)) || !fill(fd.fd) || writeSteps::fsync(fd.fd) != 0 ||
        !moveWithoutReplacing(dir, tempName, dir, kept)) {
        const int err = errno;
        ::unlinkat(dir, tempName.c_str(), 0);
        errno = err;
        return false;
    }
    held.push_back(std::move(fd));
    return true;
}

// Keeps the old file of the journal's entry under its backup name before
// the new content is renamed over it: a link to it, or, where links are
// refused, a flushed copy, made under a temporary's name first so that the
// backup's name never holds part of it. Held at work while the change lasts.
bool keepOldFile(int dir, const ChangeJournal::File& entry, std::vector<Descriptor>& held)
{
    Descriptor old(::openat(dir, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (old.fd < 0 || ::fstat(old.fd, &st) != 0)
        return false;
    if (!holdAtWork(old.fd, F_RDLCK) && errno != EINVAL && errno != ENOLCK)
        return false;
    if (writeSteps::linkat(dir, entry.name.c_str(), dir, entry.backup.c_str()) == 0) {
        held.push_back(std::move(old));
        return true;
    }
    if (!linksRefused(errno))
        return false;
    // The copy goes back in the file's place on a put-back: it takes the
    // file's permissions.
    const mode_t mode = st.st_mode;
    return keepAs(dir, entry.name, entry.backup, [&](int to) { return copyRegular(dir, entry.name, to); }, held,
                  &mode);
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

// Keeps the first bytes of the patch's file, up to the patch's end (fewer
// where the file ends before), under the patch's kept name, before any is
// written in place.
bool keepOldBytes(int dir, const ChangeJournal::Patch& patch, std::vector<Descriptor>& held)
{
    const std::optional<std::string> bytes = bytesAt(dir, patch.name, 0, patch.offset + patch.size);
    return bytes && keepAs(dir, patch.name, patch.kept, [&](int to) { return writeAll(to, *bytes); }, held);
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
    const Temporary temporary = writeTemporary(folder.fd(), file, source);
    const std::string& tempName = temporary.name;
    if (writeSteps::renameat2(folder.fd(), tempName.c_str(), folder.fd(), file.name().c_str(), 0) != 0) {
        const int err = errno;
        ::unlinkat(folder.fd(), tempName.c_str(), 0);
        fail(file.path(), "cannot replace the file", err);
    }
    syncFolder(folder.fd());
}

namespace {

// "<pid>-<n>" for the names a change keeps old contents under, one for all
// of them, none of which is taken: the names of one change are known as
// one without its journal, and never as another change's.
std::string changeKey(int dir, const ChangeJournal& journal)
{
    static std::random_device random;
    for (;;) {
        const std::string key = std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000000u);
        bool free = true;
        struct stat st;
        for (const ChangeJournal::File& file : journal.files)
            free = free && ::fstatat(dir, (file.name + ChangeJournal::oldFileMark + key).c_str(), &st,
                                     AT_SYMLINK_NOFOLLOW) != 0;
        for (const ChangeJournal::Patch& patch : journal.patches)
            free = free && ::fstatat(dir, (patch.name + ChangeJournal::oldBytesMark + key).c_str(), &st,
                                     AT_SYMLINK_NOFOLLOW) != 0;
        if (free)
            return key;
    }
}

} // namespace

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
    // Every temporary and kept name of the change, held at work until it
    // ends: no other process takes one for a name a kill left.
    std::vector<Descriptor> atWork;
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
            Temporary temporary;
            if (file.source) {
                // Known once written: a file that holds it already keeps
                // its bytes and times.
                Sha256 digest;
                temporary = writeTemporary(dir, file.file, file.source, &digest);
                entry.size = digest.size();
                entry.digest = digest.hex();
                std::string* const known = file.knownDigest;
                const bool mayHoldIt = !known || known->empty() || *known == entry.digest;
                if (known)
                    digestsOnLanding.emplace_back(known, entry.digest);
                if (existed && mayHoldIt && holdsDigest(dir, entry.name, entry.size, entry.digest)) {
                    ::unlinkat(dir, temporary.name.c_str(), 0);
                    continue;
                }
            } else {
                entry.size = file.content.size();
                entry.digest = sha256Hex(file.content);
                temporary = writeTemporary(dir, file.file, file.content);
            }
            entry.temporary = temporary.name;
            atWork.push_back(std::move(temporary.held));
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
                                           sha256Hex(write.content), {}});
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
    // A journaled change keeps its old contents under names of their own,
    // so that without its journal the folder still tells which names hold
    // old contents; one file alone keeps its old file only while it works,
    // under a temporary's name.
    const std::string key = journaled ? changeKey(dir, journal) : std::string();
    for (ChangeJournal::File& entry : journal.files)
        if (entry.existed)
            entry.backup = journaled ? entry.name + ChangeJournal::oldFileMark + key : temporaryName(entry.name);
    for (ChangeJournal::Patch& patch : journal.patches)
        patch.kept = patch.name + ChangeJournal::oldBytesMark + key;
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
    // Every old file still to be replaced is kept under its backup name, and
    // every region written in place under its kept name, and those names
    // flushed, before anything changes: a rename or a write that reaches the
    // disk without its kept name would lose the old content.
    for (std::size_t i = 0; i < journal.files.size(); ++i)
        if (journal.files[i].existed && !keepOldFile(dir, journal.files[i], atWork))
            return failAt(paths[i], "cannot keep the file it replaces");
    for (const ChangeJournal::Patch& patch : journal.patches)
        if (!keepOldBytes(dir, patch, atWork))
            return failAt(first.sibling(patch.name).path(), "cannot keep the bytes it replaces");
    if (journaled && writeSteps::fsync(dir) != 0 && errno != EINVAL)
        return failAt(journalPath(first), "cannot flush its folder to disk");
    for (const InPlaceWrite* write : patchWrites) {
        ++patchesWritten;
        if (!writeInPlace(dir, *write))
            return failAt(write->file.path(), "cannot write in place");
    }
    for (std::size_t i = 0; i < journal.files.size(); ++i) {
        const ChangeJournal::File& entry = journal.files[i];
        // A file that did not exist is made only where nothing is.
        const bool placed = entry.existed
                                ? writeSteps::renameat2(dir, entry.temporary.c_str(), dir, entry.name.c_str(), 0) == 0
                                : placeNew(dir, entry.temporary, entry.name);
        if (!placed)
            return failAt(paths[i], entry.existed ? "cannot replace the file" : "cannot put the file in place");
    }
    // The renames made durable before the journal and the old files go; a
    // file system that cannot flush a folder at all keeps them as it keeps
    // any rename.
    const std::string& last = paths.empty() ? first.path() : paths.back();
    if (writeSteps::fsync(dir) != 0 && errno != EINVAL)
        return failAt(last, "cannot flush its folder to disk");
    // The change has landed once its journal is gone; the names that keep
    // the old files go first.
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
    const Temporary temporary = writeTemporary(folder.fd(), file, source);
    const std::string& tempName = temporary.name;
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

// What a name "<of><mark><pid>-<n>" tells.
struct MarkedName {
    std::string of;
    long pid = 0;
    // "<pid>-<n>": one for every name a change keeps contents under.
    std::string key;
};

bool isNumber(std::string_view digits)
{
    return !digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the name ends as a marked one does, in a digit: most names of a
// folder of many thousand end otherwise, and are told at once.
bool endsAsMarked(const std::string& name)
{
    return !name.empty() && name.back() >= '0' && name.back() <= '9';
}

// The name read as one of that mark (the last in the name, as a writer
// appends it); nothing for any other name.
std::optional<MarkedName> markedName(const std::string& name, std::string_view mark)
{
    if (!endsAsMarked(name))
        return std::nullopt;
    const std::size_t at = name.rfind(mark);
    if (at == std::string::npos || at == 0)
        return std::nullopt;
    const std::string_view key = std::string_view(name).substr(at + mark.size());
    const std::size_t dash = key.find('-');
    if (dash == std::string_view::npos || !isNumber(key.substr(0, dash)) || !isNumber(key.substr(dash + 1)))
        return std::nullopt;
    return MarkedName{name.substr(0, at), std::stol(std::string(key.substr(0, dash))), std::string(key)};
}

bool isRegular(int dir, const std::string& name, struct stat& st)
{
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Whether the file of a kept name holds what the name keeps: the same file
// or the same bytes, or, for a file's kept first bytes, those bytes at its
// start (and nothing after them where they end before a signal header's
// end: the file was that short). Known by the contents, never their times.
bool holdsWhatItKeeps(int dir, const std::string& name, const std::string& of, bool firstBytes)
{
    struct stat keeper, file;
    if (!isRegular(dir, name, keeper) || !isRegular(dir, of, file))
        return false;
    if (!firstBytes) {
        if (keeper.st_dev == file.st_dev && keeper.st_ino == file.st_ino)
            return true;
        if (keeper.st_size != file.st_size)
            return false;
        const auto kept = digestOfFile(dir, name);
        return kept && kept == digestOfFile(dir, of);
    }
    const auto size = static_cast<std::uint64_t>(keeper.st_size);
    if (size > ChangeJournal::largestPatch)
        return false;
    const std::optional<std::string> kept = regularBytesOfSize(dir, name, static_cast<std::size_t>(size));
    const std::optional<std::string> now = bytesAt(dir, of, 0, static_cast<std::size_t>(size));
    return kept && now && *kept == *now &&
           (size == ChangeJournal::largestPatch || static_cast<std::uint64_t>(file.st_size) == size);
}

// The names of one change that keep old contents.
struct KeptByOneChange {
    std::vector<LeftTemporary> names;
    // Every one holds what its file holds now: the change changed nothing.
    bool changedNothing = true;
};

// The names of the listing that keep old contents, by change, but those a
// journal of the folder that checks keeps its change's contents under.
std::map<std::string, KeptByOneChange> keptByChanges(int dir, const std::vector<std::string>& names,
                                                     const std::set<std::string>& journaled)
{
    std::map<std::string, KeptByOneChange> changes;
    for (const std::string& name : names) {
        if (!endsAsMarked(name) || journaled.count(name))
            continue;
        for (const char* mark : {ChangeJournal::oldFileMark, ChangeJournal::oldBytesMark}) {
            const std::optional<MarkedName> kept = markedName(name, mark);
            struct stat st;
            if (!kept || !isRegular(dir, name, st))
                continue;
            KeptByOneChange& change = changes[kept->key];
            change.names.push_back({name, kept->of});
            change.changedNothing = change.changedNothing &&
                                    holdsWhatItKeeps(dir, name, kept->of, mark == ChangeJournal::oldBytesMark);
        }
    }
    return changes;
}

bool running(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Removes a temporary that no live process holds at work: it is taken at
// work first, so a writer that made it a moment ago and holds it only now
// finds it taken, and makes another (createTemporary). Where the lock
// cannot be had at all (a file this process may not write, a file system
// without such locks), only the temporary of a process that no longer runs
// goes. In a folder of the user's (ownerGone), a name of that form may be
// another program's: only one of a process that no longer runs goes. false
// when it stays.
bool takeLeftTemporary(int dir, const std::string& name, long pid, bool ownerGone)
{
    if (ownerGone && running(pid))
        return false;
    const Descriptor fd(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd >= 0 && holdAtWork(fd.fd, F_WRLCK))
        return namesOpenFile(dir, name, fd.fd) && ::unlinkat(dir, name.c_str(), 0) == 0;
    if (fd.fd >= 0 && (errno == EAGAIN || errno == EACCES))
        return false;
    return !heldAtWork(dir, name) && !running(pid) && ::unlinkat(dir, name.c_str(), 0) == 0;
}

} // namespace

std::vector<LeftTemporary> cutChangeTemporaries(int folder, bool changedNothingToo)
{
    std::vector<LeftTemporary> left;
    for (auto& [key, change] : keptByChanges(folder, namesInFolder(folder),
                                             namesKeptForCutChange(folder).value_or(std::set<std::string>())))
        if (changedNothingToo || !change.changedNothing)
            left.insert(left.end(), change.names.begin(), change.names.end());
    return left;
}

int removeStaleTemporaries(int folder, const std::string& ofName, std::vector<LeftTemporary>* leftByCutChange)
{
    const std::optional<std::set<std::string>> kept = namesKeptForCutChange(folder);
    const std::vector<std::string> names = namesInFolder(folder);
    // What a change cut without its journal kept stays until someone deals
    // with it, unless the folder proves the change changed nothing.
    std::vector<std::string> changedNothing;
    if (ofName.empty()) {
        std::vector<LeftTemporary> left;
        for (auto& [key, change] : keptByChanges(folder, names, kept.value_or(std::set<std::string>()))) {
            if (!change.changedNothing)
                left.insert(left.end(), change.names.begin(), change.names.end());
            else
                for (const LeftTemporary& name : change.names)
                    changedNothing.push_back(name.name);
        }
        if (leftByCutChange)
            *leftByCutChange = std::move(left);
    }
    // A journal that cannot be read may keep any name.
    if (!kept)
        return 0;
    int removed = 0;
    for (const std::string& name : names) {
        if (!endsAsMarked(name))
            continue;
        const std::optional<MarkedName> temporary = markedName(name, ChangeJournal::temporaryMark);
        struct stat st;
        if (!temporary || (!ofName.empty() && temporary->of != ofName) || kept->count(name) ||
            !isRegular(folder, name, st))
            continue;
        if (takeLeftTemporary(folder, name, temporary->pid, !ofName.empty()))
            ++removed;
    }
    for (const std::string& name : changedNothing)
        if (writeSteps::unlinkat(folder, name.c_str()) == 0)
            ++removed;
    if (!changedNothing.empty())
        writeSteps::fsync(folder);
    return removed;
}
