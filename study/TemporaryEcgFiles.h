#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "platform/Descriptor.h"
#include "platform/TextError.h"
#include "study/StudyFileAccess.h"

// How the temporary signal files of a database folder (a signal made anew,
// kept beside its study until it takes the study's place) reach their files:
// through the folder's descriptor, never through a link. A file is made new
// (mode 1), never over anything its name holds, and is opened afterwards
// (mode 0) only as a regular file of the folder. Their names are drawn at
// random, so no one can make ready a name a process is about to take.
class TemporaryEcgFiles : public StudyFileAccess {
public:
    // What mode 1 throws when the name holds anything already: nothing was
    // made, and what is there is left as it is.
    class NameTaken : public TextError {
    public:
        using TextError::TextError;
    };

    // The folder's descriptor, read at each use.
    explicit TemporaryEcgFiles(const Descriptor& folder) : folder(folder) {}

    // A temporary id (10000000 to 19999999) drawn at random.
    static int drawId();
    // Where drawId takes its ids from for this process: the random device
    // unless a source is set (tests set one, to know the names about to be
    // taken); an empty source gives the random device back.
    static void setIdSource(std::function<int()> source);

    int openFile(const FolderFile& file, int mode) override;
    bool ownsFiles() const override { return true; }
    void allowWrite() override {}
    void replaceFile(const FolderFile& file, std::string_view content) override;
    void replaceFile(const FolderFile& file, const ContentSource& source, std::string* knownDigest = nullptr) override;
    void keepDamagedCopy(const FolderFile& file, std::string_view content) override;
    void keepDamagedCopy(const FolderFile& file, const ContentSource& source) override;

private:
    // The file of that name in the folder held, whatever its path names now.
    FolderFile sameFolder(const FolderFile& file) const;

    const Descriptor& folder;
};
