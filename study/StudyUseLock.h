#pragma once
#include <optional>
#include <string>

#include "platform/Descriptor.h"

// The locks on a study's signal file that tell which processes hold the
// study and which one owns it, as the protocol in StudyHandle.h states:
// a shared flock and a read lock on the second byte while it is held, an
// exclusive flock while it is removed, a write lock on the first byte while
// it is owned (record locks of the open file description). The file is
// opened through the folder's descriptor and never through a link; a lock
// stands for the study only while the study's name still refers to the
// file locked (isNamedFile).
class StudyUseLock {
public:
    // What is under the signal file's name: a regular file, nothing, a link
    // or anything else that is no regular file, or a file that could not be
    // opened (errno tells why), or a file another process kept exclusively.
    enum class Found { file, none, notAFile, unreadable, busy };

    // Holds nothing.
    StudyUseLock() = default;
    StudyUseLock(StudyUseLock&&) noexcept = default;

    // Holds the signal file of that name in the folder shared. found tells
    // what the name holds; only a regular file is held, and the one held is
    // the one the name refers to once the lock is had. A delete holding it
    // exclusively is waited out for up to two seconds, however busy the
    // machine; when it is not let go by then, nothing is held (busy).
    static StudyUseLock hold(int folder, const std::string& name, Found& found);
    // Holds the file exclusively, for removing or replacing the study;
    // nothing when another process holds it. A name that holds no regular
    // file leaves nothing to hold: the answer then holds no file.
    static std::optional<StudyUseLock> takeForRemoval(int folder, const std::string& name);
    // Whether another process holds the file of that name now; asked
    // without locking anything.
    static bool heldElsewhere(int folder, const std::string& name);

    bool holdsFile() const { return file.fd >= 0; }
    // Takes ownership when no other process owns the study; true when it is
    // this holder's. A file that may only be read is never owned.
    bool tryToOwn();
    // Lets ownership go, holding the study still.
    void disown();
    // Another process owns the study now.
    bool ownedElsewhere() const;
    // The file was opened for writing: only then can it be owned.
    bool isWritable() const { return writable; }
    // The name still refers to the file held.
    bool isNamedFile() const;
    // The file held and its name in the folder.
    int descriptor() const { return file.fd; }
    const std::string& fileName() const { return name; }

private:
    Descriptor file;
    int folder = -1;
    std::string name;
    bool writable = false;
    bool owner = false;
};
