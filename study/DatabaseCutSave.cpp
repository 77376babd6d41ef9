// A save cut by a kill or a second failure that this process cannot settle
// (it may read the folder but not write it, or the settling failed) is
// never shown half done: the index files are read as they were before it,
// from the names that keep their old contents, and a study whose files it
// names is not opened until it is settled.
#include "study/TVclErgoDatabase.h"

#include <cstdio>
#include <exception>
#include <libintl.h>
#include <set>
#include <string_view>
#include <sys/stat.h>

#include "platform/ChangeJournal.h"
#include "platform/FilledIn.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "study/DatabaseTrace.h"

namespace {

// The study a file of the folder belongs to ("%08d.<extension>"), or 0.
int studyOfName(std::string_view name)
{
    if (name.size() < 10 || name[8] != '.')
        return 0;
    int id = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        id = id * 10 + (name[i] - '0');
    }
    return id;
}

// The studies whose files the cut save names. A damaged journal may name
// files its readable entries do not tell (an entry changed or lost), so
// every study whose file name ("%08d.") is anywhere in its bytes is taken
// for one it names: a study it changed is never shown torn, and one byte
// changed leaves its name in the name of the temporary that keeps its old
// file.
std::set<int> studiesNamed(const CutChangeLeft& left)
{
    std::set<int> studies;
    if (left.damaged) {
        const std::string_view text = left.text;
        for (std::size_t i = 0; i + 10 <= text.size(); ++i)
            if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9')
                if (const int id = studyOfName(text.substr(i, 10)))
                    studies.insert(id);
        return studies;
    }
    for (const ChangeJournal::File& file : left.journal.files)
        if (const int id = studyOfName(file.name))
            studies.insert(id);
    for (const ChangeJournal::Patch& patch : left.journal.patches)
        if (const int id = studyOfName(patch.name))
            studies.insert(id);
    return studies;
}

// The catalogue's message in the program's language, its "%s" taking first
// and second.
std::string formatted(const char* message, const std::string& first, const std::string& second = {})
{
    return filledIn(dgettext("default", message), {first, second});
}

// The studies' ids, one after the other, as a message lists them.
std::string joinedIds(const std::set<int>& ids)
{
    std::string text;
    for (const int id : ids)
        text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

} // namespace

void TVclErgoDatabase::readCutSaveLeft()
{
    try {
        cutSaveLeft = cutChangeLeftAsItIs(folderDescriptor.fd, folder);
    } catch (const TextError& e) {
        traceDatabase(std::string("no se pudo leer un guardado interrumpido: ") + e.what());
        cutSaveLeft.reset();
    }
    // A damaged journal may no longer name what its save changed (emptied,
    // cut to its first bytes, its first sector lost): the temporaries the
    // save left keeping old contents, by their names, tell it.
    if (cutSaveLeft && cutSaveLeft->damaged)
        setLeftByCutSaves(cutChangeTemporaries(folderDescriptor.fd));
    cutSaveStudies = cutSaveLeft ? studiesNamed(*cutSaveLeft) : std::set<int>();
    if (!cutSaveLeft)
        cutSaveFailure = nullptr;
}

void TVclErgoDatabase::setLeftByCutSaves(std::vector<LeftTemporary> left)
{
    leftByCutSaves = std::move(left);
    leftStudies.clear();
    // Every study whose file's old content a cut save keeps was changed by
    // it, or may have been.
    for (const LeftTemporary& temporary : leftByCutSaves)
        if (const int id = studyOfName(temporary.of))
            leftStudies.insert(id);
    for (const int id : leftStudies)
        traceDatabase("el estudio " + std::to_string(id) +
                      " quedó a medio cambiar por un guardado interrumpido sin diario de cambios; no se abre");
}

FolderFile TVclErgoDatabase::tableAsBeforeCutSave(const std::string& name) const
{
    // Only a file that holds what the save wrote is taken for one it
    // replaced, and only where its old content is there to read: an entry
    // of a damaged journal may name what is not.
    const auto regular = [](const FolderFile& file) {
        struct stat st;
        return file.status(st) && S_ISREG(st.st_mode);
    };
    if (!cutSaveLeft)
        return folderFile(name);
    for (const ChangeJournal::File& file : cutSaveLeft->journal.files)
        if (file.name == name) {
            if (!file.existed || !holdsNewContent(folderDescriptor.fd, file))
                return folderFile(name);
            if (const FolderFile before = folderFile(nameKeepingOldFile(folderDescriptor.fd, file)); regular(before))
                return before;
        }
    // A damaged journal that no longer tells the file: while it is there no
    // change of the folder has been made since its save was cut, so the one
    // name a cut save keeps the file's old content under is that save's.
    if (cutSaveLeft->damaged) {
        std::vector<std::string> keepers;
        for (const LeftTemporary& temporary : leftByCutSaves)
            if (temporary.of == name)
                keepers.push_back(temporary.name);
        if (keepers.size() == 1)
            if (const FolderFile before = folderFile(keepers.front()); regular(before))
                return before;
    }
    return folderFile(name);
}

