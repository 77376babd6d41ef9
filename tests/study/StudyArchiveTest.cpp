#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <random>
#include <set>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../platform/BoundedChild.h"
#include "DatabaseFixture.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "signal/TChannel.h"
#include "study/FolderLock.h"
#include "study/ListedStudy.h"
#include "study/StudyArchive.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "study/TErgoReportData.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

namespace {

using StudyData = TErgoDatabase::StudyData;
using Entries = std::vector<std::pair<std::string, std::string>>;

// A child process exporting the study to target again and again, until it
// is killed.
class EndlessExporter {
public:
    EndlessExporter(const std::string& id, const std::string& target)
    {
        std::fflush(nullptr);
        pid = ::fork();
        if (pid == 0) {
            TVclErgoDatabase child;
            for (;;)
                child.exportArchive({id}, target);
        }
    }
    ~EndlessExporter() { kill(); }

    // Stops the exporter again and again, for up to a minute, and looks
    // while it stands still, until look says it has seen enough (the
    // exporter then stays stopped): false when the minute passed first.
    template <typename Look>
    bool stopUntil(Look look)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::kill(pid, SIGSTOP) != 0 || ::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
                ADD_FAILURE() << "the exporter could not be stopped, " << status;
                return false;
            }
            if (look())
                return true;
            ::kill(pid, SIGCONT);
        }
        return false;
    }

    // Kills it; it must have died of that kill and nothing else.
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended otherwise, " << status;
        pid = -1;
    }

private:
    pid_t pid = -1;
};

class StudyArchives : public DatabaseFixture {
protected:
    // A recorded, processed study of a new patient, with beats, one event
    // and a report option.
    // Lead I to V6 recorded in `windows` stretches each (see leadWindows).
    int makeStudy(TVclErgoDatabase& db, const std::string& surname, int frames = 400, int windows = 0)
    {
        TErgoDatabase::PatientData patient = patientNamed("Ana", surname);
        db.addPatient(patient);
        StudyData data = record13x800();
        TErgoStudy* study = db.createStudy(data);
        std::vector<std::int16_t> samples;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 13; ++c)
                samples.push_back(static_cast<std::int16_t>(7 * i - c));
        study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
        for (double t : {0.1, 0.3}) {
            TBeat b(0, study->getSignal());
            b.time = t;
            b.duration = 0.1;
            study->getBeatList()->addBeat(b);
        }
        TErgoEvent* event = study->getEventList()->addEvent();
        event->setPosition(0.2);
        event->setDescription("Dolor torácico");
        study->getReportData()->setOption("report/title", "Prueba de " + surname);
        study->getReportData()->save();
        study->getEventList()->save();
        for (int c = 0; c < 12 && windows > 0; ++c)
            study->getSignal()->getChannel(c)->setWindows(leadWindows(c, windows));
        study->setStatus(PROCESSED_STUDY);
        db.saveStudy(study);
        db.closeStudy(study);
        return data.id;
    }

    // Far more windows than a signal header holds: times of many digits.
    static std::vector<TLeadWindow> leadWindows(int lead, int count)
    {
        std::vector<TLeadWindow> windows;
        for (int k = 0; k < count; ++k)
            windows.push_back({0.01f * k + 0.0001234f * lead, 0.01f * k + 0.0056789f});
        return windows;
    }

    std::string archive(const std::string& name) const { return (env.root() / name).string(); }

    // An archive written straight with libzip: the entries as given.
    void craft(const std::string& file, const Entries& entries, const std::string& comment) const
    {
        int error = 0;
        zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr);
        for (const auto& [name, bytes] : entries) {
            zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
            ASSERT_GE(zip_file_add(z, name.c_str(), s, 0), 0);
        }
        zip_set_archive_comment(z, comment.data(), static_cast<zip_uint16_t>(comment.size()));
        ASSERT_EQ(zip_close(z), 0);
    }

    // Multiplies the uncompressed size the entry's headers state by factor:
    // what a hostile archive may say of an entry, beyond what its deflated
    // bytes can give.
    static void overstateSize(const std::string& file, const std::string& entry, std::uint32_t factor)
    {
        std::string bytes = ScratchEnvironment::readFile(file);
        const auto number = [&](std::size_t at, int width) {
            std::uint32_t value = 0;
            for (int i = width - 1; i >= 0; --i)
                value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
            return value;
        };
        // Local header: size at 22, name length at 26, name at 30; central
        // directory: size at 24, name length at 28, name at 46.
        const struct { const char* signature; std::size_t size, nameLength, name; } headers[] = {
            {"PK\x03\x04", 22, 26, 30}, {"PK\x01\x02", 24, 28, 46}};
        for (std::size_t at = 0; at + 46 <= bytes.size(); ++at)
            for (const auto& h : headers)
                if (bytes.compare(at, 4, h.signature) == 0 &&
                    bytes.compare(at + h.name, number(at + h.nameLength, 2), entry) == 0) {
                    const std::uint32_t size = number(at + h.size, 4) * factor;
                    for (int i = 0; i < 4; ++i)
                        bytes[at + h.size + i] = static_cast<char>(size >> (8 * i));
                }
        ScratchEnvironment::writeFile(file, bytes);
    }

    struct Read {
        Entries entries;
        std::string comment;
    };
    static Read readArchive(const std::string& file)
    {
        Read r;
        int error = 0;
        zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &error);
        if (!z)
            return r;
        int length = 0;
        const char* c = zip_get_archive_comment(z, &length, 0);
        r.comment = c ? std::string(c, length) : "";
        for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(z, i, 0, &st);
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
            std::string bytes(st.size, '\0');
            zip_file_t* f = zip_fopen_index(z, i, 0);
            zip_fread(f, bytes.data(), st.size);
            zip_fclose(f);
            r.entries.emplace_back(st.name, bytes);
        }
        zip_discard(z);
        return r;
    }

    std::vector<int> studyIds(TVclErgoDatabase& db) const
    {
        std::vector<int> ids;
        StudyData d;
        for (bool more = db.getFirstStudy(d); more; more = db.getNextStudy(d))
            ids.push_back(d.id);
        return ids;
    }

    // The database files of the folder other than the index and library files.
    std::vector<std::string> studyFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder())) {
            std::string n = e.path().filename().string();
            if (!n.empty() && n[0] >= '0' && n[0] <= '9')
                names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Moves the database to a second data folder, as on another station.
    void moveToOtherStation()
    {
        db.reset();
        std::filesystem::rename(folder(), env.root() / "first station");
        std::filesystem::create_directories(folder());
    }

    std::string studyEntry(int id, const char* ext) const { return StudyArchive::entryName(id, ext); }

    // The files beside the archives whose names begin with that of one:
    // what a write left half done.
    std::vector<std::string> leftBeside(const std::string& archiveName) const
    {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(env.root()))
            if (const std::string name = entry.path().filename().string();
                name.rfind(archiveName + ".", 0) == 0)
                left.push_back(name);
        return left;
    }
};

