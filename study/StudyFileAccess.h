#pragma once
#include <string>
#include <string_view>

#include "platform/AtomicFile.h"
#include "platform/FolderFile.h"

// The way a stored object of an open study (its signal, beats, classes,
// averages, events or report) reaches its file: through the study's handle,
// which decides whether this process may write it. An object given none
// opens and writes its file by name, as a file of no study.
class StudyFileAccess {
public:
    virtual ~StudyFileAccess() = default;

    // The file (a file of the study's folder, known by its path) opened for reading and updating (mode 0: reading
    // alone where it may not be written) or emptied or made (mode 1, which
    // is a write); the descriptor is the caller's. Throws TextError "error
    // opening file" or "error creating file" with the file's name and why.
    virtual int openFile(const FolderFile& file, int mode) = 0;
    // Asked, taking nothing: this process writes the study's files now,
    // without taking the study over from anyone.
    virtual bool ownsFiles() const = 0;
    // Makes ready to write the study's files (which may take the study
    // over); throws TextError with why when they may not be written.
    virtual void allowWrite() = 0;
    // Replaces the file whole, as writeFileAtomically does.
    virtual void replaceFile(const FolderFile& file, std::string_view content) = 0;
    // The same, with the content the source gives: a large file is never
    // whole in memory. knownDigest, where given, is the digest of what the
    // file holds as far as the caller knows (FileContent::knownDigest), and
    // then of what it holds once replaced; empty when not known.
    virtual void replaceFile(const FolderFile& file, const ContentSource& source,
                             std::string* knownDigest = nullptr) = 0;
    // Keeps the content beside the file as its damaged copy (keepDamagedCopy).
    virtual void keepDamagedCopy(const FolderFile& file, std::string_view content) = 0;
    virtual void keepDamagedCopy(const FolderFile& file, const ContentSource& source) = 0;
};
