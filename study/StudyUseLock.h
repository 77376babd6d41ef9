#pragma once
#include <optional>
#include <string>

#include "platform/Descriptor.h"

// Which process uses a study, and which one may change it, told by locks
// that only a live process holds, all on the study's signal file:
// - every process that has the study open (recording, processing or
//   reviewing it) holds the file with a shared flock for as long as it has
//   it open; a delete holds it with an exclusive flock while it removes the
//   files, so it is refused while anyone holds it;
// - the process that may change the study owns it: it holds a write lock
//   (an open-file-description lock) on the file's first byte besides. Only
//   one process owns a study at a time, and any holder may take ownership
//   whenever no other process has it, so ownership goes on to the next
//   process that asks once its owner lets the study go.
// The two kinds of lock are independent: readers never keep a process from
// owning, and an owner never keeps a process from reading.
// The file is opened through the folder's descriptor and never through a
// link; a lock stands for the study only while the study's name still
// refers to the file locked (isNamedFile). A lock dies with its process, so
// a killed recorder leaves its study free. No lock is ever waited for.
class StudyUseLock {
public:
    // What is under the signal file's name: a regular file, nothing, a link
    // or anything else that is no regular file, or a file that could not be
    // opened (errno tells why).
    enum class Found { file, none, notAFile, unreadable };

    // Holds nothing.
    StudyUseLock() = default;
    StudyUseLock(StudyUseLock&&) noexcept = default;

    // Holds the signal file of that name in the folder shared. found tells
    // what the name holds; only a regular file is held, and the one held is
    // the one the name refers to once the lock is had. A delete or another
    // process's check holding it exclusively for a moment is waited out for
    // a little while; when it is not let go, nothing is held.
    static StudyUseLock hold(int folder, const std::string& name, Found& found);
    // Holds the file exclusively, for removing or replacing the study;
    // nothing when another process holds it. A name that holds no regular
    // file leaves nothing to hold: the answer then holds no file.
    static std::optional<StudyUseLock> takeForRemoval(int folder, const std::string& name);
    // Whether another process holds the file of that name now.
    static bool heldElsewhere(int folder, const std::string& name);

    bool holdsFile() const { return file.fd >= 0; }
    // Takes ownership when no other process owns the study; true when it is
    // this holder's. A file that may only be read is never owned.
    bool tryToOwn();
    // Lets ownership go, holding the study still.
    void disown();
    bool owns() const { return owner; }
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
