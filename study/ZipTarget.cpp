#include "study/ZipTarget.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/FileMode.h"
#include "study/ArchiveError.h"

ZipTarget::ZipTarget(const FolderFile& target) : target(target)
{
    zip_error_init(&error);
}

ZipTarget::~ZipTarget()
{
    dropTemporary();
    zip_error_fini(&error);
}

namespace {

// What the user reads of an archive that cannot be written, naming it (and
// the folder), and what to do.
const char* const cannotOpenFolder = "No se pudo guardar el archivo '%s': no se pudo abrir la carpeta '%s' (%s). "
                                     "Elija una carpeta que exista y en la que pueda escribir, y vuelva a intentarlo.";
const char* const cannotCreate = "No se pudo guardar el archivo '%s': no se pudo crear un archivo nuevo en la carpeta "
                                 "'%s' (%s). Elija una carpeta en la que pueda escribir, y vuelva a intentarlo.";
const char* const cannotWrite = ArchiveError::cannotWriteArchive;

} // namespace

std::string ZipTarget::folderPath() const
{
    const std::string& path = target.path();
    const std::size_t cut = path.size() - target.name().size();
    return cut == 0 ? std::string(".") : path.substr(0, cut > 1 ? cut - 1 : cut);
}

zip_int64_t ZipTarget::failed(zip_int32_t code, const char* message, const std::string& what)
{
    const int number = errno;
    zip_error_set(&error, code, number);
    if (!why) {
        // Each message but the plain one names the folder too.
        std::vector<std::string> values{target.path()};
        if (message != cannotWrite)
            values.push_back(folderPath());
        why = std::make_exception_ptr(ArchiveError(StorageError::Kind::writing, target.path(), what, message, values,
                                                   ArchiveError::systemCause(number)));
    }
    return -1;
}

void ZipTarget::dropTemporary()
{
    file.reset(-1);
    if (!temporary.empty())
        ::unlinkat(folder.fd, temporary.c_str(), 0);
    temporary.clear();
}

std::optional<mode_t> ZipTarget::replacedMode() const
{
    // An archive holds patient data: one that replaces another is no more
    // readable than the one it replaces (the mode of the file itself, never
    // of what a link in its place names).
    struct stat old {};
    if (::fstatat(folder.fd, target.name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 07777;
    return std::nullopt;
}

zip_int64_t ZipTarget::beginWrite()
{
    const FolderFile::Folder opened = target.folder();
    if (opened.fd() < 0)
        return failed(ZIP_ER_TMPOPEN, cannotOpenFolder, "cannot open its folder");
    folder.reset(::fcntl(opened.fd(), F_DUPFD_CLOEXEC, 0));
    if (folder.fd < 0)
        return failed(ZIP_ER_TMPOPEN, cannotOpenFolder, "cannot open its folder");
    removeStaleTemporaries(folder.fd, target.name());
    // The patient's data written into the temporary are no more readable
    // than in the archive it replaces from its creation on: a process that
    // opened it while it was more readable would read all written later.
    const std::optional<mode_t> kept = replacedMode();
    file.reset(createTemporary(folder.fd, target.name(), temporary, kept ? *kept & 0777 : 0666));
    if (file.fd < 0) {
        temporary.clear();
        return failed(ZIP_ER_TMPOPEN, cannotCreate, "cannot create its temporary");
    }
    if (kept && !keepMode(file.fd, *kept))
        return failed(ZIP_ER_TMPOPEN, cannotCreate, "cannot give its temporary the mode of the archive it replaces");
    position = size = 0;
    return 0;
}

zip_int64_t ZipTarget::write(const void* buffer, zip_uint64_t length)
{
    const char* bytes = static_cast<const char*>(buffer);
    zip_uint64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(file.fd, bytes + done, length - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(ZIP_ER_WRITE, cannotWrite, "cannot write the archive");
        done += static_cast<zip_uint64_t>(n);
    }
    position += done;
    size = std::max(size, position);
    return static_cast<zip_int64_t>(done);
}

zip_int64_t ZipTarget::seekWrite(const void* args, zip_uint64_t length)
{
    const zip_int64_t offset = zip_source_seek_compute_offset(position, size, const_cast<void*>(args), length, &error);
    if (offset < 0)
        return -1;
    position = static_cast<std::uint64_t>(offset);
    return 0;
}

zip_int64_t ZipTarget::commitWrite()
{
    // The archive it replaces may have changed its mode meanwhile: the one
    // it has now; a new one keeps the mode the umask gave the temporary.
    const std::optional<mode_t> kept = replacedMode();
    if (kept && !keepMode(file.fd, *kept))
        return failed(ZIP_ER_WRITE, cannotWrite, "cannot give the archive the mode of the one it replaces");
    if (::fsync(file.fd) != 0 || ::close(file.release()) != 0)
        return failed(ZIP_ER_WRITE, cannotWrite, "cannot flush the archive");
    if (::renameat(folder.fd, temporary.c_str(), folder.fd, target.name().c_str()) != 0)
        return failed(ZIP_ER_RENAME, cannotWrite, "cannot give the archive its name");
    temporary.clear();
    // The rename made durable; the archive's bytes are already on disk.
    ::fsync(folder.fd);
    return 0;
}

zip_int64_t ZipTarget::call(void* data, void* buffer, zip_uint64_t length, zip_source_cmd_t command)
{
    ZipTarget& self = *static_cast<ZipTarget*>(data);
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    // A new archive: there is nothing to read, whatever the target holds
    // now (it is replaced whole at the commit). libzip takes a read that
    // finds no file for a new archive.
    case ZIP_SOURCE_STAT:
        zip_error_set(&self.error, ZIP_ER_READ, ENOENT);
        return -1;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
        return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
        return self.beginWrite();
    case ZIP_SOURCE_WRITE:
        return self.write(buffer, length);
    case ZIP_SOURCE_SEEK_WRITE:
        return self.seekWrite(buffer, length);
    case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(self.position);
    case ZIP_SOURCE_COMMIT_WRITE:
        return self.commitWrite();
    case ZIP_SOURCE_ROLLBACK_WRITE:
        self.dropTemporary();
        return 0;
    case ZIP_SOURCE_REMOVE:
        if (!self.target.remove() && errno != ENOENT)
            return self.failed(ZIP_ER_REMOVE, cannotWrite, "cannot remove the archive");
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self.error, buffer, length);
    case ZIP_SOURCE_FREE:
        return 0;
    default:
        zip_error_set(&self.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}
