#include "study/TVclErgoDatabase.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

#include <pugixml.hpp>

#include "platform/AtomicFile.h"
#include "platform/TextError.h"
#include "study/DatabaseTrace.h"
#include "study/FileLimits.h"
#include "study/FixedText.h"
#include "study/IndexFiles.h"
#include "study/ListedStudy.h"
#include "study/SignalShape.h"
#include "study/StudyArchive.h"
#include "study/StudyRecordFields.h"
#include "study/TErgoStudy.h"
#include "study/StudyXml.h"
#include "study/XmlFile.h"

// The study and patient tables (STUDIES, PATIENTS): read, read again when
// another process changed them, rebuilt from the folder's own files, written.

namespace {

// The regular files of the folder (held as folder, named path) with that
// extension, in name order; listed through the descriptor.
std::vector<FolderFile> filesWithExtension(int folder, const std::string& path, const std::string& extension)
{
    std::vector<std::string> names;
    for (const std::string& name : namesInFolder(folder)) {
        struct stat st;
        if (name.size() > extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0 &&
            ::fstatat(folder, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<FolderFile> files;
    for (const std::string& name : names)
        files.emplace_back(folder, path, name);
    return files;
}

// A table rebuilt at start written, unless its readers would not take it:
// then it is kept for this run alone, with the refusal in the trace, and
// each start rebuilds it until deletes bring it back under. False then.
template <typename Record>
bool writeRebuiltTable(const FolderFile& file, const std::vector<Record>& table,
                       std::string (*text)(const std::vector<Record>&, std::uint64_t, const Record*))
{
    std::string bytes;
    try {
        bytes = text(table, rebuiltTable, nullptr);
    } catch (const TextError& e) {
        traceDatabase(e.what());
        return false;
    }
    writeFileAtomically(file, bytes);
    return true;
}

} // namespace

void TVclErgoDatabase::loadStudyTable()
{
    loadIndex<StudyData>("STUDIES", "study", StudyXml::readStudyData, studyTable, studiesRead,
                         &TVclErgoDatabase::rebuildStudyTable);
}

void TVclErgoDatabase::loadPatientTable()
{
    loadIndex<PatientData>("PATIENTS", "patient", StudyXml::readPatientData, patientTable, patientsRead,
                           &TVclErgoDatabase::rebuildPatientTable);
}

// A missing or damaged index is looked at again under the lock: another
// process may have rebuilt it meanwhile. Otherwise a damaged one is kept
// aside, and either is rebuilt from the folder's own files and written back
// whole, so the next reader finds it whole and keeps no second copy.
template <typename Record>
void TVclErgoDatabase::loadIndex(const char* name, const char* element, void (*read)(pugi::xml_node, Record&),
                                 std::vector<Record>& table, IndexStamp& stamp, void (TVclErgoDatabase::*rebuild)())
{
    // A save cut and left unsettled is read as before it.
    const FolderFile file = tableAsBeforeCutSave(name);
    stamp = IndexStamp::of(file);
    if (std::optional<std::vector<Record>> records = readIndexTable(file, element, read)) {
        table = std::move(*records);
        return;
    }
    // Read-only, the table is rebuilt for this run alone.
    std::optional<WriteLock> lock;
    if (mayWriteBack())
        lock.emplace(*this);
    stamp = IndexStamp::of(file);
    pugi::xml_document doc;
    if (std::optional<pugi::xml_document*> loaded = loadIndexFile(file, doc); loaded && *loaded) {
        table = indexRecords(doc, file.path(), element, read);
        return;
    }
    (this->*rebuild)();
}

void TVclErgoDatabase::readTablesIfChanged()
{
    // Never the half of a save that a kill or a second failure cut.
    settleCutSaveIfAny();
    if (!(IndexStamp::of(tableAsBeforeCutSave("STUDIES")) == studiesRead))
        loadStudyTable();
    readPatientsIfChanged();
}

void TVclErgoDatabase::readPatientsIfChanged()
{
    if (!(IndexStamp::of(tableAsBeforeCutSave("PATIENTS")) == patientsRead))
        loadPatientTable();
}

// A study is saved .study file first, STUDIES after it: a kill between the
// two leaves the .study file newer. Each .study file written no earlier than
// STUDIES is read again, and its record replaces the table's when they
// differ, so the table and the files agree after any kill. Only those files
// are read; the others are older than the table that indexes them.
void TVclErgoDatabase::agreeWithStudyFiles()
{
    struct stat table;
    if (!folderFile("STUDIES").status(table))
        return;
    auto notOlder = [&](const struct stat& st) {
        return st.st_mtim.tv_sec > table.st_mtim.tv_sec ||
               (st.st_mtim.tv_sec == table.st_mtim.tv_sec && st.st_mtim.tv_nsec >= table.st_mtim.tv_nsec);
    };
    auto recordText = [](const StudyData& data) {
        pugi::xml_document doc;
        StudyXml::writeStudyData(doc.append_child("study"), data);
        return xmlText(doc, "", pugi::format_raw, pugi::encoding_utf8);
    };
    bool changed = false;
    for (StudyData& record : studyTable) {
        // A save cut and left unsettled wrote it: its record stays as before.
        if (changedByCutSave(record.id))
            continue;
        const FolderFile name = studyFile(record.id, "study");
        struct stat st;
        if (!name.status(st) || !notOlder(st))
            continue;
        const std::optional<StudyData> fileRecord = studyFileRecord(record);
        if (!fileRecord || recordText(*fileRecord) == recordText(record))
            continue;
        const StudyData& saved = *fileRecord;
        // Taken only as an open would take it: a record that would not open,
        // or would read the samples at another shape, leaves the table's.
        if (const std::string refusal = refusalOf(saved, studyFile(record.id, "ecg"), ecgHeaderSize);
            !refusal.empty()) {
            traceDatabase("el registro de " + name.path() + " es posterior a STUDIES pero no es válido (" + refusal +
                  "); se mantiene el de STUDIES");
            continue;
        }
        traceDatabase("el registro del estudio " + std::to_string(record.id) + " en STUDIES es anterior a " + name.path() +
              "; se toma el del archivo (el índice anterior queda en STUDIES.replaced)");
        record = saved;
        changed = true;
    }
    if (changed && mayWriteBack()) {
        // The table as it was stays beside it: a record replaced by mistake
        // can be taken back.
        if (const std::optional<std::string> before = readWholeFile(folderFile("STUDIES"), FileLimits::readable(FileLimits::indexFile)))
            writeFileAtomically(folderFile("STUDIES.replaced"), *before);
        writeStudyTable();
    }
}

std::optional<TErgoDatabase::StudyData> TVclErgoDatabase::studyFileRecord(const StudyData& listed) const
{
    const FolderFile name = studyFile(listed.id, "study");
    StudyData saved;
    bool parsed = false;
    if (!readIndexRecord(name.path(), [&] { parsed = StudyXml::readStudyFileHead(name, saved); }) || !parsed ||
        saved.id != listed.id)
        return std::nullopt;
    // Neither is kept in the .study file as the table keeps it.
    saved.patientId = listed.patientId;
    std::memcpy(saved.protocolType, listed.protocolType, sizeof saved.protocolType);
    if (saved.creationToken[0] == '\0')
        std::memcpy(saved.creationToken, listed.creationToken, sizeof saved.creationToken);
    return saved;
}

TErgoDatabase::StudyData TVclErgoDatabase::recordToOpen(const StudyData& listed) const
{
    const std::optional<StudyData> saved = studyFileRecord(listed);
    // A record that would not open, or would read the samples at another
    // shape, leaves the table's, as at start.
    if (!saved || !refusalOf(*saved, studyFile(listed.id, "ecg"), ecgHeaderSize).empty())
        return listed;
    return *saved;
}

ListedStudy TVclErgoDatabase::listedStudy(const StudyData& record) const
{
    if (const std::string token = fieldText(record.creationToken); !token.empty())
        return {record.id, "token " + token};
    // The signal file is never replaced by a save, processing or a rebuild,
    // and a file made later is another file: another inode, or the same
    // inode number born at another time.
    std::string identity = "signal";
    struct statx st {};
    const std::string name = StudyHandle::fileName(record.id, "ecg");
    if (::statx(folderDescriptor.fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) == 0) {
        identity += " " + std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) + " " +
                    std::to_string(st.stx_ino);
        if (st.stx_mask & STATX_BTIME)
            identity += " " + std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec);
    }
    return {record.id, identity};
}

void TVclErgoDatabase::rebuildStudyTable()
{
    // Read-only, the table is rebuilt for this run alone.
    std::optional<WriteLock> lock;
    if (mayWriteBack())
        lock.emplace(*this);
    // Studies may share a patient: a study keeps the patient its file names
    // while a signal header of the folder names that patient too, and
    // otherwise has its own id as its patient's, as a study made with a new
    // patient has.
    std::set<int> named;
    for (const PatientData& patient : signalHeaderPatients())
        named.insert(patient.id);
    studyTable.clear();
    for (const FolderFile& name : filesWithExtension(folderDescriptor.fd, folder, ".study")) {
        StudyData data;
        bool parsed = false;
        if (readIndexRecord(name.path(), [&] { parsed = StudyXml::readStudyFileRecord(name, data); }) && parsed) {
            if (named.count(data.patientId) == 0)
                data.patientId = data.id;
            studyTable.push_back(data);
        } else if (!parsed) {
            traceDatabase("archivo de estudio omitido: " + name.path());
        }
    }
    if (lock && writeRebuiltTable(folderFile("STUDIES"), studyTable, studyIndexText))
        studiesRead = IndexStamp::of(folderFile("STUDIES"));
}

void TVclErgoDatabase::rebuildPatientTable()
{
    std::optional<WriteLock> lock;
    if (mayWriteBack())
        lock.emplace(*this);
    patientTable = signalHeaderPatients();
    if (lock && writeRebuiltTable(folderFile("PATIENTS"), patientTable, patientIndexText))
        patientsRead = IndexStamp::of(folderFile("PATIENTS"));
}

// Several signal headers name one patient when studies share it: the header
// written last tells it, unless the patient table has a record of that id,
// which may hold an edit made since its studies were saved.
std::vector<TErgoDatabase::PatientData> TVclErgoDatabase::signalHeaderPatients()
{
    struct Named {
        PatientData patient;
        timespec written;
    };
    std::vector<int> order;
    std::map<int, Named> named;
    for (const FolderFile& name : filesWithExtension(folderDescriptor.fd, folder, ".ecg")) {
        struct stat st;
        if (!name.status(st) || st.st_size <= 0)
            continue;
        PatientData data;
        bool parsed = false;
        if (!readIndexRecord(name.path(), [&] { parsed = StudyXml::readEcgPatient(name, data); }) || !parsed) {
            if (!parsed)
                traceDatabase("cabecera de señal omitida: " + name.path());
            continue;
        }
        const auto [found, added] = named.try_emplace(data.id, Named{data, st.st_mtim});
        if (added) {
            order.push_back(data.id);
        } else if (st.st_mtim.tv_sec > found->second.written.tv_sec ||
                   (st.st_mtim.tv_sec == found->second.written.tv_sec &&
                    st.st_mtim.tv_nsec >= found->second.written.tv_nsec)) {
            found->second = Named{data, st.st_mtim};
        }
    }
    const std::vector<PatientData> listed =
        readIndexTable<PatientData>(folderFile("PATIENTS"), "patient", StudyXml::readPatientData)
            .value_or(patientTable);
    std::vector<PatientData> patients;
    for (int id : order) {
        const auto own = std::find_if(listed.begin(), listed.end(), [&](const PatientData& p) { return p.id == id; });
        patients.push_back(own != listed.end() ? *own : named.at(id).patient);
    }
    return patients;
}

void TVclErgoDatabase::writeStudyTable()
{
    writeStudyIndex(folderFile("STUDIES"), studyTable);
    studiesRead = IndexStamp::of(folderFile("STUDIES"));
}

void TVclErgoDatabase::writePatientTable()
{
    writePatientIndex(folderFile("PATIENTS"), patientTable);
    patientsRead = IndexStamp::of(folderFile("PATIENTS"));
}

void TVclErgoDatabase::refuseTablesPastLimit(const StudyData& study, const PatientData* patient) const
{
    tableTextsWith(study, patient);
}

TVclErgoDatabase::TableTexts TVclErgoDatabase::tableTextsWith(const StudyData& study, const PatientData* patient) const
{
    // The tables as they would be, never copied: a table of many thousand
    // records is large.
    TableTexts texts;
    texts.studies = studyIndexText(studyTable, storedSize(folderFile("STUDIES")), &study);
    if (patient)
        texts.patients = patientIndexText(patientTable, storedSize(folderFile("PATIENTS")), patient);
    return texts;
}

void TVclErgoDatabase::listPatient(const PatientData& patient, const std::string& text)
{
    patientTable.push_back(patient);
    writeFileAtomically(folderFile("PATIENTS"), text);
    patientsRead = IndexStamp::of(folderFile("PATIENTS"));
}

void TVclErgoDatabase::listStudy(const StudyData& study, const std::string& text)
{
    studyTable.push_back(study);
    writeFileAtomically(folderFile("STUDIES"), text);
    studiesRead = IndexStamp::of(folderFile("STUDIES"));
}

bool TVclErgoDatabase::getFirstStudy(StudyData& out)
{
    // Each listing shows the folder as it is now.
    readTablesIfChanged();
    studyCursor = 0;
    if (studyTable.empty())
        return false;
    out = studyTable[0];
    return true;
}

bool TVclErgoDatabase::getNextStudy(StudyData& out)
{
    if (++studyCursor >= studyTable.size())
        return false;
    out = studyTable[studyCursor];
    return true;
}

bool TVclErgoDatabase::getFirstPatient(PatientData& out)
{
    readPatientsIfChanged();
    patientCursor = 0;
    if (patientTable.empty())
        return false;
    out = patientTable[0];
    return true;
}

bool TVclErgoDatabase::getNextPatient(PatientData& out)
{
    if (++patientCursor >= patientTable.size())
        return false;
    out = patientTable[patientCursor];
    return true;
}

int TVclErgoDatabase::nextId()
{
    int highest = lastGivenId;
    for (const StudyData& s : studyTable)
        highest = std::max(highest, s.id);
    for (const PatientData& p : patientTable)
        highest = std::max(highest, p.id);
    int id = highest + 1;
    while (studyIdTaken(id))
        ++id;
    return id;
}

bool TVclErgoDatabase::studyIdTaken(int id) const
{
    // Whatever holds the name takes it, a link (dangling too) or a folder as
    // much as a file: nothing is ever made over it or through it. The temp
    // folder holds the files of an import in progress or cut short.
    const auto holds = [&](const std::string& name) {
        struct stat st {};
        return ::fstatat(folderDescriptor.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    for (const char* extension : StudyArchive::extensions) {
        const std::string name = StudyHandle::fileName(id, extension);
        if (holds(name) || holds("temp/" + name))
            return true;
    }
    return false;
}

void TVclErgoDatabase::addPatient(PatientData& data)
{
    WriteLock lock(*this);
    undoPendingWork();
    reloadTables();
    const int id = nextId();
    // Refused with nothing changed, here or in the folder.
    std::vector<PatientData> patients = patientTable;
    patients.push_back(data);
    patients.back().id = id;
    writePatientIndex(folderFile("PATIENTS"), patients);
    patientTable = std::move(patients);
    patientsRead = IndexStamp::of(folderFile("PATIENTS"));
    data.id = id;
    lastGivenId = id;
    unclaimedPatientId = id;
}

bool TVclErgoDatabase::updatePatient(const PatientData& read, const PatientData& data)
{
    WriteLock lock(*this);
    loadPatientTable();
    auto it = std::find_if(patientTable.begin(), patientTable.end(),
                           [&](const PatientData& p) { return p.id == data.id; });
    if (it == patientTable.end())
        return false;
    const PatientData stored = *it;
    if (!layPatientChanges(read, data, *it))
        return true;
    try {
        writePatientTable();
    } catch (...) {
        // A refused write keeps the table as stored.
        *it = stored;
        throw;
    }
    // The studies open here of this patient take the change as they would
    // on reading the patient again: a field this process changed in one of
    // them and did not save stays for its save.
    for (TErgoStudy* study : openStudies) {
        const auto studyRead = studyPatientsRead.find(study->getId());
        if (study->getPatientId() != data.id || studyRead == studyPatientsRead.end() ||
            studyRead->second.id != data.id)
            continue;
        PatientData stored = *it;
        mergePatientRecord(study, studyRead->second, stored);
        study->notifyDataChanged();
    }
    return true;
}

void TVclErgoDatabase::deletePatient(int patientId)
{
    WriteLock lock(*this);
    loadPatientTable();
    auto it = std::find_if(patientTable.begin(), patientTable.end(),
                           [&](const PatientData& p) { return p.id == patientId; });
    if (it != patientTable.end())
        patientTable.erase(it);
    writePatientTable();
}

bool TVclErgoDatabase::findPatient(int patientId, PatientData& out)
{
    // A patient changed by another program is found as it is now.
    readPatientsIfChanged();
    for (const PatientData& p : patientTable) {
        if (p.id == patientId) {
            out = p;
            return true;
        }
    }
    return false;
}
