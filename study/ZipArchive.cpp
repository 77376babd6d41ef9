/*
 * Wraps a libzip archive for saving studies into a zip file and restoring them. To write, create
 * opens an archive over a ZipTarget, addFile wraps each study file in a FileSource that libzip
 * reads only when commit calls zip_close, and commit rethrows the first failure a source or the
 * target kept before falling back to libzip's own error. To read, openForReading opens an existing
 * file, and readHead and extract find entries by their stored name, checking stated sizes before
 * copying anything. Every failure becomes an ArchiveError pairing an English detail with a Spanish
 * message for the user.
 */
#include "study/ZipArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include "platform/AtomicFile.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "study/ArchiveError.h"
#include "study/FolderLock.h"
#include "study/ZipTarget.h"

namespace {

using Kind = StorageError::Kind;

// What the user reads of an archive that cannot be read or written: what
// failed, naming the file, and what to do.
const char* const cannotOpen = "No se pudo abrir el archivo '%s': %s. Compruebe que el archivo esté allí y que pueda "
                               "leerlo, y vuelva a intentarlo.";
const char* const noStudyArchive = "No se puede recuperar ningún estudio del archivo '%s': %s. Elija un archivo "
                                   "guardado con «Guardar en archivo...» del organizador de estudios o, si lo es, "
                                   "cópielo otra vez entero desde donde se guardó.";
const char* const damagedEntry = "El archivo '%s' está dañado: su parte '%s' no se puede leer (%s). No se recuperó el "
                                 "estudio de esa parte: copie el archivo otra vez entero desde donde se guardó y "
                                 "vuelva a intentarlo.";
// Shared with ArchiveError, so every failure to write an archive shows the user the same text.
const char* const cannotWrite = ArchiveError::cannotWriteArchive;

// Closes a file descriptor and removes its file unless told to keep it.
class NewFile {
public:
    // Made new in its folder, never through a link.
    explicit NewFile(const FolderFile& file) : file(file)
    {
        // O_EXCL with O_NOFOLLOW: an existing name, a link included, fails the open rather than
        // being written through; fd stays -1 and errno tells why.
        fd = ::openat(file.folder().fd(), file.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644);
    }
    ~NewFile()
    {
        if (fd >= 0)
            ::close(fd);
        // A descriptor still open here was never finished, so its file is removed; after finish fd
        // is -1 and nothing is removed.
        if (fd >= 0 && !kept)
            file.remove();
    }
    bool write(const char* data, std::size_t size)
    {
        // write may take fewer bytes than asked, so the rest is written again; EINTR retries,
        // while 0 or any other error ends with false.
        while (size > 0) {
            ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool finish()
    {
        // A failed close can report data that never reached the file, so the file is removed
        // rather than kept.
        int r = ::close(fd);
        fd = -1;
        if (r != 0) {
            file.remove();
            return false;
        }
        kept = true;
        return true;
    }

    int fd = -1;

private:
    FolderFile file;
    bool kept = false;
};

// Why a file of a study cannot be archived, naming it.
ArchiveError unarchivable(const std::string& path, int number, const std::string& detail = "cannot be read")
{
    // notRegularFile gets its own message; otherwise a nonzero number becomes the system cause,
    // and 0 means the read came up short because the file changed.
    if (number == StorageError::notRegularFile)
        return ArchiveError(Kind::reading, path, "not a regular file",
                            "No se puede archivar '%s': no es un archivo regular (es un enlace, una carpeta, una FIFO "
                            "o un dispositivo).",
                            {path});
    return ArchiveError(Kind::reading, path, detail, "No se puede archivar '%s': %s.", {path},
                        number != 0 ? ArchiveError::systemCause(number)
                                    : ArchiveError::ownCause("el archivo cambió mientras se leía",
                                                             "it changed while it was read"));
}

} // namespace

// A file of a folder as libzip reads it while the archive is written: opened
// when libzip first asks for it, one file at a time, and closed when libzip
// is done with it. libzip asks its size before reading: it is the size of
// the file opened, and exactly that much is read (a file that grows
// meanwhile is cut there; one that shrinks fails).
class ZipArchive::FileSource {
public:
    explicit FileSource(const FolderFile& file) : file(file) { zip_error_init(&error); }
    ~FileSource()
    {
        shut();
        zip_error_fini(&error);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // The libzip callback: state is the FileSource given to zip_source_function, so each command
    // goes to that object's answer.
    static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<FileSource*>(state)->answer(data, length, command);
    }
    // Why the file could not be read; null while nothing failed.
    const std::exception_ptr& failure() const { return why; }

private:
    zip_int64_t answer(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // Only reading is offered, plus the attributes command, so the entry carries the
            // file's Unix mode.
            return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
        case ZIP_SOURCE_STAT:
            return give(data, length, stated);
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
            return give(data, length, attributes);
        case ZIP_SOURCE_OPEN:
            // A source closed and opened again is reopened here; open takes the size anew and done
            // starts again from 0.
            if (fd < 0 && !open())
                return -1;
            done = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<char*>(data), length);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            shut();
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error, data, length);
        default:
            zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    // What libzip asks of the file before reading it, the file opened first.
    template <typename What>
    zip_int64_t give(void* data, zip_uint64_t length, const What& what)
    {
        // opened stops a second open after a CLOSE has shut the descriptor, so later stat queries
        // get the values of the first open.
        if (fd < 0 && !opened && !open())
            return -1;
        // length is the size of libzip's buffer; a smaller one cannot hold the structure.
        if (length < sizeof what) {
            zip_error_set(&error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        std::memcpy(data, &what, sizeof what);
        return sizeof what;
    }

    // Opens the file through its folder and takes its size, time and mode:
    // the entry is made of them as libzip makes one of a file it opens by
    // name (a Unix entry with the file's mode, read-only marked).
    bool open()
    {
        const std::string& path = file.path();
        // When the file is not in the folder it was named in, the failure is the moved-folder text
        // for the folder's path, the path less the name and its separator.
        if (!file.inFolderNamed())
            return refuse(std::make_exception_ptr(
                              TextError(FolderLock::movedText(path.substr(0, path.size() - file.name().size() - 1)))),
                          ZIP_ER_OPEN, 0);
        const FolderFile::Folder folder = file.folder();
        // A negative descriptor means the folder could not be opened; errno is saved before any
        // other call can change it.
        if (folder.fd() < 0) {
            const int err = errno;
            return refuse(unarchivable(path, err, "cannot open its folder"), ZIP_ER_OPEN, err);
        }
        const RegularOpen regular = openRegularFile(folder.fd(), file.name(), O_RDONLY);
        if (regular.fd < 0)
            return refuse(unarchivable(path, regular.notRegular ? StorageError::notRegularFile : regular.error,
                                       "cannot open it"),
                          ZIP_ER_OPEN, regular.error);
        // Size, time and mode come from fstat on the descriptor just opened, so they describe the
        // very file that will be read.
        struct stat st {};
        if (::fstat(regular.fd, &st) != 0) {
            const int err = errno;
            ::close(regular.fd);
            return refuse(unarchivable(path, err), ZIP_ER_OPEN, err);
        }
        fd = regular.fd;
        opened = true;
        zip_stat_init(&stated);
        stated.valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        stated.size = static_cast<zip_uint64_t>(st.st_size);
        stated.mtime = st.st_mtime;
        zip_file_attributes_init(&attributes);
        attributes.valid = ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
        attributes.host_system = ZIP_OPSYS_UNIX;
        // Unix mode in the high 16 bits and the read-only flag in bit 0, set when the owner cannot
        // write: mode 0100644 gives 0x81A40000, mode 0100444 gives 0x81240001.
        attributes.external_file_attributes =
            (static_cast<zip_uint32_t>(st.st_mode) << 16) | ((st.st_mode & S_IWUSR) ? 0 : 1);
        return true;
    }

    zip_int64_t read(char* data, zip_uint64_t length)
    {
        // Never past the stated size: with size 1000 and done 800, a request of 4096 reads 200;
        // after that wanted is 0 and libzip sees the end.
        const zip_uint64_t wanted = std::min<zip_uint64_t>(length, stated.size - done);
        if (wanted == 0)
            return 0;
        for (;;) {
            const ssize_t n = ::read(fd, data, wanted);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int err = errno;
                return refuse(unarchivable(file.path(), err), ZIP_ER_READ, err);
            }
            // The end of the file before the stated size means it shrank after fstat.
            if (n == 0)
                return refuse(unarchivable(file.path(), 0, "it changed while it was read"), ZIP_ER_READ, 0);
            done += static_cast<zip_uint64_t>(n);
            return n;
        }
    }

    // Keeps why (the first failure) and tells libzip: false, -1 to it.
    bool refuse(const ArchiveError& error, int code, int system)
    {
        return refuse(std::make_exception_ptr(error), code, system);
    }
    bool refuse(std::exception_ptr failure, int code, int system)
    {
        // Only the first failure is kept for commit to rethrow; libzip's error is set on every
        // call.
        if (!why)
            why = std::move(failure);
        zip_error_set(&error, code, system);
        return false;
    }

    void shut()
    {
        // Repeatable: CLOSE and FREE may both arrive, and the destructor calls it once more.
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    FolderFile file;
    int fd = -1;
    // Set by the first successful open and never cleared.
    bool opened = false;
    zip_stat_t stated{};
    zip_file_attributes_t attributes{};
    // Bytes handed to libzip since the last ZIP_SOURCE_OPEN.
    zip_uint64_t done = 0;
    zip_error_t error;
    std::exception_ptr why;
};

ZipArchive::ZipArchive(zip* archive, std::string path) : archive(archive), path(std::move(path)) {}

ZipArchive ZipArchive::create(const std::string& path)
{
    // On the heap so that its address, given to libzip as callback state, stays valid when the
    // ZipArchive is moved.
    auto target = std::make_unique<ZipTarget>(path);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&ZipTarget::call, target.get(), &error);
    zip* archive = source ? zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
        // No archive took over the source, so it is freed here before the error is built.
        zip_source_free(source);
        const ArchiveError::Cause cause = ArchiveError::zipCause(&error);
        zip_error_fini(&error);
        throw ArchiveError(Kind::writing, path, "cannot create the archive", cannotWrite, {path}, cause);
    }
    zip_error_fini(&error);
    // Moved out to the caller; the move constructor leaves nothing for this local's destructor to
    // discard.
    ZipArchive created(archive, path);
    created.target = std::move(target);
    return created;
}

ZipArchive ZipArchive::openForReading(const std::string& path)
{
    // An empty file is rather an archive cut before its first byte.
    struct stat st {};
    // Only an empty regular file is caught here; a missing or unreadable path goes on to libzip,
    // whose failure carries the system error.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        throw ArchiveError(Kind::reading, path, "no archive of studies", noStudyArchive, {path},
                           ArchiveError::ownCause("está vacío", "empty file"));
    // Through a source of our own making, libzip tells the system's error
    // number as well as its own code.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
    // ZIP_CHECKCONS asks libzip for its stricter consistency checks while opening, so a damaged
    // archive fails here.
    zip* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!archive) {
        zip_source_free(source);
        const ArchiveError::Cause cause = ArchiveError::zipCause(&error);
        // An out-of-memory error may carry a number but is not blamed on the file; it and every
        // libzip-only code get noStudyArchive instead of cannotOpen.
        const bool system = cause.number != 0 && zip_error_code_zip(&error) != ZIP_ER_MEMORY;
        zip_error_fini(&error);
        if (system)
            throw ArchiveError(Kind::opening, path, "cannot open the archive", cannotOpen, {path}, cause);
        throw ArchiveError(Kind::reading, path, "no archive of studies", noStudyArchive, {path}, cause);
    }
    zip_error_fini(&error);
    return ZipArchive(archive, path);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive(other.archive), path(std::move(other.path)), target(std::move(other.target)),
      sources(std::move(other.sources))
{
    // other keeps no archive, so its destructor discards nothing.
    other.archive = nullptr;
}

