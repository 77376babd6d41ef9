#pragma once
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/ChangeJournal.h"
#include "study/ColorGroups.h"
#include "study/DatabaseSettings.h"
#include "study/EcgHeaderFields.h"
#include "study/FolderLock.h"
#include "study/IndexFiles.h"
#include "study/PendingNotes.h"
#include "study/ProtocolLibrary.h"
#include "study/ReferenceListFiles.h"
#include "study/SharedList.h"
#include "study/StudyHandle.h"
#include "study/TErgoDatabase.h"
#include "study/TemporaryEcgFiles.h"

class ImportFolder;
class TXmlFileErgoReportData;

// The study database kept in one folder: the study and patient tables
// (STUDIES, PATIENTS), the reference lists (RISKFACTORS, HEADINGS,
// ACQTEMPLATES, AUXTABLES), the default report options, and the seven files
// of every study, named after its id. The folder must exist; the database
// never creates it. Every file is replaced whole, so a crash leaves the old
// file or the new one; the temporaries of writes that were killed are
// removed when the database opens the folder, and so is what an import cut
// short left in its temp folder. A STUDIES or PATIENTS that cannot be parsed
// is kept aside as "<name>.damaged" (".damaged.1", ... when earlier copies
// are there) and, as a missing one, rebuilt from the study files and written
// back whole; another index file that cannot be parsed is kept aside and its
// list starts empty; a damaged DefaultReportOptions likewise, with the
// built-in options in its place. STUDIES and PATIENTS are read again
// whenever another process has replaced them: a listing of the studies, a
// listing of the patients and an open see the folder as it is. Every file is read as
// a file of the folder: a name that is a link leading out of the folder
// reads as no file.
//
// A study is saved as one change of its .study file, STUDIES and PATIENTS
// (writeFilesTogether): a save refused at any step leaves all three as they
// were. The files are put in place .study file first, STUDIES after it: the
// .study file is the study's own record and STUDIES its index, so a kill
// between the renames leaves the .study file the newer. At start each .study file
// written no earlier than STUDIES is read again and its record replaces the
// table's when they differ, so after a kill during a save the two agree; an
// open takes the study's fields from its .study file likewise, so a program
// running through such a kill never saves the older record over the newer.
// A creation or an import is taken back whole at the next start when a kill
// cut it (see PendingNotes), and a listed study never processed and without
// a sample (a recording cut before it began) is removed then, only by a
// database that has the folder to itself.
//
// Any number of processes may open one folder (the program beside a
// headless recorder). Every change of a file the folder shares (the index
// files, the reference lists, the settings) is made under the folder's
// write lock, an exclusive lock on the folder itself (see FolderLock), which
// nothing done to the folder's files takes away: an index file is read
// again, changed and replaced while the lock is held, so no process writes
// from a stale copy, and ids are given out under it, so no two studies share
// one. The lists the dialogs edit in place (headings, acquisition templates,
// auxiliary tables, colour groups) and the default report options are
// written the same way, with only what this process changed since it read
// them laid over the file (see SharedList); the default letterhead and
// template are chosen over the whole list as the file holds it then, so a
// list keeps one default. A window showing one of these lists has it read
// again first when another process replaced its file (readHeadingsIfChanged
// and the like), this process's unsaved changes laid over it. A file it changed nothing of is never written,
// the report options included. A database holds the folder itself locked
// shared for its whole life; a start that finds it locked by no other
// database has the folder to itself. Locks are waited for a bounded time;
// one held longer throws.
//
// A study's own files are written only by the one process that owns the
// study, and only through the study's handle (StudyHandle), whatever writes
// them: a save (under the write lock, with the tables), the signal header
// written at each lead-group change, the samples, beats, classes and
// events written while it is recorded or processed. Which process holds,
// owns or takes over a study, and when, is the protocol StudyHandle.h
// states.
//
// A folder that cannot be written (read-only media, a folder the user may
// only read) opens for reading: its studies list, open and print, nothing
// is taken back or removed, and every change is refused with a message
// saying why (TextError).
//
// Values read from files never size memory or time beyond what a real
// study needs: a study's sampling rate must lie within 1 to 10000 Hz and its
// channel count within 1 to 16, or it is refused with an error naming it.
class TVclErgoDatabase : public TErgoDatabase {
public:
    TVclErgoDatabase();
    // The database of another folder (which must exist), for tools.
    explicit TVclErgoDatabase(const std::string& databaseFolder);
    // The program's own database folder, without a trailing separator.
    static std::string defaultFolder();
    ~TVclErgoDatabase() override;

