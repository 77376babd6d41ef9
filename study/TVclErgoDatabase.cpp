#include "study/TVclErgoDatabase.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ctime>
#include <filesystem>
#include <functional>
#include <libintl.h>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "platform/CNumber.h"
#include "platform/Descriptor.h"
#include "platform/Paths.h"
#include "platform/TextError.h"
#include "signal/TChannel.h"
#include "study/DatabaseDefaults.h"
#include "study/FixedText.h"
#include "study/StudyAnalyses.h"
#include "study/StudyArchive.h"
#include "study/StudyXml.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TXmlFileErgoEventList.h"
#include "study/TXmlFileErgoReportData.h"
#include "study/XmlFile.h"
#include "study/ZipArchive.h"
#include "trace/Traza.h"

TVclErgoDatabase* ergoDatabase = nullptr;

namespace {

using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

const char* const studyExtensions[] = {"study", "ecg", "beats", "class", "averages", "events", "report"};
const char* const leadNames[] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "CM5"};

void trace(const std::string& text)
{
    Traza::getInstance()->printText(0, "TVclErgoDatabase : " + text);
}

std::string trimmed(const std::string& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

// The properties of a study that mirror a text field of its record.
struct StudyProperty {
    const char* property;
    std::string (*get)(const StudyData&);
    void (*set)(StudyData&, const std::string&);
};
#define STUDY_FIELD(property, member)                                                                          \
    StudyProperty                                                                                              \
    {                                                                                                          \
        property, [](const StudyData& d) { return fieldText(d.member); },                                      \
            [](StudyData& d, const std::string& text) { setField(d.member, text); }                            \
    }
const StudyProperty studyProperties[] = {
    STUDY_FIELD("institutionName", institutionName),
    STUDY_FIELD("doctorName", doctorName),
    STUDY_FIELD("referringDoctorName", referringDoctorName),
    STUDY_FIELD("treatment", treatment),
    STUDY_FIELD("indication", indication),
    STUDY_FIELD("comments", comments),
    STUDY_FIELD("conclusion", conclusion),
    STUDY_FIELD("protocolType", protocolType),
    STUDY_FIELD("patient/age", patientAge),
    STUDY_FIELD("patient/weight", patientWeight),
    STUDY_FIELD("patient/height", patientHeight),
    STUDY_FIELD("patient/trainingZoneMax", patientTrainingZoneMax),
    STUDY_FIELD("patient/trainingZoneSubMax", patientTrainingZoneSubMax),
};
#undef STUDY_FIELD

// The patient's properties with their record field and the length a saved
// study keeps of them.
struct PatientProperty {
    const char* property;
    std::string (*get)(const PatientData&);
    void (*set)(PatientData&, const std::string&);
    std::size_t kept;
};
#define PATIENT_FIELD(property, member, kept)                                                                  \
    PatientProperty                                                                                            \
    {                                                                                                          \
        property, [](const PatientData& d) { return fieldText(d.member); },                                    \
            [](PatientData& d, const std::string& text) { setField(d.member, text); }, kept                    \
    }
const PatientProperty patientProperties[] = {
    PATIENT_FIELD("patient/name", name, 39),
    PATIENT_FIELD("patient/surname", surname, 39),
    PATIENT_FIELD("patient/gender", gender, 9),
    PATIENT_FIELD("patient/birthDate", birthDate, 15),
    PATIENT_FIELD("patient/personID", personID, 19),
    PATIENT_FIELD("patient/hospitalID", hospitalID, 19),
    PATIENT_FIELD("patient/socialSecurity", socialSecurity, 29),
    PATIENT_FIELD("patient/address", address, 39),
    PATIENT_FIELD("patient/city", city, 39),
    PATIENT_FIELD("patient/state", state, 39),
    PATIENT_FIELD("patient/phoneNumber", phoneNumber, 29),
};
#undef PATIENT_FIELD

// Copies the record's texts, and the patient's when there is one, into the
// study's properties and dates.
void setStudyProperties(TErgoStudy* study, const StudyData& data, const PatientData* patient, bool withHeartAxis)
{
    std::memcpy(study->getStudyDateTime(), data.studyDateTime, sizeof data.studyDateTime);
    std::memcpy(study->getRecordingDateTime(), data.recordingDateTime, sizeof data.recordingDateTime);
    study->getStudyDateTime()[sizeof data.studyDateTime - 1] = '\0';
    study->getRecordingDateTime()[sizeof data.recordingDateTime - 1] = '\0';
    for (const StudyProperty& p : studyProperties)
        study->setProperty(p.property, p.get(data));
    if (withHeartAxis)
        study->setProperty("heartAxis", fieldText(data.HeartAxis));
    if (patient)
        for (const PatientProperty& p : patientProperties)
            study->setProperty(p.property, p.get(*patient));
}

// A parsed index file of the folder, or nothing when it is missing. A file
// that does not parse is copied aside as "<name>.damaged" before anything
// can overwrite it, and reads as nothing.
std::optional<pugi::xml_document*> loadIndexFile(const std::string& fileName, pugi::xml_document& doc)
{
    std::optional<std::string> bytes = readWholeFile(fileName);
    if (!bytes)
        return std::nullopt;
    pugi::xml_parse_result r = doc.load_buffer(bytes->data(), bytes->size(),
                                               pugi::parse_default | pugi::parse_ws_pcdata_single,
                                               pugi::encoding_latin1);
    if (r)
        return &doc;
    trace("el archivo " + fileName + " no es XML válido (" + r.description() + "), se guarda como " + fileName +
          ".damaged");
    try {
        writeFileAtomically(fileName + ".damaged", *bytes);
    } catch (const TextError& e) {
        // A folder that cannot be written keeps the file as it is anyway.
        trace(e.what());
    }
    return nullptr;
}

// Reads one record, skipping it with a trace line when a value in it is
// not what it must be.
bool readRecord(const std::string& fileName, const std::function<void()>& read)
{
    try {
        read();
        return true;
    } catch (const TextError& e) {
        trace("registro omitido en " + fileName + ": " + e.what());
        return false;
    }
}

// The element text of the first element of that name below e.
std::string childText(pugi::xml_node e, const char* name)
{
    pugi::xml_node n = e.find_node([name](pugi::xml_node c) {
        return c.type() == pugi::node_element && std::strcmp(c.name(), name) == 0;
    });
    return n ? n.child_value() : std::string();
}

void addText(pugi::xml_node e, const char* name, const std::string& text)
{
    e.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

pugi::xml_node startIndexDocument(pugi::xml_document& doc, const char* root)
{
    startXmlDocument(doc);
    pugi::xml_node r = doc.append_child(root);
    r.append_attribute("version") = "1";
    return r;
}

// Up to limit blank-separated C numbers, each a flag that is set when not 0.
int readFlags(const std::string& text, bool* flags, int limit)
{
    std::istringstream in(text);
    std::string token;
    int n = 0;
    while (n < limit && in >> token)
        flags[n++] = readCNumber(token) != 0.0;
    return n;
}

std::string flagsText(const bool* flags, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += flags[i] ? "1 " : "0 ";
    return s;
}

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

long long fileSize(const std::string& fileName)
{
    struct stat st;
    return ::stat(fileName.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The regular files of the folder with that extension, in name order.
std::vector<std::string> filesWithExtension(const std::string& folder, const std::string& extension)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == extension)
            names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The channel count and sampling rate a study record gives its signal.
// They size every buffer of the open study (a beat template holds half a
// second of samples), so values that no acquisition unit records are refused
// before any file is touched.
struct SignalShape {
    int channels = 0;
    int samplingRate = 0;
};

SignalShape signalShapeOf(const StudyData& data)
{
    const std::string study = "study " + std::to_string(data.id);
    SignalShape shape;
    const std::string rate = fieldText(data.ECGSamplingRate);
    std::int32_t value = 0;
    if (!readDecimalInt(rate, value) || value < TRawFileSignal<short>::minSamplingRate ||
        value > TRawFileSignal<short>::maxSamplingRate)
        throw TextError(study + ": sampling rate '" + rate + "' is not a whole number of 1 to " +
                        std::to_string(TRawFileSignal<short>::maxSamplingRate) + " Hz");
    shape.samplingRate = value;
    const std::string channels = fieldText(data.ECGChannels);
    if (!readDecimalInt(channels, value) || value < 1 || value > TSignal::maxChannels)
        throw TextError(study + ": channel count '" + channels + "' is not a whole number of 1 to " +
                        std::to_string(TSignal::maxChannels));
    shape.channels = value;
    return shape;
}

// The channel count and rate a signal header names (0 for what it does not
// name within the bounds): what the samples were written with.
SignalShape headerShape(const std::string& ecgHead)
{
    SignalShape shape;
    pugi::xml_document doc;
    const std::string text = ecgHead.substr(0, strnlen(ecgHead.c_str(), ecgHead.size()));
    if (text.empty() || !doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_latin1))
        return shape;
    pugi::xml_node ecg = doc.document_element().child("ecg");
    std::int32_t value = 0;
    if (readDecimalInt(ecg.child_value("channels"), value) && value >= 1 && value <= TSignal::maxChannels)
        shape.channels = value;
    if (readDecimalInt(ecg.child_value("samplingRate"), value) && value >= 1 &&
        value <= TRawFileSignal<short>::maxSamplingRate)
        shape.samplingRate = value;
    return shape;
}

// The shape that bounds the files of a study being imported: its record's,
// grown to its signal header's when that names more channels or a higher
// rate (the header is what the samples were written with).
SignalShape importShape(const StudyData& data, const std::string& ecgHead)
{
    SignalShape shape = signalShapeOf(data);
    const SignalShape header = headerShape(ecgHead);
    shape.channels = std::max(shape.channels, header.channels);
    shape.samplingRate = std::max(shape.samplingRate, header.samplingRate);
    return shape;
}

// Why an open would refuse the record as its study's, or would read the
// samples at another shape than they were written with; empty when neither.
std::string refusalOf(const StudyData& data, const std::string& ecgFile, int ecgHeaderSize)
{
    SignalShape shape;
    try {
        shape = signalShapeOf(data);
    } catch (const TextError& e) {
        return e.what();
    }
    const std::optional<std::string> head = readFileHead(ecgFile, static_cast<std::size_t>(ecgHeaderSize));
    const SignalShape header = headerShape(head ? *head : std::string());
    if (header.channels != 0 && header.channels != shape.channels)
        return "study " + std::to_string(data.id) + ": " + std::to_string(shape.channels) +
               " channels, but its signal was written with " + std::to_string(header.channels);
    if (header.samplingRate != 0 && header.samplingRate != shape.samplingRate)
        return "study " + std::to_string(data.id) + ": " + std::to_string(shape.samplingRate) +
               " Hz, but its signal was written at " + std::to_string(header.samplingRate) + " Hz";
    return {};
}

// How long a lock of the folder is waited for: far longer than any change
// of the folder takes, short enough that a hung process is reported.
constexpr int lockWaitSeconds = 60;

// Takes the flock (LOCK_EX or LOCK_SH) on the descriptor, waiting for
// another process to let it go for at most lockWaitSeconds.
void waitForLock(int fd, int operation, const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lockWaitSeconds);
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw TextError("error locking '" + name + "': " + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline)
            throw TextError("error locking '" + name + "': another process has held it for " +
                            std::to_string(lockWaitSeconds) + " s");
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

} // namespace

// ---- construction ----

class TVclErgoDatabase::WriteLock {
public:
    explicit WriteLock(TVclErgoDatabase& db) : db(db) { db.lockForWriting(); }
    ~WriteLock() { db.unlockForWriting(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    TVclErgoDatabase& db;
};


TVclErgoDatabase::TVclErgoDatabase() : TVclErgoDatabase(defaultFolder()) {}

std::string TVclErgoDatabase::defaultFolder()
{
    return Paths::commonAppDataFolder() + "Ostelmar/HeltrixECGPortatil";
}

TVclErgoDatabase::TVclErgoDatabase(const std::string& databaseFolder)
{
    folder = databaseFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    folderLock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderLock < 0)
        throw TextError("error opening folder '" + folder + "': " + std::strerror(errno));
    // A folder this process cannot write opens for reading. Its lock file
    // may still be there to be locked; one that cannot be opened at all
    // leaves the start unlocked, which a reader can afford: every file is
    // replaced whole by a rename.
    readOnly = ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0;
    writeLockFile = ::open(folderFile("LOCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (writeLockFile < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        readOnly = true;
        writeLockFile = ::open(folderFile("LOCK").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (writeLockFile < 0 && !readOnly) {
        const int err = errno;
        ::close(folderLock);
        throw TextError("error opening file '" + folderFile("LOCK") + "': " + std::strerror(err));
    }
    if (readOnly)
        trace("la carpeta " + folder + " no se puede escribir; se abre solo para lectura");
    try {
        // The whole start runs under the write lock: what it reads and
        // takes back, no other process changes meanwhile, and whether the
        // folder is this database's alone is asked and answered under it.
        // Every database takes the folder's shared lock under the write lock
        // too, so between the exclusive try and the shared lock of this start
        // no other start can come in and find the folder free.
        struct StartLock {
            TVclErgoDatabase& db;
            bool held = false;
            ~StartLock()
            {
                if (held)
                    ::flock(db.writeLockFile, LOCK_UN);
            }
        } start{*this};
        if (writeLockFile >= 0) {
            waitForLock(writeLockFile, LOCK_EX, folderFile("LOCK"));
            start.held = true;
        }
        if (!readOnly) {
            writeLockDepth = 1;
            ownsFolder = ::flock(folderLock, LOCK_EX | LOCK_NB) == 0;
        }
        struct Depth {
            int& depth;
            ~Depth() { depth = 0; }
        } depth{writeLockDepth};
        if (!readOnly) {
            if (int removed = removeStaleTemporaries(folder); removed > 0)
                trace("se eliminan " + std::to_string(removed) + " archivos temporales de escrituras interrumpidas");
            if (ownsFolder)
                removeImportLeftovers();
        }
        loadStudyTable();
        agreeWithStudyFiles();
        loadPatientTable();
        if (!readOnly) {
            undoPendingWork();
            if (ownsFolder)
                removeEmptyStudies();
        }
        loadOtherFiles();
        // From here the folder is shared with whatever database opens next.
        waitForLock(folderLock, LOCK_SH, folder);
    } catch (...) {
        ::close(folderLock);
        if (writeLockFile >= 0)
            ::close(writeLockFile);
        throw;
    }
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
            if (!readOnly)
                throw;
            trace(e.what());
        }
    }
}

void TVclErgoDatabase::loadDefaultReportOptions()
{
    const std::string name = folderFile("DefaultReportOptions");
    // A file that cannot be read at all ends the construction, as any
    // other unreadable file of the folder does.
    std::optional<std::string> bytes = readWholeFile(name);
    if (!bytes) {
        // Read-only, the built-in options stand in for the missing file.
        defaultReportOptions = std::make_unique<TXmlFileErgoReportData>(name, readOnly ? 0 : 1);
        return;
    }
    try {
        defaultReportOptions = std::make_unique<TXmlFileErgoReportData>(name, 0);
    } catch (const TextError& e) {
        // A damaged file must not keep the database shut: it is kept aside
        // and the built-in options take its place, as for the index files.
        trace(std::string(e.what()) + "; se guarda como " + name + ".damaged y se usan las opciones de fábrica");
        if (readOnly) {
            // Built-in options of no file: a read-only database never saves them.
            defaultReportOptions = std::make_unique<TXmlFileErgoReportData>(std::string(), 0);
            return;
        }
        writeFileAtomically(name + ".damaged", *bytes);
        defaultReportOptions = std::make_unique<TXmlFileErgoReportData>(name, 1);
    }
}

TVclErgoDatabase::~TVclErgoDatabase()
{
    if (!readOnly) {
        try {
            WriteLock lock(*this);
            defaultReportOptions->save();
        } catch (const std::exception& e) {
            trace(std::string("no se pudieron guardar las opciones de informe: ") + e.what());
        }
    }
    if (pendingLock >= 0)
        ::close(pendingLock);
    if (writeLockFile >= 0)
        ::close(writeLockFile);
    if (folderLock >= 0)
        ::close(folderLock);
}

// ---- sharing the folder ----

void TVclErgoDatabase::refuseWhenReadOnly() const
{
    if (!readOnly)
        return;
    char text[1024];
    std::snprintf(text, sizeof text,
                  dgettext("default", "La carpeta de estudios %s es de solo lectura: los estudios se pueden "
                                      "consultar e imprimir, pero no se puede guardar ningún cambio."),
                  folder.c_str());
    throw TextError(text);
}

void TVclErgoDatabase::lockForWriting()
{
    refuseWhenReadOnly();
    if (writeLockDepth == 0)
        waitForLock(writeLockFile, LOCK_EX, folderFile("LOCK"));
    ++writeLockDepth;
}

void TVclErgoDatabase::unlockForWriting()
{
    if (writeLockDepth > 0 && --writeLockDepth == 0)
        ::flock(writeLockFile, LOCK_UN);
}

void TVclErgoDatabase::reloadTables()
{
    loadStudyTable();
    loadPatientTable();
}

std::string TVclErgoDatabase::folderFile(const std::string& name) const
{
    return folder + "/" + name;
}

std::string TVclErgoDatabase::studyFile(int id, const char* extension) const
{
    char name[32];
    std::snprintf(name, sizeof name, "%08d.%s", id, extension);
    return folderFile(name);
}

bool TVclErgoDatabase::fileExists(const std::string& fileName) const
{
    return ::access(fileName.c_str(), R_OK) == 0;
}

// ---- study and patient tables ----

namespace {

// Fills the table from the record elements of an index file; a missing file
// is rebuilt instead, a damaged one leaves the table empty.
template <typename Record>
void loadTable(const std::string& fileName, const char* element, void (*read)(pugi::xml_node, Record&),
               std::vector<Record>& table, const std::function<void()>& rebuild)
{
    pugi::xml_document doc;
    std::optional<pugi::xml_document*> loaded = loadIndexFile(fileName, doc);
    if (!loaded) {
        rebuild();
        return;
    }
    table.clear();
    if (!*loaded)
        return;
    for (pugi::xml_node e = doc.document_element().child(element); e; e = e.next_sibling(element)) {
        Record record;
        if (readRecord(fileName, [&] { read(e, record); }))
            table.push_back(record);
    }
}

} // namespace

void TVclErgoDatabase::loadStudyTable()
{
    loadTable<StudyData>(folderFile("STUDIES"), "study", StudyXml::readStudyData, studyTable,
                         [this] { rebuildStudyTable(); });
}

void TVclErgoDatabase::loadPatientTable()
{
    loadTable<PatientData>(folderFile("PATIENTS"), "patient", StudyXml::readPatientData, patientTable,
                           [this] { rebuildPatientTable(); });
}

// A study is saved .study file first, STUDIES after it: a kill between the
// two leaves the .study file newer. Each .study file written no earlier than
// STUDIES is read again, and its record replaces the table's when they
// differ, so the table and the files agree after any kill. Only those files
// are read; the others are older than the table that indexes them.
void TVclErgoDatabase::agreeWithStudyFiles()
{
    struct stat table;
    if (::stat(folderFile("STUDIES").c_str(), &table) != 0)
        return;
    auto notOlder = [&](const struct stat& st) {
        return st.st_mtim.tv_sec > table.st_mtim.tv_sec ||
               (st.st_mtim.tv_sec == table.st_mtim.tv_sec && st.st_mtim.tv_nsec >= table.st_mtim.tv_nsec);
    };
    auto recordText = [](const StudyData& data) {
        pugi::xml_document doc;
        StudyXml::writeStudyData(doc.append_child("study"), data);
        StringWriter out;
        doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
        return out.text;
    };
    bool changed = false;
    for (StudyData& record : studyTable) {
        const std::string name = studyFile(record.id, "study");
        struct stat st;
        if (::stat(name.c_str(), &st) != 0 || !notOlder(st))
            continue;
        StudyData saved;
        bool parsed = false;
        if (!readRecord(name, [&] { parsed = StudyXml::readStudyFileHead(name, saved); }) || !parsed ||
            saved.id != record.id)
            continue;
        // Neither is kept in the .study file as the table keeps it.
        saved.patientId = record.patientId;
        std::memcpy(saved.protocolType, record.protocolType, sizeof saved.protocolType);
        if (recordText(saved) == recordText(record))
            continue;
        // Taken only as an open would take it: a record that would not open,
        // or would read the samples at another shape, leaves the table's.
        if (const std::string refusal = refusalOf(saved, studyFile(record.id, "ecg"), ecgHeaderSize);
            !refusal.empty()) {
            trace("el registro de " + name + " es posterior a STUDIES pero no es válido (" + refusal +
                  "); se mantiene el de STUDIES");
            continue;
        }
        trace("el registro del estudio " + std::to_string(record.id) + " en STUDIES es anterior a " + name +
              "; se toma el del archivo (el índice anterior queda en STUDIES.replaced)");
        record = saved;
        changed = true;
    }
    if (changed && !readOnly) {
        // The table as it was stays beside it: a record replaced by mistake
        // can be taken back.
        if (const std::optional<std::string> before = readWholeFile(folderFile("STUDIES")))
            writeFileAtomically(folderFile("STUDIES.replaced"), *before);
        writeStudyTable();
    }
}

void TVclErgoDatabase::rebuildStudyTable()
{
    // Read-only, the table is rebuilt for this run alone.
    std::optional<WriteLock> lock;
    if (!readOnly)
        lock.emplace(*this);
    studyTable.clear();
    for (const std::string& name : filesWithExtension(folder, ".study")) {
        StudyData data;
        bool parsed = false;
        if (readRecord(name, [&] { parsed = StudyXml::readStudyFileHead(name, data); }) && parsed)
            studyTable.push_back(data);
        else if (!parsed)
            trace("archivo de estudio omitido: " + name);
    }
    if (lock)
        writeStudyTable();
}

void TVclErgoDatabase::rebuildPatientTable()
{
    std::optional<WriteLock> lock;
    if (!readOnly)
        lock.emplace(*this);
    patientTable.clear();
    for (const std::string& name : filesWithExtension(folder, ".ecg")) {
        if (fileSize(name) <= 0)
            continue;
        PatientData data;
        bool parsed = false;
        if (readRecord(name, [&] { parsed = StudyXml::readEcgPatient(name, data); }) && parsed)
            patientTable.push_back(data);
        else if (!parsed)
            trace("cabecera de señal omitida: " + name);
    }
    if (lock)
        writePatientTable();
}

void TVclErgoDatabase::writeStudyTable()
{
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "studyTable");
    for (const StudyData& data : studyTable) {
        pugi::xml_node e = root.append_child("study");
        StudyXml::writeStudyData(e, data);
        e.append_child("protocol").append_attribute("type") = trimmed(fieldText(data.protocolType)).c_str();
    }
    saveXmlFile(doc, folderFile("STUDIES"));
}

void TVclErgoDatabase::writePatientTable()
{
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "patientTable");
    for (const PatientData& data : patientTable)
        StudyXml::writePatientData(root.append_child("patient"), data);
    saveXmlFile(doc, folderFile("PATIENTS"));
}

bool TVclErgoDatabase::getFirstStudy(StudyData& out)
{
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
    return highest + 1;
}

void TVclErgoDatabase::addPatient(PatientData& data)
{
    WriteLock lock(*this);
    undoPendingWork();
    reloadTables();
    data.id = nextId();
    lastGivenId = data.id;
    unclaimedPatientId = data.id;
    patientTable.push_back(data);
    writePatientTable();
}

void TVclErgoDatabase::updatePatient(const PatientData& data)
{
    WriteLock lock(*this);
    loadPatientTable();
    auto it = std::find_if(patientTable.begin(), patientTable.end(),
                           [&](const PatientData& p) { return p.id == data.id; });
    if (it != patientTable.end())
        *it = data;
    writePatientTable();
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
    for (const PatientData& p : patientTable) {
        if (p.id == patientId) {
            out = p;
            return true;
        }
    }
    return false;
}

void TVclErgoDatabase::resetDefaultReportOptions()
{
    WriteLock lock(*this);
    const std::string name = folderFile("DefaultReportOptions");
    defaultReportOptions.reset();
    std::remove(name.c_str());
    defaultReportOptions = std::make_unique<TXmlFileErgoReportData>(name, 1);
}

void TVclErgoDatabase::setDefaultReportOption(const std::string& key, const std::string& value)
{
    defaultReportOptions->setOption(key, value);
}

std::string TVclErgoDatabase::getDefaultReportOption(const std::string& key)
{
    return defaultReportOptions->getOption(key);
}

// ---- reference lists ----

void TVclErgoDatabase::loadRiskFactors()
{
    const std::string name = folderFile("RISKFACTORS");
    if (!fileExists(name))
        writeFileAtomically(name, DatabaseDefaults::riskFactorsFile());
    riskFactors.clear();
    pugi::xml_document doc;
    std::optional<pugi::xml_document*> loaded = loadIndexFile(name, doc);
    if (!loaded || !*loaded)
        return;
    for (pugi::xml_node e = doc.document_element().child("riskFactor"); e; e = e.next_sibling("riskFactor")) {
        // The record reader reads the riskFactor children of an element.
        pugi::xml_document one;
        pugi::xml_node holder = one.append_child("riskFactorTable");
        holder.append_copy(e);
        std::vector<RiskFactorData> read;
        if (readRecord(name, [&] { StudyXml::readRiskFactors(holder, read); }))
            riskFactors.insert(riskFactors.end(), read.begin(), read.end());
    }
}

void TVclErgoDatabase::loadHeadings()
{
    const std::string name = folderFile("HEADINGS");
    headings.clear();
    if (!fileExists(name))
        saveHeadings();
    pugi::xml_document doc;
    std::optional<pugi::xml_document*> loaded = loadIndexFile(name, doc);
    if (!loaded || !*loaded)
        return;
    for (pugi::xml_node e = doc.document_element().child("heading"); e; e = e.next_sibling("heading")) {
        HeadingData h;
        h.name = childText(e, "name");
        h.department = childText(e, "department");
        h.logo = childText(e, "logo");
        h.sign = childText(e, "sign");
        h.printSign = childText(e, "printSign");
        h.data0 = childText(e, "data0");
        h.data1 = childText(e, "data1");
        h.selected = childText(e, "selected");
        headings.push_back(h);
    }
}

void TVclErgoDatabase::saveHeadings()
{
    WriteLock lock(*this);
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "headingTable");
    for (const HeadingData& h : headings) {
        pugi::xml_node e = root.append_child("heading");
        addText(e, "name", h.name);
        addText(e, "department", h.department);
        addText(e, "logo", h.logo);
        addText(e, "sign", h.sign);
        addText(e, "printSign", h.printSign);
        addText(e, "data0", h.data0);
        addText(e, "data1", h.data1);
        addText(e, "selected", h.selected);
    }
    saveXmlFile(doc, folderFile("HEADINGS"));
}

