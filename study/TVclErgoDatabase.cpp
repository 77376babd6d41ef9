#include "study/TVclErgoDatabase.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <libintl.h>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "platform/ChangeJournal.h"
#include "platform/Paths.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "study/DatabaseDefaults.h"
#include "study/DatabaseTrace.h"
#include "study/FileLimits.h"
#include "study/FixedText.h"
#include "study/ImportFolder.h"
#include "study/IndexFiles.h"
#include "study/ListedStudy.h"
#include "study/SignalShape.h"
#include "study/StudyRecordFields.h"
#include "study/StudyXml.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TXmlFileErgoReportData.h"
#include "study/XmlFile.h"

TVclErgoDatabase* ergoDatabase = nullptr;

namespace {

// How long a reader's open tries again to read while another process holds
// the folder's lock: as long as an opener waits out a removal.
constexpr std::chrono::seconds lockedReadWait{2};

std::string withoutTrailingSeparator(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

// ---- construction ----

TVclErgoDatabase::TVclErgoDatabase() : TVclErgoDatabase(defaultFolder()) {}

std::string TVclErgoDatabase::defaultFolder()
{
    return Paths::commonAppDataFolder() + "Ostelmar/HeltrixECGPortatil";
}

TVclErgoDatabase::TVclErgoDatabase(const std::string& databaseFolder)
    : folder(withoutTrailingSeparator(databaseFolder)), locks(folder), pendingNotes(locks.descriptor(), folder)
{
    // The folder the locks hold: every file is reached through it, so what
    // is locked and what is written are one folder whatever its path names.
    folderDescriptor.reset(::fcntl(locks.descriptor(), F_DUPFD_CLOEXEC, 0));
    if (folderDescriptor.fd < 0)
        throw TextError("error opening folder '" + folder + "': " + std::strerror(errno));
    // A folder this process cannot write opens for reading.
    readOnly = locks.isReadOnly();
    if (readOnly)
        traceDatabase("la carpeta " + folder + " no se puede escribir; se abre solo para lectura");
    // The whole start runs under the write lock: what it reads and takes
    // back, no other process changes meanwhile, and whether the folder is
    // this database's alone is asked and answered under it. Every database
    // takes the folder's shared lock under the write lock too, so between
    // the exclusive try and the shared lock of this start no other start can
    // come in and find the folder free.
    FolderLock::Hold start(locks);
    std::optional<JournalRefusal> refusal;
    if (!readOnly) {
        ownsFolder = locks.takeFolderIfAlone();
        // A save cut by a kill, or by a failure its put-back could not
        // undo, is put back whole before anything reads its files: its
        // temporaries keep the old files, and the tables agree with the
        // study files only once it is settled.
        try {
            settleCutSave();
        } catch (const JournalRefusal& e) {
            traceDatabase(e.what());
            refusal = e;
        } catch (const TextError& e) {
            traceDatabase(std::string("no se pudo deshacer un guardado interrumpido: ") + e.what());
            cutSaveFailure = std::current_exception();
        }
        std::vector<LeftTemporary> left;
        if (int removed = removeStaleTemporaries(folderDescriptor.fd, {}, &left); removed > 0)
            traceDatabase("se eliminan " + std::to_string(removed) +
                          " archivos temporales de escrituras interrumpidas");
        setLeftByCutSaves(std::move(left));
        if (ownsFolder && !refusal)
            ImportFolder::removeLeftovers(folderDescriptor.fd, folder);
    } else {
        setLeftByCutSaves(cutChangeTemporaries(folderDescriptor.fd));
    }
    // One left unsettled is read as it was before it.
    readCutSaveLeft();
    // The refusal is told once: with the cut save it keeps where that can
    // be read, on its own otherwise.
    if (refusal && cutSaveLeft)
        cutSaveFailure = std::make_exception_ptr(*refusal);
    else if (refusal)
        startNotices_.push_back([e = *refusal] { return e.userText(); });
    loadStudyTable();
    agreeWithStudyFiles();
    loadPatientTable();
    // While a cut change cannot be settled (its journal damaged, or its
    // put-back refused), the start writes nothing back: pending work is
    // taken back once it is.
    if (!readOnly && !refusal) {
        undoPendingWork();
        if (ownsFolder)
            removeEmptyStudies();
    }
    loadOtherFiles();
    // From here the folder is shared with whatever database opens next.
    locks.shareFolder();
}

void TVclErgoDatabase::loadOtherFiles()
{
    const std::function<void()> loads[] = {
        [this] { loadRiskFactors(); },
        [this] { loadHeadings(); },
        [this] { loadAcqTemplates(); },
        [this] { loadAuxTables(); },
        [this] { protocols.load(folderFile("PROTOCOLS")); },
        [this] { colorGroups.load(folderFile("COLORS")); },
        [this] { loadDefaultReportOptions(); },
    };
    for (const auto& load : loads) {
        try {
            load();
        } catch (const TextError& e) {
            // A folder that cannot be written cannot get the files it
            // misses; their lists stay empty and the database opens.
            if (mayWriteBack())
                throw;
            traceDatabase(e.what());
        }
    }
}

void TVclErgoDatabase::loadDefaultReportOptions()
{
    const FolderFile name = folderFile("DefaultReportOptions");
    // A file that cannot be read at all ends the construction, as any
    // other unreadable file of the folder does.
    std::optional<std::string> bytes = readWholeFile(name, FileLimits::reportFile);
    if (!bytes) {
        // Read-only, the built-in options stand in for the missing file.
        defaultReportOptions = std::make_unique<TXmlFileErgoReportData>(name, mayWriteBack() ? 1 : 0);
        return;
    }
    try {
        defaultReportOptions = std::make_unique<TXmlFileErgoReportData>(name, 0);
    } catch (const TextError& e) {
        // A damaged file must not keep the database shut: it is kept aside
        // and the built-in options take its place, as for the index files.
        if (!mayWriteBack()) {
            traceDatabase(std::string(e.what()) + "; se usan las opciones de fábrica");
            // Built-in options of no file: a read-only database never saves them.
            defaultReportOptions = std::make_unique<TXmlFileErgoReportData>(std::string(), 0);
            return;
        }
        traceDatabase(std::string(e.what()) + "; se guarda como " + keepDamagedCopy(name, *bytes) +
                      " y se usan las opciones de fábrica");
        defaultReportOptions = std::make_unique<TXmlFileErgoReportData>(name, 1);
    }
}

TVclErgoDatabase::~TVclErgoDatabase()
{
    // Only a change of this process is written: a run that changed nothing
    // (a recorder) never waits for the folder's lock to end.
    if (!readOnly) {
        try {
            saveDefaultReportOptions();
        } catch (const std::exception& e) {
            traceDatabase(std::string("no se pudieron guardar las opciones de informe: ") + e.what());
        }
    }
}

void TVclErgoDatabase::saveDefaultReportOptions()
{
    std::vector<std::pair<std::string, std::string>> changed;
    for (const auto& [key, read] : reportOptionsRead)
        if (std::string now = defaultReportOptions->getOption(key); now != read)
            changed.emplace_back(key, std::move(now));
    if (changed.empty())
        return;
    WriteLock lock(*this);
    // Read again: the options other processes saved meanwhile stay.
    loadDefaultReportOptions();
    for (const auto& [key, value] : changed)
        defaultReportOptions->setOption(key, value);
    defaultReportOptions->save();
    reportOptionsRead.clear();
}

// ---- sharing the folder ----

void TVclErgoDatabase::refuseWhenReadOnly() const
{
    if (readOnly)
        throw TextError(readOnlyText());
}

std::string TVclErgoDatabase::readOnlyText() const
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  dgettext("default", "La carpeta de estudios %s es de solo lectura: los estudios se pueden "
                                      "consultar e imprimir, pero no se puede guardar ningún cambio."),
                  folder.c_str());
    return text;
}

