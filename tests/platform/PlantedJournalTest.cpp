// A file under the name of a folder's journal that the program did not
// write (planted by another user or program of a shared folder) is never
// acted on: no file outside the folder and no file of the folder changes,
// whatever names, sizes or kind of file it holds. A settling that may set it
// aside does, naming where; a write of a folder that is not the program's
// (an export's) leaves it as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/ChangeJournal.h"
#include "platform/Descriptor.h"
#include "platform/Sha256.h"
#include "support/PlantedJournalText.h"

namespace fs = std::filesystem;

namespace {

std::string contentsOf(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every regular file below the folder (links not followed) and its bytes;
// a sparse file of many GB by its size.
std::map<std::string, std::string> filesBelow(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[entry.path().string()] = entry.file_size() > (1u << 20) ? "size " + std::to_string(entry.file_size())
                                                                           : contentsOf(entry.path());
    return files;
}

long peakKilobytes()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class PlantedJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder of each test's own: ctest runs them side by side.
        root = fs::path(ECG_BINARY_DIR) / "test-planted-journal" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = root / "db";
        outside = root / "outside";
        elsewhere = root / "elsewhere";
    }
    // The folder with two studies' files, a file beside the folder, one in a
    // folder the database folder links to.
    void setUp()
    {
        fs::remove_all(root);
        fs::create_directories(dir);
        fs::create_directories(outside);
        fs::create_directories(elsewhere);
        std::ofstream(dir / "1.study", std::ios::binary) << "study one";
        std::ofstream(dir / "2.study", std::ios::binary) << "study two";
        std::ofstream(dir / "1.ecg", std::ios::binary) << std::string(4096, 'H') << "samples";
        std::ofstream(outside / "victim", std::ios::binary) << "the user's own file";
        std::ofstream(elsewhere / "victim", std::ios::binary) << "another folder's file";
        fs::create_directory_symlink(elsewhere, dir / "linked");
    }
    void plant(const ChangeJournal& journal) const { plantText(journal.text()); }
    void plantText(const std::string& text) const
    {
        std::ofstream(dir / ChangeJournal::fileName, std::ios::binary) << text;
    }
    static std::string sha(const std::string& bytes) { return sha256Hex(bytes); }

    fs::path root, dir, outside, elsewhere;
};

struct Case {
    const char* what;
    std::function<void()> plant;
};

using File = ChangeJournal::File;
using Patch = ChangeJournal::Patch;

ChangeJournal withFiles(std::vector<File> files, std::vector<Patch> patches = {})
{
    ChangeJournal journal;
    journal.files = std::move(files);
    journal.patches = std::move(patches);
    return journal;
}

} // namespace