const char* const extensions[] = {"study", "ecg", "beats", "class", "averages", "events", "report"};

TEST_F(StudyArchives, ExportWritesEachStudysFilesAndTheTableOfContents)
{
    TVclErgoDatabase& db = open();
    for (int i = 0; i < 5; ++i)
        makeStudy(db, "S" + std::to_string(i), 10);
    db.exportArchive({"5"}, archive("five.zip"));
    Read five = readArchive(archive("five.zip"));
    EXPECT_EQ(five.comment, "[ergoArchive]\n\nStudyID=5\n \n");
    ASSERT_EQ(five.entries.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(five.entries[i].first, studyEntry(5, extensions[i]));
        EXPECT_EQ(five.entries[i].second, contents(studyEntry(5, extensions[i])));
    }

    std::filesystem::remove(folder() / studyEntry(4, "averages"));
    db.exportArchive({"3", "4"}, archive("two.zip"));
    Read two = readArchive(archive("two.zip"));
    EXPECT_EQ(two.comment, "[ergoArchive]\n\nStudyID=3\nStudyID=4\n \n");
    ASSERT_EQ(two.entries.size(), 13u);
    EXPECT_EQ(two.entries[7].first, "00000004.study");
    EXPECT_EQ(two.entries[11].first, "00000004.events");
}

TEST_F(StudyArchives, FailedExportReachesTheCallerAndLeavesNoArchive)
{
    TVclErgoDatabase& db = open();
    makeStudy(db, "Sosa");
    ScratchEnvironment::writeFile(archive("old.zip"), "previous");
    EXPECT_THROW(db.exportArchive({"1", "x"}, archive("old.zip")), TextError);
    EXPECT_EQ(ScratchEnvironment::readFile(archive("old.zip")), "previous");
    EXPECT_THROW(db.exportArchive({"1"}, archive("no/folder/a.zip")), TextError);
    EXPECT_FALSE(std::filesystem::exists(archive("no")));
}

