#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FolderFile.h"
#include "study/ArchiveError.h"

struct zip;
class ZipTarget;

// A zip file read or written through libzip. Every failure throws an
// ArchiveError naming the archive (or the file it concerns) and what to do,
// or a StorageError naming a file an entry is extracted to. A new archive reaches its path only when commit()
// succeeds; one that is dropped or fails is discarded, so no partly written
// archive is ever left behind (one cut by a kill is removed by the next
// archive made at the same path; see ZipTarget).
class ZipArchive {
public:
    // Largest entry extracted where the caller names no limit of its own
    // (a study's files are bounded by what the study can hold), and largest
    // ratio of uncompressed to compressed size. Deflate spends at least two
    // bits on a match of at most 258 bytes, so no deflated entry expands
    // more than 1 032 times: a flat signal (leads off) comes close, and an
    // entry that claims more was not deflated by an archiver.
    static constexpr std::uint64_t maxEntrySize = std::uint64_t(2) << 30;
    static constexpr std::uint64_t maxCompressionRatio = 1040;

    // Creates a new archive at path (replacing a file there on commit).
    static ZipArchive create(const std::string& path);
    // Opens an existing archive for reading.
    static ZipArchive openForReading(const std::string& path);

    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&&) = delete;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    // Adds the file under the entry name, deflated. The file is opened and
    // read only while the archive is committed, one file at a time, through
    // its folder (the descriptor held, for a file of a held folder): a
    // regular file alone, never through a link, never waiting on a FIFO,
    // with the size it has when opened. A file of a held folder whose path
    // names another folder by then is not read. Any of these makes the
    // commit fail with a message of the catalogue naming the file or folder,
    // writing nothing.
    void addFile(const std::string& entryName, const FolderFile& source);
    void setComment(const std::string& comment);
    // Writes the archive with its central directory and comment; an archive
    // without entries is written too, holding its comment alone.
    void commit();

    std::string getComment() const;
    bool hasEntry(const std::string& entryName) const;
    // Writes the entry into a new file at targetPath, which must not exist.
    // An entry larger than maxSize, or deflated beyond maxCompressionRatio,
    // is refused before anything is written, and one that inflates beyond
    // its stated size is cut off; on any failure the target file is removed.
    void extract(const std::string& entryName, const FolderFile& target,
                 std::uint64_t maxSize = maxEntrySize) const;
    // Up to the first maxBytes bytes of the entry, inflated in memory.
    std::string readHead(const std::string& entryName, std::size_t maxBytes) const;
    // The stated (inflated) size of the entry.
    std::uint64_t entrySize(const std::string& entryName) const;

private:
    class FileSource;

    ZipArchive(zip* archive, std::string path);
    // libzip's error of the archive, which is cleared.
    ArchiveError::Cause libzipCause() const;
    static ArchiveError::Cause unstatedSize();
    // An entry that cannot be read, and why.
    [[noreturn]] void damaged(const std::string& entryName, const std::string& what,
                              const ArchiveError::Cause& cause) const;
    // The archive that cannot be written, and why.
    [[noreturn]] void unwritable(const std::string& what, const ArchiveError::Cause& cause) const;
    std::uint64_t entryIndex(const std::string& entryName) const;

    zip* archive = nullptr;
    std::string path;
    // Where a new archive is written: libzip uses it until the archive is
    // closed or discarded.
    std::unique_ptr<ZipTarget> target;
    // What addFile gave libzip to read: libzip uses each until the archive
    // is closed or discarded.
    std::vector<std::unique_ptr<FileSource>> sources;
};
