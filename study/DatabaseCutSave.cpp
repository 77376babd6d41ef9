// A save cut by a kill or a second failure that this process cannot settle
// (it may read the folder but not write it, or the settling failed) is
// never shown half done: the index files are read as they were before it,
// from the names that keep their old contents, and a study whose files it
// names is not opened until it is settled.
#include "study/TVclErgoDatabase.h"

#include <cstdio>
#include <libintl.h>
#include <set>

#include "platform/ChangeJournal.h"
#include "platform/TextError.h"
#include "study/DatabaseTrace.h"

namespace {

// The study a file of the folder belongs to ("%08d.<extension>"), or 0.
int studyOfName(const std::string& name)
{
    if (name.size() < 10 || name[8] != '.')
        return 0;
    for (std::size_t i = 0; i < 8; ++i)
        if (name[i] < '0' || name[i] > '9')
            return 0;
    return std::stoi(name.substr(0, 8));
}

std::set<int> studiesNamed(const ChangeJournal& journal)
{
    std::set<int> studies;
    for (const ChangeJournal::File& file : journal.files)
        if (const int id = studyOfName(file.name))
            studies.insert(id);
    for (const ChangeJournal::Patch& patch : journal.patches)
        if (const int id = studyOfName(patch.name))
            studies.insert(id);
    return studies;
}

std::string formatted(const char* message, const std::string& first, const std::string& second = {})
{
    char text[2048];
    std::snprintf(text, sizeof text, dgettext("default", message), first.c_str(), second.c_str());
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
    if (!cutSaveLeft)
        cutSaveFailure.clear();
}

FolderFile TVclErgoDatabase::tableAsBeforeCutSave(const std::string& name) const
{
    if (cutSaveLeft)
        for (const ChangeJournal::File& file : cutSaveLeft->files)
            if (file.name == name && file.existed && holdsNewContent(folderDescriptor.fd, file))
                return folderFile(nameKeepingOldFile(folderDescriptor.fd, file));
    return folderFile(name);
}

bool TVclErgoDatabase::changedByCutSave(int studyId) const
{
    return cutSaveLeft && studiesNamed(*cutSaveLeft).count(studyId) > 0;
}

std::string TVclErgoDatabase::studyBeingChangedText(int studyId) const
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  dgettext("default", "El estudio %d no se puede mostrar entero ahora: lo estaba cambiando un "
                                      "guardado interrumpido que todavía no se ha deshecho."),
                  studyId);
    return text;
}

std::string TVclErgoDatabase::cutSaveText() const
{
    if (!cutSaveLeft)
        return {};
    std::string studies;
    for (const int id : studiesNamed(*cutSaveLeft))
        studies += (studies.empty() ? "" : ", ") + std::to_string(id);
    std::string text = formatted("Un guardado interrumpido en la carpeta de estudios %s todavía no se ha deshecho: "
                                 "los estudios se listan como estaban antes de él, y los que cambiaba (%s) no se "
                                 "pueden abrir hasta que se deshaga.",
                                 folder, studies);
    if (readOnly)
        return text + " " + dgettext("default", "Se deshace cuando abre la carpeta un usuario que puede escribir en ella.");
    return text + " " + formatted("No se pudo deshacer: %s", cutSaveFailure);
}
