// Damaged and hostile files of the study database: each case is the smallest
// file that once cost gigabytes, minutes, an inconsistent study or a lost
// save. Hostile cases run in a child process under a memory and a time limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include "../platform/BoundedChild.h"
#include "DatabaseFixture.h"
#include "DecoyDatabase.h"
#include "analysis/TBeatClass.h"
#include "platform/AtomicFile.h"
#include "platform/Descriptor.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "study/StudyArchive.h"
#include "study/StudyXml.h"
#include "study/FileLimits.h"
#include "study/LittleEndian.h"
#include "study/TErgoReportData.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/ZipArchive.h"

namespace {

using StudyData = TErgoDatabase::StudyData;
using Entries = std::vector<std::pair<std::string, std::string>>;

class HostileStudyFiles : public DatabaseFixture {
protected:
    // A recorded, processed study: 400 frames of 13 channels at 800 Hz and
    // two beats.
    int makeStudy(TVclErgoDatabase& base)
    {
        StudyData data = record13x800();
        TErgoStudy* study = base.createStudy(data);
        std::vector<std::int16_t> samples;
        for (int i = 0; i < 400; ++i)
            for (int c = 0; c < 13; ++c)
                samples.push_back(static_cast<std::int16_t>(7 * i - c));
        study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
        for (double t : {0.1, 0.3}) {
            TBeat b(0, study->getSignal());
            b.time = t;
            b.duration = 0.1;
            study->getBeatList()->addBeat(b);
        }
        const int members[] = {0, 1};
        study->getBeatClassification()->createClass(1)->setBeatIndices(2, members);
        study->setStatus(PROCESSED_STUDY);
        base.saveStudy(study);
        base.closeStudy(study);
        return data.id;
    }

    // A fresh folder holding one processed study, and no database open.
    int freshStudy()
    {
        db.reset();
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        const int id = makeStudy(open());
        db.reset();
        return id;
    }

    // Changes a text element of a study record in STUDIES and in the .study
    // file alike, as a damaged or hostile database would hold it.
    void setRecordText(int id, const std::string& element, const std::string& value)
    {
        for (const std::string& name : {std::string("STUDIES"), StudyArchive::entryName(id, "study")}) {
            std::string text = contents(name);
            const std::string open = "<" + element + ">", close = "</" + element + ">";
            const std::size_t b = text.find(open), e = text.find(close);
            ASSERT_NE(b, std::string::npos) << name;
            text.replace(b + open.size(), e - b - open.size(), value);
            put(name, text);
        }
    }

    std::string archive(const std::string& name) const { return (env.root() / name).string(); }

    // An archive written straight with libzip, its entries stored as given.
    void craft(const std::string& file, const Entries& entries, const std::string& comment) const
    {
        int error = 0;
        zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr);
        for (const auto& [name, bytes] : entries) {
            zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
            zip_int64_t index = zip_file_add(z, name.c_str(), s, 0);
            ASSERT_GE(index, 0);
            zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        zip_set_archive_comment(z, comment.data(), static_cast<zip_uint16_t>(comment.size()));
        ASSERT_EQ(zip_close(z), 0);
    }

    // An archive of one deflated entry of size zero bytes, read from a
    // sparse file: a large entry that costs neither memory nor disk.
    void craftZeros(const std::string& file, const std::string& entry, std::uintmax_t size,
                    const std::string& comment) const
    {
        const std::filesystem::path zeros = env.root() / "zeros";
        ScratchEnvironment::writeFile(zeros, "");
        std::filesystem::resize_file(zeros, size);
        int error = 0;
        zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr);
        zip_source_t* s = zip_source_file(z, zeros.c_str(), 0, -1);
        const zip_int64_t index = zip_file_add(z, entry.c_str(), s, 0);
        ASSERT_GE(index, 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        zip_set_archive_comment(z, comment.data(), static_cast<zip_uint16_t>(comment.size()));
        ASSERT_EQ(zip_close(z), 0);
        std::filesystem::remove(zeros);
    }

    // The bytes of the named files of the folder.
    std::map<std::string, std::string> snapshot(const std::vector<std::string>& names) const
    {
        std::map<std::string, std::string> bytes;
        for (const std::string& name : names)
            bytes[name] = exists(name) ? contents(name) : "<missing>";
        return bytes;
    }

    struct Case {
        const char* what;
        // Damages the fresh study (id) in the folder; no database is open.
        std::function<void(int id)> damage;
        // Runs in the child on a newly opened database; answers a text.
        std::function<std::string(TVclErgoDatabase&, int id)> act;
        std::string expected;               // found in the child's answer
        std::vector<std::string> unchanged; // files left byte-identical
        std::vector<std::string> unwritten = {}; // files not even rewritten
    };

    ino_t inodeOf(const std::string& name) const
    {
        struct stat st {};
        return ::stat(file(name).c_str(), &st) == 0 ? st.st_ino : 0;
    }