// After a successful commit archive is null and nothing is discarded.
ZipArchive::~ZipArchive()
{
    // Before the sources go: libzip lets go of them here.
    if (archive)
        zip_discard(archive);
}

ArchiveError::Cause ZipArchive::libzipCause() const
{
    // The archive's last error is read and then cleared, so a later cause is never taken from an
    // earlier failure.
    zip_error_t* error = zip_get_error(archive);
    ArchiveError::Cause cause = ArchiveError::zipCause(error);
    zip_error_clear(archive);
    return cause;
}

// Always throws; the entry's name goes into both the detail and the user's message.
void ZipArchive::damaged(const std::string& entryName, const std::string& what, const ArchiveError::Cause& cause) const
{
    throw ArchiveError(Kind::reading, path, "entry '" + entryName + "': " + what, damagedEntry, {path, entryName},
                       cause);
}

void ZipArchive::unwritable(const std::string& what, const ArchiveError::Cause& cause) const
{
    throw ArchiveError(Kind::writing, path, what, cannotWrite, {path}, cause);
}

std::uint64_t ZipArchive::entryIndex(const std::string& entryName) const
{
    // ZIP_FL_ENC_RAW compares the name bytes as stored, without code-page conversion.
    zip_int64_t index = zip_name_locate(archive, entryName.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0)
        damaged(entryName, "no such entry", ArchiveError::ownCause("no está en el archivo", {}));
    return static_cast<std::uint64_t>(index);
}

