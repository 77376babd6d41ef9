#include "study/ZipArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <libintl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include "platform/AtomicFile.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "study/FolderLock.h"
#include "study/ZipTarget.h"

namespace {

std::string openError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Closes a file descriptor and removes its file unless told to keep it.
class NewFile {
public:
    // Made new in its folder, never through a link.
    explicit NewFile(const FolderFile& file) : file(file)
    {
        fd = ::openat(file.folder().fd(), file.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644);
    }
    ~NewFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (fd >= 0 && !kept)
            file.remove();
    }
    bool write(const char* data, std::size_t size)
    {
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

// Why a file cannot be archived, in the catalogue's words, naming it.
std::string unarchivable(const char* message, const std::string& path, const std::string& why = {})
{
    char text[2048];
    std::snprintf(text, sizeof text, dgettext("default", message), path.c_str(), why.c_str());
    return text;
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

    static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<FileSource*>(state)->answer(data, length, command);
    }
    // Why the file could not be read; empty while nothing failed.
    const std::string& failure() const { return why; }

private:
    zip_int64_t answer(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
        case ZIP_SOURCE_STAT:
            return give(data, length, stated);
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
            return give(data, length, attributes);
        case ZIP_SOURCE_OPEN:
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
        if (fd < 0 && !opened && !open())
            return -1;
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
        if (!file.inFolderNamed())
            return refuse(FolderLock::movedText(path.substr(0, path.size() - file.name().size() - 1)), ZIP_ER_OPEN,
                          0);
        const FolderFile::Folder folder = file.folder();
        if (folder.fd() < 0) {
            const int err = errno;
            return refuse(unarchivable("No se puede archivar '%s': %s.", path, describeSystemError(err)), ZIP_ER_OPEN,
                          err);
        }
        const RegularOpen regular = openRegularFile(folder.fd(), file.name(), O_RDONLY);
        if (regular.fd < 0)
            return refuse(regular.notRegular
                              ? unarchivable("No se puede archivar '%s': no es un archivo regular (es un enlace, "
                                             "una carpeta, una FIFO o un dispositivo).",
                                             path)
                              : unarchivable("No se puede archivar '%s': %s.", path, describeSystemError(regular.error)),
                          ZIP_ER_OPEN, regular.error);
        struct stat st {};
        if (::fstat(regular.fd, &st) != 0) {
            const int err = errno;
            ::close(regular.fd);
            return refuse(unarchivable("No se puede archivar '%s': %s.", path, describeSystemError(err)), ZIP_ER_OPEN, err);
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
        attributes.external_file_attributes =
            (static_cast<zip_uint32_t>(st.st_mode) << 16) | ((st.st_mode & S_IWUSR) ? 0 : 1);
        return true;
    }

    zip_int64_t read(char* data, zip_uint64_t length)
    {
        const zip_uint64_t wanted = std::min<zip_uint64_t>(length, stated.size - done);
        if (wanted == 0)
            return 0;
        for (;;) {
            const ssize_t n = ::read(fd, data, wanted);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int err = errno;
                return refuse(unarchivable("No se puede archivar '%s': %s.", file.path(), describeSystemError(err)),
                              ZIP_ER_READ, err);
            }
            if (n == 0)
                return refuse(unarchivable("No se puede archivar '%s': el archivo cambió mientras se leía.",
                                           file.path()),
                              ZIP_ER_READ, 0);
            done += static_cast<zip_uint64_t>(n);
            return n;
        }
    }

    // Keeps why (the first failure) and tells libzip: false, -1 to it.
    bool refuse(const std::string& text, int code, int system)
    {
        if (why.empty())
            why = text;
        zip_error_set(&error, code, system);
        return false;
    }

    void shut()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    FolderFile file;
    int fd = -1;
    bool opened = false;
    zip_stat_t stated{};
    zip_file_attributes_t attributes{};
    zip_uint64_t done = 0;
    zip_error_t error;
    std::string why;
};

ZipArchive::ZipArchive(zip* archive, std::string path) : archive(archive), path(std::move(path)) {}

ZipArchive ZipArchive::create(const std::string& path)
{
    auto target = std::make_unique<ZipTarget>(path);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&ZipTarget::call, target.get(), &error);
    zip* archive = source ? zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
        zip_source_free(source);
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw TextError("error creating archive '" + path + "': " + why);
    }
    zip_error_fini(&error);
    ZipArchive created(archive, path);
    created.target = std::move(target);
    return created;
}

ZipArchive ZipArchive::openForReading(const std::string& path)
{
    int code = 0;
    zip* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive)
        throw TextError("error opening archive '" + path + "': " + openError(code));
    return ZipArchive(archive, path);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive(other.archive), path(std::move(other.path)), target(std::move(other.target)),
      sources(std::move(other.sources))
{
    other.archive = nullptr;
}

ZipArchive::~ZipArchive()
{
    // Before the sources go: libzip lets go of them here.
    if (archive)
        zip_discard(archive);
}