    void runCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            const int id = freshStudy();
            c.damage(id);
            const auto before = snapshot(c.unchanged);
            std::vector<ino_t> inodes;
            for (const std::string& name : c.unwritten)
                inodes.push_back(inodeOf(name));
            BoundedResult r = runBounded([&] { return c.act(open(), id); });
            EXPECT_TRUE(r.finished) << c.what << ": " << r;
            EXPECT_NE(r.text.find(c.expected), std::string::npos) << c.what << ": " << r;
            EXPECT_EQ(r.text.find("No error"), std::string::npos) << c.what << ": " << r;
            const auto after = snapshot(c.unchanged);
            for (const auto& [name, bytes] : before)
                EXPECT_TRUE(after.at(name) == bytes) << c.what << ": " << name << " changed";
            EXPECT_FALSE(exists("temp")) << c.what;
            for (std::size_t i = 0; i < c.unwritten.size(); ++i)
                EXPECT_EQ(inodeOf(c.unwritten[i]), inodes[i]) << c.what << ": " << c.unwritten[i] << " was rewritten";
        }
    }

    // "studies:" and the id of each listed study.
    static std::string listedStudies(TVclErgoDatabase& base)
    {
        StudyData d;
        std::string listed = "studies:";
        for (bool more = base.getFirstStudy(d); more; more = base.getNextStudy(d))
            listed += " " + std::to_string(d.id);
        return listed;
    }

    static std::string opened(TVclErgoDatabase& base, int id)
    {
        TErgoStudy* study = base.openStudy(id);
        std::string text = "opened with " + std::to_string(study->getSignal()->getSampleCount()) + " samples";
        base.closeStudy(study);
        return text;
    }

    // Puts a 32-bit value into the .class file at an offset of the record of
    // class 1, the third record (after -1 and 0, which have no members).
    void patchClassOne(int id, std::size_t offset, std::int32_t value)
    {
        const std::string name = StudyArchive::entryName(id, "class");
        std::string bytes = contents(name);
        const std::size_t leads = 13, templateLength = 400;
        const std::size_t emptyRecord = 4 + 64 + 4 + 4 + 8 * leads * templateLength + 8 + 8 * leads + 8 + 8 * leads + 4 * leads;
        unsigned char le[4];
        LittleEndian::putI32(le, value);
        bytes.replace(2 * emptyRecord + offset, 4, reinterpret_cast<const char*>(le), 4);
        put(name, bytes);
    }
    static constexpr std::size_t classId = 0, firstMember = 72, secondMember = 76;

    // The members of every class that are no beat of the list.
    static std::string classMembers(TErgoStudy* study)
    {
        TRawFileBeatClassification* c = study->getBeatClassification();
        const int beats = study->getBeatList()->getCount();
        std::string text = "beats " + std::to_string(beats) + ", members";
        for (TBeatClass* k = c->getFirstClass(); k; k = c->getNextClass()) {
            std::vector<int> members(static_cast<std::size_t>(k->getBeatCount()));
            k->getBeatIndices(members.data());
            for (int m : members)
                text += " " + std::to_string(k->getId()) + ":" + std::to_string(m) + (m < beats ? "" : "!");
        }
        return text + ".";
    }

    static std::vector<std::string> studyFiles(int id)
    {
        std::vector<std::string> names{"STUDIES", "PATIENTS"};
        for (const char* extension : StudyArchive::extensions)
            names.push_back(StudyArchive::entryName(id, extension));
        return names;
    }
};