void TVclErgoDatabase::settleCutSave()
{
    std::string aside;
    const CutChange found = settleCutChange(folderDescriptor.fd, folder, &aside);
    if (found == CutChange::settled)
        traceDatabase("se deshace un guardado interrumpido en " + folder);
    if (found == CutChange::setAside) {
        const std::string journal = journalPath();
        startNotices_.push_back([journal, aside] { return journalSetAsideText(journal, aside); });
        traceDatabase("se aparta " + journal + ", que no es un diario de este programa, como " + aside);
    }
}

std::vector<std::string> TVclErgoDatabase::startNotices() const
{
    std::vector<std::string> texts;
    for (const auto& notice : startNotices_)
        texts.push_back(notice());
    return texts;
}

void TVclErgoDatabase::settleCutSaveIfAny()
{
    // One open of the journal's name (a folder of many thousand files is
    // never listed for it); a save at work in another process is waited for
    // only by a change, never by a listing.
    if (!cutChangeLeft(folderDescriptor.fd)) {
        cutSaveLeft.reset();
        cutSaveFailure = nullptr;
        return;
    }
    if (!readOnly) {
        try {
            WriteLock settle(*this);
            cutSaveLeft.reset();
            cutSaveFailure = nullptr;
            return;
        } catch (const TextError& e) {
            // Every change stays refused until it is settled.
            traceDatabase(std::string("no se pudo deshacer un guardado interrumpido: ") + e.what());
            cutSaveFailure = std::current_exception();
        }
    }
    readCutSaveLeft();
}