    // What the start found that the user must be told, in the program's
    // language as it is when asked: a file under the name of the folder's
    // journal of changes that was no journal of the program and was set
    // aside, or a journal that keeps every change of the folder refused and
    // cannot be read as a cut save (one told with it is in cutSaveText).
    std::vector<std::string> startNotices() const;

    // Studies. Opening a study that is already open throws TextError: one
    // object per study file set.
    // The study's record and .study file carry its protocol type (the
    // record's protocolType word) from the start; its other files are made
    // before it is listed in STUDIES.
    TErgoStudy* createStudy(StudyData& data) override;
    // Adds the patient (giving it its id, as addPatient does) and creates its
    // study (as createStudy) as one step: a kill in the middle leaves, after
    // the next start, both or neither.
    TErgoStudy* createPatientStudy(PatientData& patient, StudyData& data);
    // The study (as createStudy) of the first listed patient that isPatient
    // accepts, the tables read afresh under the folder's lock; when none
    // does, of patient, added with it as createPatientStudy adds it, so that
    // processes looking for the same patient at once add it once. patient
    // is the study's patient afterwards, its id included.
    TErgoStudy* createStudyForPatient(PatientData& patient, StudyData& data,
                                      const std::function<bool(const PatientData&)>& isPatient);
    // A study that another process owns opens as it is: nothing of it is
    // written, not even when it is closed. A study whose signal file is
    // missing, a link or no regular file is refused (TextError naming it).
    TErgoStudy* openStudy(int studyId) override;
    // The study's creation token, or its signal file for a study written
    // without one (see ListedStudy).
    ListedStudy listedStudy(const StudyData& record) const override;
    // The study is held before it is checked against STUDIES as it is then:
    // its id given to another study before the hold shows there, and no
    // other process deletes it once it is held.
    TErgoStudy* openListedStudy(const ListedStudy& listed) override;
    // Closes the study and opens it again, owned by this process all along
    // when it owned it: no other process can take it over in between. A
    // reader reads it again as an open does.
    TErgoStudy* reopenStudy(TErgoStudy* study) override;
    // Refused (TextError naming the study) for a study another process
    // owns, and for a study no longer listed.
    void saveStudy(TErgoStudy* study) override;
    // whileWaiting may throw to give up the wait; nothing is then written.
    void saveStudyWaiting(TErgoStudy* study, const std::function<void()>& whileWaiting) override;
    // The save, never waiting for another process: false, with nothing
    // written, when another process holds the folder's write lock.
    bool trySaveStudy(TErgoStudy* study);
    // Writes where each lead of an open study recorded (see LeadWindows):
    // written at every lead-group change of a recording, a recording cut by
    // a kill still says which leads it recorded. Never waits for another
    // process: the signal header is always written, the .study file's list
    // only when the folder's write lock is free; false when that was left
    // for a later call. Refused as a save is for a study this process does
    // not own.
    bool saveLeadWindows(TErgoStudy* study);
    void closeStudy(TErgoStudy* study) override;
    // Refused (TextError naming the study) while another process has the
    // study open; a study open in this process is left alone. A file of the
    // study that cannot be removed is named (TextError) and the study stays
    // listed.
    void deleteStudy(int studyId) override;
    // Checked against STUDIES read afresh under the write lock, where
    // studies are deleted and ids given out; refused as deleteStudy is.
    bool deleteListedStudy(const ListedStudy& listed) override;
    bool isStudyOpen(int studyId) override;
    // Questions, taking nothing (see StudyHandle::heldElsewhere).
    bool isStudyHeldElsewhere(int studyId) override;
    void refuseWhenHeldElsewhere(const TErgoStudy* study) const override;
    // The study's files by its handle's stamp (StudyHandle::changedSinceRead),
    // its patient by PATIENTS as it is now.
    bool isStudyChangedElsewhere(TErgoStudy* study) override;
    void readStudyAgain(TErgoStudy* study) override;
    void resetDefaultReportOptions() override;
    void rebuildStudyTable() override;
    void rebuildPatientTable() override;
    bool getFirstStudy(StudyData& out) override;
    bool getNextStudy(StudyData& out) override;

