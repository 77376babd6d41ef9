#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "platform/Descriptor.h"
#include "platform/TextError.h"

// The locks by which the processes that open one database folder keep out
// of each other's way, all in one place.
//
// The write lock is an exclusive flock on the folder's file "LOCK": every
// change of a file the folder shares is made under it. The lock is the
// file of that name while it is held: a LOCK removed or replaced (by a user
// tidying the folder, a sync tool) while processes have the folder open is
// no lock any more, so after taking it the name is checked to still stand
// for the file locked, and when it does not, the file now of that name is
// opened and locked instead. The same holder
// takes it again without waiting, and it goes when the outermost holder
// lets it go. It is waited for a bounded time; one not had by then throws.
//
// The folder itself is locked shared for the holder's life: a start that
// can lock it exclusively, under the write lock, finds no other database
// there and has the folder to itself until it shares it.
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

    // Opens the folder and its "LOCK" (made 0666 when missing, whatever the
    // umask, so any account that may write the folder may lock it). A LOCK
    // this process may not write is opened for reading, which is all a lock
    // needs. A folder this process cannot write, or whose LOCK it cannot
    // open at all, is read-only: left unlocked when it has no LOCK to open
    // (a reader can afford it: every file is replaced whole by a rename).
    // Throws TextError when the folder cannot be opened, or LOCK cannot be
    // opened in a folder that can be written.
    explicit FolderLock(const std::string& folder);

    bool isReadOnly() const { return readOnly; }

    // Takes the write lock (again, when this holder has it already).
    // whileWaiting, when set, is called between tries while another process
    // holds it; it may throw to give up the wait.
    void lock(const std::function<void()>& whileWaiting = {});
    // Takes it only when that needs no wait: false, holding nothing, when
    // another process holds it.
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
    // Opens the file now named LOCK in place of the one held.
    void reopen();
    // The file locked is the one named LOCK.
    bool holdsNamedFile() const;

    std::string folder;
    Descriptor folderFile;
    Descriptor lockFile;
    int depth = 0;
    bool readOnly = false;
};
