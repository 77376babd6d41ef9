// The database's archives: studies exported to a zip archive, and studies
// imported from one or from a folder's study files, each entered whole
// under a free id or not at all.
#include "study/TVclErgoDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "platform/BoundedRead.h"
#include "platform/CNumber.h"
#include "platform/RegularFile.h"
#include "platform/TextError.h"
#include "study/ArchiveError.h"
#include "study/DatabaseTrace.h"
#include "study/FileLimits.h"
#include "study/FixedText.h"
#include "study/ImportFolder.h"
#include "study/IndexFiles.h"
#include "study/ListedStudy.h"
#include "study/SignalShape.h"
#include "study/StudyArchive.h"
#include "study/StudyRecordFields.h"
#include "study/StudyXml.h"
#include "study/TErgoStudy.h"
#include "study/ZipArchive.h"

void TVclErgoDatabase::exportArchive(const std::vector<std::string>& studyIds, const std::string& archiveName)
{
    // A study a cut save may have left half changed is never exported, as
    // it is never opened.
    settleCutSaveIfAny();
    std::vector<StudyUseLock> held;
    {
        // As exportListedStudies holds its studies: under the lock that
        // refuses a folder no longer the one held, taken to read alone.
        FolderLock::Hold lock(locks);
        for (const std::string& text : studyIds) {
            std::int32_t id = 0;
            if (!readDecimalInt(text, id))
                throw TextError("'" + text + "' is not a valid integer value");
            if (changedByCutSave(id))
                throw TextError(studyBeingChangedText(id));
            StudyUseLock::Found found = StudyUseLock::Found::none;
            held.push_back(StudyUseLock::hold(folderDescriptor.fd, StudyHandle::fileName(id, "ecg"), found));
        }
    }
    writeArchive(studyIds, archiveName);
}

// Each file is read through the folder held while the archive is written,
// a regular file alone: a link, a FIFO or a folder under a study's name, or
// a folder whose path names another folder by then, ends the export with
// why, and no archive is written.
void TVclErgoDatabase::writeArchive(const std::vector<std::string>& studyIds, const std::string& archiveName)
{
    ZipArchive zip = ZipArchive::create(archiveName);
    for (const std::string& text : studyIds) {
        std::int32_t id = 0;
        if (!readDecimalInt(text, id))
            throw TextError("'" + text + "' is not a valid integer value");
        for (const char* extension : StudyArchive::extensions) {
            // A missing file is left out; whatever else the name holds is
            // looked at when it is read.
            const FolderFile file = studyFile(id, extension);
            struct stat st {};
            if (file.status(st) || errno != ENOENT)
                zip.addFile(StudyArchive::entryName(id, extension), file);
        }
    }
    zip.setComment(StudyArchive::comment(studyIds));
    zip.commit();
}

std::vector<int> TVclErgoDatabase::exportListedStudies(const std::vector<ListedStudy>& listed,
                                                       const std::string& archiveName)
{
    std::vector<std::string> studyIds;
    std::vector<int> gone;
    // Held until the archive is written: a delete is refused meanwhile.
    std::vector<StudyUseLock> held;
    settleCutSaveIfAny();
    {
        // The lock under which studies are deleted and ids given out, taken
        // in a folder that cannot be written too: only read here.
        FolderLock::Hold lock(locks);
        loadStudyTable();
        for (const ListedStudy& study : listed) {
            const auto record = std::find_if(studyTable.begin(), studyTable.end(),
                                             [&](const StudyData& s) { return s.id == study.id; });
            if (record == studyTable.end() || !(listedStudy(*record) == study)) {
                gone.push_back(study.id);
                continue;
            }
            if (changedByCutSave(study.id))
                throw TextError(studyBeingChangedText(study.id));
            StudyUseLock::Found found = StudyUseLock::Found::none;
            held.push_back(StudyUseLock::hold(folderDescriptor.fd, StudyHandle::fileName(study.id, "ecg"), found));
            studyIds.push_back(std::to_string(study.id));
        }
    }
    if (!studyIds.empty())
        writeArchive(studyIds, archiveName);
    return gone;
}

