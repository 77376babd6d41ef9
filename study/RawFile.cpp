#include "study/RawFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/BoundedRead.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "platform/WriteSteps.h"
#include "study/StudyFileAccess.h"

namespace {

[[noreturn]] void failed(StorageError::Kind kind, const std::string& fileName, int err)
{
    throw StorageError(kind, fileName, err);
}

// The file opened through its folder, never through a link.
int openIn(const FolderFile& file, int flags)
{
    const FolderFile::Folder folder = file.folder();
    if (folder.fd() < 0)
        return -1;
    return ::openat(folder.fd(), file.name().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
}

} // namespace

RawFile::RawFile(const FolderFile& name, int mode, StudyFileAccess* access)
    : fileName(name.path()), file(name), access(access)
{
    if (access && (mode == 0 || mode == 1)) {
        fd = access->openFile(file, mode);
    } else if (mode == 0) {
        fd = openIn(file, O_RDWR);
        // A file that may only be read (read-only media, a folder the user
        // may only read, an immutable file) is read all the same; a write
        // to it then fails.
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
            fd = openIn(file, O_RDONLY);
        if (fd < 0)
            failed(StorageError::Kind::opening, fileName, errno);
    } else if (mode == 1) {
        fd = openIn(file, O_RDWR | O_CREAT | O_TRUNC);
        if (fd < 0)
            failed(StorageError::Kind::creating, fileName, errno);
    } else {
        throw TextError("invalid open mode");
    }
}

RawFile::RawFile(const FolderFile& name, StudyFileAccess* access) : fileName(name.path()), file(name), access(access)
{
}

RawFile::~RawFile()
{
    if (fd >= 0)
        ::close(fd);
}

long long RawFile::length() const
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return 0;
    return static_cast<long long>(st.st_size);
}

std::size_t RawFile::readAt(long long offset, void* data, std::size_t n) const
{
    auto* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<long long>(done)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

std::string RawFile::readWhole(std::uint64_t maxBytes) const
{
    return readBounded(fd, fileName, maxBytes);
}

void RawFile::writeAt(long long offset, const void* data, std::size_t n)
{
    if (access)
        access->allowWrite();
    const long long before = length();
    const auto* p = static_cast<const char*>(data);
    // A write of the bytes the file holds already (a header written again
    // unchanged) changes no file, nor its times.
    if (offset + static_cast<long long>(n) <= before) {
        std::string held(n, '\0');
        if (readAt(offset, held.data(), n) == n && held.compare(0, n, p, n) == 0)
            return;
    }
    std::size_t done = 0;
    while (done < n) {
        ssize_t w =
            writeSteps::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<long long>(done)));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            int err = w < 0 ? errno : ENOSPC;
            if (length() > before) {
                // Best effort: a device that cannot be cut keeps what it has.
                int cut = ::ftruncate(fd, static_cast<off_t>(before));
                (void)cut;
            }
            failed(StorageError::Kind::writing, fileName, err);
        }
        done += static_cast<std::size_t>(w);
    }
}

void RawFile::replaceContent(const std::string& content)
{
    replaceContent([&content](const auto& put) { put(content); });
}

void RawFile::replaceContent(const ContentSource& source, std::string* knownDigest)
{
    if (access) {
        // Through the study's access, which may refuse it: the file stays
        // open as it was until the new one is in place.
        access->replaceFile(file, source, knownDigest);
        const int reopened = access->openFile(file, 0);
        if (fd >= 0)
            ::close(fd);
        fd = reopened;
        return;
    }
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    // Written whatever it held: what it holds now is not digested.
    if (knownDigest)
        knownDigest->clear();
    std::exception_ptr failure;
    try {
        writeFileAtomically(file, source);
    } catch (const TextError&) {
        failure = std::current_exception();
    }
    // Whatever happened, the object goes on with the file now on disk.
    fd = openIn(file, O_RDWR);
    if (failure)
        std::rethrow_exception(failure);
    if (fd < 0)
        failed(StorageError::Kind::opening, fileName, errno);
}

void RawFile::keepDamagedCopy(const std::string& content)
{
    keepDamagedCopy([&content](const auto& put) { put(content); });
}

void RawFile::keepDamagedCopy(const ContentSource& source)
{
    if (access)
        access->keepDamagedCopy(file, source);
    else
        ::keepDamagedCopy(file, source);
}

void RawFile::keepDamagedCopyOfItself()
{
    // The bytes up to the length the file has now, each time the copy
    // reads them.
    const long long end = length();
    keepDamagedCopy([this, end](const auto& put) {
        std::string chunk;
        for (long long at = 0; at < end;) {
            chunk.resize(static_cast<std::size_t>(std::min<long long>(end - at, 1 << 20)));
            const std::size_t got = readAt(at, chunk.data(), chunk.size());
            if (got == 0)
                throw StorageError(StorageError::Kind::reading, fileName, errno ? errno : EIO);
            put(std::string_view(chunk.data(), got));
            at += static_cast<long long>(got);
        }
    });
}