    int createTemporaryEcg(TErgoStudy* study) override;
    TRawFileSignal<short>* openTemporaryEcg(int id) override;
    void closeTemporaryEcg(TRawFileSignal<short>* signal) override;
    void deleteTemporaryEcg(int id) override;
    // Throws TextError when the move fails; neither file is then removed.
    // Refused (TextError naming the study) while the target study is open
    // in this or another process.
    void replaceEcg(int sourceId, int targetId) override;

    // Gives the open study the patient of that id, with the patient's data
    // as its patient properties (a new study takes the patient just added,
    // whose id need not be the study's).
    void setStudyPatient(TErgoStudy* study, int patientId);

    void addPatient(PatientData& data) override;
    // Under the write lock, over PATIENTS read afresh: a field another
    // process changed since the caller read the patient stays as stored,
    // and nothing is written when no field changed. The studies of the
    // patient open here take the change (as readStudyAgain does) and tell
    // their observers.
    bool updatePatient(const PatientData& read, const PatientData& data) override;
    void deletePatient(int patientId) override;
    // The patient as PATIENTS holds it now (read again when another process
    // changed it). Walks the table on its own, leaving an enumeration's
    // place, so it may be called inside an enumeration.
    bool findPatient(int patientId, PatientData& out) override;
    bool getFirstPatient(PatientData& out) override;
    bool getNextPatient(PatientData& out) override;

    TRawFileSignal<short>* openStudySignal(const std::string& fileName, StudyData& data) override;
    TRawFileBeatList* openStudyBeatList(TRawFileSignal<short>* signal, const std::string& fileName) override;
    TRawFileBeatClassification* openStudyClassification(TRawFileSignal<short>* signal, TRawFileBeatList* beatList,
                                                         const std::string& fileName) override;

    // The protocol library of the file PROTOCOLS, rewritten after each change.
    bool getProtocol(const std::string& name, TErgoProtocol& out) override;
    void setProtocol(const std::string& name, const TErgoProtocol& protocol) override;
    void deleteProtocol(const std::string& name) override;
    const char* getFirstProtocolName(int protocolType) override;
    const char* getNextProtocolName(int protocolType) override;

    void saveHeadings() override;
    void saveAcqTemplates() override;
    const char* getFirstAcqTemplateName() override;
    const char* getNextAcqTemplateName() override;
    void saveAuxTables() override;
    void savePlans() override { saveAuxTables(); }
    void saveDoctors() override { saveAuxTables(); }
    void saveRefers() override { saveAuxTables(); }
    void saveTreatments() override { saveAuxTables(); }
    void saveMedications() override { saveAuxTables(); }
    void saveComments() override { saveAuxTables(); }
    void readHeadingsIfChanged() override;
    void readAcqTemplatesIfChanged() override;
    void readAuxTablesIfChanged() override;
    void readColorGroupsIfChanged() override;
    // Makes a change of a shared file of the folder that the database does
    // not keep itself (a phrase library) under the folder's write lock,
    // refused as every change is (TextError); whileWaiting as for a save.
    void changeUnderLock(const std::function<void()>& change, const std::function<void()>& whileWaiting = {});