void TVclErgoDatabase::loadAcqTemplates()
{
    const std::string name = folderFile("ACQTEMPLATES");
    if (!fileExists(name))
        writeFileAtomically(name, DatabaseDefaults::acqTemplatesFile());
    acqTemplates.clear();
    pugi::xml_document doc;
    std::optional<pugi::xml_document*> loaded = loadIndexFile(name, doc);
    if (!loaded || !*loaded)
        return;
    for (pugi::xml_node e = doc.document_element().child("acqTemplate"); e; e = e.next_sibling("acqTemplate")) {
        AcqTemplateData t;
        t.name = e.attribute("name").value();
        int n = readFlags(childText(e, "ClearLead"), t.ClearLead, AcqTemplateData::channelCount);
        n = readFlags(childText(e, "ShowLead_1"), t.ShowLead_1, n);
        readFlags(childText(e, "ShowLead_2"), t.ShowLead_2, n);
        t.UseMonitor2 = readCNumber(childText(e, "UseMonitor2")) != 0.0;
        t.Selected = readCNumber(childText(e, "Selected")) != 0.0;
        acqTemplates.push_back(t);
    }
}

void TVclErgoDatabase::saveAcqTemplates()
{
    WriteLock lock(*this);
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "acqTemplateTable");
    for (const AcqTemplateData& t : acqTemplates) {
        pugi::xml_node e = root.append_child("acqTemplate");
        e.append_attribute("name") = t.name.c_str();
        addText(e, "ClearLead", flagsText(t.ClearLead, AcqTemplateData::channelCount));
        addText(e, "ShowLead_1", flagsText(t.ShowLead_1, AcqTemplateData::channelCount));
        addText(e, "ShowLead_2", flagsText(t.ShowLead_2, AcqTemplateData::channelCount));
        addText(e, "UseMonitor2", t.UseMonitor2 ? "1" : "0");
        addText(e, "Selected", t.Selected ? "1" : "0");
    }
    saveXmlFile(doc, folderFile("ACQTEMPLATES"));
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

