// What a change of several files cut by a kill leaves without a journal that
// tells it (the journal damaged, emptied or taken out) is told by the
// folder's own names and contents: a name "<file>.old-<pid>-<n>" or
// "<file>.oldbytes-<pid>-<n>" keeps what the file held before, a temporary
// holds a content never put in place. File times and process ids decide
// nothing of it; a change the folder proves changed nothing is ended, and
// the names of any other stay.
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
#include "platform/StorageError.h"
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
        writeSteps::watch({});
        writeSteps::failStep(0, 0);
    }
    // A file of the folder with that content, written the given seconds ago.
    void put(const std::string& name, const std::string& content, long secondsAgo = 0) const
    {
        std::ofstream(dir / name, std::ios::binary) << content;
        age(name, secondsAgo);
    }
    void age(const std::string& name, long secondsAgo) const
    {
        const struct timespec when = {::time(nullptr) - secondsAgo, 0};
        const struct timespec times[2] = {when, when};
        ::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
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

// Which names kept by changes cut without their journals stay, and which go,
// whatever their times say: the outcome is the same with every kept name
// far older than its file, far newer, or of the same second.
TEST_F(LeftTemporariesTest, WhatTheNamesHoldDecidesNeverTheirTimes)
{
    const std::string head(4096, 'h');
    const struct {
        const char* what;
        // name, content ("=a": a link to the file a)
        std::vector<std::pair<std::string, std::string>> left;
        std::set<std::string> stay;
    } cases[] = {
        {"a file replaced: every name of its change stays",
         {{"a.old-7-1", "old a"}, {"b.old-7-1", "b now"}},
         {"a.old-7-1", "b.old-7-1"}},
        {"every file as kept (links, before the first rename): the change changed nothing",
         {{"a.old-7-1", "=a"}, {"b.old-7-1", "=b"}},
         {}},
        {"every file as kept (copies, before the first rename)", {{"a.old-7-1", "a now"}, {"b.old-7-1", "b now"}}, {}},
        {"a header written in place", {{"a.old-7-1", "=a"}, {"e.oldbytes-7-1", std::string(4096, 'o')}},
         {"a.old-7-1", "e.oldbytes-7-1"}},
        {"a header kept, not written yet", {{"a.old-7-1", "=a"}, {"e.oldbytes-7-1", head}}, {}},
        {"two changes: only the one that changed something stays",
         {{"a.old-7-1", "old a"}, {"b.old-8-2", "b now"}},
         {"a.old-7-1"}},
        {"new contents never put in place (a kill before the journal): they go",
         {{std::string("a.tmp-") + gone + "-1", "new a"}, {std::string("b.tmp-") + gone + "-2", "new b"}},
         {}},
        {"a kill before the journal, the file saved again since: its never-placed content goes",
         {{std::string("a.tmp-") + gone + "-1", "a never saved"}},
         {}},
    };
    for (const long keptAge : {1000000L, -1000000L, 0L}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", kept names aged " + std::to_string(keptAge));
            SetUp();
            put("a", "a now", 100);
            put("b", "b now", 100);
            put("e", head + "signal", 100);
            for (const auto& [name, content] : c.left) {
                if (content.starts_with("="))
                    ASSERT_EQ(::link((dir / content.substr(1)).c_str(), (dir / name).c_str()), 0);
                else
                    put(name, content, keptAge);
            }
            const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            std::set<std::string> told;
            for (const LeftTemporary& left : cutChangeTemporaries(folder.fd)) {
                told.insert(left.name);
                EXPECT_EQ(left.of, left.name.substr(0, 1));
            }
            EXPECT_EQ(told, c.stay);
            std::vector<LeftTemporary> left;
            removeStaleTemporaries(folder.fd, {}, &left);
            EXPECT_EQ(left.size(), c.stay.size());
            std::set<std::string> expected = {"a", "b", "e"};
            expected.insert(c.stay.begin(), c.stay.end());
            EXPECT_EQ(names(), expected);
            EXPECT_EQ(contentsOf(dir / "a"), "a now");
        }
    }

    // What the journal of a change that checks keeps old contents under is
    // that change's, settled through its journal: never taken for a cut
    // change's left without one, nor removed.
    SetUp();
    put("a", "a now");
    put("a.old-7-1", "old a");
    put("b.tmp-7-2", "new b");
    put("b", "b now");
    ChangeJournal journal;
    journal.files = {{"a", "a.tmp-7-3", "a.old-7-1", true, 5, sha256Hex("a now")},
                     {"b", "b.tmp-7-2", "b.old-7-1", true, 5, sha256Hex("new b")}};
    std::ofstream(dir / ChangeJournal::fileName, std::ios::binary) << journal.text();
    const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(cutChangeTemporaries(folder.fd).empty());
    std::vector<LeftTemporary> told;
    EXPECT_EQ(removeStaleTemporaries(folder.fd, {}, &told), 0);
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(fs::exists(dir / "a.old-7-1") && fs::exists(dir / "b.tmp-7-2"));
}