    std::string getConfigDefault(const std::string& key) override;
    void getConfigString(const std::string& key, std::string& out) override;
    void setConfigString(const std::string& key, const std::string& value) override;
    void setConfigStrings(const std::vector<std::pair<std::string, std::string>>& values) override;
    void getConfigBool(const std::string& key, bool& out) override;
    void setConfigBool(const std::string& key, const bool& value) override;

    void setDefaultReportOption(const std::string& key, const std::string& value) override;
    std::string getDefaultReportOption(const std::string& key) override;

    // The colour groups of the file COLORS, written by saveColorGroups.
    EcgColorData* findColorGroup(const std::string& name) override;
    bool copyColorGroup(const std::string& sourceName, const std::string& newName) override;
    bool deleteColorGroup(const std::string& name) override;
    void saveColorGroups() override;
    const char* getFirstColorGroupName();
    const char* getNextColorGroupName();

    // Archives. A failed export throws TextError and leaves no archive. An
    // export holds each study while it reads the study's regular files
    // through the folder held, and refuses, with why, a file that is none (a
    // link, a FIFO) or a folder whose path names another folder by then. An
    // import enters each listed study whole under a free id or not at all:
    // an unreadable study is skipped, a bad value throws, and nothing of
    // that study stays behind; studies entered before stay. A study is
    // listed in the tables only after its files opened and were saved under
    // the new id; one listed twice in the comment comes in once. No entry
    // larger than a real study file of its kind is extracted.
    // importArchive answers the id of the last study entered (0 when none).
    void exportArchive(const std::vector<std::string>& studyIds, const std::string& archiveName) override;
    int importArchive(const std::string& archiveName) override;
    // Checked as deleteListedStudy checks, and each study held until the
    // archive is written, so no other process deletes it meanwhile.
    std::vector<int> exportListedStudies(const std::vector<ListedStudy>& listed,
                                         const std::string& archiveName) override;
    // The pattern is a folder, "/" (or "\\"), a base name and ".*". Only the
    // seven study files of that base name are taken; answers the new id of
    // the study entered, 0 when none was.
    int importStudyFiles(const std::string& filePattern) override;

    std::vector<std::string>& getPlans() { return plans; }
    std::vector<std::string>& getDoctors() { return doctors; }
    std::vector<std::string>& getRefers() { return refers; }
    std::vector<std::string>& getTreatments() { return treatments; }
    std::vector<std::string>& getMedications() { return medications; }
    std::vector<std::string>& getComments() { return comments; }

    // The folder, without a trailing separator.
    const std::string& getFolder() const { return folder; }
    // The folder cannot be written: studies open for reading only.
    bool isReadOnly() const override { return readOnly; }
    // What the user is told of a save of the folder cut and left unsettled
    // (the folder cannot be written here, or its settling failed, the
    // failure told here and nowhere else): the studies listed as they were
    // before it, those it changed shown only once it is settled; of a
    // damaged journal, the refusal and the studies it names. Empty when
    // there is none.
    std::string cutSaveText() const;
    // A file of the folder, and a file of a study ("%08d.<extension>"):
    // reached through the folder this database holds, named by its path.
    FolderFile folderFile(const std::string& name) const;
    FolderFile studyFile(int id, const char* extension) const;

    static constexpr int ecgHeaderSize = 4096;