void TVclErgoDatabase::loadAuxTables()
{
    for (auto* list : {&plans, &doctors, &refers, &treatments, &medications, &comments})
        list->clear();
    pugi::xml_document doc;
    std::optional<pugi::xml_document*> loaded = loadIndexFile(folderFile("AUXTABLES"), doc);
    if (!loaded || !*loaded)
        return;
    const std::pair<const char*, std::vector<std::string>*> tables[] = {
        {"DoctorsTable", &doctors},     {"RefersTable", &refers},         {"TreatmentTable", &treatments},
        {"MedicationTable", &medications}, {"CommentsTable", &comments},
    };
    for (pugi::xml_node t = doc.document_element().first_child(); t; t = t.next_sibling()) {
        if (t.type() != pugi::node_element)
            continue;
        if (std::strcmp(t.name(), "PlansTable") == 0) {
            for (pugi::xml_node line = t.child("Plan"); line; line = line.next_sibling("Plan"))
                plans.push_back(line.child_value());
            continue;
        }
        for (const auto& [table, list] : tables) {
            if (std::strcmp(t.name(), table) != 0)
                continue;
            for (pugi::xml_node line = t.first_child(); line; line = line.next_sibling())
                if (line.type() == pugi::node_element)
                    list->push_back(line.child_value());
        }
    }
}

