// How a study leaves the database: a creation or import cut by a kill is
// taken back, a study without samples is cleared at the start, and a delete
// removes the whole study or none of it (the files moved aside first, the
// study unlisted, then the files gone; see StudyHandle::removeFiles).
#include "study/TVclErgoDatabase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <libintl.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/TextError.h"
#include "study/DatabaseTrace.h"
#include "study/ListedStudy.h"
#include "study/StudyHandle.h"
#include "study/TErgoStudy.h"

void TVclErgoDatabase::undoPendingWork()
{
    settleCutRemovals();
    pendingNotes.takeBackDead([this](int studyId, int patientId) { undoStudy(studyId, patientId); });
}

void TVclErgoDatabase::settleCutRemovals()
{
    readTablesIfChanged();
    StudyHandle::settleCutRemovals(folderDescriptor.fd, folder, [this](int studyId) {
        return std::any_of(studyTable.begin(), studyTable.end(), [&](const StudyData& s) { return s.id == studyId; });
    });
}

bool TVclErgoDatabase::removeStudyFilesUnlessHeld(int studyId, const std::function<void()>& unlist)
{
    // Held until the files are gone and the study unlisted: an opener that
    // waited for the hold finds the study no longer listed.
    const std::unique_ptr<StudyHandle> removal = StudyHandle::takeForRemoval(folderDescriptor.fd, folder, studyId);
    if (!removal)
        return false;
    removal->removeFiles(unlist);
    return true;
}

namespace {

// How long an open waits for the folder's lock to settle a removal: a
// delete at work holds it for a few renames, the index's write and a few
// unlinks.
constexpr std::chrono::seconds removalWait{2};

std::string studyText(const char* message, int id)
{
    char text[512];
    std::snprintf(text, sizeof text, dgettext("default", message), id);
    return text;
}

} // namespace

bool TVclErgoDatabase::settleRemovalOf(int studyId)
{
    if (!StudyHandle::hasFilesAside(folderDescriptor.fd, studyId))
        return false;
    const std::string unsettled = studyText("El estudio %d no se puede abrir: una eliminación interrumpida dejó "
                                            "archivos suyos apartados, y no se pudieron devolver a su lugar.",
                                            studyId);
    if (readOnly)
        throw TextError(unsettled);
    // Every removal works under the folder's lock: once it is had, none is
    // at work, and what is aside a killed one left.
    const auto until = std::chrono::steady_clock::now() + removalWait;
    while (!tryLocked([this] { settleCutRemovals(); })) {
        if (std::chrono::steady_clock::now() >= until)
            throw TextError(studyText("El estudio %d se está eliminando en otro programa: no se puede abrir.", studyId));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (StudyHandle::hasFilesAside(folderDescriptor.fd, studyId))
        throw TextError(unsettled);
    return true;
}

void TVclErgoDatabase::unlistStudy(int studyId)
{
    const std::vector<StudyData> before = studyTable;
    const auto record =
        std::find_if(studyTable.begin(), studyTable.end(), [&](const StudyData& s) { return s.id == studyId; });
    if (record != studyTable.end())
        studyTable.erase(record);
    try {
        writeStudyTable();
    } catch (...) {
        studyTable = before;
        throw;
    }
}

// Only as far as the cut work went: a study listed was finished (listing
// is a creation's and an import's last step), and a patient that a listed
// study names is that study's. Both are left alone.
void TVclErgoDatabase::undoStudy(int studyId, int patientId)
{
    reloadTables();
    auto listed = [&](auto pick) {
        return std::any_of(studyTable.begin(), studyTable.end(), [&](const StudyData& s) { return pick(s); });
    };
    if (listed([&](const StudyData& s) { return s.id == studyId; }))
        return;
    if (patientId > 0 && listed([&](const StudyData& s) { return s.patientId == patientId; }))
        patientId = 0;
    // Unlisted, the study can be held only by a process that opened it
    // before it was taken out: its files stay for that one.
    if (!removeStudyFilesUnlessHeld(studyId))
        traceDatabase("el estudio " + std::to_string(studyId) + " está abierto en otro programa; sus archivos quedan");
    auto drop = [](auto& table, int id) {
        const auto before = table.size();
        table.erase(std::remove_if(table.begin(), table.end(), [&](const auto& r) { return r.id == id; }),
                    table.end());
        return table.size() != before;
    };
    if (drop(studyTable, studyId))
        writeStudyTable();
    if (patientId > 0 && drop(patientTable, patientId))
        writePatientTable();
}

void TVclErgoDatabase::removeEmptyStudies()
{
    std::vector<int> empty;
    for (const StudyData& study : studyTable) {
        const int channels = std::max(1, std::atoi(study.ECGChannels));
        const long long size = fileSize(studyFile(study.id, "ecg"));
        // A signal file that is not there was not left by a recording.
        if (study.status != PROCESSED_STUDY && size >= 0 && size < ecgHeaderSize + 2LL * channels)
            empty.push_back(study.id);
    }
    for (const int id : empty) {
        // A study whose files cannot all be removed stays listed and whole:
        // the start goes on, and the next one tries again.
        try {
            if (removeStudyFilesUnlessHeld(id, [&] { unlistStudy(id); }))
                traceDatabase("el estudio " + std::to_string(id) + " no tiene muestras grabadas; se elimina");
        } catch (const TextError& e) {
            traceDatabase("el estudio " + std::to_string(id) + " no tiene muestras grabadas pero queda entero: " +
                          e.what());
        }
    }
}

void TVclErgoDatabase::deleteStudy(int studyId)
{
    if (isStudyOpen(studyId))
        return;
    WriteLock lock(*this);
    deleteStudyLocked(studyId);
}

bool TVclErgoDatabase::deleteListedStudy(const ListedStudy& listed)
{
    if (isStudyOpen(listed.id))
        return true;
    WriteLock lock(*this);
    loadStudyTable();
    const auto record =
        std::find_if(studyTable.begin(), studyTable.end(), [&](const StudyData& s) { return s.id == listed.id; });
    if (record == studyTable.end() || !(listedStudy(*record) == listed))
        return false;
    deleteStudyLocked(listed.id);
    return true;
}

void TVclErgoDatabase::deleteStudyLocked(int studyId)
{
    // What a cut removal left of this study is back in place or gone first.
    settleCutRemovals();
    // Held while the files go: no other process opens the study meanwhile.
    // Unlisted once every file is aside, before any goes: a file that
    // cannot go leaves the study listed and whole.
    if (!removeStudyFilesUnlessHeld(studyId, [&] {
            loadStudyTable();
            unlistStudy(studyId);
        }))
        throw TextError(studyText("El estudio %d se encuentra abierto en otro programa.\nAntes de eliminarlo debe "
                                  "cerrarlo en ese programa.",
                                  studyId));
}