    // Whether the open study's signal header would hold these records'
    // patient and study texts (the study data dialog's, not yet stored):
    // empty when it would, else the message that names the fields to
    // shorten, as the save would refuse them. Empty for a study not open
    // here.
    std::string studyDataRefusal(int studyId, const StudyData& data, const PatientData& patient) const;

private:
    // The folder's write lock for a change: the lock, once the change is
    // known to be allowed (see lockToWrite).
    class WriteLock : public FolderLock::Hold {
    public:
        explicit WriteLock(TVclErgoDatabase& db, const std::function<void()>& whileWaiting = {});
    };
    // Puts back whole a save of the folder that a kill or a second failure
    // cut (settleCutChange), under the folder's write lock; throws when it
    // cannot, and the change about to be made is refused then. What is
    // under the journal's name and no journal of the program is set aside,
    // traced and kept for startNotices.
    void settleCutSave();
    // Settles a cut save when the folder holds a journal no live save holds
    // (one open of its name); one that cannot be settled here (a folder this
    // process cannot write, or a settling that fails) is left, and read as
    // it was before it (cutSaveLeft).
    void settleCutSaveIfAny();
    // Reads what a cut save left unsettled in the folder (cutSaveLeft).
    void readCutSaveLeft();
    // The index file of that name as it was before a cut save left
    // unsettled: the name that keeps its old content when the save had
    // replaced it.
    FolderFile tableAsBeforeCutSave(const std::string& name) const;
    // Whether a cut save left unsettled names a file of the study: it is
    // not shown until the save is settled.
    bool changedByCutSave(int studyId) const;
    // The refusal to open such a study.
    std::string studyBeingChangedText(int studyId) const;
    // The path of the folder's journal of changes.
    std::string journalPath() const;
    // Whether a file the start reads, rebuilds or misses may be written
    // back: not read-only, and no cut save left that would refuse the write
    // (one this process could not settle); otherwise what is read or built
    // serves this run alone, and the database opens.
    bool mayWriteBack() const { return !readOnly && !cutSaveLeft; }
    // The folder's locks, after refusing a change of a folder that cannot
    // be written with the message for it.
    FolderLock& lockToWrite();
    // Throws the refusal of a change when the folder cannot be written.
    void refuseWhenReadOnly() const;
    // That refusal's text.
    std::string readOnlyText() const;
    // Makes the change under the write lock when no other process holds
    // it; false, with nothing done, when one does.
    bool tryLocked(const std::function<void()>& change);

    // Takes back, as far as that run's own work goes, what each note of a
    // creation or import cut by a kill names (see PendingNotes): a study
    // listed by then was finished, and a patient a listed study names is
    // kept; and settles the removals a kill cut. Done under the write lock
    // at start and before ids are given out.
    void undoPendingWork();
    // Settles what removals cut by a kill left aside (see
    // StudyHandle::settleCutRemovals) by the study table as stored now.
    void settleCutRemovals();
    // Removes the files, the STUDIES record and the patient (0: none) of a
    // creation or import that did not end. A file that cannot be removed
    // throws (TextError naming it) before either record goes.
    void undoStudy(int studyId, int patientId);
    // Removes the studies listed with no sample recorded that were never
    // processed: a recording cut before its first samples. One whose files
    // cannot all be removed stays listed and whole, the reason traced.
    void removeEmptyStudies();
    // With a new patient, or an existing patient's id (0: the study's own).
    TErgoStudy* createStudyWith(StudyData& data, PatientData* newPatient, int existingPatientId = 0);
    // nextId, under the write lock with the tables read afresh.
    int freeStudyId();
    // Enters the study whose files (temp.names) wait in the temp folder
    // under the new id.
    bool registerImportedStudy(int id, const ImportFolder& temp);
    // Writes the archive of the studies, which the caller holds.
    void writeArchive(const std::vector<std::string>& studyIds, const std::string& archiveName);

    // The one rule for a free id: the first past every id of both tables
    // and every id given in this run that is taken by no name (studyIdTaken).
    // Under the write lock, so no other process gives out the same id.
    int nextId();
    // A name of the id's seven files holds anything, in the folder or in its
    // temp folder.
    bool studyIdTaken(int id) const;

    // Reads STUDIES and PATIENTS again: what other processes wrote since.
    void reloadTables();