TVclErgoDatabase::WriteLock::WriteLock(TVclErgoDatabase& db, const std::function<void()>& whileWaiting)
    : FolderLock::Hold(db.lockToWrite(), whileWaiting)
{
    // Every change starts from a folder no cut save is left in: what it
    // reads and writes is never the half of another save.
    db.settleCutSave();
}

FolderLock& TVclErgoDatabase::lockToWrite()
{
    refuseWhenReadOnly();
    return locks;
}

void TVclErgoDatabase::reloadTables()
{
    loadStudyTable();
    loadPatientTable();
}

FolderFile TVclErgoDatabase::folderFile(const std::string& name) const
{
    return FolderFile(folderDescriptor.fd, folder, name);
}

FolderFile TVclErgoDatabase::studyFile(int id, const char* extension) const
{
    return folderFile(StudyHandle::fileName(id, extension));
}

void TVclErgoDatabase::resetDefaultReportOptions()
{
    WriteLock lock(*this);
    const FolderFile name = folderFile("DefaultReportOptions");
    defaultReportOptions.reset();
    name.remove();
    defaultReportOptions = std::make_unique<TXmlFileErgoReportData>(name, 1);
    reportOptionsRead.clear();
}

void TVclErgoDatabase::setDefaultReportOption(const std::string& key, const std::string& value)
{
    reportOptionsRead.try_emplace(key, defaultReportOptions->getOption(key));
    defaultReportOptions->setOption(key, value);
}

std::string TVclErgoDatabase::getDefaultReportOption(const std::string& key)
{
    return defaultReportOptions->getOption(key);
}

// ---- reference lists ----

void TVclErgoDatabase::loadRiskFactors()
{
    const FolderFile name = folderFile("RISKFACTORS");
    if (!fileExists(name))
        writeFileAtomically(name, DatabaseDefaults::riskFactorsFile());
    riskFactors = readRiskFactorsFile(name);
}

template <typename Entry>
void TVclErgoDatabase::saveSharedList(const char* name, std::vector<Entry>& mine, SharedList<Entry>& shared,
                                      std::vector<Entry> (*read)(const FolderFile&),
                                      void (*write)(const FolderFile&, const std::vector<Entry>&))
{
    if (!shared.changed(mine))
        return;
    WriteLock lock(*this);
    const FolderFile file = folderFile(name);
    const std::vector<Entry> merged = shared.merged(mine, read(file));
    write(file, merged);
    shared.saved(mine, merged);
}

void TVclErgoDatabase::loadHeadings()
{
    const FolderFile name = folderFile("HEADINGS");
    if (!fileExists(name))
        writeHeadingsFile(name, {});
    headings = readHeadingsFile(name);
    sharedHeadings.read(headings);
}

void TVclErgoDatabase::saveHeadings()
{
    saveSharedList("HEADINGS", headings, sharedHeadings, readHeadingsFile, writeHeadingsFile);
}

void TVclErgoDatabase::loadAcqTemplates()
{
    const FolderFile name = folderFile("ACQTEMPLATES");
    if (!fileExists(name))
        writeFileAtomically(name, DatabaseDefaults::acqTemplatesFile());
    acqTemplates = readAcqTemplatesFile(name);
    sharedAcqTemplates.read(acqTemplates);
}

void TVclErgoDatabase::saveAcqTemplates()
{
    saveSharedList("ACQTEMPLATES", acqTemplates, sharedAcqTemplates, readAcqTemplatesFile, writeAcqTemplatesFile);
}

const char* TVclErgoDatabase::getFirstAcqTemplateName()
{
    acqTemplateCursor = 0;
    return getNextAcqTemplateName();
}

const char* TVclErgoDatabase::getNextAcqTemplateName()
{
    if (acqTemplateCursor >= acqTemplates.size())
        return nullptr;
    return acqTemplates[acqTemplateCursor++].name.c_str();
}

AuxTableLists TVclErgoDatabase::auxTableLists()
{
    return {&plans, &doctors, &refers, &treatments, &medications, &comments};
}

void TVclErgoDatabase::loadAuxTables()
{
    readAuxTablesFile(folderFile("AUXTABLES"), auxTableLists());
    sharedAuxTables.read(auxTableLines(auxTableLists()));
}

void TVclErgoDatabase::saveAuxTables()
{
    std::vector<AuxTableLine> lines = auxTableLines(auxTableLists());
    saveSharedList("AUXTABLES", lines, sharedAuxTables, readAuxTableLines, writeAuxTableLines);
    setAuxTableLines(auxTableLists(), lines);
}