void TVclErgoDatabase::saveAuxTables()
{
    WriteLock lock(*this);
    const std::pair<const char*, const char*> names[] = {
        {"PlansTable", "Plan"},           {"DoctorsTable", "Doctors"},       {"RefersTable", "Refers"},
        {"TreatmentTable", "Treatment"}, {"MedicationTable", "Medication"}, {"CommentsTable", "Comments"},
    };
    const std::vector<std::string>* lists[] = {&plans, &doctors, &refers, &treatments, &medications, &comments};
    pugi::xml_document doc;
    pugi::xml_node root = startIndexDocument(doc, "AuxiliarTables");
    for (int i = 0; i < 6; ++i) {
        pugi::xml_node table = root.append_child(names[i].first);
        for (const std::string& line : *lists[i])
            addText(table, names[i].second, line);
    }
    saveXmlFile(doc, folderFile("AUXTABLES"));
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
    WriteLock lock(*this);
    colorGroups.save(folderFile("COLORS"));
}

const char* TVclErgoDatabase::getFirstColorGroupName()
{
    return colorGroups.getFirstName();
}

const char* TVclErgoDatabase::getNextColorGroupName()
{
    return colorGroups.getNextName();
}

// ---- archives ----

namespace {

// The folder name of the database folder (opened as base), opened as the
// real folder it must be: anything of that name that leads elsewhere (a
// link) is removed as a link and never followed, so nothing the database
// writes or removes there lies outside the database folder. -1 when there
// is no such folder.
int openOwnFolder(int base, const char* name, const std::string& path)
{
    const int fd = ::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR))
        return fd;
    struct stat st {};
    if (::fstatat(base, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) && ::unlinkat(base, name, 0) == 0)
        trace("se elimina el enlace " + path + ", que no es una carpeta de la base de datos");
    errno = ENOTDIR;
    return -1;
}

