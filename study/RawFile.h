#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/FolderFile.h"

class StudyFileAccess;

// The open file behind a file-backed study object (signal, beat list, beat
// classes). Reads and writes go to explicit offsets, so a file can be read
// while it grows. Writes are checked: a full disk or a removed medium throws
// "error writing file '<name>': <reason>" instead of passing silently.
class RawFile {
public:
    // Mode 0 opens an existing file for reading and updating (for reading
    // alone when it may not be written), mode 1 creates
    // it or empties it; a failure throws "error opening file" or "error
    // creating file" followed by the file's name and the cause
    // ("error opening file '<name>': No such file or directory"). Any other
    // mode throws "invalid open mode". Given a study's access, the file is
    // opened through it and every write is first allowed by it.
    RawFile(const FolderFile& name, int mode, StudyFileAccess* access = nullptr);
    // A file that is not there: nothing is opened, it reads as empty, and
    // the first replaceContent makes it.
    RawFile(const FolderFile& name, StudyFileAccess* access);
    ~RawFile();
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    const std::string& name() const { return fileName; }
    long long length() const;

    // Reads up to n bytes at offset; returns how many came (fewer at the end
    // of the file or on a read error).
    std::size_t readAt(long long offset, void* data, std::size_t n) const;

    // The whole file when it holds at most maxBytes (readBounded); throws
    // FileTooLarge naming it when it is larger, StorageError when it cannot
    // be read.
    std::string readWhole(std::uint64_t maxBytes) const;

    // Writes all n bytes at offset or throws. A failed write that made the
    // file longer is cut back to the length it had, so no partial record or
    // frame stays behind. Bytes the file holds there already are not
    // written again.
    void writeAt(long long offset, const void* data, std::size_t n);

    // Puts another file's content in place of this one: closes this file,
    // writes the content whole beside it and renames it over (so a failure
    // leaves the old file), then opens the new file for reading and updating.
    void replaceContent(const std::string& content);
    // The same with the content the source gives, which is never whole in
    // memory. knownDigest, where given, is the digest of what the file
    // holds as far as the caller knows, and then of what it holds once
    // replaced; empty when not known (StudyFileAccess::replaceFile).
    void replaceContent(const ContentSource& source, std::string* knownDigest = nullptr);
    // Keeps the content beside the file as its damaged copy (keepDamagedCopy).
    void keepDamagedCopy(const std::string& content);
    void keepDamagedCopy(const ContentSource& source);
    // Keeps the file's own bytes as they are now beside it as its damaged
    // copy, read a chunk at a time.
    void keepDamagedCopyOfItself();

private:
    std::string fileName;
    // Opened and replaced through its folder (see FolderFile).
    FolderFile file;
    StudyFileAccess* access;
    int fd = -1;
};