template <typename Entry>
void TVclErgoDatabase::readSharedListIfChanged(const char* name, std::vector<Entry>& mine, SharedList<Entry>& shared,
                                               std::vector<Entry> (*read)(const FolderFile&), IndexStamp& stamp)
{
    const FolderFile file = folderFile(name);
    // Stamped before it is read: a file replaced in between is read again
    // at the next look.
    const IndexStamp now = IndexStamp::of(file);
    if (now == stamp)
        return;
    shared.readAgain(mine, read(file));
    stamp = now;
}

void TVclErgoDatabase::readHeadingsIfChanged()
{
    readSharedListIfChanged("HEADINGS", headings, sharedHeadings, readHeadingsFile, headingsRead);
}

void TVclErgoDatabase::readAcqTemplatesIfChanged()
{
    readSharedListIfChanged("ACQTEMPLATES", acqTemplates, sharedAcqTemplates, readAcqTemplatesFile,
                            acqTemplatesRead);
}

void TVclErgoDatabase::readAuxTablesIfChanged()
{
    std::vector<AuxTableLine> lines = auxTableLines(auxTableLists());
    readSharedListIfChanged("AUXTABLES", lines, sharedAuxTables, readAuxTableLines, auxTablesRead);
    setAuxTableLines(auxTableLists(), lines);
}

// ---- settings ----

std::string TVclErgoDatabase::getConfigDefault(const std::string& key)
{
    return DatabaseSettings::getDefault(key);
}

void TVclErgoDatabase::getConfigString(const std::string& key, std::string& out)
{
    out = settings.getString(key);
}

void TVclErgoDatabase::setConfigString(const std::string& key, const std::string& value)
{
    settings.setString(key, value);
}

void TVclErgoDatabase::setConfigStrings(const std::vector<std::pair<std::string, std::string>>& values)
{
    settings.setStrings(values);
}

void TVclErgoDatabase::getConfigBool(const std::string& key, bool& out)
{
    out = settings.getBool(key);
}

void TVclErgoDatabase::setConfigBool(const std::string& key, const bool& value)
{
    settings.setBool(key, value);
}

// ---- protocol library ----

bool TVclErgoDatabase::getProtocol(const std::string& name, TErgoProtocol& out)
{
    return protocols.get(name, out);
}

// The library is read again under the lock: the protocols another process
// saved meanwhile stay.
void TVclErgoDatabase::setProtocol(const std::string& name, const TErgoProtocol& protocol)
{
    WriteLock lock(*this);
    protocols.load(folderFile("PROTOCOLS"));
    protocols.set(name, protocol);
    protocols.save(folderFile("PROTOCOLS"));
}

void TVclErgoDatabase::deleteProtocol(const std::string& name)
{
    WriteLock lock(*this);
    protocols.load(folderFile("PROTOCOLS"));
    protocols.remove(name);
    protocols.save(folderFile("PROTOCOLS"));
}

const char* TVclErgoDatabase::getFirstProtocolName(int protocolType)
{
    return protocols.getFirstName(protocolType);
}

const char* TVclErgoDatabase::getNextProtocolName(int protocolType)
{
    return protocols.getNextName(protocolType);
}

// ---- colour groups ----

EcgColorData* TVclErgoDatabase::findColorGroup(const std::string& name)
{
    return colorGroups.find(name);
}

bool TVclErgoDatabase::copyColorGroup(const std::string& sourceName, const std::string& newName)
{
    return colorGroups.copy(sourceName, newName);
}

bool TVclErgoDatabase::deleteColorGroup(const std::string& name)
{
    return colorGroups.remove(name);
}

void TVclErgoDatabase::saveColorGroups()
{
    if (!colorGroups.changed())
        return;
    WriteLock lock(*this);
    colorGroups.save(folderFile("COLORS"));
}

void TVclErgoDatabase::readColorGroupsIfChanged()
{
    const FolderFile file = folderFile("COLORS");
    const IndexStamp now = IndexStamp::of(file);
    if (now == colorGroupsRead)
        return;
    colorGroups.readAgain(file);
    colorGroupsRead = now;
}

void TVclErgoDatabase::changeUnderLock(const std::function<void()>& change, const std::function<void()>& whileWaiting)
{
    WriteLock lock(*this, whileWaiting);
    change();
}

const char* TVclErgoDatabase::getFirstColorGroupName()
{
    return colorGroups.getFirstName();
}

const char* TVclErgoDatabase::getNextColorGroupName()
{
    return colorGroups.getNextName();
}

TErgoStudy* TVclErgoDatabase::createStudy(StudyData& data)
{
    return createStudyWith(data, nullptr);
}

TErgoStudy* TVclErgoDatabase::createPatientStudy(PatientData& patient, StudyData& data)
{
    return createStudyWith(data, &patient);
}