// The folder "temp" of the database folder, where the files of one study
// being imported wait under their new names. What the import put there and
// is still there when the import of the study ends, entered or not, is
// removed, and so is the folder when nothing else is in it.
class ImportFolder {
public:
    ImportFolder(const std::string& databaseFolder, const char* name) : path(databaseFolder + "/" + name), name(name)
    {
        base.reset(::open(databaseFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A link found under the name is removed, and the folder made anew.
        for (int attempt = 0; attempt < 2 && base.fd >= 0 && folder.fd < 0; ++attempt) {
            if (::mkdirat(base.fd, name, 0777) != 0 && errno != EEXIST)
                break;
            folder.reset(openOwnFolder(base.fd, name, path));
        }
        if (folder.fd < 0)
            throw TextError("error creating folder '" + path + "': " + std::strerror(errno));
    }
    ~ImportFolder()
    {
        for (const std::string& file : names)
            ::unlinkat(folder.fd, file.c_str(), 0);
        ::unlinkat(base.fd, name, AT_REMOVEDIR); // only when empty, and never through a link
    }
    ImportFolder(const ImportFolder&) = delete;
    ImportFolder& operator=(const ImportFolder&) = delete;

    // Counts a file that was made in the folder as the folder's own; files
    // found there before are never touched.
    void adopt(const std::string& name) { names.push_back(name); }
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::vector<std::string> names;
    const std::string path;

private:
    const char* const name;
    Descriptor base, folder;
};

} // namespace

void TVclErgoDatabase::exportArchive(const std::vector<std::string>& studyIds, const std::string& archiveName)
{
    ZipArchive zip = ZipArchive::create(archiveName);
    for (const std::string& text : studyIds) {
        std::int32_t id = 0;
        if (!readDecimalInt(text, id))
            throw TextError("'" + text + "' is not a valid integer value");
        for (const char* extension : StudyArchive::extensions)
            if (fileExists(studyFile(id, extension)))
                zip.addFile(StudyArchive::entryName(id, extension), studyFile(id, extension));
    }
    zip.setComment(StudyArchive::comment(studyIds));
    zip.commit();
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
            throw TextError(dgettext("default", "El archivo no es válido."));
        // A study listed twice is one study: it comes in once.
        if (!listed.insert(oldId).second)
            continue;
        // Held until the study is entered or its files are gone again.
        WriteLock lock(*this);
        const int newId = freeStudyId({});
        ImportFolder temp(folder, "temp");
        // Entry names come from the ids alone, never from the archive. The
        // .study file comes first: without a readable one nothing else of
        // the study is taken, and its record bounds the size of the others.
        const std::string studyEntry = StudyArchive::entryName(oldId, "study");
        const std::string studyName = StudyArchive::entryName(newId, "study");
        StudyData data;
        if (!zip.hasEntry(studyEntry)) {
            trace("el archivo " + archiveName + " no tiene " + studyEntry + ", se omite el estudio");
            continue;
        }
        zip.extract(studyEntry, temp.file(studyName), StudyArchive::maxFileSize("study", 0, 0));
        temp.adopt(studyName);
        if (!StudyXml::readStudyFileHead(temp.file(studyName), data)) {
            trace("estudio importado sin archivo .study legible, se descarta (" + studyEntry + " de " + archiveName +
                  ")");
            continue;
        }
        const std::string ecgEntry = StudyArchive::entryName(oldId, "ecg");
        const SignalShape shape =
            importShape(data, zip.hasEntry(ecgEntry) ? zip.readHead(ecgEntry, ecgHeaderSize) : std::string());
        for (const char* extension : StudyArchive::extensions) {
            const std::string entry = StudyArchive::entryName(oldId, extension);
            if (std::strcmp(extension, "study") == 0 || !zip.hasEntry(entry))
                continue;
            const std::string name = StudyArchive::entryName(newId, extension);
            zip.extract(entry, temp.file(name), StudyArchive::maxFileSize(extension, shape.channels, shape.samplingRate));
            temp.adopt(name);
        }
        if (registerImportedStudy(newId, temp.path, temp.names))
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
        throw TextError("error reading folder '" + source + "': " + ec.message());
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
    const std::uint64_t studyLimit = StudyArchive::maxFileSize("study", 0, 0);
    std::optional<SignalShape> shape;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (extensions[i] != "study")
            continue;
        const std::string& name = found[i].path();
        if (found[i].size() > studyLimit)
            throw TextError("error reading file '" + name + "': too large for a study file (" +
                            std::to_string(found[i].size()) + " bytes)");
        StudyData data;
        if (StudyXml::readStudyRecord(found[i].head(studyLimit), name, data)) {
            std::string head;
            for (std::size_t k = 0; k < found.size(); ++k)
                if (extensions[k] == "ecg")
                    head = found[k].head(ecgHeaderSize);
            shape = importShape(data, head);
        }
    }
    std::vector<std::uint64_t> limits;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::uint64_t limit = StudyArchive::maxFileSize(extensions[i], shape ? shape->channels : 0,
                                                              shape ? shape->samplingRate : 0);
        if (extensions[i] != "study" && shape && found[i].size() > limit)
            throw TextError("error reading file '" + found[i].path() + "': too large for a ." + extensions[i] +
                            " file of its study (" + std::to_string(found[i].size()) + " bytes, at most " +
                            std::to_string(limit) + ")");
        limits.push_back(limit);
    }
    if (!shape) {
        trace("no hay archivo .study legible en " + filePattern + ", no se importa nada");
        return 0;
    }
    WriteLock lock(*this);
    const int newId = freeStudyId(extensions);
    ImportFolder temp(folder, "temp");
    for (std::size_t i = 0; i < found.size(); ++i) {
        char target[32];
        std::snprintf(target, sizeof target, "%08d", newId);
        const std::string name = target + names[i].extension().string();
        found[i].copyTo(temp.file(name), limits[i]);
        temp.adopt(name);
    }
    return registerImportedStudy(newId, temp.path, temp.names) ? newId : 0;
}

void TVclErgoDatabase::removeImportLeftovers()
{
    // An import that was killed leaves the files of its study in the temp
    // folder, and the temporaries of the writes it was making there. Only
    // names an import gives (an id of eight digits or more and a study file
    // extension, with or without the ".tmp-<pid>-<n>" of a write) are
    // removed; anything else stays. The folder is walked through its own
    // descriptor: a link, as temp or within it, is removed as a link.
    const Descriptor base(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.fd < 0)
        return;
    const std::string tempPath = folderFile("temp");
    const Descriptor temp(openOwnFolder(base.fd, "temp", tempPath));
    if (temp.fd < 0)
        return;
    if (DIR* dir = ::fdopendir(::dup(temp.fd))) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const std::size_t dot = name.find('.');
            if (dot == std::string::npos || dot < 8 || name.find_first_not_of("0123456789") != dot)
                continue;
            std::string extension = name.substr(dot + 1);
            if (const std::size_t write = extension.find(".tmp-"); write != std::string::npos)
                extension.resize(write);
            if (std::none_of(std::begin(StudyArchive::extensions), std::end(StudyArchive::extensions),
                             [&](const char* e) { return extension == e; }))
                continue;
            struct stat st {};
            if (::fstatat(temp.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
                continue;
            if (::unlinkat(temp.fd, name.c_str(), 0) == 0)
                trace("se elimina el archivo " + tempPath + "/" + name + " de una importacion interrumpida");
        }
        ::closedir(dir);
    }
    ::unlinkat(base.fd, "temp", AT_REMOVEDIR); // only when empty, and never through a link
}

int TVclErgoDatabase::freeStudyId(const std::vector<std::string>& extensions)
{
    WriteLock lock(*this);
    undoPendingWork();
    reloadTables();
    // A name is taken in the folder and in its temp folder, where an
    // interrupted import may have left files.
    auto exists = [&](int id, const char* extension) {
        const std::string name = StudyArchive::entryName(id, extension);
        return std::filesystem::exists(folderFile(name)) || std::filesystem::exists(folderFile("temp/" + name));
    };
    auto taken = [&](int id) {
        for (const char* extension : StudyArchive::extensions)
            if (exists(id, extension))
                return true;
        for (const std::string& extension : extensions)
            if (exists(id, extension.c_str()))
                return true;
        return false;
    };
    int id = nextId();
    while (taken(id))
        ++id;
    return id;
}

// The record and patient come from the waiting files, the .study file is
// rewritten with the new id, and only then do the files move into the
// folder, never over a file there. The study is opened, saved and closed
// there before it is listed: one whose files fail never enters the tables,
// and a failure takes its files out again.
bool TVclErgoDatabase::registerImportedStudy(int id, const std::string& tempFolder,
                                             const std::vector<std::string>& names)
{
    const std::string waitingStudy = tempFolder + "/" + StudyArchive::entryName(id, "study");
    StudyData data;
    if (!StudyXml::readStudyFileHead(waitingStudy, data)) {
        trace("estudio importado sin archivo .study legible, se descarta (id " + std::to_string(id) + ")");
        return false;
    }
    data.id = id;
    data.patientId = id;
    signalShapeOf(data); // nothing moves for a record that no signal can have
    {
        TErgoStudy body;
        StudyXml::readStudyFileBody(waitingStudy, &body);
        StudyXml::writeStudyFile(waitingStudy, data, &body);
    }
    PatientData patient;
    const bool hasPatient =
        StudyXml::readEcgPatient(tempFolder + "/" + StudyArchive::entryName(id, "ecg"), patient);

    std::vector<std::string> moved;
    bool patientAdded = false, studyAdded = false;
    WriteLock lock(*this);
    beginPending(id, hasPatient ? id : 0);
    try {
        for (const std::string& name : names) {
            const std::string from = tempFolder + "/" + name, to = folderFile(name);
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
                throw TextError("error moving '" + from + "' to '" + to + "': " + std::strerror(errno));
            moved.push_back(to);
        }
        lastGivenId = std::max(lastGivenId, id);

        StudyData saved;
        PatientData savedPatient;
        TErgoStudy* study = openStudyRecord(data, hasPatient ? &patient : nullptr);
        try {
            study->setPatientId(id);
            saveStudyFiles(study, saved, savedPatient);
        } catch (...) {
            closeStudy(study);
            throw;
        }
        closeStudy(study);

        reloadTables();
        if (hasPatient) {
            patientTable.push_back(savedPatient);
            patientAdded = true;
            writePatientTable();
        }
        studyTable.push_back(saved);
        studyAdded = true;
        writeStudyTable();
    } catch (...) {
        auto drop = [&](auto& table) {
            table.erase(std::remove_if(table.begin(), table.end(), [&](const auto& r) { return r.id == id; }),
                        table.end());
        };
        try {
            if (studyAdded) {
                drop(studyTable);
                writeStudyTable();
            }
            if (patientAdded) {
                drop(patientTable);
                writePatientTable();
            }
        } catch (const std::exception& e) {
            trace(std::string("no se pudo deshacer la importacion: ") + e.what());
        }
        for (const std::string& file : moved)
            std::remove(file.c_str());
        endPending();
        throw;
    }
    endPending();
    return true;
}