// An archive holds patient data: one exported over another keeps the mode
// of the one it replaces, whatever the umask; a new one is made as the umask
// allows. A link in the archive's place is replaced, and the mode of what it
// names is neither taken nor changed.
TEST_F(StudyArchives, AnArchiveKeepsTheModeOfTheOneItReplaces)
{
    TVclErgoDatabase& db = open();
    const std::string id = std::to_string(makeStudy(db, "Sosa", 10));
    const std::filesystem::path named = env.root() / "named.zip";
    enum class Old { none, file, link };
    const struct {
        Old old;
        mode_t oldMode;
        mode_t umask;
        mode_t expected;
    } cases[] = {
        {Old::file, 0600, 022, 0600}, {Old::file, 0640, 077, 0640}, {Old::file, 0644, 022, 0644},
        {Old::none, 0, 077, 0600},    {Old::none, 0, 022, 0644},    {Old::link, 0666, 077, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.old == Old::none ? "new" : c.old == Old::file ? "over a file" : "over a link")
                                        << " of mode 0" << std::oct << c.oldMode << ", umask 0" << c.umask);
        const std::filesystem::path target = archive("study.zip");
        std::filesystem::remove(target);
        std::filesystem::remove(named);
        if (c.old != Old::none) {
            const std::filesystem::path old = c.old == Old::file ? target : named;
            ScratchEnvironment::writeFile(old, "previous");
            ASSERT_EQ(::chmod(old.c_str(), c.oldMode), 0);
            if (c.old == Old::link)
                std::filesystem::create_symlink(named, target);
        }
        const mode_t before = ::umask(c.umask);
        db.exportArchive({id}, target.string());
        ::umask(before);

        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(readArchive(target.string()).entries.size(), 7u);
        if (c.old == Old::link) {
            EXPECT_EQ(ScratchEnvironment::readFile(named), "previous");
            ASSERT_EQ(::stat(named.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.oldMode);
        }
    }
}

// An export over an archive kept from other accounts (0600) writes the
// patient's data into a temporary that is 0600 from its creation on, not
// as readable as the umask allows until its rename: a process that opened
// it meanwhile would read all written into it later.
TEST_F(StudyArchives, AnExportsTemporaryIsNoMoreReadableThanTheArchiveItReplaces)
{
    TVclErgoDatabase& db = open();
    const std::string id = std::to_string(makeStudy(db, "Sosa", 200000));
    const std::filesystem::path exports = env.root() / "exports";
    std::filesystem::create_directories(exports);
    const std::string target = (exports / "study.zip").string();
    db.exportArchive({id}, target);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const auto temporaries = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(exports))
            if (entry.path().filename().string().rfind("study.zip.tmp-", 0) == 0)
                found.push_back(entry.path());
        return found;
    };

    const mode_t umask = ::umask(022);
    EndlessExporter exporter(id, target);
    ::umask(umask);
    // Stopped several times while its temporary lies beside the archive.
    std::vector<mode_t> modes;
    exporter.stopUntil([&] {
        for (const auto& temporary : temporaries()) {
            struct stat st {};
            if (::lstat(temporary.c_str(), &st) == 0 && st.st_size > 0)
                modes.push_back(st.st_mode & 07777);
        }
        return modes.size() >= 5;
    });
    exporter.kill();
    ASSERT_GE(modes.size(), 5u) << "no export was caught often enough while writing";
    for (const mode_t mode : modes)
        EXPECT_EQ(mode, 0600u) << std::oct << mode;
}

// An export killed while it writes leaves its temporary beside the chosen
// name; the next export there removes it, and nothing of the user's: other
// names, temporaries of other names, and those of a program still running.
TEST_F(StudyArchives, TheNextExportRemovesWhatAKilledOneLeft)
{
    TVclErgoDatabase& db = open();
    const std::string id = std::to_string(makeStudy(db, "Sosa", 200000));
    const std::filesystem::path exports = env.root() / "exports";
    std::filesystem::create_directories(exports);
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::set<std::string> users = {"study.zip.backup", "study.zip.tmp-1-0", "other.zip",
                                         "other.zip.tmp-" + std::to_string(gone) + "-0"};
    for (const std::string& name : users)
        ScratchEnvironment::writeFile(exports / name, "the user's");
    const auto strangers = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(exports))
            if (const std::string name = entry.path().filename().string(); !users.count(name) && name != "study.zip")
                names.insert(name);
        return names;
    };
    const std::string target = (exports / "study.zip").string();

    EndlessExporter exporter(id, target);
    // Stopped while something of its own lies beside the archive, then killed.
    const bool caught = exporter.stopUntil([&] { return !strangers().empty(); });
    exporter.kill();
    ASSERT_TRUE(caught) << "no export was caught while writing";

    db.exportArchive({id}, target);
    EXPECT_EQ(strangers(), std::set<std::string>{});
    EXPECT_EQ(readArchive(target).entries.size(), 7u);
    for (const std::string& name : users)
        EXPECT_EQ(ScratchEnvironment::readFile(exports / name), "the user's") << name;
}