TErgoStudy* TVclErgoDatabase::createStudyForPatient(PatientData& patient, StudyData& data,
                                                    const std::function<bool(const PatientData&)>& isPatient)
{
    // Looked up and added under one lock: no other process adds the same
    // patient between the two.
    WriteLock lock(*this);
    reloadTables();
    const auto found = std::find_if(patientTable.begin(), patientTable.end(), isPatient);
    if (found == patientTable.end())
        return createStudyWith(data, &patient);
    patient = *found;
    return createStudyWith(data, nullptr, patient.id);
}

// Every file of the study is made new, the .study file written last, before
// STUDIES lists it, and the note of the work in progress is written before any of
// them: a kill at any moment leaves a note that the next start follows to
// take all of it back, or the whole study listed and no note.
TErgoStudy* TVclErgoDatabase::createStudyWith(StudyData& data, PatientData* newPatient, int existingPatientId)
{
    // Held from the ids given out to the study listed: no other process
    // gives out the same ids or writes the tables meanwhile.
    WriteLock lock(*this);
    undoPendingWork();
    reloadTables();
    // The patient just added shares its id with its study while that id is
    // free.
    int id = 0;
    if (!newPatient && existingPatientId <= 0 && unclaimedPatientId > 0 && !studyIdTaken(unclaimedPatientId) &&
        std::none_of(studyTable.begin(), studyTable.end(),
                     [&](const StudyData& s) { return s.id == unclaimedPatientId; }))
        id = unclaimedPatientId;
    else
        id = nextId();
    unclaimedPatientId = 0;
    int patientId = 0;
    const auto give = [&](int given) {
        id = given;
        patientId = newPatient ? id : 0;
        data.id = id;
        data.patientId = existingPatientId > 0 ? existingPatientId : id;
        lastGivenId = std::max(lastGivenId, id);
    };
    give(id);
    signalShapeOf(data); // a record no signal can have leaves no file behind
    setField(data.creationToken, newCreationToken());
    // The tables with the new records: refused before anything is written,
    // and written as they were checked.
    PatientData listed;
    const auto tableTexts = [&] {
        if (newPatient) {
            listed = *newPatient;
            listed.id = patientId;
        }
        return tableTextsWith(data, newPatient ? &listed : nullptr);
    };
    TableTexts texts = tableTexts();

    pendingNotes.begin(id, patientId);
    std::unique_ptr<TErgoStudy> study;
    std::unique_ptr<StudyHandle> handle;
    try {
        // New: no other process can hold it yet. A name of the id taken
        // since it was found free (by anything that does not take the
        // folder's lock) moves the study on to the next free id.
        while (!(handle = StudyHandle::create(folderDescriptor.fd, folder, id))) {
            give(nextId());
            pendingNotes.begin(id, patientId);
            texts = tableTexts();
        }
        if (newPatient) {
            newPatient->id = patientId;
            listPatient(listed, texts.patients);
        }
        PatientData patient;
        const bool hasPatient = findPatient(data.patientId, patient);
        study = std::make_unique<TErgoStudy>();
        study->setId(id);
        study->setPatientId(data.patientId);
        study->setStatus(static_cast<StudyStatus>(data.status));
        // A study cut before its first save still reads back as the kind of
        // study it was created as.
        ProtocolType type = study->getProtocol()->getType();
        if (StudyXml::readProtocolType(trimmedText(fieldText(data.protocolType)), type))
            study->getProtocol()->setType(type);
        attachStudyFiles(study.get(), data, true, *handle);
        setStudyProperties(study.get(), data, hasPatient ? &patient : nullptr, true);
        writeEcgHeader(checkedEcgHeader(study.get()), study->getSignal());
        registerAnalyses(study.get());
        study->getRiskFactors() = riskFactors;
        handle->replaceFile(studyFile(id, "study"), StudyXml::studyFileText(data, study.get()));
        listStudy(data, texts.studies);
    } catch (...) {
        if (study)
            releaseStudy(study.release());
        // Let go before the files go: the removal holds the study alone.
        handle.reset();
        try {
            undoStudy(id, patientId);
            pendingNotes.end();
        } catch (const std::exception& e) {
            traceDatabase(std::string("no se pudo deshacer la creacion del estudio: ") + e.what());
        }
        throw;
    }
    pendingNotes.end();
    notePatientRead(study.get());
    creationTokens.insert_or_assign(id, fieldText(data.creationToken));
    studyUse.emplace(id, std::move(handle));
    openStudies.push_back(study.get());
    return study.release();
}

TErgoStudy* TVclErgoDatabase::openStudy(int studyId)
{
    return openStudyIf(studyId, [](const StudyData&) { return true; });
}

TErgoStudy* TVclErgoDatabase::openListedStudy(const ListedStudy& listed)
{
    return openStudyIf(listed.id, [&](const StudyData& s) { return listedStudy(s) == listed; });
}