// ---- study file set ----

TRawFileSignal<short>* TVclErgoDatabase::createStudySignal(const std::string& fileName, StudyData& data)
{
    const SignalShape shape = signalShapeOf(data);
    auto signal = std::make_unique<TRawFileSignal<short>>(fileName, shape.channels, shape.samplingRate,
                                                          ecgHeaderSize, 1);
    signal->setAmplitudeRange(readCNumber(fieldText(data.ECGGainMin)), readCNumber(fieldText(data.ECGGainMax)));
    signal->setResolution(std::atoi(data.ECGResolution));
    for (int c = 0; c < std::min(signal->getChannelCount(), 13); ++c)
        signal->getChannel(c)->setName(leadNames[c]);
    return signal.release();
}

TRawFileSignal<short>* TVclErgoDatabase::openStudySignal(const std::string& fileName, StudyData& data)
{
    const SignalShape shape = signalShapeOf(data);
    auto signal = std::make_unique<TRawFileSignal<short>>(fileName, shape.channels, shape.samplingRate,
                                                          ecgHeaderSize, 0);
    EcgChannelsData channels;
    if (StudyXml::readEcgChannels(fileName, channels)) {
        signal->setChannelTimes(channels.started, channels.stopped);
        for (int c = 0; c < std::min(signal->getChannelCount(), EcgChannelsData::maxChannels); ++c)
            if (!channels.windows[c].empty())
                signal->getChannel(c)->setWindows(channels.windows[c]);
    }
    signal->setAmplitudeRange(readCNumber(fieldText(data.ECGGainMin)), readCNumber(fieldText(data.ECGGainMax)));
    signal->setResolution(std::atoi(data.ECGResolution));
    for (int c = 0; c < std::min(signal->getChannelCount(), 13); ++c)
        signal->getChannel(c)->setName(leadNames[c]);
    return signal.release();
}

TRawFileSignal<short>* TVclErgoDatabase::createStudyAverages(TRawFileSignal<short>* signal, const std::string& fileName)
{
    auto averages = std::make_unique<TRawFileSignal<short>>(fileName, signal->getChannelCount(),
                                                            signal->getSamplingRate(), 0, 1);
    averages->setAmplitudeRange(signal->getMinAmplitude(), signal->getMaxAmplitude());
    averages->setResolution(signal->getResolution());
    return averages.release();
}

TRawFileSignal<short>* TVclErgoDatabase::openStudyAverages(TRawFileSignal<short>* signal, const std::string& fileName)
{
    auto averages = std::make_unique<TRawFileSignal<short>>(fileName, signal->getChannelCount(),
                                                            signal->getSamplingRate(), 0, 0);
    averages->setAmplitudeRange(signal->getMinAmplitude(), signal->getMaxAmplitude());
    averages->setResolution(signal->getResolution());
    return averages.release();
}

TRawFileBeatList* TVclErgoDatabase::openStudyBeatList(TRawFileSignal<short>* signal, const std::string& fileName)
{
    return new TRawFileBeatList(signal, fileName, 0);
}

TRawFileBeatClassification* TVclErgoDatabase::openStudyClassification(TRawFileSignal<short>* signal,
                                                                       TRawFileBeatList* beatList,
                                                                       const std::string& fileName)
{
    return new TRawFileBeatClassification(signal, beatList, fileName, 0);
}

TXmlFileErgoReportData* TVclErgoDatabase::createStudyReportData(const std::string& fileName)
{
    auto report = std::make_unique<TXmlFileErgoReportData>(fileName, 1);
    for (const auto& option : TErgoReportData::getBuiltInOptions())
        report->setOption(option.first, defaultReportOptions->getOption(option.first));
    report->save();
    return report.release();
}

void TVclErgoDatabase::attachStudyFiles(TErgoStudy* study, StudyData& data, bool create)
{
    const int id = data.id;
    const bool processed = !create && data.status == PROCESSED_STUDY;
    // A file a crashed or unfinished recording left holds recorded data:
    // it is reopened, never emptied.
    // Read-only, every file there is opened as it is: none can be made.
    auto reopen = [&](const char* extension, long long emptySize) {
        const long long size = fileSize(studyFile(id, extension));
        return processed || (!create && (size > emptySize || (readOnly && size >= 0)));
    };

    const std::string ecg = studyFile(id, "ecg");
    const bool signalKept =
        !create && (data.status != NEW_STUDY || fileSize(ecg) > ecgHeaderSize || (readOnly && fileExists(ecg)));
    study->setSignal(signalKept ? openStudySignal(ecg, data) : createStudySignal(ecg, data));
    TRawFileSignal<short>* signal = study->getSignal();

    const std::string beats = studyFile(id, "beats");
    study->setBeatList(reopen("beats", 0) ? openStudyBeatList(signal, beats)
                                          : new TRawFileBeatList(signal, beats, 1));
    const std::string classes = studyFile(id, "class");
    study->setBeatClassification(reopen("class", 0)
                                     ? openStudyClassification(signal, study->getBeatList(), classes)
                                     : new TRawFileBeatClassification(signal, study->getBeatList(), classes, 1));
    const std::string averages = studyFile(id, "averages");
    study->setAverages(reopen("averages", 0) ? openStudyAverages(signal, averages)
                                             : createStudyAverages(signal, averages));
    const std::string events = studyFile(id, "events");
    study->setEventList(new TXmlFileErgoEventList(signal, events, reopen("events", 0) ? 0 : 1));
    const std::string report = studyFile(id, "report");
    study->setReportData(reopen("report", 0) ? new TXmlFileErgoReportData(report, 0)
                                             : createStudyReportData(report));
}

std::string TVclErgoDatabase::buildEcgHeader(TErgoStudy* study)
{
    TRawFileSignal<short>* signal = study->getSignal();
    pugi::xml_document doc;
    startXmlDocument(doc);
    pugi::xml_node root = doc.append_child("ergoFile");
    root.append_attribute("version") = "1";
    root.append_attribute("offsetToData") = std::to_string(ecgHeaderSize).c_str();
    addText(root, "studyID", std::to_string(study->getId()));
    addText(root, "patientID", std::to_string(study->getPatientId()));
    addText(root, "institution", trimmed(study->getProperty("institutionName")));
    addText(root, "doctorName", trimmed(study->getProperty("doctorName")));
    addText(root, "referringDoctorName", trimmed(study->getProperty("referringDoctorName")));
    addText(root, "studyDateTime", trimmed(study->getStudyDateTime()));
    addText(root, "recordingDateTime", trimmed(study->getRecordingDateTime()));
    pugi::xml_node patient = root.append_child("patient");
    for (const char* name : {"name", "surname", "gender", "age", "weight", "height", "trainingZoneMax",
                             "trainingZoneSubMax", "birthDate", "personID", "hospitalID", "socialSecurity",
                             "address", "city", "state", "phoneNumber"})
        addText(patient, name, trimmed(study->getProperty(std::string("patient/") + name)));
    pugi::xml_node ecg = root.append_child("ecg");
    addText(ecg, "sampleFormat", "signed short");
    addText(ecg, "channels", std::to_string(signal->getChannelCount()));
    addText(ecg, "samplingRate", std::to_string(signal->getSamplingRate()));
    addText(ecg, "resolution", std::to_string(signal->getResolution()));
    pugi::xml_node gain = ecg.append_child("gain");
    gain.append_attribute("min") = formatCNumber("%.2f", signal->getMinAmplitude()).c_str();
    gain.append_attribute("max") = formatCNumber("%.2f", signal->getMaxAmplitude()).c_str();
    EcgChannelsData channels;
    channels.count = static_cast<std::int16_t>(signal->getChannelCount());
    for (int c = 0; c < std::min(signal->getChannelCount(), EcgChannelsData::maxChannels); ++c) {
        TChannel* channel = signal->getChannel(c);
        channels.id[c] = static_cast<std::int16_t>(c);
        channels.name[c] = channel->getName();
        channels.started[c] = channel->startTime;
        channels.stopped[c] = channel->stopTime;
        if (!channel->earlierWindows.empty())
            channels.windows[c] = channel->getWindows();
    }
    StudyXml::writeChannelList(ecg.append_child("channelList"), channels);
    StringWriter out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_latin1);
    return out.text;
}