    // The default report options; a damaged file is kept aside as
    // "DefaultReportOptions.damaged" and the built-in options are used.
    void loadDefaultReportOptions();
    // The reference lists, protocols, colour groups and default options.
    void loadOtherFiles();
    void loadStudyTable();
    // Loads an index table, rebuilding a missing or damaged file.
    template <typename Record>
    void loadIndex(const char* name, const char* element, void (*read)(pugi::xml_node, Record&),
                   std::vector<Record>& table, IndexStamp& stamp, void (TVclErgoDatabase::*rebuild)());
    // Reads STUDIES and PATIENTS again when another process replaced them
    // since this one last read or wrote them; PATIENTS alone.
    void readTablesIfChanged();
    void readPatientsIfChanged();
    // One record of each patient a signal header of the folder names, in the
    // order the headers are listed.
    std::vector<PatientData> signalHeaderPatients();
    // Takes the record of each .study file saved after the table was.
    void agreeWithStudyFiles();
    void loadPatientTable();
    void loadRiskFactors();
    void loadHeadings();
    void loadAcqTemplates();
    void loadAuxTables();
    AuxTableLists auxTableLists();
    // Lays this process's changes of a list over what its file holds now,
    // under the write lock (see SharedList); takes no lock and writes
    // nothing when the list was not changed here.
    template <typename Entry>
    void saveSharedList(const char* name, std::vector<Entry>& mine, SharedList<Entry>& shared,
                        std::vector<Entry> (*read)(const FolderFile&),
                        void (*write)(const FolderFile&, const std::vector<Entry>&));
    // Reads the list's file again when it is not the file this process last
    // read there (see readHeadingsIfChanged), laying over it what this
    // process changed and did not save yet.
    template <typename Entry>
    void readSharedListIfChanged(const char* name, std::vector<Entry>& mine, SharedList<Entry>& shared,
                                 std::vector<Entry> (*read)(const FolderFile&), IndexStamp& stamp);
    // Writes the default report options this process changed over what the
    // file holds now; nothing when it changed none.
    void saveDefaultReportOptions();
    void writeStudyTable();
    void writePatientTable();
    // Refuses, before anything is written, a study (and a patient) that
    // would make a table larger than its readers take.
    void refuseTablesPastLimit(const StudyData& study, const PatientData* patient) const;
    // The texts of the tables with the study (and the patient) appended,
    // refused as above: a creation checks and then writes these very texts,
    // each made once.
    struct TableTexts {
        std::string studies;
        std::string patients;
    };
    TableTexts tableTextsWith(const StudyData& study, const PatientData* patient) const;
    // Appends the record to its table and writes the table's text made
    // with it (tableTextsWith).
    void listPatient(const PatientData& patient, const std::string& text);
    void listStudy(const StudyData& study, const std::string& text);

    // The study's signal, created (mode 1) or opened (mode 0), and its
    // averages of the same shape; through the study's access when given.
    TRawFileSignal<short>* studySignal(const FolderFile& file, const StudyData& data, int mode, StudyFileAccess* access);
    TRawFileSignal<short>* studyAverages(TRawFileSignal<short>* signal, const FolderFile& file, int mode,
                                         StudyFileAccess* access);
    TXmlFileErgoReportData* createStudyReportData(const FolderFile& file, StudyFileAccess* access);
    // The file set of a study, through its handle: a file marked as created
    // is emptied unless it holds recorded data, which is opened instead;
    // a study this process does not own has every file opened as it is.
    void attachStudyFiles(TErgoStudy* study, const StudyData& data, bool create, StudyHandle& handle);
    bool fileExists(const FolderFile& file) const;
    // The file's size, -1 when there is none.
    static long long fileSize(const FolderFile& file);