void ZipArchive::fail(const std::string& what) const
{
    // libzip's own error is told only when libzip failed: after a fault we
    // found ourselves it would read "No error".
    std::string detail;
    if (archive) {
        zip_error_t* error = zip_get_error(archive);
        if (zip_error_code_zip(error) != ZIP_ER_OK)
            detail = zip_error_strerror(error);
        zip_error_clear(archive);
    }
    throw TextError("error in archive '" + path + "': " + what + (detail.empty() ? "" : " (" + detail + ")"));
}

std::uint64_t ZipArchive::entryIndex(const std::string& entryName) const
{
    zip_int64_t index = zip_name_locate(archive, entryName.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0)
        fail("no entry '" + entryName + "'");
    return static_cast<std::uint64_t>(index);
}

std::uint64_t ZipArchive::entrySize(const std::string& entryName) const
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, entryIndex(entryName), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        fail("cannot read the size of '" + entryName + "'");
    return st.size;
}

std::string ZipArchive::readHead(const std::string& entryName, std::size_t maxBytes) const
{
    zip_file_t* file = zip_fopen_index(archive, entryIndex(entryName), 0);
    if (!file)
        fail("cannot open '" + entryName + "'");
    std::string head(maxBytes, '\0');
    std::size_t done = 0;
    while (done < maxBytes) {
        zip_int64_t n = zip_fread(file, head.data() + done, maxBytes - done);
        if (n < 0) {
            std::string detail = zip_file_strerror(file);
            zip_fclose(file);
            fail("cannot read '" + entryName + "': " + detail);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    zip_fclose(file);
    head.resize(done);
    return head;
}

void ZipArchive::addFile(const std::string& entryName, const FolderFile& file)
{
    sources.push_back(std::make_unique<FileSource>(file));
    zip_source_t* source = zip_source_function(archive, &FileSource::call, sources.back().get());
    if (!source)
        fail("cannot read '" + file.path() + "'");
    zip_int64_t index = zip_file_add(archive, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail("cannot add '" + entryName + "'");
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
        fail("cannot deflate '" + entryName + "'");
}

void ZipArchive::setComment(const std::string& comment)
{
    if (comment.size() > 0xFFFF)
        fail("comment too long");
    if (zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size())) != 0)
        fail("cannot set the comment");
}

void ZipArchive::commit()
{
    // libzip writes no file for an archive without entries; the comment
    // alone still makes a valid archive: an end record and nothing else.
    if (zip_get_num_entries(archive, 0) == 0) {
        int length = 0;
        const char* text = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
        std::string end("PK\x05\x06", 4);
        end.append(16, '\0');
        end.push_back(static_cast<char>(length & 0xFF));
        end.push_back(static_cast<char>((length >> 8) & 0xFF));
        if (text)
            end.append(text, static_cast<std::size_t>(length));
        writeFileAtomically(path, end);
        zip_discard(archive);
        archive = nullptr;
        return;
    }
    if (zip_close(archive) != 0) {
        // A file that could not be read says why itself.
        for (const auto& source : sources)
            if (!source->failure().empty())
                throw TextError(source->failure());
        fail("cannot write the archive");
    }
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
    return zip_name_locate(archive, entryName.c_str(), ZIP_FL_ENC_RAW) >= 0;
}

void ZipArchive::extract(const std::string& entryName, const FolderFile& targetFile, std::uint64_t maxSize) const
{
    const std::string& targetPath = targetFile.path();
    const std::uint64_t index = entryIndex(entryName);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 ||
        (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) != (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE))
        fail("cannot read the sizes of '" + entryName + "'");
    // The limit comes from what the study can hold, however large that is.
    if (st.size > maxSize)
        fail("entry '" + entryName + "' is too large for its kind of study file (" + std::to_string(st.size) +
             " bytes, at most " + std::to_string(maxSize) + ")");
    if (st.size > maxCompressionRatio * st.comp_size)
        fail("entry '" + entryName + "' is implausibly compressed (" + std::to_string(st.size) + " bytes from " +
             std::to_string(st.comp_size) + ")");

    NewFile target(targetFile);
    if (target.fd < 0)
        fail("cannot create '" + targetPath + "': " + std::strerror(errno));
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        fail("cannot open '" + entryName + "'");
    char buffer[65536];
    zip_uint64_t total = 0;
    for (;;) {
        zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n == 0)
            break;
        std::string cause;
        if (n < 0)
            cause = zip_file_strerror(file);
        else if ((total += static_cast<zip_uint64_t>(n)) > st.size)
            cause = "it inflates beyond its stated " + std::to_string(st.size) + " bytes";
        else if (!target.write(buffer, static_cast<std::size_t>(n)))
            cause = "cannot write '" + targetPath + "': " + std::strerror(errno);
        if (!cause.empty()) {
            zip_fclose(file);
            fail("cannot extract '" + entryName + "': " + cause);
        }
    }
    const int closed = zip_fclose(file);
    if (closed != 0 || total != st.size)
        fail("cannot extract '" + entryName + "': " +
             (closed != 0 ? openError(closed)
                          : "it holds " + std::to_string(total) + " bytes, not the stated " +
                                std::to_string(st.size)));
    if (!target.finish())
        fail("cannot write '" + targetPath + "': " + std::strerror(errno));
}