namespace {

// Drops the shortest window that a lead recorded before its latest one;
// false when no lead has such a window.
bool dropShortestEarlierWindow(TSignal& signal)
{
    TChannel* shortestLead = nullptr;
    std::size_t shortest = 0;
    for (int c = 0; c < signal.getChannelCount(); ++c) {
        TChannel* lead = signal.getChannel(c);
        const std::vector<TLeadWindow>& windows = lead->earlierWindows;
        for (std::size_t k = 0; k < windows.size(); ++k) {
            const auto length = [](const TLeadWindow& w) { return w.stop - w.start; };
            if (!shortestLead || length(windows[k]) < length(shortestLead->earlierWindows[shortest])) {
                shortestLead = lead;
                shortest = k;
            }
        }
    }
    if (!shortestLead)
        return false;
    shortestLead->earlierWindows.erase(shortestLead->earlierWindows.begin() + static_cast<std::ptrdiff_t>(shortest));
    return true;
}

}  // namespace

std::string TVclErgoDatabase::checkedEcgHeader(TErgoStudy* study)
{
    std::string header = buildEcgHeader(study);
    // Lead groups chosen again and again add windows to the header: before
    // it outgrows its area the shortest earlier windows give way, shown as
    // not recorded rather than as a flat line (which would read as asystole).
    TSignal& signal = *study->getSignal();
    std::vector<std::vector<TLeadWindow>> kept;
    for (int c = 0; c < signal.getChannelCount(); ++c)
        kept.push_back(signal.getChannel(c)->earlierWindows);
    while (header.size() >= static_cast<std::size_t>(ecgHeaderSize) && dropShortestEarlierWindow(signal))
        header = buildEcgHeader(study);
    // A header too long without them is refused below: the study keeps them.
    if (header.size() >= static_cast<std::size_t>(ecgHeaderSize))
        for (int c = 0; c < signal.getChannelCount(); ++c)
            signal.getChannel(c)->earlierWindows = kept[static_cast<std::size_t>(c)];
    // The header must keep its terminating zero inside its area, or no
    // reader could find where it ends.
    if (header.size() >= static_cast<std::size_t>(ecgHeaderSize))
        throw TextError("the signal header of study " + std::to_string(study->getId()) + " takes " +
                        std::to_string(header.size()) + " bytes; at most " + std::to_string(ecgHeaderSize - 1) +
                        " fit");
    return header;
}

void TVclErgoDatabase::saveLeadWindows(TErgoStudy* study)
{
    if (study && study->getSignal())
        writeEcgHeader(checkedEcgHeader(study), study->getSignal());
}

void TVclErgoDatabase::writeEcgHeader(const std::string& header, TRawFileSignal<short>* signal)
{
    signal->writeHeader(header.c_str(), static_cast<int>(header.size()) + 1);
}

void TVclErgoDatabase::registerAnalyses(TErgoStudy* study)
{
    registerStudyAnalyses(study, ergoDatabase ? static_cast<TErgoDatabase&>(*ergoDatabase) : *this);
}

void TVclErgoDatabase::discardStudy(TErgoStudy* study)
{
    // A study that could not be opened whole leaves its files as it found
    // them: nothing of it is written back.
    if (TRawFileBeatClassification* classes = study->getBeatClassification())
        classes->discardChanges();
    if (auto* events = dynamic_cast<TXmlFileErgoEventList*>(study->getEventList()))
        events->discardChanges();
    releaseStudy(study);
}

void TVclErgoDatabase::releaseStudy(TErgoStudy* study)
{
    deleteStudyAnalyses(study);
    delete study->getReportData();
    delete study->getEventList();
    delete study->getBeatClassification();
    delete study->getAverages();
    delete study->getBeatList();
    delete study->getSignal();
    delete study;
}

TErgoStudy* TVclErgoDatabase::createStudy(StudyData& data)
{
    return createStudyWith(data, nullptr);
}

TErgoStudy* TVclErgoDatabase::createPatientStudy(PatientData& patient, StudyData& data)
{
    return createStudyWith(data, &patient);
}