    // The .ecg header document of the study as ISO-8859-1 text, without
    // the windows that started before `since` (each lead's latest stays).
    std::string buildEcgHeader(TErgoStudy* study, float since = -std::numeric_limits<float>::infinity()) const;
    // The same with the texts that property gives in place of the study's.
    std::string buildEcgHeader(TErgoStudy* study, float since, const EcgHeaderProperty& property) const;
    // The header, with each lead's latest windows as many as fit, or
    // TextError naming the fields to shorten when it would not fit with
    // its zero even so (see ecgHeaderFieldsRefusal).
    std::string checkedEcgHeader(TErgoStudy* study);
    // Writes the header and its zero at the start of the signal's file.
    static void writeEcgHeader(const std::string& header, TRawFileSignal<short>* signal);
    void registerAnalyses(TErgoStudy* study);
    // The study of that id, held, when its record in STUDIES (read again
    // once it is held) is one isAsked accepts; null when it is not, or is
    // no longer listed.
    TErgoStudy* openStudyIf(int studyId, const std::function<bool(const StudyData&)>& isAsked);
    // Opens the study of the record with its files; the patient, when given,
    // fills the patient properties. The record need not be in the table.
    // The study's fields are those of its own .study file, as a start
    // takes them (recordToOpen), whatever the table's copy says.
    // The handle, when given, is the study's already (a reopen).
    TErgoStudy* openStudyRecord(StudyData data, const PatientData* patient,
                                std::unique_ptr<StudyHandle> handle = nullptr);
    // The record of the study's .study file, with the patient, the protocol
    // type and, from a file written without one, the creation token that
    // its entry in STUDIES (listed) gives it: what a start takes into the
    // table. None when the file cannot be read or is another study's.
    std::optional<StudyData> studyFileRecord(const StudyData& listed) const;
    // The record an open reads the study with: its .study file's, which
    // every save writes before STUDIES, so that a kill between the two
    // leaves the newer one there; the table's when that one cannot be read
    // or would not open.
    StudyData recordToOpen(const StudyData& listed) const;
    // The handle of a study open here; null when it is not open.
    StudyHandle* handleOf(int studyId) const;
    // Reads the tables for a study about to be read from its files, after
    // its handle is had; a reader's stamp is taken with them (see .cpp).
    void readTablesForStudy(StudyHandle& handle);
    // Removes every file of the study unless another process holds it;
    // false, removing nothing, when one does. All or none: unlist takes the
    // study off the tables once no file stands in the way (see
    // StudyHandle::removeFiles). Throws TextError naming each file that
    // could not be removed, every file and record left as it was.
    bool removeStudyFilesUnlessHeld(int studyId, const std::function<void()>& unlist = {});
    // Takes the study's record out of the study table and writes it; the
    // table read stays as it was when the write fails.
    void unlistStudy(int studyId);
    // The delete of deleteStudy, under the write lock.
    void deleteStudyLocked(int studyId);
    // The study's record as a save stores it: its fields as it holds them,
    // with its creation token.
    StudyData savedRecordOf(TErgoStudy* study) const;
    // Writes the study's signal header and .study file of the record data
    // with the files of the tables given, as one change (writeFilesTogether):
    // when any step fails, every file holds what it held before, the header
    // written back too, and the error names the step's file.
    void saveStudyFiles(TErgoStudy* study, const StudyData& data, std::vector<FileContent> tables = {});
    // Before the study opens: what a delete cut by a kill left aside comes
    // back or goes (settleCutRemovals, under the write lock, waited for a
    // moment as a delete at work holds it). Throws TextError saying so, in
    // the program's language, while a delete at work keeps the files aside
    // or when they cannot be settled. False when nothing was aside.
    bool settleRemovalOf(int studyId);
    // The save of saveStudy, under the write lock.
    void saveStudyLocked(TErgoStudy* study);
    // The study's patient fields, as it holds them now, are its patient as
    // read: taken when the study opens or gets its patient.
    void notePatientRead(TErgoStudy* study);
    // The study's patient as this process last read it, and as PATIENTS
    // holds it now; null when the study's patient is not the one read or
    // is not listed.
    PatientData* patientReadOf(TErgoStudy* study, PatientData& stored);
    // Deletes the analyses, the file objects and the study.
    static void releaseStudy(TErgoStudy* study);
    // The same for a study whose open failed, writing none of its files.
    static void discardStudy(TErgoStudy* study);
    // Closes the study's files as its handle allows: a study this process
    // does not own is left as it was found.
    static void closeStudyFiles(TErgoStudy* study, const StudyHandle& handle);