std::uint64_t ZipArchive::entrySize(const std::string& entryName) const
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, entryIndex(entryName), 0, &st) != 0)
        damaged(entryName, "cannot read its size", libzipCause());
    // A stat can succeed without knowing the size; that counts as damage as well.
    if (!(st.valid & ZIP_STAT_SIZE))
        damaged(entryName, "cannot read its size", unstatedSize());
    return st.size;
}

ArchiveError::Cause ZipArchive::unstatedSize()
{
    return ArchiveError::ownCause("no dice cuánto ocupa", "its size is not stated");
}

namespace {

// An entry being read, closed whatever happens.
class OpenEntry {
public:
    explicit OpenEntry(zip_file_t* file) : file(file) {}
    ~OpenEntry()
    {
        if (file)
            zip_fclose(file);
    }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;
    // libzip's error of the entry in the program's words.
    ArchiveError::Cause cause() const { return ArchiveError::zipCause(zip_file_get_error(file)); }
    // Closes it: libzip's error code, 0 when it went well.
    int close()
    {
        const int closed = zip_fclose(file);
        file = nullptr;
        return closed;
    }

    zip_file_t* file;
};

} // namespace

std::string ZipArchive::readHead(const std::string& entryName, std::size_t maxBytes) const
{
    // OpenEntry closes the entry whatever damaged throws after this point.
    OpenEntry entry(zip_fopen_index(archive, entryIndex(entryName), 0));
    if (!entry.file)
        damaged(entryName, "cannot open it", libzipCause());
    // Filled up to maxBytes and then cut to what was read: an entry of 100 bytes with maxBytes
    // 4096 gives 100 bytes, a longer one exactly 4096.
    std::string head(maxBytes, '\0');
    std::size_t done = 0;
    while (done < maxBytes) {
        // zip_fread can return fewer bytes than asked, so reading goes on until the buffer is full
        // or 0 marks the end.
        zip_int64_t n = zip_fread(entry.file, head.data() + done, maxBytes - done);
        if (n < 0)
            damaged(entryName, "cannot read it", entry.cause());
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    head.resize(done);
    return head;
}

void ZipArchive::addFile(const std::string& entryName, const FolderFile& file)
{
    // Kept in sources because libzip reads the file only during commit; the FileSource must
    // outlive the archive handle.
    sources.push_back(std::make_unique<FileSource>(file));
    zip_source_t* source = zip_source_function(archive, &FileSource::call, sources.back().get());
    if (!source)
        unwritable("cannot read '" + file.path() + "'", libzipCause());
    zip_int64_t index = zip_file_add(archive, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // zip_file_add did not take the source on failure, so it is freed here; its FileSource
        // stays in sources unused.
        zip_source_free(source);
        unwritable("cannot add '" + entryName + "'", libzipCause());
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
        unwritable("cannot deflate '" + entryName + "'", libzipCause());
}

void ZipArchive::setComment(const std::string& comment)
{
    // The comment lists the studies: some 3 600 of them fill its 65 535 bytes.
    if (comment.size() > 0xFFFF)
        throw ArchiveError(Kind::writing, path, "comment too long",
                           "No se pudo guardar el archivo '%s': son demasiados estudios para un solo archivo. "
                           "Guárdelos en varios archivos, de a 3000 estudios como mucho.",
                           {path});
    // The cast is exact after the check above; the comment's length field holds 16 bits.
    if (zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size())) != 0)
        unwritable("cannot set the comment", libzipCause());
}