// A change killed at each of its steps, its journal then taken out: on every
// file system every name told as keeping an old content holds it, every old
// content is still in the folder until the folder proves the change changed
// nothing, and what the change never put in place is never told as old.
TEST_F(LeftTemporariesTest, ACutChangeWhoseJournalIsTakenOutKeepsItsOldContentsOnEveryFileSystem)
{
    const struct {
        const char* name;
        bool renameFlags, links;
    } fileSystems[] = {{"rename flags", true, true}, {"no rename flags", false, true}, {"no rename flags nor links", false, false}};
    for (const auto& fileSystem : fileSystems) {
        for (int killAt = 1;; ++killAt) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", killed before step " + std::to_string(killAt));
            SetUp();
            const std::string head(4096, 'h');
            put("a", "old a", 3 * 24 * 60 * 60);
            put("b", "old b", 3 * 24 * 60 * 60);
            put("e", head + "signal", 3 * 24 * 60 * 60);
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid == 0) {
                writeSteps::refuseRenameFlags(!fileSystem.renameFlags);
                writeSteps::refuseLinks(!fileSystem.links);
                writeSteps::killAt(killAt);
                writeFilesTogether({{(dir / "a").string(), "new a"}, {(dir / "b").string(), "new b"}},
                                   {{(dir / "e").string(), 0, std::string(4096, 'n')}});
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(contentsOf(dir / "a"), "new a");
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            fs::remove(dir / ChangeJournal::fileName);
            const bool changed = contentsOf(dir / "a") != "old a" || contentsOf(dir / "b") != "old b" ||
                                 contentsOf(dir / "e") != head + "signal";
            // Wholly new: the change had landed, and its end may have let
            // some old contents go already.
            const bool landed = contentsOf(dir / "a") == "new a" && contentsOf(dir / "b") == "new b" &&
                                contentsOf(dir / "e") == std::string(4096, 'n') + "signal";
            const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (int start = 1; start <= 2; ++start) {
                std::vector<LeftTemporary> left;
                removeStaleTemporaries(folder.fd, {}, &left);
                std::set<std::string> held;
                for (const std::string& name : names())
                    held.insert(contentsOf(dir / name));
                if (changed && !landed) {
                    // The header's old bytes are kept on their own.
                    EXPECT_TRUE(held.count("old a") && held.count("old b") &&
                                (held.count(head + "signal") || held.count(head)));
                    EXPECT_FALSE(left.empty());
                } else if (!changed) {
                    // Nothing was changed: only the files are left.
                    EXPECT_EQ(names(), (std::set<std::string>{"a", "b", "e"}));
                }
                for (const LeftTemporary& name : left) {
                    const std::string kept = contentsOf(dir / name.name);
                    EXPECT_TRUE(kept == "old " + name.of || (name.of == "e" && kept == head)) << name.name;
                }
                for (const std::string& name : names())
                    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
            }
        }
    }
}

// A change of one file alone keeps its old file only while it works, held:
// another process's start meanwhile never removes it, however old the file
// it keeps, so a flush that fails after the rename still puts the old file
// back and the change answers that it failed; once it has ended nothing of
// it is left.
TEST_F(LeftTemporariesTest, ALiveChangeOfOneFileKeepsItsOldFileFromAnotherStart)
{
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "kept as a link" : "kept as a copy");
        SetUp();
        writeSteps::refuseLinks(!links);
        put("a", "old a", 5 * 24 * 60 * 60);
        bool started = false;
        // The folder flush after the rename fails; another program starts
        // as the change is about to put its old file back.
        writeSteps::watch([&](const std::string& step) {
            if (!step.starts_with("rename ") || !step.ends_with(" a"))
                return;
            if (contentsOf(dir / "a") == "old a") {
                writeSteps::failStep(1, EIO);
                return;
            }
            started = true;
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child == 0) {
                const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                removeStaleTemporaries(folder.fd);
                ::_exit(0);
            }
            int status = 0;
            EXPECT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        });
        EXPECT_THROW(writeFilesTogether({{(dir / "a").string(), "new a"}}), StorageError);
        writeSteps::watch({});
        EXPECT_TRUE(started);
        EXPECT_EQ(contentsOf(dir / "a"), "old a");
        EXPECT_EQ(names(), std::set<std::string>{"a"});
    }
}
