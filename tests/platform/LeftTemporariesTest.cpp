// The temporaries a change of several files cut by a kill leaves without a
// journal that tells it (the journal damaged, emptied or taken out): those
// keeping an old content are known by their ages against their files and
// are never removed, on every file system; what a change of one file alone,
// a change that ended, or a process that never got as far as its journal
// leaves is removed as before.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/ChangeJournal.h"
#include "platform/Descriptor.h"
#include "platform/Sha256.h"
#include "platform/WriteSteps.h"
#include "support/ScratchEnvironment.h"

namespace fs = std::filesystem;

namespace {

std::string contentsOf(const fs::path& p)
{
    return ScratchEnvironment::readFile(p);
}

class LeftTemporariesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(ECG_BINARY_DIR) / "test-left-temporaries" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        writeSteps::refuseRenameFlags(false);
        writeSteps::refuseLinks(false);
    }
    // A file of the folder with that content, written the given seconds ago.
    void put(const std::string& name, const std::string& content, int secondsAgo) const
    {
        std::ofstream(dir / name, std::ios::binary) << content;
        const struct timespec when = {::time(nullptr) - secondsAgo, 0};
        const struct timespec times[2] = {when, when};
        ::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
    }
    std::set<std::string> names() const
    {
        std::set<std::string> all;
        for (const auto& entry : fs::directory_iterator(dir))
            all.insert(entry.path().filename().string());
        return all;
    }
    fs::path dir;
};

// A pid no process has.
constexpr const char* gone = "999999999";

} // namespace

// Which temporaries of a gone process are kept as left by a cut change, and
// which of them keep an old content.
TEST_F(LeftTemporariesTest, OnlyTwoOrMoreOfOneProcessOneOfThemOlderThanItsFileAreKept)
{
    const struct {
        const char* what;
        // name, seconds ago; the files are written 100 s ago.
        std::vector<std::pair<std::string, int>> temporaries;
        std::set<std::string> keptOld, keptNew;
    } cases[] = {
        {"a swapped file beside a new content never put in place",
         {{"a.tmp-999999999-1", 500}, {"b.tmp-999999999-2", 10}},
         {"a.tmp-999999999-1"},
         {"b.tmp-999999999-2"}},
        {"every file swapped", {{"a.tmp-999999999-1", 500}, {"b.tmp-999999999-2", 300}},
         {"a.tmp-999999999-1", "b.tmp-999999999-2"}, {}},
        {"one old content alone (a change of one file cut as it ended)", {{"a.tmp-999999999-1", 500}}, {}, {}},
        {"new contents only (cut before its journal)", {{"a.tmp-999999999-1", 10}, {"b.tmp-999999999-2", 10}}, {}, {}},
        {"of two processes, one each", {{"a.tmp-999999999-1", 500}, {"b.tmp-999999998-2", 500}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        put("a", "a now", 100);
        put("b", "b now", 100);
        for (const auto& [name, ago] : c.temporaries)
            put(name, "some content", ago);
        const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::set<std::string> old, neverSaved;
        for (const LeftTemporary& left : cutChangeTemporaries(folder.fd)) {
            (left.keepsOld ? old : neverSaved).insert(left.name);
            EXPECT_EQ(left.of, left.name.substr(0, 1));
        }
        EXPECT_EQ(old, c.keptOld);
        EXPECT_EQ(neverSaved, c.keptNew);
        std::vector<LeftTemporary> told;
        removeStaleTemporaries(folder.fd, {}, &told);
        std::set<std::string> expected = {"a", "b"};
        expected.insert(c.keptOld.begin(), c.keptOld.end());
        expected.insert(c.keptNew.begin(), c.keptNew.end());
        EXPECT_EQ(names(), expected);
        EXPECT_EQ(told.size(), c.keptOld.size() + c.keptNew.size());
    }
    // What the journal of a change that checks keeps old contents under is
    // that change's, settled through its journal: never taken for a cut
    // change's left without one.
    SetUp();
    put("a", "a now", 100);
    put("b", "b now", 100);
    put("a.tmp-999999999-1", "old a", 500);
    put("b.tmp-999999999-2", "new b", 10);
    ChangeJournal journal;
    journal.files = {{"a", "a.tmp-999999999-1", "a.tmp-999999999-3", true, 5, sha256Hex("a now")},
                     {"b", "b.tmp-999999999-2", "b.tmp-999999999-4", true, 5, sha256Hex("new b")}};
    std::ofstream(dir / ChangeJournal::fileName, std::ios::binary) << journal.text();
    {
        const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(cutChangeTemporaries(folder.fd).empty());
        std::vector<LeftTemporary> told;
        EXPECT_EQ(removeStaleTemporaries(folder.fd, {}, &told), 0);
        EXPECT_TRUE(told.empty());
    }

    // A link to the file itself keeps nothing older than it.
    SetUp();
    put("a", "a now", 100);
    put("b", "b now", 100);
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "a.tmp-999999999-1").c_str()), 0);
    put("b.tmp-999999999-2", "new b", 10);
    const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(cutChangeTemporaries(folder.fd).empty());
}

// A change killed once its first file is in place, its journal then taken
// out: on every file system the name keeping the first file's old content is
// known as one and stays through every clean-up, as does the rest of what
// the change left; the new contents never put in place are known as such.
TEST_F(LeftTemporariesTest, ACutChangeWhoseJournalIsTakenOutKeepsItsOldContentsOnEveryFileSystem)
{
    const struct {
        const char* name;
        bool renameFlags, links;
    } fileSystems[] = {{"rename flags", true, true}, {"no rename flags", false, true}, {"no rename flags nor links", false, false}};
    for (const auto& fileSystem : fileSystems) {
        SCOPED_TRACE(fileSystem.name);
        SetUp();
        put("a", "old a", 100);
        put("b", "old b", 100);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            writeSteps::refuseRenameFlags(!fileSystem.renameFlags);
            writeSteps::refuseLinks(!fileSystem.links);
            // Killed as the second file is about to take its place.
            writeSteps::watch([placed = 0](const std::string& step) mutable {
                if (step.starts_with("rename ") && step.find("SAVEJOURNAL") == std::string::npos && ++placed == 2)
                    ::raise(SIGKILL);
            });
            writeFilesTogether({{(dir / "a").string(), "new a"}, {(dir / "b").string(), "new b"}});
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_EQ(contentsOf(dir / "a"), "new a");
        ASSERT_TRUE(fs::remove(dir / ChangeJournal::fileName));
        const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int start = 1; start <= 2; ++start) {
            // Only a link to a file that the change had not reached yet
            // (no rename flags) may go: it keeps nothing but the file.
            std::vector<LeftTemporary> left;
            removeStaleTemporaries(folder.fd, {}, &left);
            std::set<std::string> held;
            for (const std::string& name : names())
                held.insert(contentsOf(dir / name));
            EXPECT_TRUE(held.count("old a") && held.count("new a") && held.count("old b") && held.count("new b"));
            bool oldOfAKnown = false;
            for (const LeftTemporary& temporary : left) {
                const std::string held = contentsOf(dir / temporary.name);
                if (temporary.keepsOld)
                    EXPECT_EQ(held, "old " + temporary.of) << temporary.name;
                else
                    EXPECT_EQ(held, "new " + temporary.of) << temporary.name;
                oldOfAKnown = oldOfAKnown || (temporary.keepsOld && temporary.of == "a");
            }
            EXPECT_TRUE(oldOfAKnown);
        }
    }
}
