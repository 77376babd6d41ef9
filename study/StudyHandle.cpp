#include "study/StudyHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <libintl.h>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "study/DatabaseTrace.h"
#include "study/FolderLock.h"
#include "study/StudyArchive.h"
#include "study/StudyFileCopies.h"

namespace {

[[noreturn]] void failed(StorageError::Kind kind, const std::string& path, int number,
                         const std::string& detail = std::string())
{
    throw StorageError(kind, path, number, detail);
}

// Opens a file of the folder as a regular file, never through a link;
// -1 with the error number when it cannot.
int openRegular(int folder, const std::string& name, int flags, int& why)
{
    const RegularOpen opened = openRegularFile(folder, name, flags);
    if (opened.fd < 0)
        why = opened.notRegular ? StorageError::notRegularFile : opened.error;
    return opened.fd;
}

// A message of the catalogue that names a study by its id.
std::string studyText(const char* message, int id)
{
    char text[512];
    std::snprintf(text, sizeof text, dgettext("default", message), id);
    return text;
}

// What a removal leaves aside and a settling takes: a file or a link,
// never a folder.
bool isAsideFile(int folder, const std::string& name)
{
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
}

// Puts a file moved aside back under its name (a study file, or a copy of
// the study file named file); false, errno set, when it cannot. A name that
// holds a file made since keeps it, and the aside content is kept beside
// it as a copy of file (StudyFileCopies::keep; its name answered in kept).
bool putBack(const FolderFile& aside, const std::string& name, const std::string& file, std::string& kept)
{
    if (aside.moveTo(name))
        return true;
    if (errno != EEXIST)
        return false;
    const FolderFile::Folder folder = aside.folder();
    if (folder.fd() < 0)
        return false;
    const std::optional<std::string> copy = StudyFileCopies::keep(folder.fd(), aside.name(), file);
    if (!copy)
        return false;
    kept = *copy;
    return true;
}

// Traces how a file moved aside came back, or why it could not.
void tracePutBack(const FolderFile& aside, const std::string& name, const std::string& folderPath, bool back,
                  const std::string& kept)
{
    if (!back)
        traceDatabase("no se pudo devolver " + aside.path() + " a " + folderPath + "/" + name + ": " +
                      std::strerror(errno) + "; se reintenta al abrir o eliminar el estudio, o en el próximo inicio");
    else if (!kept.empty())
        traceDatabase(folderPath + "/" + name + " fue creado de nuevo mientras estaba apartado: queda en su lugar, y " +
                      (kept == name ? std::string("la copia apartada, igual a el, no se guarda")
                                    : "la copia apartada se guarda como " + folderPath + "/" + kept));
}

// The study file of an aside name's study name (a study file's name, or a
// copy's), with its study's id; nothing for any other name.
std::optional<std::pair<int, std::string>> studyFileOf(const std::string& studyName)
{
    const std::size_t dot = studyName.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 10 || studyName.find_first_not_of("0123456789") != dot)
        return std::nullopt;
    const long long id = std::stoll(studyName.substr(0, dot));
    if (id <= 0 || id > std::numeric_limits<int>::max())
        return std::nullopt;
    for (const char* extension : StudyArchive::extensions) {
        const std::string file = StudyHandle::fileName(static_cast<int>(id), extension);
        if (studyName == file || StudyFileCopies::isCopyOf(studyName, file))
            return std::pair{static_cast<int>(id), file};
    }
    return std::nullopt;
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
        failed(StorageError::Kind::opening, path, ENOENT);
    case StudyUseLock::Found::notAFile:
        failed(StorageError::Kind::opening, path, StorageError::notRegularFile);
    case StudyUseLock::Found::unreadable:
        failed(StorageError::Kind::opening, path, why);
    case StudyUseLock::Found::busy:
        failed(StorageError::Kind::opening, path, EBUSY);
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
            failed(StorageError::Kind::creating, folderPath + "/" + name, err);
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
        throw TextError("error creating file '" + folderPath + "/" + name + "': " + heldElsewhereText(id));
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

bool StudyHandle::tryToOwn()
{
    if (current == State::removing || lostFile || !readOnlyRefusal.empty())
        return false;
    // The folder renamed or replaced under this process: what it would
    // write would go to a folder that is no longer the database's, as no
    // change of the folder's own files does (FolderLock).
    folderMoved = !pathNamesFolder(folderPath, folder);
    if (folderMoved)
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
        if (unchangedSinceRead()) {
            current = State::owner;
        } else {
            use.disown();
            changedElsewhere = true;
        }
    }
    return current == State::owner;
}

bool StudyHandle::ownsFiles() const
{
    return current == State::owner;
}