int TVclErgoDatabase::importArchive(const std::string& archiveName)
{
    ZipArchive zip = ZipArchive::openForReading(archiveName);
    int result = 0;
    std::set<int> listed;
    for (const std::string& line : StudyArchive::sectionLines(zip.getComment())) {
        if (line.rfind("StudyID=", 0) != 0)
            break;
        const int oldId = StudyArchive::studyIdOf(line);
        if (oldId == 0)
            throw ArchiveError(StorageError::Kind::reading, archiveName, "a study id that is no number: " + line,
                               "La lista de estudios del archivo '%s' está dañada: '%s' no es un número de estudio. "
                               "No se recuperaron los estudios que siguen en la lista: copie el archivo otra vez "
                               "entero desde donde se guardó y vuelva a intentarlo.",
                               {archiveName, line.substr(line.find('=') + 1)});
        // A study listed twice is one study: it comes in once.
        if (!listed.insert(oldId).second)
            continue;
        // Held until the study is entered or its files are gone again.
        WriteLock lock(*this);
        const int newId = freeStudyId();
        ImportFolder temp(folderDescriptor.fd, folder, "temp");
        // Entry names come from the ids alone, never from the archive. The
        // .study file comes first: without a readable one nothing else of
        // the study is taken, and its record bounds the size of the others.
        const std::string studyEntry = StudyArchive::entryName(oldId, "study");
        const std::string studyName = StudyArchive::entryName(newId, "study");
        StudyData data;
        if (!zip.hasEntry(studyEntry)) {
            traceDatabase("el archivo " + archiveName + " no tiene " + studyEntry + ", se omite el estudio");
            continue;
        }
        zip.extract(studyEntry, temp.file(studyName), FileLimits::studyFile);
        temp.adopt(studyName);
        if (!StudyXml::readStudyFileHead(temp.file(studyName), data)) {
            traceDatabase("estudio importado sin archivo .study legible, se descarta (" + studyEntry + " de " + archiveName +
                  ")");
            continue;
        }
        const std::string ecgEntry = StudyArchive::entryName(oldId, "ecg");
        const SignalShape shape =
            importShape(data, zip.hasEntry(ecgEntry) ? zip.readHead(ecgEntry, ecgHeaderSize) : std::string());
        // The beats bound the classes; a beat file larger than its limit is
        // refused on its own.
        const std::string beatsEntry = StudyArchive::entryName(oldId, "beats");
        const std::uint64_t beats =
            zip.hasEntry(beatsEntry) ? FileLimits::beatsInFile(zip.entrySize(beatsEntry), shape.channels) : 0;
        for (const char* extension : StudyArchive::extensions) {
            const std::string entry = StudyArchive::entryName(oldId, extension);
            if (std::strcmp(extension, "study") == 0 || !zip.hasEntry(entry))
                continue;
            const std::string name = StudyArchive::entryName(newId, extension);
            zip.extract(entry, temp.file(name),
                        FileLimits::maxStudyFileSize(extension, shape.channels, shape.samplingRate, beats));
            temp.adopt(name);
        }
        if (registerImportedStudy(newId, temp))
            result = newId;
    }
    return result;
}

int TVclErgoDatabase::importStudyFiles(const std::string& filePattern)
{
    // The folder ends at the last '/': a backslash is a character of the
    // recording's name like any other.
    const std::size_t slash = filePattern.find_last_of('/');
    const std::string name = slash == std::string::npos ? filePattern : filePattern.substr(slash + 1);
    if (slash == std::string::npos || name.size() < 3 || name.compare(name.size() - 2, 2, ".*") != 0)
        throw TextError("'" + filePattern + "' is no pattern of study files");
    const std::string source = filePattern.substr(0, slash);
    const std::string prefix = name.substr(0, name.size() - 1); // the base name and its point

    std::vector<std::filesystem::path> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(source, ec)) {
        // Only the study's own files: the base name, a point and one of the
        // seven extensions, nothing else of the folder.
        const std::string fileName = entry.path().filename().string();
        if (fileName.rfind(prefix, 0) != 0)
            continue;
        const std::string extension = fileName.substr(prefix.size());
        if (std::none_of(std::begin(StudyArchive::extensions), std::end(StudyArchive::extensions),
                         [&](const char* e) { return extension == e; }))
            continue;
        names.push_back(entry.path());
    }
    if (ec)
        throw StorageError(StorageError::Kind::openingFolder, source, ec.value());
    if (names.empty())
        return 0;
    std::sort(names.begin(), names.end());
    // Each must be a regular file of the folder: a FIFO or device is never
    // opened, a link that leads out is never followed, and the study is
    // refused. Each is opened once: its size, its header and its copy are
    // those of the file checked, whatever another process does to its name.
    std::vector<RegularFile> found;
    std::vector<std::string> extensions;
    found.reserve(names.size());
    for (const std::filesystem::path& p : names) {
        found.emplace_back(p.string(), source);
        extensions.push_back(p.extension().string().substr(std::min<std::size_t>(1, p.extension().string().size())));
    }
    // Nothing is read or copied that is larger than a real study file of
    // its kind.
    const std::uint64_t studyLimit = FileLimits::studyFile;
    std::optional<SignalShape> shape;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (extensions[i] != "study")
            continue;
        const std::string& name = found[i].path();
        if (found[i].size() > studyLimit)
            throw FileTooLarge(name, studyLimit);
        StudyData data;
        if (StudyXml::readStudyRecord(found[i].head(studyLimit), name, data)) {
            std::string head;
            for (std::size_t k = 0; k < found.size(); ++k)
                if (extensions[k] == "ecg")
                    head = found[k].head(ecgHeaderSize);
            shape = importShape(data, head);
        }
    }
    std::uint64_t beats = 0;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (extensions[i] == "beats" && shape)
            beats = FileLimits::beatsInFile(found[i].size(), shape->channels);
    std::vector<std::uint64_t> limits;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::uint64_t limit = FileLimits::maxStudyFileSize(extensions[i], shape ? shape->channels : 0,
                                                                 shape ? shape->samplingRate : 0, beats);
        if (extensions[i] != "study" && shape && found[i].size() > limit)
            throw FileTooLarge(found[i].path(), limit);
        limits.push_back(limit);
    }
    if (!shape) {
        traceDatabase("no hay archivo .study legible en " + filePattern + ", no se importa nada");
        return 0;
    }
    WriteLock lock(*this);
    const int newId = freeStudyId();
    ImportFolder temp(folderDescriptor.fd, folder, "temp");
    for (std::size_t i = 0; i < found.size(); ++i) {
        char target[32];
        std::snprintf(target, sizeof target, "%08d", newId);
        const std::string name = target + names[i].extension().string();
        found[i].copyTo(temp.file(name), limits[i]);
        temp.adopt(name);
    }
    return registerImportedStudy(newId, temp) ? newId : 0;
}