// Values read from files never size memory or time beyond what a real study
// needs: each hostile value gives a clear error naming its study or file,
// or an open that costs what the study costs.
TEST_F(HostileStudyFiles, ValuesInFilesAreBoundedInMemoryAndTime)
{
    const std::string ecgEntry = StudyArchive::entryName(1, "ecg");
    const std::vector<Case> cases = {
        {"sampling rate of a listed study",
         [&](int id) { setRecordText(id, "ECGSamplingRate", "999999999"); },
         opened, "threw: study 1: sampling rate '999999999' is not a whole number of 1 to 10000 Hz",
         studyFiles(1)},
        {"sampling rate longer than its field, never shown as another number",
         [&](int id) { setRecordText(id, "ECGSamplingRate", "2147483647"); },
         opened, "threw: study 1: sampling rate '214748...' is not a whole number of 1 to 10000 Hz",
         studyFiles(1)},
        {"sampling rate of an imported study",
         [&](int id) {
             setRecordText(id, "ECGSamplingRate", "999999999");
             open().exportArchive({std::to_string(id)}, archive("rate.zip"));
             db->deleteStudy(id);
             db.reset();
         },
         [&](TVclErgoDatabase& base, int) { return std::to_string(base.importArchive(archive("rate.zip"))); },
         "threw: study 1: sampling rate '999999999'", {"STUDIES", "PATIENTS"}},
        {"channel count of a listed study",
         [&](int id) { setRecordText(id, "ECGChannels", "-3"); },
         opened, "threw: study 1: channel count '-3' is not a whole number of 1 to 16", studyFiles(1)},
        {"event count beyond what the file holds",
         [&](int id) {
             put(StudyArchive::entryName(id, "events"), std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n") + "<ergoEventList count=\"10485760\">" +
                                                            std::string(10 << 20, ' ') + "</ergoEventList>");
         },
         opened, "impossible event count 10485760 for a file of", studyFiles(1)},
        {"a signal of 800 MB opens by its header alone",
         [&](int id) { std::filesystem::resize_file(folder() / StudyArchive::entryName(id, "ecg"), 800LL << 20); },
         opened, "opened with 32263719 samples", {"STUDIES"}},
        {".study entry larger than any study file",
         [&](int) {
             craftZeros(archive("big.zip"), "00000009.study", FileLimits::studyFile + 1, "[ergoArchive]\n\nStudyID=9\n");
         },
         [&](TVclErgoDatabase& base, int) { return std::to_string(base.importArchive(archive("big.zip"))); },
         "entry '00000009.study': too large for its kind of study file: " + std::to_string(FileLimits::studyFile + 1) +
             " bytes, at most " + std::to_string(FileLimits::studyFile),
         {"STUDIES", "PATIENTS"}},
        {".ecg entry longer than twice the longest recording at its own rate",
         [&](int id) {
             setRecordText(id, "ECGSamplingRate", "1");
             std::string header = contents(StudyArchive::entryName(id, "ecg")).substr(0, 4096);
             header.replace(header.find("<samplingRate>800<"), 18, "<samplingRate>1<");
             header.resize(4096, '\0');
             craft(archive("long.zip"),
                   {{StudyArchive::entryName(1, "study"), contents(StudyArchive::entryName(id, "study"))},
                    {ecgEntry, header + std::string(2 * 13 * FileLimits::recordingSpan + 2, '\0')}},
                   "[ergoArchive]\n\nStudyID=1\n");
         },
         [&](TVclErgoDatabase& base, int) { return std::to_string(base.importArchive(archive("long.zip"))); },
         "entry '00000001.ecg': too large for its kind of study file", {"STUDIES", "PATIENTS"}},
    };
    runCases(cases);
}

// An open gives a consistent study or a clear error; never a study whose
// classes point at beats that do not exist, and a damaged file of options
// does not shut the database. Imports list a study only once its files
// opened, and only its own files.
TEST_F(HostileStudyFiles, OpensAndImportsGiveAConsistentStudyOrAClearError)
{
    auto classesOf = [](TVclErgoDatabase& base, int id) {
        TErgoStudy* study = base.openStudy(id);
        std::string text = classMembers(study);
        base.closeStudy(study);
        return text;
    };
    const std::string option = TErgoReportData::getBuiltInOptions().front().first;
    const std::string optionDefault = TErgoReportData::getBuiltInOptions().front().second;
    const std::vector<Case> cases = {
        {"beat file truncated to nothing",
         [&](int id) { put(StudyArchive::entryName(id, "beats"), ""); }, classesOf, "beats 0, members.", {}},
        {"class member beyond the beat count",
         [&](int id) { patchClassOne(id, secondMember, 7); }, classesOf, "beats 2, members 1:0.", {}},
        {"negative class member",
         [&](int id) { patchClassOne(id, firstMember, -2); }, classesOf, "beats 2, members 1:1.", {}},
        {"class id 2147483647: no new id wraps round",
         [&](int id) { patchClassOne(id, classId, 2147483647); },
         [](TVclErgoDatabase& base, int id) {
             TErgoStudy* study = base.openStudy(id);
             std::string text;
             try {
                 study->getBeatClassification()->createNewClass();
             } catch (const TextError& e) {
                 text = e.what();
             }
             text += ", " + std::to_string(study->getBeatClassification()->getClassCount()) + " class " +
                     std::to_string(study->getBeatClassification()->getFirstClass()->getId());
             base.closeStudy(study);
             return text;
         },
         "TRawFileBeatClassification::createNewClass : no quedan identificadores de clase, 1 class 2147483647",
         {}},
        {"damaged default report options",
         [&](int) { put("DefaultReportOptions", "<ergoReport><option key="); },
         [&](TVclErgoDatabase& base, int) {
             return "option " + base.getDefaultReportOption(option) + ", kept " +
                    ScratchEnvironment::readFile(std::filesystem::path(base.getFolder()) / "DefaultReportOptions.damaged");
         },
         "option " + optionDefault + ", kept <ergoReport><option key=", {}},
        {"an imported study whose files do not open is not listed",
         [&](int id) {
             open().exportArchive({std::to_string(id)}, archive("nobeats.zip"));
             db.reset();
             // The archive without the beats of its processed study.
             int error = 0;
             zip_t* z = zip_open(archive("nobeats.zip").c_str(), 0, &error);
             zip_delete(z, static_cast<zip_uint64_t>(zip_name_locate(z, StudyArchive::entryName(id, "beats").c_str(), 0)));
             zip_close(z);
         },
         [&](TVclErgoDatabase& base, int) { return std::to_string(base.importArchive(archive("nobeats.zip"))); },
         "threw: error opening file '" + file("00000002.beats") + "': No such file or directory",
         {"STUDIES", "PATIENTS", "00000002.study", "00000002.ecg", "00000002.class"},
         {"STUDIES", "PATIENTS"}},
        {"a study listed twice comes in once",
         [&](int id) {
             open().exportArchive({std::to_string(id)}, archive("twice.zip"));
             db.reset();
             const std::string comment = "[ergoArchive]\n\nStudyID=1\nStudyID=01\n \n";
             int error = 0;
             zip_t* z = zip_open(archive("twice.zip").c_str(), 0, &error);
             zip_set_archive_comment(z, comment.data(), static_cast<zip_uint16_t>(comment.size()));
             zip_close(z);
         },
         [&](TVclErgoDatabase& base, int) {
             const int last = base.importArchive(archive("twice.zip"));
             StudyData d;
             int studies = 0;
             for (bool more = base.getFirstStudy(d); more; more = base.getNextStudy(d))
                 ++studies;
             return "last " + std::to_string(last) + ", " + std::to_string(studies) + " studies";
         },
         "last 2, 2 studies", {}},
        {"loose files: only the study's own seven",
         [&](int id) {
             const std::filesystem::path loose = env.root() / "loose";
             std::filesystem::create_directories(loose);
             for (const char* extension : StudyArchive::extensions)
                 std::filesystem::copy_file(folder() / StudyArchive::entryName(id, extension),
                                            loose / (std::string("REC.") + extension));
             ScratchEnvironment::writeFile(loose / "REC.study.bak", "old");
             ScratchEnvironment::writeFile(loose / "REC.txt", "notes");
         },
         [&](TVclErgoDatabase& base, int) {
             const int id = base.importStudyFiles((env.root() / "loose" / "REC.*").string());
             return "id " + std::to_string(id) + (std::filesystem::exists(folder() / "00000002.txt") ? " with txt" : "") +
                    (std::filesystem::exists(folder() / "00000002.bak") ? " with bak" : "");
         },
         "id 2", {}},
    };
    runCases(cases);
}