TErgoStudy* TVclErgoDatabase::openStudyIf(int studyId, const std::function<bool(const StudyData&)>& isAsked)
{
    const auto asked = [&]() -> const StudyData* {
        const auto record =
            std::find_if(studyTable.begin(), studyTable.end(), [&](const StudyData& s) { return s.id == studyId; });
        return record != studyTable.end() && isAsked(*record) ? &*record : nullptr;
    };
    // A save of the folder cut before this open is settled first: the
    // study opens wholly as it was before that save.
    settleCutSaveIfAny();
    // A study another process deleted since the last listing is no longer
    // listed: it is not found.
    readTablesIfChanged();
    if (!asked())
        return nullptr;
    // One that save changed cannot be shown whole until it is settled.
    if (changedByCutSave(studyId))
        throw TextError(studyBeingChangedText(studyId));
    if (isStudyOpen(studyId))
        throw TextError("study " + std::to_string(studyId) + " is already open");
    // Held before its record and files are read: a delete in another
    // process is refused from here on, and the record read is no older
    // than the files.
    const auto hold = [&] {
        return StudyHandle::open(folderDescriptor.fd, folder, studyId, readOnly ? readOnlyText() : std::string());
    };
    std::unique_ptr<StudyHandle> handle;
    try {
        handle = hold();
    } catch (const TextError&) {
        // Its signal file gone with it: the study was deleted meanwhile, or
        // a delete at work or cut by a kill moved it aside.
        const bool settled = settleRemovalOf(studyId);
        readTablesIfChanged();
        if (!asked())
            return nullptr;
        if (!settled)
            throw;
        handle = hold();
    }
    // Held, no delete is at work on the study: any of its files aside a
    // delete cut by a kill left.
    settleRemovalOf(studyId);
    readTablesForStudy(*handle);
    const StudyData* record = asked();
    if (!record)
        return nullptr;
    const StudyData data = *record;
    PatientData patient;
    const bool hasPatient = findPatient(data.patientId, patient);
    return openStudyRecord(data, hasPatient ? &patient : nullptr, std::move(handle));
}