TEST_F(PlantedJournal, NoFileOutsideTheFolderNorOfItsStudiesChanges)
{
    const std::string victim = "the user's own file";
    const std::string header(4096, 'H');
    const Case cases[] = {
        {"../ removes a file beside the folder",
         [&] {
             plant(withFiles({{"../outside/victim", "../outside/victim.tmp-1-1", "", false, victim.size(),
                                 sha(victim)}}));
         }},
        {"an absolute name",
         [&] {
             const std::string name = (outside / "victim").string();
             plant(withFiles({{name, name + ".tmp-1-1", "", false, victim.size(), sha(victim)}}));
         }},
        {"a study's file moved over a file beside the folder",
         [&] {
             plant(withFiles({{"../outside/victim", "1.ecg", "../outside/victim.tmp-1-2", true, victim.size(),
                                 sha(victim)}}));
         }},
        {"chosen bytes written outside",
         [&] {
             plant(withFiles({}, {{"../outside/victim", 0, "EVIL", 4, sha("the ")}}));
         }},
        {"through a linked folder",
         [&] {
             plant(withFiles({{"linked/victim", "linked/victim.tmp-1-1", "", false, 21,
                                 sha("another folder's file")}}));
         }},
        {"a NUL in a name",
         [&] {
             const std::string name("1.study\0x", 9);
             plant(withFiles({{name, name + ".tmp-1-1", "", false, 9, sha("study one")}}));
         }},
        {"..", [&] { plant(withFiles({}, {{"..", 0, "x", 1, sha("y")}})); }},
        {"a study's signal file as a temporary",
         [&] {
             plant(withFiles({{"1.study", "1.ecg", "1.study.tmp-1-2", true, 9, sha("study one")}}));
         }},
        {"one study's file swapped over another's",
         [&] {
             plant(withFiles({{"1.study", "2.study", "1.study.tmp-1-2", true, 9, sha("study one")}}));
         }},
        {"a backup for a file that was new",
         [&] {
             plant(withFiles({{"1.study", "1.study.tmp-1-1", "2.study", false, 9, sha("study one")}}));
         }},
        {"a signal file cut to nothing",
         [&] { plant(withFiles({}, {{"1.ecg", 0, "", 4096, sha(header)}})); }},
        {"a patch of 9e18 bytes",
         [&] {
             plant(withFiles({}, {{"1.ecg", 0, "", 9000000000000000000ull, sha("")}}));
         }},
        {"a patch of 3 GB",
         [&] { plant(withFiles({}, {{"1.ecg", 0, "", 3000000000ull, sha("")}})); }},
        {"a patch past the header",
         [&] { plant(withFiles({}, {{"1.ecg", 4094, "HH", 4, sha("HHsa")}})); }},
        {"10^9 entries",
         [&] {
             const std::string entry =
                 withFiles({{"1.study", "1.study.tmp-1-1", "", false, 9, sha("study one")}}).text();
             plantText(entry.substr(0, entry.find('\n', entry.find("F ")) + 1));
             const Descriptor fd(::open((dir / ChangeJournal::fileName).c_str(), O_WRONLY));
             ASSERT_EQ(::ftruncate(fd.fd, static_cast<off_t>(1000000000ll * 100)), 0);
         }},
        {"a text of a few lines, no journal's beginning nor end",
         [&] { plantText("notas del turno\nrevisar 1.study y 2.study\nborrar 1.ecg\n"); }},
        {"a FIFO",
         [&] { ASSERT_EQ(::mkfifo((dir / ChangeJournal::fileName).c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directory(dir / ChangeJournal::fileName); }},
        {"a link to a file beside the folder",
         [&] { fs::create_symlink(outside / "victim", dir / ChangeJournal::fileName); }},
    };
    const long peakBefore = peakKilobytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool setAside : {true, false}) {
            setUp();
            c.plant();
            const auto before = filesBelow(root);
            const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat planted {};
            ASSERT_EQ(::lstat((dir / ChangeJournal::fileName).c_str(), &planted), 0);
            std::string aside;
            CutChange found = CutChange::none;
            if (setAside) {
                // A database's start.
                ASSERT_NO_THROW(found = settleCutChange(folder.fd, dir.string(), &aside));
            } else {
                // A folder an export writes into.
                ASSERT_NO_THROW(writeFileAtomically((dir / "export.zip").string(), "archive"));
                EXPECT_EQ(contentsOf(dir / "export.zip"), "archive");
            }
            auto after = filesBelow(root);
            after.erase((dir / "export.zip").string());
            if (setAside) {
                EXPECT_EQ(found, CutChange::setAside);
                EXPECT_EQ(aside, (dir / "SAVEJOURNAL.damaged").string());
                struct stat moved {};
                ASSERT_EQ(::lstat(aside.c_str(), &moved), 0);
                EXPECT_EQ(moved.st_ino, planted.st_ino);
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ChangeJournal::fileName)));
                const auto journalBytes = before.find((dir / ChangeJournal::fileName).string());
                if (journalBytes != before.end()) {
                    after[journalBytes->first] = after[aside];
                    after.erase(aside);
                }
            } else {
                struct stat left {};
                ASSERT_EQ(::lstat((dir / ChangeJournal::fileName).c_str(), &left), 0);
                EXPECT_EQ(left.st_ino, planted.st_ino);
            }
            EXPECT_EQ(after, before);
            // No temporary of the names it holds was taken for the change's.
            const std::optional<std::set<std::string>> kept = namesKeptForCutChange(folder.fd);
            if (!setAside) {
                EXPECT_FALSE(kept.has_value());
            }
        }
    }
    // No size it claims is taken as memory.
    EXPECT_LT(peakKilobytes() - peakBefore, 64 * 1024);
}

// A text that begins as a journal and holds entry starts nested one inside
// another, as large as a journal the program reads: taken for a damaged
// journal that proves nothing, and read in time linear in its size (each
// start once looked at, never the rest of the text hashed from each), so a
// start answers at once rather than after hours.
TEST_F(PlantedJournal, NestedEntryStartsAsLargeAsAnyJournalAreReadOnceAndActOnNothing)
{
    for (const plantedJournals::Nesting nesting : {plantedJournals::Nesting::whole, plantedJournals::Nesting::shortNames}) {
        SCOPED_TRACE(nesting == plantedJournals::Nesting::whole ? "one nest" : "short nests");
        setUp();
        const std::string text = plantedJournals::plantedJournal(nesting, (16u << 20) - 4096);
        const ReadableJournal read = readDamagedJournal(text);
        EXPECT_FALSE(read.whole);
        EXPECT_TRUE(read.journal.files.empty() && read.journal.patches.empty());
        plantText(text);
        const auto before = filesBelow(root);
        const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_THROW(settleCutChange(folder.fd, dir.string()), JournalRefusal);
        const std::optional<CutChangeLeft> left = cutChangeLeftAsItIs(folder.fd, dir.string());
        ASSERT_TRUE(left);
        EXPECT_TRUE(left->damaged);
        EXPECT_EQ(filesBelow(root), before);
    }
}