// Every file of the study is made, the .study file last, before STUDIES
// lists it, and the note of the work in progress is written before any of
// them: a kill at any moment leaves a note that the next start follows to
// take all of it back, or the whole study listed and no note.
TErgoStudy* TVclErgoDatabase::createStudyWith(StudyData& data, PatientData* newPatient)
{
    // Held from the ids given out to the study listed: no other process
    // gives out the same ids or writes the tables meanwhile.
    WriteLock lock(*this);
    undoPendingWork();
    reloadTables();
    int id = 0;
    if (newPatient)
        id = nextId();
    else if (unclaimedPatientId > 0 &&
             std::none_of(studyTable.begin(), studyTable.end(),
                          [&](const StudyData& s) { return s.id == unclaimedPatientId; }))
        id = unclaimedPatientId;
    else
        id = nextId();
    unclaimedPatientId = 0;
    const int patientId = newPatient ? id : 0;
    while (fileExists(studyFile(id, "study")))
        ++id;
    data.id = id;
    data.patientId = id;
    signalShapeOf(data); // a record no signal can have leaves no file behind
    lastGivenId = std::max({lastGivenId, id, patientId});

    beginPending(id, patientId);
    std::unique_ptr<TErgoStudy> study;
    try {
        if (newPatient) {
            newPatient->id = patientId;
            patientTable.push_back(*newPatient);
            writePatientTable();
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
        if (StudyXml::readProtocolType(trimmed(fieldText(data.protocolType)), type))
            study->getProtocol()->setType(type);
        attachStudyFiles(study.get(), data, true);
        setStudyProperties(study.get(), data, hasPatient ? &patient : nullptr, true);
        writeEcgHeader(checkedEcgHeader(study.get()), study->getSignal());
        registerAnalyses(study.get());
        study->getRiskFactors() = riskFactors;
        StudyXml::writeStudyFile(studyFile(id, "study"), data, study.get());
        studyTable.push_back(data);
        writeStudyTable();
    } catch (...) {
        if (study)
            releaseStudy(study.release());
        try {
            undoStudy(id, patientId);
            endPending();
        } catch (const std::exception& e) {
            trace(std::string("no se pudo deshacer la creacion del estudio: ") + e.what());
        }
        throw;
    }
    endPending();
    openStudies.push_back(study.get());
    return study.release();
}

std::string TVclErgoDatabase::pendingNote() const
{
    return folderFile(std::string(pendingPrefix) + std::to_string(static_cast<long>(::getpid())));
}

// The note is written and locked under the write lock, so no other process
// finds it before it is locked.
void TVclErgoDatabase::beginPending(int studyId, int patientId)
{
    writeFileAtomically(pendingNote(),
                        "study=" + std::to_string(studyId) + "\npatient=" + std::to_string(patientId) + "\n");
    pendingLock = ::open(pendingNote().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (pendingLock < 0 || ::flock(pendingLock, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        endPending();
        throw TextError("error locking file '" + pendingNote() + "': " + std::strerror(err));
    }
}

// Removed before its lock goes: a note found unlocked is never a live one.
void TVclErgoDatabase::endPending()
{
    std::remove(pendingNote().c_str());
    if (pendingLock >= 0)
        ::close(pendingLock);
    pendingLock = -1;
}

bool TVclErgoDatabase::pendingWriterAlive(const std::string& note)
{
    const int fd = ::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool alive = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return alive;
}

namespace {

// What a note of a creation or an import names.
struct PendingNote {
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

// The note at path, a file of folder: one of its regular files (never a
// FIFO, device, folder or link out, which could hold the start or read
// without end), of a few bytes, exactly as beginPending writes it. Nothing
// for anything else, and why says what it is.
std::optional<PendingNote> readPendingNote(const std::string& path, const std::string& folder, std::string& why)
{
    constexpr std::size_t maxNoteSize = 64;
    std::string text;
    try {
        const RegularFile file(path, folder);
        if (file.size() > maxNoteSize) {
            why = "too large for a note (" + std::to_string(file.size()) + " bytes)";
            return std::nullopt;
        }
        text = file.head(maxNoteSize + 1);
    } catch (const TextError& e) {
        why = e.what();
        return std::nullopt;
    }
    PendingNote note;
    std::size_t pos = 0;
    if (text.size() > maxNoteSize || !readNoteKey(text, pos, "study=") ||
        !readNoteNumber(text, pos, '\n', note.studyId) || note.studyId == 0 || !readNoteKey(text, pos, "patient=") ||
        !readNoteNumber(text, pos, '\n', note.patientId) || pos != text.size()) {
        why = "not a note of a creation or an import";
        return std::nullopt;
    }
    return note;
}

} // namespace

void TVclErgoDatabase::undoPendingWork()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const std::size_t pid = std::strlen(pendingPrefix);
        if (name.size() <= pid || name.rfind(pendingPrefix, 0) != 0 ||
            name.find_first_not_of("0123456789", pid) != std::string::npos)
            continue;
        // The pid in the name proves nothing: it may be another program's
        // by now. Only the note's own lock tells a live writer.
        if (pendingWriterAlive(entry.path().string()))
            continue;
        std::string why;
        const std::optional<PendingNote> note = readPendingNote(entry.path().string(), folder, why);
        if (!note) {
            // Set aside under a name no note has, so that no start reads it
            // again; what it might name is left alone.
            const std::string aside = entry.path().string() + ".damaged";
            const bool moved = std::rename(entry.path().string().c_str(), aside.c_str()) == 0;
            const std::string cause = moved ? std::string() : std::strerror(errno);
            trace("la nota " + entry.path().string() + " no es valida (" + why + "); " +
                  (moved ? "se aparta como " + aside : "no se puede apartar: " + cause));
            continue;
        }
        trace("el estudio " + std::to_string(note->studyId) + " quedo a medio crear o importar; se deshace");
        undoStudy(note->studyId, note->patientId);
        std::remove(entry.path().string().c_str());
    }
}

void TVclErgoDatabase::removeStudyFiles(int studyId)
{
    for (const char* extension : studyExtensions)
        std::remove(studyFile(studyId, extension).c_str());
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
    removeStudyFiles(studyId);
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
    bool changed = false;
    for (auto it = studyTable.begin(); it != studyTable.end();) {
        const int channels = std::max(1, std::atoi(it->ECGChannels));
        const long long size = fileSize(studyFile(it->id, "ecg"));
        // A signal file that is not there was not left by a recording.
        if (it->status == PROCESSED_STUDY || size < 0 || size >= ecgHeaderSize + 2LL * channels) {
            ++it;
            continue;
        }
        trace("el estudio " + std::to_string(it->id) + " no tiene muestras grabadas; se elimina");
        removeStudyFiles(it->id);
        it = studyTable.erase(it);
        changed = true;
    }
    if (changed)
        writeStudyTable();
}

TErgoStudy* TVclErgoDatabase::openStudy(int studyId)
{
    auto record = std::find_if(studyTable.begin(), studyTable.end(), [&](const StudyData& s) { return s.id == studyId; });
    if (record == studyTable.end())
        return nullptr;
    if (isStudyOpen(studyId))
        throw TextError("study " + std::to_string(studyId) + " is already open");
    PatientData patient;
    const bool hasPatient = findPatient(record->patientId, patient);
    return openStudyRecord(*record, hasPatient ? &patient : nullptr);
}

TErgoStudy* TVclErgoDatabase::openStudyRecord(StudyData data, const PatientData* patient)
{
    auto study = std::make_unique<TErgoStudy>();
    study->setId(data.id);
    study->setPatientId(data.patientId);
    study->setStatus(static_cast<StudyStatus>(data.status));
    try {
        attachStudyFiles(study.get(), data, false);
        setStudyProperties(study.get(), data, patient, false);
        study->getSignal()->setHeartAxis(fieldText(data.HeartAxis));
        if (!StudyXml::readStudyFileBody(studyFile(data.id, "study"), study.get()))
            throw TextError("error reading file '" + studyFile(data.id, "study") + "'");
        if (data.status == NEW_STUDY && !readOnly)
            writeEcgHeader(checkedEcgHeader(study.get()), study->getSignal());
        registerAnalyses(study.get());
    } catch (...) {
        discardStudy(study.release());
        throw;
    }
    openStudies.push_back(study.get());
    return study.release();
}

void TVclErgoDatabase::setStudyPatient(TErgoStudy* study, int patientId)
{
    study->setPatientId(patientId);
    PatientData patient;
    if (findPatient(patientId, patient))
        for (const PatientProperty& p : patientProperties)
            study->setProperty(p.property, p.get(patient));
}

// The tables are read again after the study's files are written and before
// they are, under one lock: what other processes listed meanwhile stays.
void TVclErgoDatabase::saveStudy(TErgoStudy* study)
{
    WriteLock lock(*this);
    StudyData data;
    PatientData patient;
    saveStudyFiles(study, data, patient);
    reloadTables();
    auto record = std::find_if(studyTable.begin(), studyTable.end(), [&](const StudyData& s) { return s.id == data.id; });
    if (record != studyTable.end())
        *record = data;
    writeStudyTable();
    auto entry = std::find_if(patientTable.begin(), patientTable.end(),
                              [&](const PatientData& p) { return p.id == patient.id; });
    if (entry != patientTable.end())
        *entry = patient;
    writePatientTable();
}

void TVclErgoDatabase::saveStudyFiles(TErgoStudy* study, StudyData& data, PatientData& patient)
{
    TRawFileSignal<short>* signal = study->getSignal();
    data = StudyData();
    data.id = study->getId();
    data.patientId = study->getPatientId();
    data.status = study->getStatus();
    setField(data.studyDateTime, std::string(study->getStudyDateTime()));
    setField(data.recordingDateTime, std::string(study->getRecordingDateTime()));
    setField(data.ECGSampleFormat, "signed short");
    setField(data.ECGSamplingRate, std::to_string(signal->getSamplingRate()));
    setField(data.ECGChannels, std::to_string(signal->getChannelCount()));
    setField(data.ECGResolution, std::to_string(signal->getResolution()));
    setField(data.ECGGainMin, formatCNumber("%.2f", signal->getMinAmplitude()));
    setField(data.ECGGainMax, formatCNumber("%.2f", signal->getMaxAmplitude()));
    setField(data.HeartAxis, signal->getHeartAxis());
    for (const StudyProperty& p : studyProperties)
        p.set(data, study->getProperty(p.property));

    // Nothing is written when the header would not fit.
    const std::string header = checkedEcgHeader(study);
    StudyXml::writeStudyFile(studyFile(data.id, "study"), data, study);
    writeEcgHeader(header, signal);

    // The study's own patient: its id is not always the study's.
    patient = PatientData();
    patient.id = study->getPatientId();
    for (const PatientProperty& p : patientProperties)
        p.set(patient, cutText(study->getProperty(p.property), p.kept));
}

void TVclErgoDatabase::closeStudy(TErgoStudy* study)
{
    auto it = std::find(openStudies.begin(), openStudies.end(), study);
    if (it == openStudies.end())
        return;
    openStudies.erase(it);
    releaseStudy(study);
}

bool TVclErgoDatabase::isStudyOpen(int studyId)
{
    return std::any_of(openStudies.begin(), openStudies.end(), [&](TErgoStudy* s) { return s->getId() == studyId; });
}

void TVclErgoDatabase::deleteStudy(int studyId)
{
    if (isStudyOpen(studyId))
        return;
    WriteLock lock(*this);
    removeStudyFiles(studyId);
    loadStudyTable();
    auto record = std::find_if(studyTable.begin(), studyTable.end(), [&](const StudyData& s) { return s.id == studyId; });
    if (record != studyTable.end())
        studyTable.erase(record);
    writeStudyTable();
}

// ---- temporary signal files ----

int TVclErgoDatabase::createTemporaryEcg(TErgoStudy* study)
{
    WriteLock lock(*this);
    static bool seeded = false;
    if (!seeded) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        seeded = true;
    }
    int id = 0;
    do
        id = 10000000 + std::rand() % 10000000;
    while (fileExists(studyFile(id, "ecg")));
    TRawFileSignal<short>* source = study->getSignal();
    TRawFileSignal<short> signal(studyFile(id, "ecg"), source->getChannelCount(), source->getSamplingRate(),
                                 ecgHeaderSize, 1);
    writeEcgHeader(checkedEcgHeader(study), &signal);
    return id;
}

TRawFileSignal<short>* TVclErgoDatabase::openTemporaryEcg(int id)
{
    return new TRawFileSignal<short>(studyFile(id, "ecg"), 13, 1000, ecgHeaderSize, 0);
}

void TVclErgoDatabase::closeTemporaryEcg(TRawFileSignal<short>* signal)
{
    delete signal;
}

void TVclErgoDatabase::deleteTemporaryEcg(int id)
{
    WriteLock lock(*this);
    std::remove(studyFile(id, "ecg").c_str());
}

void TVclErgoDatabase::replaceEcg(int sourceId, int targetId)
{
    WriteLock lock(*this);
    const std::string source = studyFile(sourceId, "ecg");
    const std::string target = studyFile(targetId, "ecg");
    // A rename replaces the target in one step; when it fails, both files
    // stay as they were.
    if (std::rename(source.c_str(), target.c_str()) != 0)
        throw TextError("error moving file '" + source + "' to '" + target + "': " + std::strerror(errno));
}