    std::string folder;
    // The folder opened once: a study's files are reached through it.
    Descriptor folderDescriptor;
    // The temporary signal files, reached through the folder's descriptor.
    TemporaryEcgFiles temporaryEcgFiles{folderDescriptor};
    // The write lock on the folder (and "LOCK"), and the folder held for the
    // database's life; had alone at start, under the write lock, when no
    // other database has it open (ownsFolder).
    FolderLock locks;
    bool ownsFolder = false;
    // The folder cannot be written: it opens for reading only.
    bool readOnly = false;
    // See startNotices: each makes its text.
    std::vector<std::function<std::string()>> startNotices_;
    // A save cut by a kill or a second failure that this process could not
    // settle (it cannot write the folder, or the settling failed): its
    // journal, and why it was not settled (none when the folder cannot be
    // written here), told in the user's words in the program's language as
    // it is when asked (the start reads the folder before its language is
    // set).
    std::optional<CutChangeLeft> cutSaveLeft;
    std::exception_ptr cutSaveFailure;
    std::string cutSaveFailureText() const;
    // The studies whose files it names (changedByCutSave).
    std::set<int> cutSaveStudies;
    // The names that saves cut without a journal that still tells them
    // left keeping old contents (cutChangeTemporaries), as the start found
    // them, or as they were when a damaged journal was last read; and the
    // studies whose files they keep, which are neither shown nor exported
    // (changedByCutSave).
    std::vector<LeftTemporary> leftByCutSaves;
    std::set<int> leftStudies;
    void setLeftByCutSaves(std::vector<LeftTemporary> left);
    // What the user is told of them; empty when they keep no study's.
    std::string leftByCutSavesText() const;
    // The note of the creation or import in progress.
    PendingNotes pendingNotes;
    ProtocolLibrary protocols;
    ColorGroups colorGroups;
    std::vector<StudyData> studyTable;
    std::vector<PatientData> patientTable;
    // The index files as this process last read or wrote them.
    IndexStamp studiesRead, patientsRead;
    std::size_t studyCursor = 0;
    std::size_t patientCursor = 0;
    std::size_t acqTemplateCursor = 0;
    DatabaseSettings settings;
    std::vector<std::string> plans, doctors, refers, treatments, medications, comments;
    // The lists as this process last read or wrote them: what it changed
    // since is what a save writes. The selected flag marks a list's default.
    SharedList<HeadingData> sharedHeadings{
        [](const HeadingData& h) { return h.name; },
        {[](const HeadingData& h) { return h.selected == "true"; },
         [](HeadingData& h, bool on) { h.selected = on ? "true" : "false"; }}};
    SharedList<AcqTemplateData> sharedAcqTemplates{
        [](const AcqTemplateData& t) { return t.name; },
        {[](const AcqTemplateData& t) { return t.Selected; }, [](AcqTemplateData& t, bool on) { t.Selected = on; }}};
    SharedList<AuxTableLine> sharedAuxTables{auxTableLineKey};
    // The list files as this process last read them again; none at first,
    // so the first look reads each once more.
    IndexStamp headingsRead, acqTemplatesRead, auxTablesRead, colorGroupsRead;
    std::vector<TErgoStudy*> openStudies;
    // The handle of each open study, by study id.
    std::map<int, std::unique_ptr<StudyHandle>> studyUse;
    // The patient of each open study, by study id, as this process last
    // read it from PATIENTS or wrote it there: a save writes only the
    // fields the study holds otherwise now (see mergePatientRecord).
    std::map<int, PatientData> studyPatientsRead;
    // The creation token of each open study, by study id: every save of it
    // writes it again.
    std::map<int, std::string> creationTokens;
    std::unique_ptr<TXmlFileErgoReportData> defaultReportOptions;
    // The value each option set here had when it was read: an option whose
    // value differs from it now was changed by this process.
    std::map<std::string, std::string> reportOptionsRead;
    // Ids handed out in this run are never handed out again.
    int lastGivenId = 0;
    // The patient added last, whose study is still to be created: the two
    // share one id.
    int unclaimedPatientId = 0;
};

// The one database of the run. The main window sets it when it creates the
// database; a study's analyses read their settings through it.
extern TVclErgoDatabase* ergoDatabase;