void ZipArchive::commit()
{
    // libzip writes no file for an archive without entries; the comment
    // alone still makes a valid archive: an end record and nothing else.
    if (zip_get_num_entries(archive, 0) == 0) {
        int length = 0;
        const char* text = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
        // Signature, then 16 zero bytes (disk numbers, entry counts, directory size and offset all
        // 0), then the comment length little-endian and the comment: a 300-byte comment adds 0x2C
        // and 0x01.
        std::string end("PK\x05\x06", 4);
        end.append(16, '\0');
        end.push_back(static_cast<char>(length & 0xFF));
        end.push_back(static_cast<char>((length >> 8) & 0xFF));
        if (text)
            end.append(text, static_cast<std::size_t>(length));
        // Written straight to the path rather than through the ZipTarget; the archive is then
        // discarded.
        writeFileAtomically(path, end);
        zip_discard(archive);
        archive = nullptr;
        return;
    }
    // Here libzip pulls every FileSource and writes the target; on success it also frees the
    // archive.
    if (zip_close(archive) != 0) {
        // A file that could not be read, or the archive's own file that
        // could not be written, says why itself.
        for (const auto& source : sources)
            if (source->failure())
                std::rethrow_exception(source->failure());
        if (target && target->failure())
            std::rethrow_exception(target->failure());
        // Neither a source nor the target kept a failure, so libzip's own error is reported.
        unwritable("cannot write the archive", libzipCause());
    }
    // zip_close freed the archive, and null keeps the destructor from discarding it; after a
    // failure archive stays set and the destructor discards it.
    archive = nullptr;
}