bool StudyHandle::heldElsewhere() const
{
    if (current == State::owner)
        return false;
    return lostFile || use.ownedElsewhere() || changedSinceRead();
}

bool StudyHandle::changedSinceRead() const
{
    return current == State::reader && (changedElsewhere || !unchangedSinceRead());
}

void StudyHandle::readAgain()
{
    if (current != State::reader)
        return;
    readStamp = stampOfFiles();
    changedElsewhere = false;
}

std::vector<IndexStamp> StudyHandle::stampOfFiles() const
{
    std::vector<IndexStamp> stamp;
    for (const char* extension : StudyArchive::extensions)
        stamp.push_back(IndexStamp::of(FolderFile(folder, folderPath, fileName(studyId, extension))));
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
    if (folderMoved)
        return FolderLock::movedText(folderPath);
    if (current == State::removing)
        return "study " + std::to_string(studyId) + " is being removed";
    if (!use.isWritable()) {
        // Asked again for why: a file without write permission, an
        // immutable or append-only file, a medium that cannot be written.
        const int why = ::faccessat(folder, use.fileName().c_str(), W_OK, AT_EACCESS) == 0 ? EACCES : errno;
        char text[1024];
        std::snprintf(text, sizeof text,
                      dgettext("default", "El archivo de señal del estudio %d no se puede escribir (%s): se puede "
                                          "consultar, pero no se puede guardar ningún cambio."),
                      studyId, describeSystemError(why).c_str());
        return text;
    }
    if (refusedAsChanged())
        return studyText("El estudio %d fue modificado en otro programa: ábralo de nuevo para guardar cambios.",
                         studyId);
    return heldElsewhereText(studyId);
}

bool StudyHandle::refusedAsChanged() const
{
    return readOnlyRefusal.empty() && !lostFile && !folderMoved && current == State::reader && use.isWritable() &&
           !use.ownedElsewhere() && changedSinceRead();
}

void StudyHandle::refuse() const
{
    if (refusedAsChanged())
        throw StudyChangedElsewhere(refusal());
    // No refusal of this handle's own: another process holds the study.
    const std::string why = refusal();
    if (why == heldElsewhereText(studyId))
        throw StudyHeldElsewhere(why);
    throw TextError(why);
}

void StudyHandle::allowWrite()
{
    if (!tryToOwn())
        refuse();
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
    const StorageError::Kind what = mode == 1 ? StorageError::Kind::creating : StorageError::Kind::opening;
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
            failed(what, path, errno);
        if (mode == 1 && ::ftruncate(fd, 0) != 0) {
            const int err = errno;
            ::close(fd);
            failed(what, path, err);
        }
        return fd;
    }
    int why = 0;
    const int fd = openRegular(folder, name, mode == 1 ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, why);
    if (fd < 0)
        failed(what, path, why);
    return fd;
}

FolderFile StudyHandle::writableFile(const FolderFile& file)
{
    const std::string name = nameOf(file.path());
    allowWrite();
    made.erase(name);
    return FolderFile(folder, folderPath, name);
}

void StudyHandle::replaceFile(const FolderFile& file, std::string_view content)
{
    // A write of what the file holds already changes no file: a reader's
    // stamp of it stays true.
    writeFilesTogether({{writableFile(file), std::string(content)}});
}

void StudyHandle::replaceFile(const FolderFile& file, const ContentSource& source, std::string* knownDigest)
{
    writeFilesTogether({{writableFile(file), {}, source, knownDigest}});
}

void StudyHandle::keepDamagedCopy(const FolderFile& file, std::string_view content)
{
    keepDamagedCopy(file, [content](const auto& put) { put(content); });
}

void StudyHandle::keepDamagedCopy(const FolderFile& file, const ContentSource& source)
{
    const std::string name = nameOf(file.path());
    allowWrite();
    ::keepDamagedCopy(FolderFile(folder, folderPath, name), source);
}

std::string StudyHandle::asideName(const std::string& name)
{
    return "." + name + ".removing";
}

