#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "platform/Descriptor.h"
#include "platform/TextError.h"

// The locks by which the processes that open one database folder keep out
// of each other's way, all in one place.
//
// The write lock is an exclusive flock on the folder itself, through an
// open of its own: every change of a file the folder shares is made under
// it. Nothing a user or a sync tool does to the files in the folder can
// take it away, for the folder cannot go while it holds files. The file
// "LOCK" is locked too, after the folder: a process that locks only that
// file (a tool pausing the folder's writers) keeps our changes out, and
// older builds, which lock only LOCK to write, never write beside us (they
// also hold the folder itself shared while they run, so a change here waits
// for them to end, and at the limit says so). A LOCK removed or replaced
// meanwhile is opened again as the file now of that name. The same holder
// takes the write lock again without waiting, and it goes when the
// outermost holder lets it go. It is waited for a bounded time; one not had
// by then throws. While waiting nothing is held, so a change made from
// whileWaiting takes and lets go of the lock as any other change does.
//
// The folder is also held by every database that has it open, for its whole
// life: a shared record lock on the folder's first byte, which exclusive
// flocks do not meet. A start, under the write lock, that finds no other
// database's record lock there has the folder to itself until it shares it:
// any other start asks under the write lock too.
//
// The folder is the one opened at the start, whatever its path names later:
// the database reaches every file through it (descriptor()). A folder
// renamed or replaced under a running process (its path now names another
// folder, or a link there leads elsewhere) gets no change: the write lock
// is refused with a message naming the folder, so no change is split
// between the folder held and the one now at its path.
class FolderLock {
public:
    // How long a lock is waited for: far longer than any change of the
    // folder takes, short enough that a hung process is reported (60 s).
    // Tests of what follows a wait given up shorten it for their process.
    static std::chrono::milliseconds waitLimit();
    static void setWaitLimit(std::chrono::milliseconds limit);

    // What a wait that reached the limit throws: another process held the
    // lock all that time, so the same change may be tried again.
    class WaitGivenUp : public TextError {
    public:
        using TextError::TextError;
    };

    // Opens the folder twice (to hold it, and to lock it for writing) and its
    // "LOCK" (made 0666 when missing, whatever the umask, so any account that
    // may write the folder may lock it). A LOCK this process may not write
    // is opened for reading, which is all a lock needs. A folder this process cannot write, or whose LOCK it cannot
    // open at all, is read-only, and passes over a LOCK it has none of.
    // Throws TextError when the folder cannot be opened, or LOCK cannot be
    // opened in a folder that can be written.
    explicit FolderLock(const std::string& folder);

    bool isReadOnly() const { return readOnly; }
    // Why nothing is done in the folder at that path: it is no longer the
    // folder held (renamed or replaced under the process).
    static std::string movedText(const std::string& folder);
    // The folder held, opened for reading.
    int descriptor() const { return folderFile.fd; }

    // Takes the write lock (again, when this holder has it already).
    // whileWaiting, when set, is called between tries while another process
    // holds it; it may throw to give up the wait. Throws TextError, holding
    // nothing, when the folder's path no longer names the folder held.
    void lock(const std::function<void()>& whileWaiting = {});
    // Takes it only when that needs no wait: false, holding nothing, when
    // another process holds it; throws as lock does.
    bool tryLock();
    void unlock();

    // The write lock held for a scope.
    class Hold {
    public:
        explicit Hold(FolderLock& lock, const std::function<void()>& whileWaiting = {}) : held(lock)
        {
            held.lock(whileWaiting);
        }
        ~Hold() { held.unlock(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        FolderLock& held;
    };

    // Under the write lock at start: true when no other database has the
    // folder open, which it then holds exclusively until shareFolder.
    bool takeFolderIfAlone();
    // Holds the folder shared from now on: open to the next database.
    void shareFolder();

private:
    // Takes the folder and then LOCK, both or neither, without waiting:
    // false when another process holds either.
    bool tryTake();
    // Opens the file now named LOCK in place of the one held.
    void reopen();
    // The file locked is the one named LOCK.
    bool holdsNamedFile() const;
    // Just taken: lets it go and throws when the folder's path no longer
    // names the folder held.
    void refuseWhenMoved();

    std::string folder;
    // Held shared (a record lock) for the database's life.
    Descriptor folderFile;
    // Locked exclusively (a flock) for each change.
    Descriptor writeFile;
    Descriptor lockFile;
    int depth = 0;
    bool readOnly = false;
    // The lock another process held at the last try, for the error.
    std::string refused;
};