// The .study file is written first and is the study's own record; STUDIES
// indexes it. A kill between the two leaves the .study file newer, and the
// next start takes its record, so the two agree after any kill.
TEST_F(HostileStudyFiles, TheTableAgreesWithTheStudyFileAfterAKilledSave)
{
    const int id = freshStudy();
    const std::string before = contents("STUDIES");
    {
        TVclErgoDatabase& base = open();
        TErgoStudy* study = base.openStudy(id);
        study->setProperty("comments", "saved before the kill");
        base.saveStudy(study);
        base.closeStudy(study);
        db.reset();
    }
    // As a kill right after the .study file was replaced leaves them.
    put("STUDIES", before);
    const auto studyTime = std::filesystem::last_write_time(folder() / StudyArchive::entryName(id, "study"));
    std::filesystem::last_write_time(folder() / "STUDIES", studyTime - std::chrono::seconds(1));

    StudyData record;
    ASSERT_TRUE(open().getFirstStudy(record));
    EXPECT_EQ(fieldText(record.comments), "saved before the kill");
    EXPECT_NE(contents("STUDIES").find("saved before the kill"), std::string::npos);
    TErgoStudy* study = db->openStudy(id);
    EXPECT_EQ(study->getProperty("comments"), "saved before the kill");
    db->closeStudy(study);

    // A .study file older than the table is not read again at all, and a
    // table that agrees is not rewritten.
    db.reset();
    const auto tableTime = std::filesystem::last_write_time(folder() / "STUDIES");
    open();
    EXPECT_EQ(std::filesystem::last_write_time(folder() / "STUDIES"), tableTime);
}

