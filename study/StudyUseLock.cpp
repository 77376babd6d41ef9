#include "study/StudyUseLock.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/FirstByteLock.h"
#include "platform/FolderFile.h"

namespace {

// How long an opener waits for a delete's exclusive hold to end (a delete
// holds it only while it removes the files), and how often a name that
// changed while it was being locked is opened again.
constexpr std::chrono::seconds holdWait{2};
constexpr int nameTries = 10;

bool tryLock(int fd, int operation)
{
    while (::flock(fd, operation | LOCK_NB) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// The shared hold, waited for while a delete holds the file exclusively,
// up to a time limit whatever the machine's load.
bool holdShared(int fd)
{
    const auto until = std::chrono::steady_clock::now() + holdWait;
    while (!tryLock(fd, LOCK_SH)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The second byte, read-locked by every holder, lets whether anyone
    // holds the study be asked without taking anything; only that question
    // reads it, so a hold stands without it.
    struct flock presence = firstByteLock(F_RDLCK);
    presence.l_start = 1;
    ::fcntl(fd, F_OFD_SETLK, &presence);
    return true;
}

// The file of that name opened for its locks: a regular file only, never
// through a link.
int openNamed(int folder, const std::string& name, bool& writable, StudyUseLock::Found& found)
{
    const RegularOpen opened = openRegularFile(folder, name, O_RDWR);
    writable = !opened.readOnly;
    found = opened.fd >= 0            ? StudyUseLock::Found::file
            : opened.notRegular       ? StudyUseLock::Found::notAFile
            : opened.error == ENOENT ? StudyUseLock::Found::none
                                      : StudyUseLock::Found::unreadable;
    errno = opened.error;
    return opened.fd;
}

} // namespace

bool StudyUseLock::isNamedFile() const
{
    return namesOpenFile(folder, name, file.fd);
}

StudyUseLock StudyUseLock::hold(int folder, const std::string& name, Found& found)
{
    for (int attempt = 0; attempt < nameTries; ++attempt) {
        StudyUseLock held;
        held.folder = folder;
        held.name = name;
        held.file.reset(openNamed(folder, name, held.writable, found));
        if (held.file.fd < 0)
            return held;
        if (!holdShared(held.file.fd)) {
            held.file.reset(-1);
            found = Found::busy;
            return held;
        }
        // A file removed or replaced before the lock was had is no longer
        // the study's: the file the name refers to now is held instead.
        if (held.isNamedFile())
            return held;
    }
    found = Found::none;
    return StudyUseLock();
}

std::optional<StudyUseLock> StudyUseLock::takeForRemoval(int folder, const std::string& name)
{
    for (int attempt = 0; attempt < nameTries; ++attempt) {
        StudyUseLock held;
        held.folder = folder;
        held.name = name;
        Found found = Found::none;
        held.file.reset(openNamed(folder, name, held.writable, found));
        if (held.file.fd < 0)
            return held;
        if (!tryLock(held.file.fd, LOCK_EX))
            return std::nullopt;
        if (held.isNamedFile())
            return held;
    }
    return std::nullopt;
}

bool StudyUseLock::heldElsewhere(int folder, const std::string& name)
{
    bool writable = false;
    Found found = Found::none;
    const Descriptor file(openNamed(folder, name, writable, found));
    if (file.fd < 0)
        return false;
    // Asked, not taken, so an opener never waits for the question: the
    // owner's byte and every holder's byte. A question the system cannot
    // answer counts as held.
    struct flock held = firstByteLock(F_WRLCK);
    held.l_len = 2;
    return ::fcntl(file.fd, F_OFD_GETLK, &held) != 0 || held.l_type != F_UNLCK;
}

bool StudyUseLock::tryToOwn()
{
    if (owner)
        return true;
    if (file.fd < 0 || !writable)
        return false;
    struct flock first = firstByteLock(F_WRLCK);
    owner = ::fcntl(file.fd, F_OFD_SETLK, &first) == 0;
    return owner;
}

void StudyUseLock::disown()
{
    if (!owner)
        return;
    struct flock first = firstByteLock(F_UNLCK);
    ::fcntl(file.fd, F_OFD_SETLK, &first);
    owner = false;
}

bool StudyUseLock::ownedElsewhere() const
{
    if (owner || file.fd < 0)
        return false;
    struct flock first = firstByteLock(F_WRLCK);
    return ::fcntl(file.fd, F_OFD_GETLK, &first) == 0 && first.l_type != F_UNLCK;
}