bool TVclErgoDatabase::changedByCutSave(int studyId) const
{
    return cutSaveStudies.count(studyId) > 0 || leftStudies.count(studyId) > 0;
}

std::string TVclErgoDatabase::studyBeingChangedText(int studyId) const
{
    char text[2048];
    if (!cutSaveStudies.count(studyId) && !(cutSaveLeft && cutSaveLeft->damaged))
        return formatted("El estudio %s no se puede abrir: un guardado interrumpido pudo dejarlo a medio cambiar, y no "
                         "queda un diario de cambios que diga cómo deshacerlo. %s Pida al servicio técnico que revise "
                         "el estudio.",
                         std::to_string(studyId), keptContentsText(keptContents(folderDescriptor.fd, {}, leftByCutSaves)));
    if (cutSaveLeft && cutSaveLeft->damaged)
        std::snprintf(text, sizeof text,
                      dgettext("default", "El estudio %d no se puede abrir: lo estaba cambiando un guardado "
                                          "interrumpido cuyo diario de cambios '%s' está dañado. Pida al servicio "
                                          "técnico que revise el estudio y el diario."),
                      studyId, journalPath().c_str());
    else
        std::snprintf(text, sizeof text,
                      dgettext("default", "El estudio %d no se puede mostrar entero ahora: lo estaba cambiando un "
                                          "guardado interrumpido que todavía no se ha deshecho."),
                      studyId);
    return text;
}

std::string TVclErgoDatabase::journalPath() const
{
    return folder + "/" + ChangeJournal::fileName;
}

std::string TVclErgoDatabase::cutSaveText() const
{
    if (!cutSaveLeft)
        return leftByCutSavesText();
    std::set<int> changed = cutSaveStudies;
    changed.insert(leftStudies.begin(), leftStudies.end());
    const std::string studies = joinedIds(changed);
    if (cutSaveLeft->damaged) {
        // Told once: the refusal of every change (when this process tried
        // one), then what it costs the studies.
        std::string text = cutSaveFailureText();
        if (!studies.empty())
            text += (text.empty() ? "" : " ") +
                    formatted("Los estudios que nombra el diario de cambios dañado '%s' (%s) no se pueden abrir "
                              "hasta que se resuelva; los demás se pueden consultar e imprimir.",
                              journalPath(), studies);
        return text;
    }
    std::string text = formatted("Un guardado interrumpido en la carpeta de estudios %s todavía no se ha deshecho: "
                                 "los estudios se listan como estaban antes de él, y los que cambiaba (%s) no se "
                                 "pueden abrir hasta que se deshaga.",
                                 folder, studies);
    if (readOnly)
        return text + " " + dgettext("default", "Se deshace cuando abre la carpeta un usuario que puede escribir en ella.");
    return text + " " + formatted("No se pudo deshacer: %s", cutSaveFailureText());
}

std::string TVclErgoDatabase::leftByCutSavesText() const
{
    if (leftStudies.empty())
        return {};
    return formatted("Un guardado interrumpido pudo dejar a medio cambiar los estudios que cambiaba (%s), y no queda un "
                     "diario de cambios que diga cómo deshacerlo: no se pueden abrir, y no se borra ningún archivo que "
                     "guarde lo que tenían antes. %s Pida al servicio técnico que los revise; los demás estudios se "
                     "pueden consultar, imprimir y cambiar.",
                     joinedIds(leftStudies), keptContentsText(keptContents(folderDescriptor.fd, {}, leftByCutSaves)));
}

std::string TVclErgoDatabase::cutSaveFailureText() const
{
    if (!cutSaveFailure)
        return {};
    try {
        std::rethrow_exception(cutSaveFailure);
    } catch (const std::exception& e) {
        return userErrorText(e);
    }
}