// A study's name may hold what is no file of the study: a FIFO, which
// would block a read for ever, or a link to a file outside the folder. The
// export reads none of them: it ends, within the child's limit, saying
// which file it could not archive, and the archive at the chosen name stays
// what it was.
TEST_F(StudyArchives, AnExportArchivesOnlyTheStudysOwnRegularFiles)
{
    const std::filesystem::path outside = env.root() / "outside.txt";
    ScratchEnvironment::writeFile(outside, "SECRETO de otra carpeta");
    const struct {
        const char* extension;
        bool fifo;
    } cases[] = {{"report", true}, {"ecg", true}, {"report", false}, {"study", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + (c.fifo ? ": FIFO" : ": link"));
        TVclErgoDatabase& db = open();
        makeStudy(db, "Sosa");
        makeStudy(db, "Ruiz");
        this->db.reset();
        const std::filesystem::path bad = folder() / studyEntry(2, c.extension);
        std::filesystem::remove(bad);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(bad.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(outside, bad);
        ScratchEnvironment::writeFile(archive("out.zip"), "previous");

        const BoundedResult r = runBounded(
            [&] {
                open().exportArchive({"1", "2"}, archive("out.zip"));
                return std::string("saved");
            },
            256LL << 20, 20);
        ASSERT_TRUE(r.finished) << r;
        EXPECT_EQ(r.text, "threw: error reading file '" + bad.string() + "': not a regular file");
        EXPECT_TRUE(ScratchEnvironment::readFile(archive("out.zip")) == "previous") << "an archive was written";
        EXPECT_EQ(leftBeside("out.zip"), std::vector<std::string>{});

        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
    }
}

// The folder renamed while an export of many rows is being written, and
// another folder of the same study ids put at its path: nothing of the
// other folder is archived. The export is refused with why, writing no
// archive; one whose last file was read before the swap holds the studies
// of the folder held.
TEST_F(StudyArchives, AFolderSwappedDuringAnExportPutsNoStudyOfTheOtherFolderInIt)
{
    constexpr int studies = 150;
    makeStudy(open(), "Sosa", 2000);
    db.reset();
    // Copies of it under the other ids, listed by a rebuild of the table.
    for (int id = 2; id <= studies; ++id)
        for (const char* ext : extensions) {
            std::string bytes = contents(studyEntry(1, ext));
            if (std::string(ext) == "study") {
                const std::size_t at = bytes.find(" id=\"1\"");
                ASSERT_NE(at, std::string::npos);
                bytes.replace(at, 7, " id=\"" + std::to_string(id) + "\"");
            }
            put(studyEntry(id, ext), bytes);
        }
    open().rebuildStudyTable();
    std::vector<ListedStudy> rows;
    StudyData d;
    for (bool more = db->getFirstStudy(d); more; more = db->getNextStudy(d))
        rows.push_back(db->listedStudy(d));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(studies));
    db.reset();
    // The other folder: the same studies, every file of them other bytes.
    const std::filesystem::path held = folder().string() + ".old", other = env.root() / "other";
    std::filesystem::copy(folder(), other, std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::directory_iterator(other))
        if (const std::string name = entry.path().filename().string(); name[0] >= '0' && name[0] <= '9')
            std::ofstream(entry.path(), std::ios::app) << "otra carpeta";
    const std::string archiveName = archive("rows.zip");

    const BoundedResult r = runBounded(
        [&] {
            TVclErgoDatabase& base = open();
            std::atomic<bool> exported{false};
            bool endedFirst = false;
            // The swap once the archive is being written: libzip writes it
            // into a file of its own beside the archive's name.
            std::thread swapper([&] {
                for (;;) {
                    if (exported)
                        return;
                    std::error_code ec;
                    for (const auto& entry : std::filesystem::directory_iterator(env.root(), ec))
                        if (entry.path().filename().string().rfind("rows.zip.", 0) == 0 &&
                            std::filesystem::file_size(entry.path(), ec) > 0 && !ec) {
                            endedFirst = std::filesystem::exists(archiveName);
                            std::filesystem::rename(folder(), held);
                            std::filesystem::rename(other, folder());
                            return;
                        }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            std::string text;
            try {
                const std::vector<int> gone = base.exportListedStudies(rows, archiveName);
                text = "saved, " + std::to_string(gone.size()) + " gone";
            } catch (const std::exception& e) {
                text = std::string("refused: ") + e.what();
            }
            exported = true;
            swapper.join();
            return text + (endedFirst ? " (ended before the swap)" : "");
        },
        512LL << 20, 60);
    ASSERT_TRUE(r.finished) << r;
    ASSERT_TRUE(std::filesystem::exists(held)) << "no swap: " << r.text;
    ASSERT_EQ(r.text.find("(ended before the swap)"), std::string::npos) << "nothing was read after the swap";
    if (r.text.rfind("refused: ", 0) == 0) {
        EXPECT_EQ(r.text, "refused: " + FolderLock::movedText(folder().string()));
        EXPECT_FALSE(std::filesystem::exists(archiveName));
        EXPECT_EQ(leftBeside("rows.zip"), std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(r.text, "saved, 0 gone");
    const Read saved = readArchive(archiveName);
    EXPECT_EQ(saved.entries.size(), 7u * studies);
    int fromOther = 0;
    for (const auto& [name, bytes] : saved.entries)
        fromOther += bytes != ScratchEnvironment::readFile(held / name);
    EXPECT_EQ(fromOther, 0) << "entries of the other folder archived";
}

TEST_F(StudyArchives, StudyMovesToAnotherStationWithEverythingItHolds)
{
    TVclErgoDatabase& source = open();
    const int id = makeStudy(source, "Sosa", 500, 60);
    source.exportArchive({std::to_string(id)}, archive("sosa.zip"));
    // Opening and closing rewrites the class file; compare after one round.
    source.closeStudy(source.openStudy(id));
    std::string classBytes = contents(studyEntry(id, "class"));
    std::string eventBytes = contents(studyEntry(id, "events"));
    std::string reportBytes = contents(studyEntry(id, "report"));

    moveToOtherStation();
    TVclErgoDatabase& target = open();
    for (int i = 0; i < 20; ++i) {
        TErgoDatabase::PatientData p = patientNamed("P", std::to_string(i));
        target.addPatient(p);
    }
    ASSERT_EQ(target.importArchive(archive("sosa.zip")), 21);
    EXPECT_EQ(studyIds(target), std::vector<int>{21});
    EXPECT_FALSE(std::filesystem::exists(folder() / "temp"));
    TErgoDatabase::PatientData patient;
    ASSERT_TRUE(target.findPatient(21, patient));
    EXPECT_EQ(fieldText(patient.surname), "Sosa");

    TVclErgoDatabase& again = open(); // the tables on disk hold it too
    EXPECT_EQ(studyIds(again), std::vector<int>{21});
    TErgoStudy* study = again.openStudy(21);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getPatientId(), 21);
    EXPECT_EQ(study->getStatus(), PROCESSED_STUDY);
    ASSERT_EQ(study->getSignal()->getSampleCount(), 500);
    EXPECT_EQ(study->getSignal()->getSample(12, 499), 7 * 499 - 12);
    EXPECT_EQ(study->getBeatList()->getCount(), 2);
    ASSERT_EQ(study->getEventList()->getCount(), 1);
    EXPECT_EQ(study->getEventList()->getEvent(0)->getDescription(), "Dolor torácico");
    EXPECT_EQ(study->getReportData()->getOption("report/title"), "Prueba de Sosa");
    EXPECT_EQ(study->getProperty("patient/surname"), "Sosa");
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(study->getSignal()->getChannel(c)->getWindows(), leadWindows(c, 60)) << c;
    again.closeStudy(study);
    EXPECT_TRUE(contents(studyEntry(21, "class")) == classBytes);
    EXPECT_TRUE(contents(studyEntry(21, "events")) == eventBytes);
    EXPECT_TRUE(contents(studyEntry(21, "report")) == reportBytes);
    EXPECT_NE(contents(studyEntry(21, "study")).find("id=\"21\""), std::string::npos);
}

TEST_F(StudyArchives, ImportNeverTakesOverFilesOfAnotherStudy)
{
    TVclErgoDatabase& source = open();
    makeStudy(source, "Sosa");
    source.exportArchive({"1"}, archive("a.zip"));
    moveToOtherStation();
    put("00000001.ecg", "someone else's signal");
    TVclErgoDatabase& target = open();
    EXPECT_EQ(target.importArchive(archive("a.zip")), 2);
    EXPECT_EQ(target.importArchive(archive("a.zip")), 3); // a second copy
    EXPECT_EQ(contents("00000001.ecg"), "someone else's signal");
    EXPECT_EQ(studyIds(target), (std::vector<int>{2, 3}));

    // A file an interrupted import left in the temp folder stays there.
    put("temp/00000004.study", "left over");
    EXPECT_EQ(target.importArchive(archive("a.zip")), 5);
    EXPECT_EQ(contents("temp/00000004.study"), "left over");
}

TEST_F(StudyArchives, ArchivesThatListNoStudyImportNothing)
{
    TVclErgoDatabase& db = open();
    const Entries study1 = {{"00000001.study", "<ergoStudy id='1'/>"}};
    const char* comments[] = {"", "[other]\nStudyID=1\n", "[ergoArchive]\nName=x\nStudyID=1\n"};
    for (const char* comment : comments) {
        craft(archive("a.zip"), study1, comment);
        EXPECT_EQ(db.importArchive(archive("a.zip")), 0) << comment;
    }
    EXPECT_TRUE(studyIds(db).empty());
    EXPECT_TRUE(studyFiles().empty());

    ScratchEnvironment::writeFile(archive("plain.zip"), "no archive at all");
    EXPECT_THROW(db.importArchive(archive("plain.zip")), TextError);
}

TEST_F(StudyArchives, AnIdThatIsNoNumberStopsTheImportAfterTheStudiesBefore)
{
    TVclErgoDatabase& source = open();
    makeStudy(source, "Sosa");
    source.exportArchive({"1"}, archive("a.zip"));
    Read good = readArchive(archive("a.zip"));
    moveToOtherStation();
    TVclErgoDatabase& target = open();
    craft(archive("bad.zip"), good.entries, "[ergoArchive]\n\nStudyID=1\nStudyID=x\n \n");
    try {
        target.importArchive(archive("bad.zip"));
        FAIL() << "no error";
    } catch (const StorageError& e) {
        EXPECT_EQ(e.userText(), "La lista de estudios del archivo '" + archive("bad.zip") +
                                    "' está dañada: 'x' no es un número de estudio. No se recuperaron los estudios "
                                    "que siguen en la lista: copie el archivo otra vez entero desde donde se guardó "
                                    "y vuelva a intentarlo.");
    }
    EXPECT_EQ(studyIds(target), std::vector<int>{1});
}

TEST_F(StudyArchives, ABadStudyLeavesNothingBehind)
{
    TVclErgoDatabase& source = open();
    makeStudy(source, "Sosa");
    source.exportArchive({"1"}, archive("a.zip"));
    Entries entries = readArchive(archive("a.zip")).entries;
    moveToOtherStation();
    TVclErgoDatabase& target = open();

    auto with = [&](const char* ext, const std::string& bytes) {
        Entries changed = entries;
        for (auto& [name, content] : changed)
            if (name == studyEntry(1, ext))
                content = bytes;
        return changed;
    };
    auto without = [&](const char* ext) {
        Entries changed;
        for (const auto& e : entries)
            if (e.first != studyEntry(1, ext))
                changed.push_back(e);
        return changed;
    };
    std::string badId = entries[0].second;
    badId.replace(badId.find("id=\"1\""), 6, "id=\"uno\"");

    struct Case {
        const char* name;
        Entries entries;
        bool throws;
        bool overstated = false;
    };
    const Case cases[] = {
        {"study record with a bad number", with("study", badId), true},
        {"study file that is no XML", with("study", "<ergoStudy"), false},
        {"no study file", without("study"), false},
        {"entry claiming more than deflate gives", with("beats", std::string(4 << 20, '\0')), true, true},
        {"entries outside the folder", {{"../00000001.study", entries[0].second}, {"/tmp/x.ecg", "x"}}, false},
    };
    for (const Case& c : cases) {
        craft(archive("bad.zip"), c.entries, "[ergoArchive]\n\nStudyID=1\n \n");
        if (c.overstated)
            overstateSize(archive("bad.zip"), studyEntry(1, "beats"), 4);
        if (c.throws) {
            EXPECT_THROW(target.importArchive(archive("bad.zip")), TextError) << c.name;
        } else {
            EXPECT_EQ(target.importArchive(archive("bad.zip")), 0) << c.name;
        }
        EXPECT_TRUE(studyIds(target).empty()) << c.name;
        EXPECT_TRUE(studyFiles().empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(folder() / "temp")) << c.name;
        TErgoDatabase::PatientData p;
        EXPECT_FALSE(target.getFirstPatient(p)) << c.name;
    }
}

TEST_F(StudyArchives, LooseStudyFilesComeInUnderAFreeId)
{
    TVclErgoDatabase& source = open();
    makeStudy(source, "Sosa", 300);
    const std::filesystem::path loose = env.root() / "loose";
    std::filesystem::create_directories(loose);
    for (const char* ext : extensions)
        std::filesystem::copy_file(folder() / studyEntry(1, ext), loose / (std::string("REC0001.") + ext));

    moveToOtherStation();
    put("00000001.study", "a file the import must not replace");
    TVclErgoDatabase& target = open();
    EXPECT_EQ(target.importStudyFiles((loose / "REC0001.*").string()), 2);
    EXPECT_EQ(studyIds(target), std::vector<int>{2});
    EXPECT_EQ(contents("00000001.study"), "a file the import must not replace");
    TErgoStudy* study = target.openStudy(2);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getSignal()->getSampleCount(), 300);
    EXPECT_EQ(study->getProperty("patient/surname"), "Sosa");
    target.closeStudy(study);
    EXPECT_FALSE(std::filesystem::exists(folder() / "temp"));

    // Nothing that matches: nothing comes in.
    EXPECT_EQ(target.importStudyFiles((loose / "NONE.*").string()), 0);
    EXPECT_EQ(studyIds(target), std::vector<int>{2});
    EXPECT_THROW(target.importStudyFiles((loose / "REC0001.study").string()), TextError);
}

// The chosen folder's own regular files are all an import takes: a special
// file is never opened, a link out of the folder is never followed, and a
// name is the name it is (a backslash is no folder separator).
TEST_F(StudyArchives, LooseFilesAreTheFoldersOwnRegularFilesByTheirNames)
{
    TVclErgoDatabase& source = open();
    makeStudy(source, "Sosa", 300);
    makeStudy(source, "Ruiz", 500);
    const std::filesystem::path loose = env.root() / "loose";
    std::filesystem::create_directories(loose / "x");
    const std::filesystem::path secret = env.root() / "secret.txt";
    {
        std::ofstream(secret) << "SECRETO";
    }
    for (const char* ext : extensions) {
        const std::string extension = ext;
        // x\y.* in the folder is study 1; the folder x holds study 2 as y.*.
        std::filesystem::copy_file(folder() / studyEntry(1, ext), loose / ("x\\y." + extension));
        std::filesystem::copy_file(folder() / studyEntry(2, ext), loose / "x" / ("y." + extension));
        for (const char* base : {"out.", "fifo.", "in."})
            std::filesystem::copy_file(folder() / studyEntry(1, ext), loose / (base + extension));
    }
    // out.averages leads out of the folder; fifo.events is a FIFO;
    // in.report is a link to a file of the folder.
    std::filesystem::remove(loose / "out.averages");
    std::filesystem::create_symlink(secret, loose / "out.averages");
    std::filesystem::remove(loose / "fifo.events");
    ASSERT_EQ(::mkfifo((loose / "fifo.events").c_str(), 0600), 0);
    std::filesystem::rename(loose / "in.report", loose / "report.copy");
    std::filesystem::create_symlink("report.copy", loose / "in.report");

    moveToOtherStation();
    TVclErgoDatabase& target = open();
    const int id = target.importStudyFiles((loose / "x\\y.*").string());
    ASSERT_NE(id, 0);
    TErgoStudy* study = target.openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getProperty("patient/surname"), "Sosa");
    EXPECT_EQ(study->getSignal()->getSampleCount(), 300);
    target.closeStudy(study);

    // A FIFO would block the copy for ever: the imports run in a child that
    // is given ten seconds.
    const BoundedResult r = runBounded([&] {
        TVclErgoDatabase db(folder().string());
        std::string result;
        for (const char* base : {"out", "fifo", "in"}) {
            try {
                const int imported = db.importStudyFiles((loose / (std::string(base) + ".*")).string());
                result += std::string(base) + ": " + (imported != 0 ? "imported" : "nothing");
                if (contents(studyEntry(imported, "report")) != ScratchEnvironment::readFile(loose / "report.copy"))
                    result += " without its report";
            } catch (const TextError& e) {
                result += std::string(base) + ": " + e.what();
            }
            result += "\n";
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            if (ScratchEnvironment::readFile(entry.path()).find("SECRETO") != std::string::npos)
                result += "SECRETO in " + entry.path().filename().string();
        return result;
    });
    ASSERT_TRUE(r.finished) << r;
    EXPECT_EQ(r.text, "out: error reading file '" + (loose / "out.averages").string() +
                          "': symbolic link that leads out of the folder\n"
                          "fifo: error reading file '" + (loose / "fifo.events").string() + "': not a regular file\n"
                          "in: imported\n");
}

// Between the listing and the copy another process may turn a loose file
// into a FIFO or a link to a device: the import neither hangs nor reads
// without end; it takes the files it checked, or refuses clearly.
TEST_F(StudyArchives, LooseFilesSwappedDuringTheImportNeitherHangNorReadWithoutEnd)
{
    TVclErgoDatabase& source = open();
    makeStudy(source, "Sosa", 300);
    const std::filesystem::path loose = env.root() / "loose";
    std::filesystem::create_directories(loose);
    for (const char* ext : extensions)
        std::filesystem::copy_file(folder() / studyEntry(1, ext), loose / (std::string("x.") + ext));
    std::filesystem::copy_file(loose / "x.ecg", loose / "good-ecg");
    std::filesystem::copy_file(loose / "x.study", loose / "good-study");
    const std::string ecg = (loose / "x.ecg").string(), study = (loose / "x.study").string();
    const std::string spare = (loose / "spare").string();
    moveToOtherStation();

    const BoundedResult r = runBounded(
        [&] {
            // A name at random is turned, in one rename, into its file or
            // into its hostile object, each state kept for up to half a
            // millisecond.
            std::atomic<bool> stop{false};
            std::thread swapper([&] {
                std::minstd_rand random(7);
                while (!stop) {
                    const unsigned pick = random() % 4;
                    const std::string& name = pick < 2 ? ecg : study;
                    // A rename onto another link of the same file leaves the
                    // spare name where it was.
                    ::unlink(spare.c_str());
                    const bool made = pick == 0   ? ::link((loose / "good-ecg").c_str(), spare.c_str()) == 0
                                      : pick == 1 ? ::mkfifo(spare.c_str(), 0600) == 0
                                      : pick == 2 ? ::link((loose / "good-study").c_str(), spare.c_str()) == 0
                                                  : ::symlink("/dev/zero", spare.c_str()) == 0;
                    if (made)
                        ::rename(spare.c_str(), name.c_str());
                    ::usleep(static_cast<useconds_t>(random() % 500));
                }
            });
            TVclErgoDatabase& base = open();
            int imported = 0, refused = 0;
            std::string wrong;
            std::minstd_rand pause(11);
            for (int i = 0; i < 150; ++i) {
                ::usleep(static_cast<useconds_t>(pause() % 2000));
                try {
                    const int id = base.importStudyFiles((loose / "x.*").string());
                    if (id == 0) {
                        ++refused;
                        continue;
                    }
                    ++imported;
                    TErgoStudy* s = base.openStudy(id);
                    if (s->getSignal()->getSampleCount() != 300)
                        wrong += " " + std::to_string(id);
                    base.closeStudy(s);
                } catch (const TextError&) {
                    ++refused;
                }
            }
            stop = true;
            swapper.join();
            return std::to_string(imported + refused) + " done" + (imported > 0 ? "" : ", none imported") +
                   (wrong.empty() ? "" : ", wrong:" + wrong);
        },
        256LL << 20, 30);
    ASSERT_TRUE(r.finished) << r;
    EXPECT_EQ(r.text, "150 done");
}

TEST_F(StudyArchives, ProtocolLibraryAndColourGroupsLiveInTheFolder)
{
    TVclErgoDatabase& db = open();
    EXPECT_TRUE(exists("PROTOCOLS"));
    EXPECT_TRUE(exists("COLORS"));
    EXPECT_STREQ(db.getFirstProtocolName(0), "Balke-Ware");
    TErgoProtocol bruce;
    ASSERT_TRUE(db.getProtocol("Bruce", bruce));
    db.setProtocol("Bruce 2", bruce);
    db.deleteProtocol("Ramp");
    EXPECT_NE(contents("PROTOCOLS").find("name=\"Bruce 2\""), std::string::npos);
    EXPECT_EQ(contents("PROTOCOLS").find("name=\"Ramp\""), std::string::npos);

    EXPECT_FALSE(db.copyColorGroup("nothing", "x"));
    EXPECT_TRUE(db.copyColorGroup("Blue", "Mine"));
    EXPECT_FALSE(db.deleteColorGroup("nothing"));
    EXPECT_TRUE(db.deleteColorGroup("Dark"));
    db.saveColorGroups();
    EXPECT_STREQ(db.getFirstColorGroupName(), "Blue");
    EXPECT_STREQ(db.getNextColorGroupName(), "Green");

    TVclErgoDatabase& again = open();
    TErgoProtocol copy;
    EXPECT_TRUE(again.getProtocol("Bruce 2", copy));
    EXPECT_EQ(copy.getStageCount(), 11);
    EXPECT_NE(again.findColorGroup("Mine"), nullptr);
    EXPECT_EQ(again.findColorGroup("Dark"), nullptr);
}

} // namespace
