#include "study/StudyHandle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <libintl.h>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/TextError.h"
#include "study/StudyArchive.h"

namespace {

[[noreturn]] void failed(const char* what, const std::string& path, const std::string& why)
{
    throw TextError(std::string(what) + " '" + path + "': " + why);
}

// Opens a file of the folder as a regular file, never through a link;
// -1 with why when it cannot.
int openRegular(int folder, const std::string& name, int flags, std::string& why)
{
    const RegularOpen opened = openRegularFile(folder, name, flags);
    if (opened.fd < 0)
        why = opened.notRegular ? "not a regular file" : std::strerror(opened.error);
    return opened.fd;
}

// A message of the catalogue that names a study by its id.
std::string studyText(const char* message, int id)
{
    char text[512];
    std::snprintf(text, sizeof text, dgettext("default", message), id);
    return text;
}

} // namespace

std::string StudyHandle::fileName(int id, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08d.%s", id, extension);
    return name;
}

StudyHandle::StudyHandle(int folder, const std::string& folderPath, int id, StudyUseLock lock, State state)
    : folder(folder), folderPath(folderPath), studyId(id), use(std::move(lock)), current(state)
{
}

std::unique_ptr<StudyHandle> StudyHandle::open(int folder, const std::string& folderPath, int id,
                                               const std::string& readOnlyRefusal)
{
    const std::string name = fileName(id, "ecg");
    StudyUseLock::Found found = StudyUseLock::Found::none;
    StudyUseLock lock = StudyUseLock::hold(folder, name, found);
    const int why = errno;
    const std::string path = folderPath + "/" + name;
    switch (found) {
    case StudyUseLock::Found::none:
        failed("error opening file", path, std::strerror(ENOENT));
    case StudyUseLock::Found::notAFile:
        failed("error opening file", path, "not a regular file");
    case StudyUseLock::Found::unreadable:
        failed("error opening file", path, std::strerror(why));
    case StudyUseLock::Found::busy:
        failed("error opening file", path, std::strerror(EBUSY));
    case StudyUseLock::Found::file:
        break;
    }
    const State state = readOnlyRefusal.empty() && lock.tryToOwn() ? State::owner : State::reader;
    std::unique_ptr<StudyHandle> handle(new StudyHandle(folder, folderPath, id, std::move(lock), state));
    handle->readOnlyRefusal = readOnlyRefusal;
    handle->readAgain();
    return handle;
}

std::unique_ptr<StudyHandle> StudyHandle::create(int folder, const std::string& folderPath, int id)
{
    // Every name made new: a name that holds anything takes the id, and
    // what holds it (an orphan may be a recording to recover, a link may
    // lead out of the folder) is never opened, emptied or removed.
    std::map<std::string, Descriptor> madeFiles;
    // What this creation made goes again, where its name still refers to it.
    const auto unmake = [&] {
        for (const auto& [name, file] : madeFiles)
            if (namesOpenFile(folder, name, file.fd))
                ::unlinkat(folder, name.c_str(), 0);
    };
    for (const char* extension : StudyArchive::extensions) {
        const std::string name = fileName(id, extension);
        Descriptor file(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.fd < 0) {
            const int err = errno;
            unmake();
            if (err == EEXIST)
                return nullptr;
            failed("error creating file", folderPath + "/" + name, std::strerror(err));
        }
        madeFiles.emplace(name, std::move(file));
    }
    const std::string name = fileName(id, "ecg");
    StudyUseLock::Found found = StudyUseLock::Found::none;
    StudyUseLock lock = StudyUseLock::hold(folder, name, found);
    // Another file put under the name since it was made has the id now.
    if (!lock.holdsFile() || !namesOpenFile(folder, name, madeFiles.at(name).fd)) {
        unmake();
        return nullptr;
    }
    // Ids are given out under the folder's write lock: no other process
    // holds a study of a new id, unless it is gone again already.
    if (!lock.tryToOwn())
        failed("error creating file", folderPath + "/" + name, heldElsewhereText(id));
    // The signal file is the one held.
    madeFiles.erase(name);
    std::unique_ptr<StudyHandle> handle(new StudyHandle(folder, folderPath, id, std::move(lock), State::owner));
    handle->made = std::move(madeFiles);
    return handle;
}

std::unique_ptr<StudyHandle> StudyHandle::takeForRemoval(int folder, const std::string& folderPath, int id)
{
    std::optional<StudyUseLock> lock = StudyUseLock::takeForRemoval(folder, fileName(id, "ecg"));
    if (!lock)
        return nullptr;
    return std::unique_ptr<StudyHandle>(new StudyHandle(folder, folderPath, id, std::move(*lock), State::removing));
}

bool StudyHandle::heldElsewhere(int folder, int id)
{
    return StudyUseLock::heldElsewhere(folder, fileName(id, "ecg"));
}

std::string StudyHandle::heldElsewhereText(int id)
{
    return studyText("El estudio %d se encuentra abierto en otro programa: se puede consultar, "
                     "pero no se puede guardar ningún cambio.",
                     id);
}

bool StudyHandle::mayWrite()
{
    if (current == State::removing || lostFile || !readOnlyRefusal.empty())
        return false;
    if (!use.isNamedFile()) {
        // Removed or replaced under this process: what it holds is no
        // longer the study, and what it would write would be lost or would
        // go over another process's study.
        lostFile = true;
        use.disown();
        current = State::reader;
        return false;
    }
    if (current == State::reader && !changedElsewhere && use.tryToOwn()) {
        // Owned: no one else writes the study now, so the stamp tells for
        // sure whether what this process read is what is stored.
        if (readTrusted && unchangedSinceRead()) {
            current = State::owner;
        } else {
            use.disown();
            changedElsewhere = true;
        }
    }
    return current == State::owner;
}

