#include "study/PendingNotes.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/TextError.h"
#include "study/DatabaseTrace.h"

namespace {

constexpr const char* notePrefix = "PENDINGSTUDY-";

// What a note of a creation or an import names.
struct Note {
    std::int32_t studyId = 0;
    std::int32_t patientId = 0;
};

// Reads a whole number written as digits alone from text at pos up to the
// end mark, and moves pos past the mark.
bool readNoteNumber(const std::string& text, std::size_t& pos, char end, std::int32_t& value)
{
    const std::size_t mark = text.find(end, pos);
    if (mark == std::string::npos || mark == pos || mark - pos > 10 ||
        text.find_first_not_of("0123456789", pos) != mark)
        return false;
    const long long number = std::stoll(text.substr(pos, mark - pos));
    if (number > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(number);
    pos = mark + 1;
    return true;
}

bool readNoteKey(const std::string& text, std::size_t& pos, const char* key)
{
    if (text.compare(pos, std::strlen(key), key) != 0)
        return false;
    pos += std::strlen(key);
    return true;
}

// The note opened as fd: a regular file (never a FIFO, device, folder or
// link, which could hold the start, read without end, or stand for
// another writer's note), of a few bytes, exactly as begin writes it.
// Nothing for anything else, and why says what it is.
std::optional<Note> readNote(int fd, std::string& why)
{
    constexpr std::size_t maxNoteSize = 64;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return std::nullopt;
    }
    std::string text(maxNoteSize + 1, '\0');
    ssize_t n = 0;
    do
        n = ::pread(fd, text.data(), text.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(n));
    Note note;
    std::size_t pos = 0;
    if (text.size() > maxNoteSize) {
        why = "too large for a note";
        return std::nullopt;
    }
    if (!readNoteKey(text, pos, "study=") || !readNoteNumber(text, pos, '\n', note.studyId) || note.studyId == 0 ||
        !readNoteKey(text, pos, "patient=") || !readNoteNumber(text, pos, '\n', note.patientId) || pos != text.size()) {
        why = "not a note of a creation or an import";
        return std::nullopt;
    }
    return note;
}

} // namespace

FolderFile PendingNotes::ownNote() const
{
    return FolderFile(folder, folderPath, notePrefix + std::to_string(static_cast<long>(::getpid())));
}

// The note is written and locked under the write lock, so no other process
// finds it before it is locked.
void PendingNotes::begin(int studyId, int patientId)
{
    writeFileAtomically(ownNote(), "study=" + std::to_string(studyId) + "\npatient=" + std::to_string(patientId) + "\n");
    held.reset(::openat(folder, ownNote().name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (held.fd < 0 || ::flock(held.fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        end();
        throw TextError("error locking file '" + ownNote().path() + "': " + std::strerror(err));
    }
}

// Removed before its lock goes: a note found unlocked is never a live one.
void PendingNotes::end()
{
    ownNote().remove();
    held.reset(-1);
}

void PendingNotes::takeBackDead(const std::function<void(int studyId, int patientId)>& undo)
{
    for (const std::string& name : namesInFolder(folder)) {
        const FolderFile noteFile(folder, folderPath, name);
        const std::size_t pid = std::strlen(notePrefix);
        if (name.size() <= pid || name.rfind(notePrefix, 0) != 0 ||
            name.find_first_not_of("0123456789", pid) != std::string::npos)
            continue;
        // Opened once, never through a link: its lock and its content are
        // those of one file. The pid in the name proves nothing (it may be
        // another program's by now); only the note's own lock tells a live
        // writer.
        const Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.fd >= 0 && ::flock(fd.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        std::string why = fd.fd < 0 ? std::string(std::strerror(errno)) : std::string();
        const std::optional<Note> note = fd.fd < 0 ? std::nullopt : readNote(fd.fd, why);
        if (!note) {
            // Set aside under a name no note has, so that no start reads it
            // again; what it might name is left alone.
            std::string outcome;
            try {
                outcome = "se aparta como " + moveDamagedAside(noteFile);
            } catch (const TextError& e) {
                outcome = std::string("no se puede apartar: ") + e.what();
            }
            traceDatabase("la nota " + noteFile.path() + " no es valida (" + why + "); " + outcome);
            continue;
        }
        traceDatabase("el estudio " + std::to_string(note->studyId) + " quedo a medio crear o importar; se deshace");
        // A take-back that fails keeps its note, to be tried again by the
        // next one; the others go on.
        try {
            undo(note->studyId, note->patientId);
        } catch (const std::exception& e) {
            traceDatabase("no se pudo deshacer el estudio " + std::to_string(note->studyId) + " (" + e.what() +
                          "); la nota " + noteFile.path() + " queda");
            continue;
        }
        noteFile.remove();
    }
}