int TVclErgoDatabase::freeStudyId()
{
    WriteLock lock(*this);
    undoPendingWork();
    reloadTables();
    return nextId();
}

// The record and patient come from the waiting files, the .study file is
// rewritten with the new id, and only then do the files move into the
// folder, never over a file there. The study is opened, saved and closed
// there before it is listed: one whose files fail never enters the tables,
// and a failure takes its files out again.
bool TVclErgoDatabase::registerImportedStudy(int id, const ImportFolder& temp)
{
    const FolderFile waitingStudy = temp.file(StudyArchive::entryName(id, "study"));
    StudyData data;
    if (!StudyXml::readStudyFileHead(waitingStudy, data)) {
        traceDatabase("estudio importado sin archivo .study legible, se descarta (id " + std::to_string(id) + ")");
        return false;
    }
    data.id = id;
    data.patientId = id;
    signalShapeOf(data); // nothing moves for a record that no signal can have
    // A study new to this folder: a study deleted before under the same id
    // (and the study the archive was made of) keeps its own token.
    setField(data.creationToken, newCreationToken());
    {
        TErgoStudy body;
        StudyXml::readStudyFileBody(waitingStudy, &body);
        // The lead windows go along: the study has no signal open here.
        LeadWindowLists windows;
        const bool keptWindows = StudyXml::readStudyFileWindows(waitingStudy, windows);
        StudyXml::writeStudyFile(waitingStudy, data, &body);
        if (keptWindows)
            StudyXml::replaceStudyFileWindows(waitingStudy, windows);
    }
    PatientData patient;
    const bool hasPatient =
        StudyXml::readEcgPatient(temp.file(StudyArchive::entryName(id, "ecg")), patient);

    bool moved = false;
    WriteLock lock(*this);
    // Nothing moves in when the tables could not list it.
    reloadTables();
    PatientData listedPatient = patient;
    listedPatient.id = id;
    refuseTablesPastLimit(data, hasPatient ? &listedPatient : nullptr);
    pendingNotes.begin(id, hasPatient ? id : 0);
    try {
        for (const std::string& name : temp.names) {
            if (!moveWithoutReplacing(temp.descriptor(), name, folderDescriptor.fd, name))
                throw StorageError(StorageError::Kind::creating, folderFile(name).path(), errno,
                                   "moving '" + temp.file(name).path() + "' there");
            moved = true;
        }
        lastGivenId = std::max(lastGivenId, id);

        StudyData saved;
        PatientData savedPatient;
        TErgoStudy* study = openStudyRecord(data, hasPatient ? &patient : nullptr);
        try {
            study->setPatientId(id);
            saved = savedRecordOf(study);
            saveStudyFiles(study, saved);
            // The study's own patient: its id is not always the study's.
            savedPatient = patientRecordOf(study);
        } catch (...) {
            closeStudy(study);
            throw;
        }
        closeStudy(study);

        // The study and its patient are listed together or not at all.
        // The tables' texts are made with the new records, the tables never
        // copied: a folder of many thousand studies would pay for it.
        reloadTables();
        std::vector<FileContent> tables{
            {folderFile("STUDIES"), studyIndexText(studyTable, storedSize(folderFile("STUDIES")), &saved)}};
        if (hasPatient)
            tables.push_back({folderFile("PATIENTS"),
                              patientIndexText(patientTable, storedSize(folderFile("PATIENTS")), &savedPatient)});
        writeFilesTogether(tables);
        studyTable.push_back(saved);
        studiesRead = IndexStamp::of(folderFile("STUDIES"));
        if (hasPatient) {
            patientTable.push_back(savedPatient);
            patientsRead = IndexStamp::of(folderFile("PATIENTS"));
        }
    } catch (...) {
        // Every file of that id is one this import moved in (the id was
        // free), and the study is closed: its removal takes them all. A file
        // that cannot be removed keeps the note, which names what is left.
        bool undone = true;
        try {
            if (moved && !removeStudyFilesUnlessHeld(id))
                traceDatabase("el estudio importado " + std::to_string(id) +
                              " está abierto en otro programa; sus archivos quedan");
        } catch (const TextError& e) {
            traceDatabase(std::string("no se pudo deshacer la importacion: ") + e.what());
            undone = false;
        }
        if (undone)
            pendingNotes.end();
        throw;
    }
    pendingNotes.end();
    return true;
}