bool StudyHandle::heldElsewhere() const
{
    if (current == State::owner)
        return false;
    return lostFile || use.ownedElsewhere() || changedElsewhere || !readTrusted || !unchangedSinceRead();
}

bool StudyHandle::changedSinceRead() const
{
    if (current != State::reader)
        return false;
    return changedElsewhere || !readTrusted || !unchangedSinceRead();
}

void StudyHandle::readAgain(bool trusted)
{
    if (current != State::reader)
        return;
    readStamp = stampOfFiles();
    readTrusted = trusted;
    changedElsewhere = false;
}

std::string StudyHandle::stampOfFiles() const
{
    std::string stamp;
    for (const char* extension : StudyArchive::extensions) {
        struct stat st {};
        if (::fstatat(folder, fileName(studyId, extension).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            stamp += "-;";
            continue;
        }
        for (const auto value : {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                                 static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                                 static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                                 static_cast<long long>(st.st_ctim.tv_nsec)})
            stamp += std::to_string(value) + ",";
        stamp += ";";
    }
    return stamp;
}

bool StudyHandle::unchangedSinceRead() const
{
    return stampOfFiles() == readStamp;
}

std::string StudyHandle::refusal() const
{
    if (!readOnlyRefusal.empty())
        return readOnlyRefusal;
    if (lostFile)
        return studyText("El archivo de señal del estudio %d fue reemplazado o eliminado mientras "
                         "estaba abierto: no se puede guardar ningún cambio.",
                         studyId);
    if (current == State::removing)
        return "study " + std::to_string(studyId) + " is being removed";
    if (!use.isWritable())
        return "error writing file '" + pathOf(use.fileName()) + "': " + std::strerror(EACCES);
    if (current == State::reader && !use.ownedElsewhere() && heldElsewhere())
        return studyText("El estudio %d fue modificado en otro programa: ábralo de nuevo para guardar cambios.",
                         studyId);
    return heldElsewhereText(studyId);
}

void StudyHandle::allowWrite()
{
    if (!mayWrite())
        throw TextError(refusal());
}

std::string StudyHandle::nameOf(const std::string& path) const
{
    const std::string prefix = fileName(studyId, "");
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos || path.compare(0, slash, folderPath) != 0 || slash != folderPath.size() ||
        name.compare(0, prefix.size(), prefix) != 0)
        throw TextError("'" + path + "' is no file of study " + std::to_string(studyId));
    return name;
}

std::string StudyHandle::pathOf(const std::string& name) const
{
    return folderPath + "/" + name;
}

int StudyHandle::openFile(const FolderFile& file, int mode)
{
    const std::string& path = file.path();
    const std::string name = nameOf(path);
    const char* what = mode == 1 ? "error creating file" : "error opening file";
    if (mode == 1)
        allowWrite();
    // A new study's file is the one its creation made, never emptied by
    // name: whatever was put under the name since is not the study's.
    if (const auto madeFile = made.find(name); mode == 1 && madeFile != made.end()) {
        const int fd = madeFile->second.release();
        made.erase(madeFile);
        return fd;
    }
    // The signal file is the file held: the lock stands for what is written.
    if (name == use.fileName()) {
        const int fd = ::fcntl(use.descriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            failed(what, path, std::strerror(errno));
        if (mode == 1 && ::ftruncate(fd, 0) != 0) {
            const int err = errno;
            ::close(fd);
            failed(what, path, std::strerror(err));
        }
        return fd;
    }
    std::string why;
    const int fd = openRegular(folder, name, mode == 1 ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, why);
    if (fd < 0)
        failed(what, path, why);
    return fd;
}

void StudyHandle::replaceFile(const FolderFile& file, std::string_view content)
{
    const std::string name = nameOf(file.path());
    allowWrite();
    made.erase(name);
    writeFileAtomically(FolderFile(folder, folderPath, name), content);
}

void StudyHandle::keepDamagedCopy(const FolderFile& file, std::string_view content)
{
    const std::string name = nameOf(file.path());
    allowWrite();
    ::keepDamagedCopy(FolderFile(folder, folderPath, name), content);
}

void StudyHandle::removeFiles()
{
    if (current != State::removing)
        throw TextError(refusal());
    // Each file that stays is named with why: the study is never taken for
    // removed while a file of it is left.
    std::string stayed;
    const auto stays = [&](const std::string& name, int err) {
        char text[1024];
        std::snprintf(text, sizeof text, dgettext("default", "No se pudo eliminar el archivo '%s': %s."),
                      pathOf(name).c_str(), std::strerror(err));
        stayed += (stayed.empty() ? "" : "\n") + std::string(text);
    };
    // A folder at a file's name can never be unlinked: found before any
    // file goes, it leaves the study whole.
    for (const char* extension : StudyArchive::extensions) {
        const std::string name = fileName(studyId, extension);
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            stays(name, EISDIR);
    }
    if (stayed.empty()) {
        for (const char* extension : StudyArchive::extensions) {
            const std::string name = fileName(studyId, extension);
            if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
                stays(name, errno);
        }
    }
    if (!stayed.empty())
        throw TextError(stayed);
}

void StudyHandle::replaceSignal(const std::string& sourceName)
{
    if (current != State::removing)
        throw TextError(refusal());
    const std::string target = fileName(studyId, "ecg");
    const auto fail = [&](const std::string& why) {
        throw TextError("error moving file '" + pathOf(sourceName) + "' to '" + pathOf(target) + "': " + why);
    };
    struct stat st {};
    if (::fstatat(folder, sourceName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        fail("not a regular file");
    // A rename replaces the target in one step; when it fails, both files
    // stay as they were.
    if (::renameat(folder, sourceName.c_str(), folder, target.c_str()) != 0)
        fail(std::strerror(errno));
}