// A newer .study record takes the table's place only when an open would
// take it (its shape within the bounds and the one its samples were written
// with); the record it replaces stays recoverable beside the table.
TEST_F(HostileStudyFiles, ANewerStudyRecordReplacesTheTablesOnlyWhenAnOpenWouldTakeIt)
{
    struct Case {
        const char* name;
        const char* element;
        const char* value;
        bool taken;
    };
    const Case cases[] = {
        {"more channels than a signal has", "ECGChannels", "17", false},
        {"a rate the samples were not written at", "ECGSamplingRate", "500", false},
        {"no rate at all", "ECGSamplingRate", "0", false},
        {"a comment saved before the kill", "comments", "otro comentario", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = freshStudy();
        const std::string table = contents("STUDIES");
        const std::string studyName = StudyArchive::entryName(id, "study");
        std::string text = contents(studyName);
        const std::string open = std::string("<") + c.element + ">", close = std::string("</") + c.element + ">";
        const std::size_t b = text.find(open), e = text.find(close);
        ASSERT_NE(b, std::string::npos);
        const std::string original = text.substr(b + open.size(), e - b - open.size());
        text.replace(b + open.size(), e - b - open.size(), c.value);
        put(studyName, text);
        const auto studyTime = std::filesystem::last_write_time(folder() / studyName);
        std::filesystem::last_write_time(folder() / "STUDIES", studyTime - std::chrono::seconds(1));

        StudyData record;
        ASSERT_TRUE(this->open().getFirstStudy(record));
        const std::string kept = std::strcmp(c.element, "comments") == 0      ? fieldText(record.comments)
                                 : std::strcmp(c.element, "ECGChannels") == 0 ? fieldText(record.ECGChannels)
                                                                               : fieldText(record.ECGSamplingRate);
        EXPECT_EQ(kept, c.taken ? c.value : original);
        if (c.taken) {
            EXPECT_EQ(contents("STUDIES.replaced"), table);
        } else {
            EXPECT_EQ(contents("STUDIES"), table);
            TErgoStudy* study = db->openStudy(id);
            ASSERT_NE(study, nullptr);
            EXPECT_EQ(study->getSignal()->getChannelCount(), 13);
            EXPECT_EQ(study->getSignal()->getSamplingRate(), 800);
            db->closeStudy(study);
        }
    }
}

// Kills at random moments of a run of saves: every time the table and the
// .study file agree at the next start, the study opens, and no temporary
// file of the killed writes is left in the folder.
TEST_F(HostileStudyFiles, SavesSurviveKillsAtAnyMoment)
{
    const int id = freshStudy();
    std::mt19937 random(28);
    for (int kill = 0; kill < 12; ++kill) {
        int saving[2];
        ASSERT_EQ(::pipe(saving), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(saving[0]);
            // The study's analyses read their settings through this
            // process's own database, never the program's global one.
            DecoyDatabase decoy(env.root() / "decoy");
            ergoDatabase = &decoy;
            TVclErgoDatabase base;
            TErgoStudy* study = base.openStudy(id);
            for (int i = 0;; ++i) {
                study->setProperty("comments", "save " + std::to_string(kill) + "." + std::to_string(i));
                base.saveStudy(study);
                if (i == 0)
                    (void)!::write(saving[1], "s", 1);
            }
        }
        ::close(saving[1]);
        // The kill falls among the saves: the first one is done (a child
        // that dies before it closes the pipe, and the read ends).
        char saved = 0;
        const bool savesStarted = ::read(saving[0], &saved, 1) == 1;
        ::close(saving[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Only this kill ends a child: one that crashed or ended on its own
        // never reached the saves this test is about.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "kill " << kill << ": the child "
            << (WIFSIGNALED(status) ? "died of signal " + std::to_string(WTERMSIG(status))
                                    : "exited with " + std::to_string(WEXITSTATUS(status)));
        ASSERT_TRUE(savesStarted) << "kill " << kill;

        StudyData record, file;
        ASSERT_TRUE(open().getFirstStudy(record));
        ASSERT_TRUE(StudyXml::readStudyFileHead(this->file(StudyArchive::entryName(id, "study")), file));
        EXPECT_EQ(fieldText(record.comments), fieldText(file.comments)) << "kill " << kill;
        TErgoStudy* study = db->openStudy(id);
        ASSERT_NE(study, nullptr);
        EXPECT_EQ(study->getProperty("comments"), fieldText(file.comments));
        db->closeStudy(study);
        db.reset();
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
                << "kill " << kill << " left " << entry.path();
    }
}

// Temporaries of a killed write are removed when the folder is next opened,
// whatever their process ids and times say; those a live writer holds at
// work (this process's, or another's) and every other file stay.
TEST_F(HostileStudyFiles, StaleTemporariesAreRemovedWhenTheFolderIsOpened)
{
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    int goneStatus = -1;
    ASSERT_EQ(::waitpid(gone, &goneStatus, 0), gone);
    ASSERT_TRUE(WIFEXITED(goneStatus) && WEXITSTATUS(goneStatus) == 0);
    const std::string dead = std::to_string(gone), self = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool old; // last written two days ago
        bool kept;
    };
    const Case cases[] = {
        {"STUDIES.tmp-" + dead + "-3", false, false},
        {"00000004.study.tmp-" + dead + "-0", false, false},
        {"DefaultReportOptions.damaged.tmp-" + dead + "-12", false, false},
        // pid 1 runs, this very process's id: no one holds them at work
        {"COLORS.tmp-1-2", true, false},
        {"HEADINGS.tmp-1-5", false, false},
        {"PATIENTS.tmp-" + self + "-999", false, false},
        {"notes.tmp-", false, true},
        {"notes.tmp-" + dead, false, true},
        {"notes.tmp-" + dead + "-x", false, true},
        {"tmp-" + dead + "-1", false, true},
    };
    for (const Case& c : cases) {
        put(c.name, "x");
        if (c.old)
            std::filesystem::last_write_time(folder() / c.name, std::filesystem::file_time_type::clock::now() -
                                                                    std::chrono::hours(48));
    }
    // Held at work: by this process, and by another one still writing.
    const Descriptor folderHeld(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string ours, theirs;
    const Descriptor held(createTemporary(folderHeld.fd, "RISKFACTORS", ours));
    ASSERT_GE(held.fd, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    if (writer == 0) {
        std::string name;
        const int fd = createTemporary(folderHeld.fd, "HEADINGS", name);
        const char told = fd >= 0 ? 'y' : 'n';
        if (::write(ready[1], &told, 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char told = 0;
    ASSERT_EQ(::read(ready[0], &told, 1), 1);
    ASSERT_EQ(told, 'y');
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        if (entry.path().filename().string().starts_with("HEADINGS.tmp-" + std::to_string(writer)))
            theirs = entry.path().filename().string();
    ASSERT_FALSE(theirs.empty());
    open();
    for (const Case& c : cases)
        EXPECT_EQ(exists(c.name), c.kept) << c.name;
    EXPECT_TRUE(exists(ours));
    EXPECT_TRUE(exists(theirs));
    ::kill(writer, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::close(ready[0]);
    ::close(ready[1]);
    // Once its writer is gone, the next start takes it.
    db.reset();
    open();
    EXPECT_FALSE(exists(theirs));
}

// Every error names the file it concerns and the real cause, and none ends
// in libzip's "(No error)" after a fault that libzip did not see.
TEST_F(HostileStudyFiles, MessagesNameTheFileAndTheRealCause)
{
    auto importing = [&](const std::string& name) {
        return [this, name](TVclErgoDatabase& base, int) { return std::to_string(base.importArchive(archive(name))); };
    };
    auto extracting = [&](const std::string& name, const std::string& entry) {
        return [this, name, entry](TVclErgoDatabase&, int) {
            ZipArchive::openForReading(archive(name)).extract(entry, (env.root() / "out").string());
            return std::string("extracted");
        };
    };
    const std::vector<Case> cases = {
        {"a study file that is missing",
         [&](int id) { std::filesystem::remove(folder() / StudyArchive::entryName(id, "beats")); }, opened,
         "threw: error opening file '" + file("00000001.beats") + "': No such file or directory", studyFiles(1)},
        {"an archive that is no zip file",
         [&](int) { ScratchEnvironment::writeFile(archive("text.zip"), "just text, no zip archive at all"); },
         importing("text.zip"), "threw: error reading file '" + archive("text.zip") + "': no archive of studies: Not a zip archive",
         {"STUDIES"}},
        {"an entry the archive lacks",
         [&](int) { craft(archive("a.zip"), {{"00000001.ecg", "x"}}, ""); },
         extracting("a.zip", "00000002.ecg"), "threw: error reading file '" + archive("a.zip") + "': entry '00000002.ecg': no such entry",
         {}},
        {"an entry whose data are damaged",
         [&](int) {
             craft(archive("crc.zip"), {{"00000001.ecg", std::string(5000, 'e')}}, "");
             std::string bytes = ScratchEnvironment::readFile(archive("crc.zip"));
             bytes[bytes.find("eeee") + 100] = 'f';
             ScratchEnvironment::writeFile(archive("crc.zip"), bytes);
         },
         extracting("crc.zip", "00000001.ecg"),
         "threw: error reading file '" + archive("crc.zip") + "': entry '00000001.ecg': cannot extract it: CRC error", {}},
        {"an archive written into a folder that does not exist",
         [&](int) {},
         [&](TVclErgoDatabase& base, int id) {
             base.exportArchive({std::to_string(id)}, (env.root() / "no-folder" / "x.zip").string());
             return std::string("exported");
         },
         "threw: error writing file '" + (env.root() / "no-folder" / "x.zip").string() +
             "': cannot open its folder: No such file or directory",
         {}},
    };
    runCases(cases);
}

// A killed import leaves its files in the temp folder; the next start
// removes them, and nothing that is not ours.
TEST_F(HostileStudyFiles, LeftoversOfAKilledImportAreRemovedAtStart)
{
    put("temp/00000007.ecg", std::string(1000, 'x'));
    put("temp/00000007.study", "<ergoStudy/>");
    put("temp/123456789.beats", "b");
    put("temp/notes.txt", "mine");
    put("temp/7.ecg", "short id");
    put("temp/00000007.ecg.old", "other extension");
    open();
    EXPECT_FALSE(exists("temp/00000007.ecg"));
    EXPECT_FALSE(exists("temp/00000007.study"));
    EXPECT_FALSE(exists("temp/123456789.beats"));
    EXPECT_EQ(contents("temp/notes.txt"), "mine");
    EXPECT_TRUE(exists("temp/7.ecg"));
    EXPECT_TRUE(exists("temp/00000007.ecg.old"));

    std::filesystem::remove_all(folder() / "temp");
    put("temp/00000008.events", "x");
    open();
    EXPECT_FALSE(exists("temp")) << "an emptied temp folder goes too";
}

TEST_F(HostileStudyFiles, SignalsOutsideTheRecordableRatesAreRefused)
{
    const std::string f = (folder() / "s.ecg").string();
    put("s.ecg", "kept");
    for (int rate : {0, -800, 10001, 999999999}) {
        try {
            TRawFileSignal<short> s(f, 13, rate, 4096, 1);
            ADD_FAILURE() << rate << " Hz accepted";
        } catch (const TextError& e) {
            EXPECT_STREQ(e.what(), "TRawFileSignal : la frecuencia de muestreo debe estar entre 1 y 10000 Hz");
        }
    }
    EXPECT_EQ(contents("s.ecg"), "kept");
    for (int rate : {1, 10000})
        EXPECT_EQ(TRawFileSignal<short>(f, 13, rate, 4096, 1).getSamplingRate(), rate);
}

} // namespace

namespace {

// The modification time of a folder: it changes whenever a name in it is
// made, renamed or removed.
std::string folderStamp(const std::filesystem::path& p)
{
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ino " +
           std::to_string(st.st_ino);
}

} // namespace

// The clean-up at start walks only the folder's own folders: a link named
// "temp", or one inside it, is removed as a link and never followed, and an
// import makes its own real temp folder. Nothing outside the database
// folder is removed or written.
TEST_F(HostileStudyFiles, CleanUpAndImportsNeverFollowALinkOutOfTheFolder)
{
    const int id = freshStudy();
    const std::filesystem::path outside = env.root() / "outside";
    std::filesystem::create_directories(outside);
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::vector<std::string> names = {"00000007.ecg", "00000007.study", "00000009.ecg",
                                            "00000007.ecg.tmp-" + std::to_string(gone) + "-1"};
    for (const std::string& name : names)
        ScratchEnvironment::writeFile(outside / name, "outside " + name);
    auto outsideUntouched = [&](const char* when) {
        for (const std::string& name : names)
            EXPECT_EQ(ScratchEnvironment::readFile(outside / name), "outside " + name) << when << ": " << name;
    };

    std::filesystem::create_directory_symlink(outside, folder() / "temp");
    const std::string before = folderStamp(outside);
    open();
    outsideUntouched("temp a link to an outside folder");
    EXPECT_EQ(folderStamp(outside), before);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder() / "temp"))) << "the link stays";

    db.reset();
    std::filesystem::create_directory(folder() / "temp");
    std::filesystem::create_symlink(outside / "00000009.ecg", folder() / "temp" / "00000009.ecg");
    std::filesystem::create_directory_symlink(outside, folder() / "temp" / "00000008.study");
    open();
    outsideUntouched("links inside temp");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder() / "temp")));

    // The link made while a database is open, as another process would.
    open().exportArchive({std::to_string(id)}, archive("one.zip"));
    std::filesystem::create_directory_symlink(outside, folder() / "temp");
    const int imported = db->importArchive(archive("one.zip"));
    EXPECT_NE(imported, 0);
    outsideUntouched("an import");
    EXPECT_EQ(folderStamp(outside), before) << "the import wrote in the outside folder";
}

// A note names what a killed creation left to take back. Anything under a
// note's name that is no such note (a FIFO, a link to a device, a folder, a
// file of hundreds of megabytes, a text not exactly as a creation writes
// it) is set aside with a trace line: each start takes seconds at most and
// little memory, the database opens, and the study such a text might name
// stays.
TEST_F(HostileStudyFiles, HostileNotesAreSetAsideAndTheDatabaseOpens)
{
    struct NoteCase {
        const char* what;
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        bool isNote; // a note's name: set aside; otherwise left as it is
    };
    auto text = [](const std::string& bytes) {
        return [bytes](const std::filesystem::path& p) { ScratchEnvironment::writeFile(p, bytes); };
    };
    const std::vector<NoteCase> cases = {
        {"a FIFO", "PENDINGSTUDY-5", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
        {"a link to /dev/zero", "PENDINGSTUDY-6",
         [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, true},
        {"a folder", "PENDINGSTUDY-7",
         [](const auto& p) {
             std::filesystem::create_directory(p);
             ScratchEnvironment::writeFile(p / "study=1", "study=1\n");
         },
         true},
        {"300 MB", "PENDINGSTUDY-8",
         [](const auto& p) {
             ScratchEnvironment::writeFile(p, "study=1\npatient=1\n");
             std::filesystem::resize_file(p, 300LL << 20);
         },
         true},
        {"a name without a pid", "PENDINGSTUDY-", text("study=1\npatient=1\n"), false},
        {"a signed id", "PENDINGSTUDY-9", text("study=+1\npatient=1\n"), true},
        {"a blank before the id", "PENDINGSTUDY-10", text("study= 1\npatient=1\n"), true},
        {"a carriage return", "PENDINGSTUDY-11", text("study=1\r\npatient=1\r\n"), true},
        {"no patient line", "PENDINGSTUDY-12", text("study=1\n"), true},
        {"an id beyond 32 bits", "PENDINGSTUDY-13", text("study=4294967297\npatient=1\n"), true},
    };
    for (const NoteCase& c : cases) {
        freshStudy();
        c.make(folder() / c.name);
        const BoundedResult r = runBounded([&] { return listedStudies(open()); });
        EXPECT_TRUE(r.finished) << c.what << ": " << r;
        EXPECT_EQ(r.text, "studies: 1") << c.what;
        EXPECT_TRUE(exists("00000001.ecg")) << c.what;
        const bool atItsName = std::filesystem::exists(std::filesystem::symlink_status(folder() / c.name));
        EXPECT_EQ(atItsName, !c.isNote) << c.what;
        if (c.isNote) {
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder() / (c.name + ".damaged"))))
                << c.what << " was not set aside";
        }
    }
}