std::string ZipArchive::getComment() const
{
    int length = 0;
    const char* text = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
    return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

bool ZipArchive::hasEntry(const std::string& entryName) const
{
    // Unlike entryIndex, a missing entry is an answer here, not damage.
    return zip_name_locate(archive, entryName.c_str(), ZIP_FL_ENC_RAW) >= 0;
}

void ZipArchive::extract(const std::string& entryName, const FolderFile& targetFile, std::uint64_t maxSize) const
{
    const std::string& targetPath = targetFile.path();
    const std::uint64_t index = entryIndex(entryName);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0)
        damaged(entryName, "cannot read its sizes", libzipCause());
    // Both sizes are needed: the stated size for the limit and the compressed size for the ratio
    // check.
    if ((st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) != (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE))
        damaged(entryName, "cannot read its sizes", unstatedSize());
    const std::string size = std::to_string(st.size);
    // The limit comes from what the study can hold, however large that is.
    if (st.size > maxSize)
        damaged(entryName, "too large for its kind of study file",
                ArchiveError::ownCause("dice ocupar %s bytes, más de lo que ocupa cualquier archivo de su clase",
                                       size + " bytes, at most " + std::to_string(maxSize), size));
    // Refused before a byte is inflated when the stated size exceeds maxCompressionRatio times the
    // compressed size: with a ratio r, 1000 compressed bytes may claim at most r times 1000.
    if (st.size > maxCompressionRatio * st.comp_size)
        damaged(entryName, "implausibly compressed",
                ArchiveError::ownCause("dice ocupar %s bytes, más de lo que pueden dar sus datos comprimidos",
                                       size + " bytes from " + std::to_string(st.comp_size), size));

    // Made only after every check has passed, so a refused entry creates no file; from here any
    // throw removes the partial file through NewFile's destructor.
    NewFile target(targetFile);
    // A target name already taken fails here with EEXIST rather than being overwritten.
    if (target.fd < 0)
        throw StorageError(Kind::creating, targetPath, errno);
    OpenEntry entry(zip_fopen_index(archive, index, 0));
    if (!entry.file)
        damaged(entryName, "cannot open it", libzipCause());
    char buffer[65536];
    zip_uint64_t total = 0;
    for (;;) {
        zip_int64_t n = zip_fread(entry.file, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0)
            damaged(entryName, "cannot extract it", entry.cause());
        // The stated size caps the inflated data: the chunk that passes it is refused before it is
        // written.
        if ((total += static_cast<zip_uint64_t>(n)) > st.size)
            damaged(entryName, "cannot extract it",
                    ArchiveError::ownCause("da más datos de los que dice tener",
                                           "it inflates beyond its stated " + size + " bytes"));
        if (!target.write(buffer, static_cast<std::size_t>(n)))
            throw StorageError(Kind::writing, targetPath, errno);
    }
    // zip_fclose returns libzip's error code for the entry, and a nonzero one is damage too.
    if (const int closed = entry.close(); closed != 0)
        damaged(entryName, "cannot extract it", ArchiveError::zipCause(closed));
    // Fewer bytes than stated are refused just as more are.
    if (total != st.size)
        damaged(entryName, "cannot extract it",
                ArchiveError::ownCause("da menos datos de los que dice tener",
                                       "it holds " + std::to_string(total) + " bytes, not the stated " + size));
    // finish closes and keeps the file; only now does it stay in place.
    if (!target.finish())
        throw StorageError(Kind::writing, targetPath, errno);
}