void StudyHandle::removeFiles(const std::function<void()>& unlist)
{
    if (current != State::removing)
        throw TextError(refusal());
    // The .study file goes aside last: a removal cut before the study was
    // unlisted leaves it in place, so even a rebuilt index lists the study
    // and its files come back. The signal file goes just before it, so an
    // opener finds it and waits for this removal's hold.
    static constexpr const char* order[] = {"beats", "class", "averages", "events", "report", "ecg", "study"};
    static_assert(std::size(order) == std::size(StudyArchive::extensions));
    // The files moved aside: the names they had, and the study file each
    // is (or is a copy of).
    struct Aside {
        std::string name;
        std::string studyFile;
        FolderFile file;
    };
    std::vector<Aside> aside;
    const auto putAllBack = [&] {
        for (const Aside& a : aside) {
            std::string kept;
            const bool back = putBack(a.file, a.name, a.studyFile, kept);
            tracePutBack(a.file, a.name, folderPath, back, kept);
        }
    };
    // Each file that cannot go is named with why; none goes then.
    std::string stayed;
    const auto stays = [&](const std::string& name, int err) {
        char text[1024];
        std::snprintf(text, sizeof text, dgettext("default", "No se pudo eliminar el archivo '%s': %s."),
                      pathOf(name).c_str(), describeSystemError(err).c_str());
        stayed += (stayed.empty() ? "" : "\n") + std::string(text);
    };
    // The copies kept beside the study's files go with it, all or none like
    // its files, and first: a removal cut among them leaves every study
    // file in place.
    std::vector<std::pair<std::string, std::string>> names;
    for (const StudyFileCopies::Copy& copy : StudyFileCopies::copiesOf(namesInFolder(folder), studyId)) {
        struct stat st {};
        // A folder of such a name is none the program made.
        if (::fstatat(folder, copy.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            names.emplace_back(copy.name, copy.file);
    }
    for (const char* extension : order)
        names.emplace_back(fileName(studyId, extension), fileName(studyId, extension));
    for (const auto& [name, studyFile] : names) {
        if (!FolderFile(folder, folderPath, name).moveTo(asideName(name))) {
            if (errno == EEXIST) {
                // Something left at the aside name (no removal at work
                // leaves one there): named, never replaced.
                char text[1024];
                std::snprintf(text, sizeof text,
                              dgettext("default", "No se pudo eliminar el estudio %d: ya existe '%s', el nombre que "
                                                  "usa su eliminación."),
                              studyId, pathOf(asideName(name)).c_str());
                stayed += (stayed.empty() ? "" : "\n") + std::string(text);
            } else if (errno != ENOENT)
                stays(name, errno);
            continue;
        }
        aside.push_back({name, studyFile, FolderFile(folder, folderPath, asideName(name))});
        // A folder moves as a file does, but can never be unlinked.
        struct stat st {};
        if (aside.back().file.status(st) && S_ISDIR(st.st_mode))
            stays(name, EISDIR);
    }
    if (!stayed.empty()) {
        putAllBack();
        throw TextError(stayed);
    }
    if (unlist) {
        try {
            unlist();
        } catch (...) {
            putAllBack();
            throw;
        }
    }
    // Unlisted: the study is gone. A file that stays under its aside name
    // is removed by the next settling.
    for (const Aside& a : aside)
        if (!a.file.remove())
            traceDatabase("no se pudo eliminar " + a.file.path() + ": " + std::strerror(errno) +
                          "; se reintenta en el próximo inicio");
}

void StudyHandle::settleCutRemovals(int folder, const std::string& folderPath,
                                    const std::function<bool(int id)>& listed)
{
    for (const std::string& name : namesInFolder(folder)) {
        // ".<id>.<extension>.removing", the id and extension of a study file.
        constexpr std::string_view suffix = ".removing";
        if (name.size() <= 1 + suffix.size() || name[0] != '.' || !name.ends_with(suffix))
            continue;
        const std::string studyName = name.substr(1, name.size() - 1 - suffix.size());
        const std::optional<std::pair<int, std::string>> studyFile = studyFileOf(studyName);
        if (!studyFile)
            continue;
        const int id = studyFile->first;
        if (!isAsideFile(folder, name))
            continue;
        const FolderFile file(folder, folderPath, name);
        if (listed(id)) {
            std::string kept;
            const bool back = putBack(file, studyName, studyFile->second, kept);
            if (back && kept.empty())
                traceDatabase("la eliminacion del estudio " + std::to_string(id) + " quedo cortada antes de " +
                              "quitarlo de la lista; " + studyName + " vuelve a su lugar");
            tracePutBack(file, studyName, folderPath, back, kept);
        } else {
            if (file.remove())
                traceDatabase("la eliminacion del estudio " + std::to_string(id) + " quedo cortada; se elimina " +
                              name);
            else
                traceDatabase("no se pudo eliminar " + file.path() + ": " + std::strerror(errno));
        }
    }
}

bool StudyHandle::hasFilesAside(int folder, int id)
{
    return std::any_of(std::begin(StudyArchive::extensions), std::end(StudyArchive::extensions),
                       [&](const char* extension) { return isAsideFile(folder, asideName(fileName(id, extension))); });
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