// A FIFO or a link to a device in place of a file of the database is never
// waited on nor read without end: the start ends at once, with the files it
// can read or with an error naming the file that is no file.
TEST_F(HostileStudyFiles, FifosAndDevicesInPlaceOfItsFilesNeverHoldTheStart)
{
    for (const char* name : {"STUDIES", "PATIENTS", "00000001.study", "00000001.ecg", "DefaultReportOptions", "COLORS"}) {
        for (const bool fifo : {true, false}) {
            freshStudy();
            std::filesystem::remove(folder() / name);
            if (fifo)
                ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0);
            else
                std::filesystem::create_symlink("/dev/zero", folder() / name);
            const BoundedResult r = runBounded([&] { return listedStudies(open()); });
            const std::string what = std::string(name) + (fifo ? " as a FIFO" : " as a link to /dev/zero");
            EXPECT_TRUE(r.finished) << what << ": " << r;
            // A study's own files are read when it opens; the folder's
            // tables and settings as it opens, which then ends naming a FIFO.
            // A link that leads out of the folder is no file of the folder:
            // the start goes on as without it.
            const bool studyFile = name[0] == '0';
            EXPECT_EQ(r.text, studyFile || !fifo ? std::string("studies: 1")
                                                 : "threw: error reading file '" + file(name) + "': not a regular file")
                << what;
        }
    }
}

