#include "study/ZipArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <zip.h>

#include "platform/AtomicFile.h"
#include "platform/TextError.h"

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

} // namespace

ZipArchive ZipArchive::create(const std::string& path)
{
    int code = 0;
    zip* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw TextError("error creating archive '" + path + "': " + openError(code));
    return ZipArchive(archive, path);
}

ZipArchive ZipArchive::openForReading(const std::string& path)
{
    int code = 0;
    zip* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive)
        throw TextError("error opening archive '" + path + "': " + openError(code));
    return ZipArchive(archive, path);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive(other.archive), path(std::move(other.path))
{
    other.archive = nullptr;
}

ZipArchive::~ZipArchive()
{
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

void ZipArchive::addFile(const std::string& entryName, const std::string& sourcePath)
{
    // Checked now so that the error names the file; libzip reads it later.
    if (::access(sourcePath.c_str(), R_OK) != 0)
        fail("cannot read '" + sourcePath + "': " + std::strerror(errno));
    zip_source_t* source = zip_source_file(archive, sourcePath.c_str(), 0, -1);
    if (!source)
        fail("cannot read '" + sourcePath + "'");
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
    if (zip_close(archive) != 0)
        fail("cannot write the archive");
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
    const std::uint64_t limit = std::min(maxSize, maxEntrySize);
    if (st.size > limit)
        fail("entry '" + entryName + "' is too large for its kind of study file (" + std::to_string(st.size) +
             " bytes, at most " + std::to_string(limit) + ")");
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