void TVclErgoDatabase::readTablesForStudy(StudyHandle& handle)
{
    if (handle.state() != StudyHandle::State::reader || readOnly) {
        readTablesIfChanged();
        return;
    }
    // A reader stamps the files and reads the tables with no other
    // process's save half done (a save writes the study's files before the
    // tables): else it could hold a record older than the files it stamped,
    // and a takeover would write that record back. Another process holds
    // the folder's lock for a change's moment: the read is tried again
    // until it is had, for a bounded time; a process holding it longer
    // leaves the study unopened, saying so.
    const auto until = std::chrono::steady_clock::now() + lockedReadWait;
    while (!tryLocked([&] {
        handle.readAgain();
        readTablesIfChanged();
    })) {
        if (std::chrono::steady_clock::now() >= until) {
            char text[512];
            std::snprintf(text, sizeof text,
                          dgettext("default", "Otro programa está usando la carpeta de estudios: el estudio %d no se "
                                              "pudo leer. Ábralo de nuevo en unos momentos."),
                          handle.id());
            throw TextError(text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TErgoStudy* TVclErgoDatabase::openStudyRecord(StudyData data, const PatientData* patient,
                                              std::unique_ptr<StudyHandle> handle)
{
    // Held before any file of the study is opened: a delete in another
    // process is refused from here on.
    if (!handle)
        handle = StudyHandle::open(folderDescriptor.fd, folder, data.id, readOnly ? readOnlyText() : std::string());
    // Read once the study is held: a reader's stamp is no newer than it.
    data = recordToOpen(data);
    auto study = std::make_unique<TErgoStudy>();
    study->setId(data.id);
    study->setPatientId(data.patientId);
    study->setStatus(static_cast<StudyStatus>(data.status));
    try {
        attachStudyFiles(study.get(), data, false, *handle);
        setStudyProperties(study.get(), data, patient, false);
        study->getSignal()->setHeartAxis(fieldText(data.HeartAxis));
        if (!StudyXml::readStudyFileBody(studyFile(data.id, "study"), study.get()))
            throw TextError("error reading file '" + studyFile(data.id, "study").path() + "'");
        if (data.status == NEW_STUDY && handle->state() == StudyHandle::State::owner)
            writeEcgHeader(checkedEcgHeader(study.get()), study->getSignal());
        registerAnalyses(study.get());
    } catch (...) {
        discardStudy(study.release());
        throw;
    }
    notePatientRead(study.get());
    creationTokens.insert_or_assign(data.id, fieldText(data.creationToken));
    studyUse.emplace(data.id, std::move(handle));
    openStudies.push_back(study.get());
    return study.release();
}

TErgoStudy* TVclErgoDatabase::reopenStudy(TErgoStudy* study)
{
    const int id = study->getId();
    auto held = studyUse.find(id);
    if (held == studyUse.end() || !isStudyOpen(id)) {
        closeStudy(study);
        return openStudy(id);
    }
    // The handle outlives the study's objects: an owner keeps the study
    // from the close to the open.
    std::unique_ptr<StudyHandle> handle = std::move(held->second);
    studyUse.erase(held);
    openStudies.erase(std::find(openStudies.begin(), openStudies.end(), study));
    closeStudyFiles(study, *handle);
    readTablesForStudy(*handle);
    auto record = std::find_if(studyTable.begin(), studyTable.end(), [&](const StudyData& s) { return s.id == id; });
    if (record == studyTable.end())
        return nullptr;
    PatientData patient;
    const bool hasPatient = findPatient(record->patientId, patient);
    return openStudyRecord(*record, hasPatient ? &patient : nullptr, std::move(handle));
}

StudyHandle* TVclErgoDatabase::handleOf(int studyId) const
{
    const auto held = studyUse.find(studyId);
    return held == studyUse.end() ? nullptr : held->second.get();
}

void TVclErgoDatabase::setStudyPatient(TErgoStudy* study, int patientId)
{
    study->setPatientId(patientId);
    PatientData patient;
    if (findPatient(patientId, patient))
        setPatientProperties(study, patient);
    notePatientRead(study);
}

void TVclErgoDatabase::saveStudy(TErgoStudy* study)
{
    saveStudyWaiting(study, {});
}

void TVclErgoDatabase::saveStudyWaiting(TErgoStudy* study, const std::function<void()>& whileWaiting)
{
    refuseWhenHeldElsewhere(study);
    WriteLock lock(*this, whileWaiting);
    saveStudyLocked(study);
}

bool TVclErgoDatabase::trySaveStudy(TErgoStudy* study)
{
    refuseWhenHeldElsewhere(study);
    return tryLocked([&] { saveStudyLocked(study); });
}

bool TVclErgoDatabase::tryLocked(const std::function<void()>& change)
{
    FolderLock& lock = lockToWrite();
    if (!lock.tryLock())
        return false;
    struct Release {
        FolderLock& lock;
        ~Release() { lock.unlock(); }
    } release{lock};
    settleCutSave();
    change();
    return true;
}

void TVclErgoDatabase::refuseWhenHeldElsewhere(const TErgoStudy* study) const
{
    if (const StudyHandle* handle = handleOf(study->getId()); handle && handle->heldElsewhere())
        handle->refuse();
}

// The tables are read again before the study's files are written and
// written with them, under one lock: what other processes listed meanwhile
// stays, and a study they no longer list gets no file back. The study's
// files and the tables are replaced as one change (saveStudyFiles): a save
// refused at any step leaves every file, and the tables this process holds,
// as they were: the two records it changes in them are put back (the tables
// are never copied whole, which a folder of many thousand studies would pay
// in time and memory).
void TVclErgoDatabase::saveStudyLocked(TErgoStudy* study)
{
    reloadTables();
    const int id = study->getId();
    auto record = std::find_if(studyTable.begin(), studyTable.end(), [&](const StudyData& s) { return s.id == id; });
    if (record == studyTable.end()) {
        char text[512];
        std::snprintf(text, sizeof text,
                      dgettext("default", "El estudio %d ya no está en la base de datos: no se pudo guardar."), id);
        throw TextError(text);
    }
    // The patient's record as read again above: only the fields this
    // process changed go over it, and the study takes the others, so a
    // change made elsewhere is never undone by a save of another study.
    const int patientId = study->getPatientId();
    auto read = studyPatientsRead.find(id);
    if (read == studyPatientsRead.end() || read->second.id != patientId)
        read = studyPatientsRead.insert_or_assign(id, patientRecordOf(study)).first;
    auto entry = std::find_if(patientTable.begin(), patientTable.end(),
                              [&](const PatientData& p) { return p.id == patientId; });
    const bool patientListed = entry != patientTable.end();
    const StudyData storedRecord = *record;
    const std::optional<PatientData> storedPatient =
        patientListed ? std::optional<PatientData>(*entry) : std::nullopt;
    bool patientChanged = false;
    try {
        patientChanged = patientListed && mergePatientRecord(study, read->second, *entry);
        if (patientListed && !patientChanged)
            *entry = *storedPatient;
        *record = savedRecordOf(study);
        std::vector<FileContent> tables{
            {folderFile("STUDIES"), studyIndexText(studyTable, storedSize(folderFile("STUDIES")))}};
        if (patientChanged)
            tables.push_back(
                {folderFile("PATIENTS"), patientIndexText(patientTable, storedSize(folderFile("PATIENTS")))});
        saveStudyFiles(study, *record, tables);
    } catch (...) {
        *record = storedRecord;
        if (storedPatient)
            *entry = *storedPatient;
        throw;
    }
    studiesRead = IndexStamp::of(folderFile("STUDIES"));
    if (patientChanged)
        patientsRead = IndexStamp::of(folderFile("PATIENTS"));
    if (patientListed)
        read->second = patientRecordOf(study);
    study->notifyDataChanged();
}

void TVclErgoDatabase::notePatientRead(TErgoStudy* study)
{
    studyPatientsRead.insert_or_assign(study->getId(), patientRecordOf(study));
}

TErgoDatabase::PatientData* TVclErgoDatabase::patientReadOf(TErgoStudy* study, PatientData& stored)
{
    const auto read = studyPatientsRead.find(study->getId());
    if (read == studyPatientsRead.end() || read->second.id != study->getPatientId() ||
        !findPatient(study->getPatientId(), stored))
        return nullptr;
    return &read->second;
}

bool TVclErgoDatabase::isStudyChangedElsewhere(TErgoStudy* study)
{
    if (const StudyHandle* handle = handleOf(study->getId()); handle && handle->changedSinceRead())
        return true;
    PatientData stored;
    const PatientData* read = patientReadOf(study, stored);
    return read && patientRecordDiffers(*read, stored);
}

void TVclErgoDatabase::readStudyAgain(TErgoStudy* study)
{
    if (const StudyHandle* handle = handleOf(study->getId()); handle && handle->changedSinceRead()) {
        char text[512];
        std::snprintf(text, sizeof text,
                      dgettext("default", "El estudio %d fue modificado en otro programa después de abrirse aquí: "
                                          "ciérrelo y ábralo de nuevo para ver e imprimir lo que está guardado."),
                      study->getId());
        throw TextError(text);
    }
    // The fields this process did not change are taken as stored; what it
    // changed and did not save stays for its save.
    PatientData stored;
    if (PatientData* read = patientReadOf(study, stored)) {
        mergePatientRecord(study, *read, stored);
        study->notifyDataChanged();
    }
}

TErgoDatabase::StudyData TVclErgoDatabase::savedRecordOf(TErgoStudy* study) const
{
    StudyData data = studyRecordOf(study);
    if (const auto token = creationTokens.find(data.id); token != creationTokens.end())
        setField(data.creationToken, token->second);
    return data;
}

void TVclErgoDatabase::saveStudyFiles(TErgoStudy* study, const StudyData& data, std::vector<FileContent> tables)
{
    // Nothing is written when the header would not fit, nor when this
    // process may not write the study.
    const std::string header = checkedEcgHeader(study);
    StudyHandle* handle = handleOf(data.id);
    if (!handle)
        throw TextError("study " + std::to_string(data.id) + " is not open");
    handle->allowWrite();
    tables.insert(tables.begin(),
                  {handle->writableFile(studyFile(data.id, "study")), StudyXml::studyFileText(data, study)});
    // The header goes with them, written in place before the files are
    // replaced: it is never older than the .study file's list of lead
    // windows, and the save's journal keeps the bytes it replaces, so a
    // failure or a kill at any later step puts it back with the files.
    std::string headerBytes(static_cast<std::size_t>(ecgHeaderSize), '\0');
    headerBytes.replace(0, std::min(header.size() + 1, headerBytes.size()), header.c_str(),
                        std::min(header.size() + 1, headerBytes.size()));
    writeFilesTogether(tables, {{studyFile(data.id, "ecg"), 0, std::move(headerBytes)}});
}

void TVclErgoDatabase::closeStudy(TErgoStudy* study)
{
    auto it = std::find(openStudies.begin(), openStudies.end(), study);
    if (it == openStudies.end())
        return;
    openStudies.erase(it);
    studyPatientsRead.erase(study->getId());
    creationTokens.erase(study->getId());
    // The handle is let go only once the study's files are closed.
    const auto use = studyUse.find(study->getId());
    if (use != studyUse.end()) {
        closeStudyFiles(study, *use->second);
        studyUse.erase(use);
    } else {
        releaseStudy(study);
    }
}

bool TVclErgoDatabase::isStudyOpen(int studyId)
{
    return std::any_of(openStudies.begin(), openStudies.end(), [&](TErgoStudy* s) { return s->getId() == studyId; });
}

bool TVclErgoDatabase::isStudyHeldElsewhere(int studyId)
{
    if (StudyHandle* handle = handleOf(studyId))
        return handle->heldElsewhere();
    return StudyHandle::heldElsewhere(folderDescriptor.fd, studyId);
}