// A file far larger than any the program writes is refused before it is
// read: sparse files of 3 GB and 64 GB cost neither memory nor time. A
// study's file leaves the database open with every study listed (a .study
// file refused at start leaves its study as STUDIES lists it) and makes
// the open of its own study fail naming it, in the program's language; the
// database's own files (its tables, its lists) make the start fail naming
// the file.
TEST_F(HostileStudyFiles, FilesFarLargerThanAnyWrittenAreRefusedBeforeTheyAreRead)
{
    constexpr std::uintmax_t gigabyte = std::uintmax_t(1) << 30;
    {
        // Only where the filesystem keeps a sparse file sparse.
        const std::filesystem::path probe = env.root() / "sparse-probe";
        ScratchEnvironment::writeFile(probe, "");
        std::error_code error;
        std::filesystem::resize_file(probe, 64 * gigabyte, error);
        struct stat st {};
        const bool sparse = !error && ::stat(probe.c_str(), &st) == 0 && st.st_blocks < 2048;
        std::filesystem::remove(probe);
        if (!sparse)
            GTEST_SKIP() << "the filesystem of " << env.root() << " keeps no sparse file of 64 GB";
    }
    const std::string tooLarge = "el archivo superó el tamaño máximo permitido.";
    for (const char* name : {"00000001.study", "00000001.events", "00000001.report", "00000001.class", "STUDIES",
                             "PATIENTS", "COLORS"}) {
        for (const std::uintmax_t size : {3 * gigabyte, 64 * gigabyte}) {
            freshStudy();
            makeStudy(open());
            db.reset();
            std::filesystem::resize_file(folder() / name, size);
            const BoundedResult r = runBounded(
                [&] {
                    rusage before {};
                    ::getrusage(RUSAGE_SELF, &before);
                    std::string text;
                    try {
                        TVclErgoDatabase& base = open();
                        text = listedStudies(base) + "; " + opened(base, 2) + "; ";
                        try {
                            text += opened(base, 1);
                        } catch (const std::exception& e) {
                            text += userErrorText(e);
                        }
                    } catch (const std::exception& e) {
                        text = "start: " + userErrorText(e);
                    }
                    rusage after {};
                    ::getrusage(RUSAGE_SELF, &after);
                    return text + "|" + std::to_string(after.ru_maxrss - before.ru_maxrss);
                },
                256LL << 20, 30);
            const std::string what = std::string(name) + " of " + std::to_string(size / gigabyte) + " GB";
            ASSERT_TRUE(r.finished) << what << ": " << r;
            const std::size_t bar = r.text.rfind('|');
            ASSERT_NE(bar, std::string::npos) << what << ": " << r;
            const std::string refused = "No se pudo leer el archivo '" + file(name) + "': " + tooLarge;
            EXPECT_EQ(r.text.substr(0, bar),
                      name[0] == '0' ? "studies: 1 2; opened with 400 samples; " + refused : "start: " + refused)
                << what;
            // The peak memory the start and the opens took, in kilobytes.
            const long grown = std::stol(r.text.substr(bar + 1));
            EXPECT_LT(grown, 64L << 10) << what;
            RecordProperty(what + " peak kB", static_cast<int>(grown));
        }
    }
}
