// A change of several files and bytes written in place (writeFilesTogether)
// is whole under a second failure and under a kill, with and without rename
// flags and hard links: the old content is never lost until the change has
// landed, and the next settling of the folder finds every file new or every
// file old.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/ChangeJournal.h"
#include "platform/Descriptor.h"
#include "support/JournalOfTheLandedBuild.h"
#include "support/JournalRemovalStep.h"
#include "platform/Sha256.h"
#include "platform/StorageError.h"
#include "platform/WriteSteps.h"
#include "support/ProgramLanguage.h"

namespace fs = std::filesystem;

namespace {

// How the folder's file system renames: with flags, without (NFS, CIFS),
// and without flags or hard links either.
struct FileSystem {
    const char* name;
    bool renameFlags;
    bool links;
};
constexpr FileSystem fileSystems[] = {{"rename flags", true, true},
                                      {"no rename flags", false, true},
                                      {"no rename flags nor links", false, false}};

class ChangeJournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(ECG_BINARY_DIR) / "test-change-journal" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override
    {
        writeSteps::watch({});
        writeSteps::failStep(0, 0);
        writeSteps::refuseRenameFlags(false);
        writeSteps::refuseLinks(false);
    }
    static void use(const FileSystem& fileSystem)
    {
        writeSteps::refuseRenameFlags(!fileSystem.renameFlags);
        writeSteps::refuseLinks(!fileSystem.links);
    }
    void setUp()
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "a") << "old a";
        std::ofstream(dir / "b") << "old b";
        ::chmod((dir / "b").c_str(), 0640);
        std::ofstream(dir / "head") << headBefore;
    }
    static std::string contentsOf(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The change: two files replaced, one made, bytes written in place.
    void change() const
    {
        writeFilesTogether({{(dir / "a").string(), "new a"},
                            {(dir / "b").string(), "new b"},
                            {(dir / "made").string(), "new file"}},
                           {{(dir / "head").string(), 2, "XYZ"}});
    }
    bool allOld() const
    {
        return contentsOf(dir / "a") == "old a" && contentsOf(dir / "b") == "old b" && !fs::exists(dir / "made") &&
               contentsOf(dir / "head") == headBefore &&
               (fs::status(dir / "b").permissions() & fs::perms::all) ==
                   (fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    bool allNew() const
    {
        return contentsOf(dir / "a") == "new a" && contentsOf(dir / "b") == "new b" &&
               contentsOf(dir / "made") == "new file" && contentsOf(dir / "head") == headAfter &&
               (fs::status(dir / "b").permissions() & fs::perms::all) ==
                   (fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    // The names in the folder but the files of the change.
    std::set<std::string> leftovers() const
    {
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "a" && name != "b" && name != "made" && name != "head")
                left.insert(name);
        }
        return left;
    }
    // Whether some file of the folder holds the bytes.
    bool heldSomewhere(const std::string& bytes) const
    {
        for (const auto& entry : fs::directory_iterator(dir))
            if (contentsOf(entry.path()) == bytes)
                return true;
        return false;
    }
    // Runs the work in a child that kills itself at that step of its
    // writes, on that file system; true when the work ran through (exit 0),
    // false when the kill ended it. Any other end fails the test.
    static bool ranThrough(const FileSystem& fileSystem, int step, const std::function<void()>& work)
    {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            use(fileSystem);
            writeSteps::killAt(step);
            try {
                work();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            return true;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        return false;
    }
    // The change in a child killed at each step in turn, on that file
    // system, from a fresh folder each time, until one runs through; cut is
    // given each folder a kill left.
    void eachCut(const FileSystem& fileSystem, const std::function<void()>& cut)
    {
        bool finished = false;
        for (int step = 1; !finished && step < 60; ++step) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", killed at step " + std::to_string(step));
            setUp();
            finished = ranThrough(fileSystem, step, [&] { change(); });
            if (!finished)
                cut();
        }
        EXPECT_TRUE(finished);
    }
    // The step at which the change starts to end (the first removal of a
    // name that kept a content for it), on that file system (counted on a
    // copy of the change).
    int endingStep(const FileSystem& fileSystem)
    {
        setUp();
        use(fileSystem);
        writeSteps::failStep(0, 0);
        const JournalRemovalStep removal;
        change();
        setUp();
        return removal.ending();
    }
    int settle() const
    {
        const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return static_cast<int>(settleCutChange(folder.fd, dir.string()));
    }
    fs::path dir;
    // The file the change writes three bytes into at offset 2, before and
    // after.
    std::string headBefore = "0123456789", headAfter = "01XYZ56789";
};

} // namespace

// A failure at any one step leaves every file as it was, whatever the file
// system lacks, and nothing behind.
TEST_F(ChangeJournalTest, OneFailureAtAnyStepLeavesEveryFileAsItWas)
{
    int trials = 0;
    for (const FileSystem& fileSystem : fileSystems) {
        for (const int error : {ENOSPC, EIO}) {
            bool written = false;
            for (int step = 1; !written && step < 60; ++step) {
                SCOPED_TRACE(std::string(fileSystem.name) + ", error " + std::to_string(error) + ", step " +
                             std::to_string(step));
                ++trials;
                setUp();
                use(fileSystem);
                writeSteps::failStep(step, error);
                const JournalRemovalStep removal;
                try {
                    change();
                    written = true;
                } catch (const StorageError& e) {
                    EXPECT_EQ(e.number(), error) << e.what();
                    EXPECT_FALSE(e.putBackLater()) << e.what();
                }
                const bool ranThrough = removal.ranThroughFailing(step);
                writeSteps::failStep(0, 0);
                EXPECT_TRUE(written ? allNew() : allOld());
                if (written) {
                    EXPECT_TRUE(ranThrough);
                    // A failure once the change had landed leaves the rest of
                    // its end to the next settling, which finds it landed.
                    if (removal.endLeftFailing(step)) {
                        EXPECT_EQ(settle(), static_cast<int>(CutChange::settled));
                        EXPECT_TRUE(allNew());
                    }
                }
                EXPECT_EQ(leftovers(), std::set<std::string>());
            }
            EXPECT_TRUE(written);
        }
    }
    std::printf("[ trials   ] %d changes failing once\n", trials);
}

// A failure at any step and of every step after it (a medium that stopped
// answering): the put-back fails too, yet the old bytes stay in the folder,
// the error says the change was refused with the first failure's cause, and
// the next settling puts every file back.
TEST_F(ChangeJournalTest, ASecondFailureKeepsTheOldFilesForTheNextSettling)
{
    int halfUndone = 0, trials = 0;
    for (const FileSystem& fileSystem : fileSystems) {
        for (const int error : {ENOSPC, EIO}) {
            bool written = false;
            for (int step = 1; !written && step < 60; ++step) {
                SCOPED_TRACE(std::string(fileSystem.name) + ", error " + std::to_string(error) + ", step " +
                             std::to_string(step));
                ++trials;
                setUp();
                use(fileSystem);
                writeSteps::failFrom(step, error);
                bool later = false;
                try {
                    change();
                    written = true;
                } catch (const StorageError& e) {
                    EXPECT_EQ(e.number(), error) << e.what();
                    const std::string what = e.what();
                    // The cause follows the step that failed, never a file
                    // left for later.
                    EXPECT_NE(what.find(": " + systemErrorText(error)), std::string::npos) << what;
                    EXPECT_LT(what.find(systemErrorText(error)), what.find(';')) << what;
                    later = e.putBackLater();
                }
                writeSteps::failStep(0, 0);
                if (written) {
                    // Landed, what of its end failed is done by the next
                    // settling.
                    EXPECT_TRUE(allNew());
                    if (!leftovers().empty()) {
                        EXPECT_EQ(settle(), static_cast<int>(CutChange::settled));
                        EXPECT_TRUE(allNew());
                    }
                    EXPECT_EQ(leftovers(), std::set<std::string>());
                    continue;
                }
                EXPECT_TRUE(heldSomewhere("old a")) << "old a lost";
                EXPECT_TRUE(heldSomewhere("old b")) << "old b lost";
                // Bytes written in place are kept in the journal.
                if (contentsOf(dir / "head") != "0123456789") {
                    EXPECT_TRUE(fs::exists(dir / ChangeJournal::fileName)) << "the header's old bytes lost";
                }
                if (later) {
                    ++halfUndone;
                    EXPECT_TRUE(fs::exists(dir / ChangeJournal::fileName));
                    EXPECT_EQ(settle(), static_cast<int>(CutChange::settled));
                } else {
                    EXPECT_EQ(settle(), static_cast<int>(CutChange::none));
                }
                EXPECT_TRUE(allOld());
                EXPECT_EQ(leftovers(), std::set<std::string>());
            }
            EXPECT_TRUE(written);
        }
    }
    EXPECT_GT(halfUndone, 0) << "no put-back failed";
    std::printf("[ trials   ] %d changes failing from a step on, %d left for the next settling\n", trials,
                halfUndone);
}

// A kill at any step: a later settling (after the dead process's
// temporaries are cleaned, as a start cleans them) finds every file new or
// every file old, never some of each.
TEST_F(ChangeJournalTest, AKillAtAnyStepIsSettledWhole)
{
    int kills = 0;
    for (const FileSystem& fileSystem : fileSystems) {
        bool finished = false;
        for (int step = 1; !finished && step < 60; ++step) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", killed at step " + std::to_string(step));
            setUp();
            finished = ranThrough(fileSystem, step, [&] { change(); });
            kills += finished ? 0 : 1;
            {
                const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                removeStaleTemporaries(folder.fd);
            }
            settle();
            EXPECT_TRUE(allOld() || allNew());
            if (finished) {
                EXPECT_TRUE(allNew());
            }
            EXPECT_EQ(leftovers(), std::set<std::string>());
        }
        EXPECT_TRUE(finished);
    }
    std::printf("[ trials   ] %d kills\n", kills);
}

// A journal whose writer is alive (it holds its lock) is left to it, and no
// other change of the folder goes over it; one cut before its first byte is
// removed alone, its files untouched.
TEST_F(ChangeJournalTest, AJournalAtWorkIsLeftAloneAndAnEmptyOneStays)
{
    setUp();
    const Descriptor held(::open((dir / ChangeJournal::fileName).c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_GE(held.fd, 0);
    ASSERT_EQ(::flock(held.fd, LOCK_EX), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its own open of the journal meets the lock held: a change that
        // needs a journal waits for it; one file alone lands all the same.
        int code = 0;
        try {
            change();
            code = 1;
        } catch (const StorageError& e) {
            code = e.number() == EBUSY && settle() == static_cast<int>(CutChange::atWork) ? 0 : 2;
        }
        try {
            writeFilesTogether({{(dir / "alone").string(), "one file"}});
            if (contentsOf(dir / "alone") != "one file")
                code = 5;
        } catch (const TextError&) {
            code = 6;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(allOld());

    // Let go empty: the program never leaves one so under the journal's
    // name (it is written whole under another first), so its content was
    // lost since. It stays, and every change is refused, until someone takes
    // it out.
    ASSERT_EQ(::flock(held.fd, LOCK_UN), 0);
    EXPECT_THROW(settle(), JournalRefusal);
    EXPECT_TRUE(fs::exists(dir / ChangeJournal::fileName));
    EXPECT_TRUE(allOld());
    EXPECT_THROW(change(), StorageError);
    EXPECT_TRUE(allOld());
    fs::remove(dir / ChangeJournal::fileName);
    change();
    EXPECT_TRUE(allNew());
}

// A kill at any step of the settling itself (a start killed while it puts
// back a cut change) is settled again by the next start, whole.
TEST_F(ChangeJournalTest, ASettlingKilledAtAnyStepIsSettledAgain)
{
    int kills = 0;
    for (const FileSystem& fileSystem : fileSystems) {
        bool finished = false;
        for (int step = 1; !finished && step < 60; ++step) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", settling killed at step " + std::to_string(step));
            // A change whose put-back a medium that stopped answering cut:
            // every file new, the journal left.
            const int ending = endingStep(fileSystem);
            // Fails from the start of its end on: all is new, the put-back
            // fails at once.
            writeSteps::failFrom(ending, EIO);
            EXPECT_THROW(change(), StorageError);
            writeSteps::failStep(0, 0);
            ASSERT_TRUE(allNew());
            ASSERT_TRUE(fs::exists(dir / ChangeJournal::fileName));
            finished = ranThrough(fileSystem, step, [&] { settle(); });
            kills += finished ? 0 : 1;
            settle();
            EXPECT_TRUE(allOld());
            EXPECT_EQ(leftovers(), std::set<std::string>());
        }
        EXPECT_TRUE(finished);
    }
    EXPECT_GT(kills, 0);
    std::printf("[ trials   ] %d settlings killed\n", kills);
}

// A power cut may bring back the journal of a change that had landed, its
// old files already removed after it: the change stays as it landed (a
// save reported done is never put back), and nothing stays refused.
TEST_F(ChangeJournalTest, AJournalBackAfterItsChangeLandedLeavesTheChangeAsItLanded)
{
    for (const FileSystem& fileSystem : fileSystems) {
        SCOPED_TRACE(fileSystem.name);
        setUp();
        use(fileSystem);
        change();
        ASSERT_TRUE(allNew());
        ChangeJournal landed;
        landed.files = {{"a", "a.tmp-1-1", "a.tmp-1-2", true, 5, sha256Hex("new a")},
                        {"b", "b.tmp-1-3", "b.tmp-1-4", true, 5, sha256Hex("new b")},
                        {"made", "made.tmp-1-5", "", false, 8, sha256Hex("new file")}};
        landed.patches = {{"head", 2, "234", 3, sha256Hex("XYZ")}};
        std::ofstream(dir / ChangeJournal::fileName, std::ios::binary) << landed.text();
        EXPECT_EQ(settle(), static_cast<int>(CutChange::settled));
        EXPECT_TRUE(allNew());
        EXPECT_EQ(leftovers(), std::set<std::string>());
    }
}

namespace {

// The kinds of damage a journal meets after it was written whole.
struct Damage {
    const char* what;
    void (*apply)(std::string& text);
};
// A byte changed in each writing of the journal's first entry.
void flipFirstEntryTwice(std::string& text)
{
    const std::size_t first = text.find("\nF 0 ") + 1, second = text.find("\nF 0 ", first) + 1;
    text[first + 12] ^= 0x01;
    text[second + 12] ^= 0x01;
}

// Damages that leave no writing of some entry whole: what the change did
// cannot be told whole.
constexpr Damage damages[] = {
    {"a byte of both writings of an entry changed", flipFirstEntryTwice},
    {"its content lost", [](std::string& text) { text.clear(); }},
    {"cut to its first 20 bytes", [](std::string& text) { text.resize(20); }},
    // Known for the program's by its end mark alone.
    {"its first 1024 bytes and a byte of the second writing lost",
     [](std::string& text) {
         flipFirstEntryTwice(text);
         std::fill_n(text.begin(), 1024, '\0');
     }},
};

// Damages that leave every entry whole in one of its two writings: a lost
// sector, a byte changed anywhere, an end or a half lost.
constexpr Damage provenDamages[] = {
    {"a byte flipped in the middle", [](std::string& text) { text[text.size() / 2] ^= 0x01; }},
    {"a byte of the first writing flipped", [](std::string& text) { text[text.find("\nF 0 ") + 20] ^= 0x01; }},
    {"a byte of the second writing flipped", [](std::string& text) { text[text.rfind("\nF 0 ") + 20] ^= 0x01; }},
    {"a byte of its first line changed", [](std::string& text) { text[2] ^= 0x01; }},
    {"its end cut off", [](std::string& text) { text.resize(text.size() - 30); }},
    {"cut at half", [](std::string& text) { text.resize(text.size() / 2); }},
    {"its first 512 bytes zeroed", [](std::string& text) { std::fill_n(text.begin(), 512, '\0'); }},
    {"the sector of its second writing zeroed",
     [](std::string& text) { std::fill_n(text.begin() + 4096, std::min<std::size_t>(512, text.size() - 4096), '\0'); }},
};

// What a step of the change does to its files, as the flush order tells it;
// empty for a step that orders nothing (a write, a file's own flush).
struct StepKinds {
    std::string folder;
    ChangeJournal journal;

    std::string of(const std::string& step) const
    {
        const std::string journalName = ChangeJournal::fileName;
        const std::string tempJournal = journalName + ".tmp-";
        const auto isBackup = [&](const std::string& name) {
            for (const ChangeJournal::File& file : journal.files)
                if (!file.backup.empty() && file.backup == name)
                    return true;
            return false;
        };
        const auto isFile = [&](const std::string& name) {
            for (const ChangeJournal::File& file : journal.files)
                if (file.name == name)
                    return true;
            return false;
        };
        const auto isPatched = [&](const std::string& name) {
            for (const ChangeJournal::Patch& patch : journal.patches)
                if (patch.name == name)
                    return true;
            return false;
        };
        std::istringstream words(step);
        std::string kind, first, second;
        words >> kind >> first >> second;
        if (kind == "fsync") {
            if (first == folder)
                return "flush folder";
            const std::string name = fs::path(first).filename().string();
            if (name.starts_with(tempJournal))
                return "flush journal";
            if (isBackup(name))
                return "keep old file";
            if (isPatched(name))
                return "flush in place";
            return name.find(".tmp-") != std::string::npos ? "flush temporary" : "";
        }
        if ((kind == "rename" || kind == "link") && first.starts_with(tempJournal) && second == journalName)
            return "journal in place";
        if (kind == "link" && isBackup(second))
            return "keep old file";
        if ((kind == "rename" || kind == "link") && isFile(second))
            return "swap";
        if (kind == "unlink" && first == journalName)
            return "journal goes";
        if (kind == "unlink" && journal.keptNames().count(first))
            return "kept names go";
        return "";
    }
};

} // namespace

// A journal of a change cut after it changed files, damaged since so that
// some entry is whole in neither of its writings (or emptied, or cut to its
// first bytes), is no journal cut while it was written: it stays, no
// temporary that keeps an old file goes, and every settling refuses, naming
// it and saying what to do; the files stay as the cut left them, each old
// content kept, until someone deals with it.
TEST_F(ChangeJournalTest, ADamagedJournalKeepsItsChangeAndEveryOldContent)
{
    ProgramLanguage spanish("es");
    int damaged = 0;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        eachCut(fileSystems[0], [&] {
            const fs::path journal = dir / ChangeJournal::fileName;
            // Only a change that had changed some file.
            if (!fs::exists(journal) || allOld())
                return;
            ++damaged;
            std::string text = contentsOf(journal);
            damage.apply(text);
            std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
            const std::set<std::string> left = leftovers();
            const std::string a = contentsOf(dir / "a"), b = contentsOf(dir / "b"), head = contentsOf(dir / "head");
            {
                const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                EXPECT_EQ(removeStaleTemporaries(folder.fd), 0);
            }
            try {
                settle();
                ADD_FAILURE() << "a damaged journal settled";
            } catch (const JournalRefusal& e) {
                EXPECT_NE(e.userText().find("'" + journal.string() + "' está dañado"), std::string::npos)
                    << e.userText();
                EXPECT_NE(e.userText().find("no se puede guardar ningún cambio en ella mientras el diario esté allí"),
                          std::string::npos)
                    << e.userText();
            }
            EXPECT_EQ(leftovers(), left);
            EXPECT_EQ(contentsOf(journal), text);
            EXPECT_EQ(contentsOf(dir / "a"), a);
            EXPECT_EQ(contentsOf(dir / "b"), b);
            EXPECT_EQ(contentsOf(dir / "head"), head);
            // Every old content stays, unless the change had landed whole
            // and was ending (its kept names going).
            if (!allNew()) {
                EXPECT_TRUE(heldSomewhere("old a"));
                EXPECT_TRUE(heldSomewhere("old b"));
            }
            // A change of the folder is refused as well, nothing written.
            EXPECT_THROW(change(), JournalRefusal);
            EXPECT_EQ(leftovers(), left);
        });
    }
    EXPECT_GT(damaged, 0);
}

// A journal damaged so that each entry is still whole in one of its two
// writings, each proven by its own digest, tells its change whole: it is
// settled as one that checks, on every file system, and nothing is left.
TEST_F(ChangeJournalTest, ADamagedJournalThatStillProvesEveryEntryIsSettledWhole)
{
    int settled = 0;
    for (const FileSystem& fileSystem : fileSystems) {
        for (const Damage& damage : provenDamages) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", " + damage.what);
            eachCut(fileSystem, [&] {
                const fs::path journal = dir / ChangeJournal::fileName;
                if (!fs::exists(journal) || contentsOf(journal).empty())
                    return;
                std::string text = contentsOf(journal);
                ASSERT_GT(text.size(), 4096u);
                damage.apply(text);
                ASSERT_FALSE(ChangeJournal::checks(text));
                std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
                const bool landed = allNew();
                EXPECT_TRUE(readDamagedJournal(text).whole);
                EXPECT_EQ(settle(), static_cast<int>(CutChange::settled));
                ++settled;
                EXPECT_TRUE(landed ? allNew() || allOld() : allOld());
                {
                    const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    removeStaleTemporaries(folder.fd);
                }
                EXPECT_EQ(leftovers(), std::set<std::string>());
            });
        }
    }
    EXPECT_GT(settled, 0);
}

// A write in place cut inside itself (a kill in the middle of its write)
// leaves bytes that are neither the old nor the new ones: the settling
// writes the old ones back all the same, and again when it is cut itself.
TEST_F(ChangeJournalTest, AWriteInPlaceCutInsideItselfIsPutBack)
{
    int torn = 0;
    for (const FileSystem& fileSystem : fileSystems) {
        eachCut(fileSystem, [&] {
            // Journaled whole, the bytes not yet written.
            if (contentsOf(dir / ChangeJournal::fileName).empty() || contentsOf(dir / "head") != "0123456789")
                return;
            // The first of the three bytes written, the kill before the rest.
            ++torn;
            {
                std::fstream head(dir / "head", std::ios::binary | std::ios::in | std::ios::out);
                head.seekp(2);
                head << 'X';
            }
            settle();
            EXPECT_TRUE(allOld());
            // A start's clean-up takes what the killed change had not named
            // yet (the temporary its kept bytes were being written to).
            const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            removeStaleTemporaries(folder.fd);
            EXPECT_EQ(leftovers(), std::set<std::string>());
        });
    }
    EXPECT_GT(torn, 0);
}

// A name of the journal's change that is a link by the time it is settled
// is never written through: the refusal names that file, why, the journal
// and what to do, in the program's language.
TEST_F(ChangeJournalTest, ALinkInAJournaledFilesPlaceIsRefusedNamingIt)
{
    const fs::path outside = dir.string() + "-outside";
    bool cut = false;
    for (int step = 1; !cut && step < 60; ++step) {
        setUp();
        ASSERT_FALSE(ranThrough(fileSystems[0], step, [&] { change(); }));
        cut = !contentsOf(dir / ChangeJournal::fileName).empty() && contentsOf(dir / "head") == "0123456789";
    }
    ASSERT_TRUE(cut);
    fs::remove_all(outside);
    fs::create_directories(outside);
    std::ofstream(outside / "target") << "not the folder's";
    fs::remove(dir / "head");
    fs::create_symlink(outside / "target", dir / "head");
    const std::string journal = (dir / ChangeJournal::fileName).string();
    struct Language {
        const char* code;
        std::string names;
        const char* toDo;
    };
    for (const Language& language :
         {Language{"es", "no se pudo devolver head (head: es un enlace simbólico, que no se sigue)",
                   "verifique que la carpeta se pueda escribir y que esos nombres sean archivos comunes"},
          Language{"en", "head could not be put back (head: it is a symbolic link, which is not followed)",
                   "check that the folder can be written and that those names are regular files"}}) {
        SCOPED_TRACE(language.code);
        ProgramLanguage shown(language.code);
        try {
            settle();
            ADD_FAILURE() << "settled through a link";
        } catch (const JournalRefusal& e) {
            const std::string text = e.userText();
            EXPECT_NE(text.find("'" + journal + "'"), std::string::npos) << text;
            EXPECT_NE(text.find(language.names), std::string::npos) << text;
            EXPECT_NE(text.find(language.toDo), std::string::npos) << text;
        }
    }
    EXPECT_EQ(contentsOf(outside / "target"), "not the folder's");
}

// The flushes come in one order, on every file system: the new contents,
// the journal, the folder; every old file kept under a name of its own (a
// link, or a flushed copy), the first bytes written in place kept in a
// flushed file of their own, and the folder flushed, before the bytes are
// written in place and the first new content renamed over a file; the
// folder after the last rename and before the kept names go, the folder
// after that, and only then the journal. A change that fails after its
// first rename puts the file back, writes the old bytes back and flushes
// them, and flushes the folder before its journal goes.
TEST_F(ChangeJournalTest, TheFlushesComeInOneOrder)
{
    // The names that kept contents go before the journal, and their removal
    // is flushed first: none outlives the journal of its change.
    const std::vector<std::string> landed = {"flush temporary", "flush journal", "journal in place", "flush folder",
                                             "keep old file",   "flush temporary", "flush folder",   "flush in place",
                                             "swap",            "flush folder",  "kept names go",    "flush folder",
                                             "journal goes",    "flush folder"};
    const std::vector<std::string> putBack = {
        "flush temporary", "flush journal", "journal in place", "flush folder", "keep old file",
        "flush temporary", "flush folder",  "flush in place",   "swap",         "failed",
        "swap",            "flush in place", "flush folder",    "kept names go", "flush folder",
        "journal goes",    "flush folder"};
    for (const FileSystem& fileSystem : fileSystems) {
        for (const bool failing : {false, true}) {
            SCOPED_TRACE(std::string(fileSystem.name) + (failing ? ", failing after the first swap" : ""));
            setUp();
            use(fileSystem);
            StepKinds kinds{fs::canonical(dir).string(), {}};
            std::vector<std::string> order;
            bool oldGoneEarly = false;
            writeSteps::watch([&](const std::string& step) {
                if (kinds.journal.files.empty())
                    if (const auto whole = ChangeJournal::parse(contentsOf(dir / ChangeJournal::fileName)))
                        kinds.journal = *whole;
                const std::string kind = kinds.of(step);
                // Every old file is still kept at each step of the change,
                // until it has landed and its kept names go.
                if (std::find(order.begin(), order.end(), "kept names go") == order.end())
                    oldGoneEarly = oldGoneEarly || !heldSomewhere("old a") || !heldSomewhere("old b");
                if (!kind.empty() && (order.empty() || order.back() != kind))
                    order.push_back(kind);
                // The step after the first swap fails.
                if (failing && kind == "swap" && std::count(order.begin(), order.end(), "failed") == 0) {
                    writeSteps::failStep(1, EIO);
                    order.push_back("failed");
                }
            });
            if (failing) {
                EXPECT_THROW(change(), StorageError);
            } else {
                change();
            }
            writeSteps::watch({});
            writeSteps::failStep(0, 0);
            std::vector<std::string> expected = failing ? putBack : landed;
            // Without links the old files are copied to temporaries first.
            if (!fileSystem.links)
                expected.erase(expected.begin() + 4);
            EXPECT_EQ(order, expected);
            EXPECT_FALSE(oldGoneEarly);
            EXPECT_TRUE(failing ? allOld() : allNew());
            EXPECT_EQ(leftovers(), std::set<std::string>());
        }
    }
}

// Whenever another process settles the folder while a change is at work,
// at any of its steps, it finds no journal or a whole one it cannot take:
// the change lands whole, and the next start finds nothing to settle.
TEST_F(ChangeJournalTest, ASettlingAtAnyStepOfAChangeFindsItsJournalWholeAndHeld)
{
    for (const FileSystem& fileSystem : fileSystems) {
        SCOPED_TRACE(fileSystem.name);
        setUp();
        use(fileSystem);
        int settlings = 0;
        bool seenHalfWritten = false;
        std::string settledUnderIt;
        writeSteps::watch([&](const std::string& step) {
            if (fs::exists(dir / ChangeJournal::fileName) &&
                !ChangeJournal::parse(contentsOf(dir / ChangeJournal::fileName)))
                seenHalfWritten = true;
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Within the watcher still: its own steps are told to none.
                int code = 2;
                try {
                    code = settle() == static_cast<int>(CutChange::settled) ? 1 : 0;
                } catch (...) {
                }
                ::_exit(code);
            }
            int status = 0;
            ++settlings;
            if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                settledUnderIt += step + " (status " + std::to_string(status) + "); ";
        });
        change();
        writeSteps::watch({});
        EXPECT_GT(settlings, 10);
        EXPECT_FALSE(seenHalfWritten);
        EXPECT_EQ(settledUnderIt, "");
        EXPECT_TRUE(allNew());
        EXPECT_EQ(settle(), static_cast<int>(CutChange::none));
        EXPECT_EQ(leftovers(), std::set<std::string>());
    }
}

// A change ends by removing its own journal, never another that took the
// journal's name meanwhile.
TEST_F(ChangeJournalTest, AChangeRemovesOnlyItsOwnJournal)
{
    setUp();
    ChangeJournal other;
    other.files.push_back({"a", "a.tmp-1-1", "", true, 5, sha256Hex("other")});
    const std::string otherText = other.text();
    // Once every file is new, before the journal goes.
    bool replaced = false;
    writeSteps::watch([&](const std::string&) {
        if (replaced || !fs::exists(dir / "made") || contentsOf(dir / "b") != "new b")
            return;
        replaced = true;
        fs::rename(dir / ChangeJournal::fileName, dir / "mine");
        std::ofstream(dir / ChangeJournal::fileName, std::ios::binary) << otherText;
    });
    change();
    writeSteps::watch({});
    EXPECT_TRUE(allNew());
    EXPECT_EQ(contentsOf(dir / ChangeJournal::fileName), otherText);
}

// One file whose folder flush fails, its put-back failing too (a medium
// that stopped answering): said as a failure, never as written, and the old
// content stays in the folder, named.
TEST_F(ChangeJournalTest, OneFileWhoseFlushAndPutBackFailIsNoSuccess)
{
    for (const FileSystem& fileSystem : fileSystems) {
        bool written = false;
        for (int step = 1; !written && step < 30; ++step) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", failing from step " + std::to_string(step));
            setUp();
            use(fileSystem);
            writeSteps::failFrom(step, EIO);
            try {
                writeFilesTogether({{(dir / "a").string(), "new a"}});
                written = true;
            } catch (const StorageError& e) {
                EXPECT_EQ(e.number(), EIO) << e.what();
                EXPECT_TRUE(heldSomewhere("old a")) << e.what();
                if (contentsOf(dir / "a") != "old a") {
                    const std::string what = e.what();
                    EXPECT_NE(what.find("kept as " + (dir / "a").string() + ".tmp-"), std::string::npos) << what;
                }
            }
            const int taken = writeSteps::taken();
            writeSteps::failStep(0, 0);
            if (written) {
                EXPECT_LT(taken, step);
                EXPECT_EQ(contentsOf(dir / "a"), "new a");
            }
        }
        EXPECT_TRUE(written);
    }
}

// A file that ends inside the bytes written in place (a signal file shorter
// than its header): the journal keeps the old bytes up to the file's end,
// and whatever cuts the change (a failure at any step, every step failing
// from one on, a kill) the file gets back its old bytes and its old length,
// or the change lands whole.
TEST_F(ChangeJournalTest, BytesWrittenPastAFilesEndArePutBackToItsOldLength)
{
    headBefore = "0123";
    headAfter = "01XYZ";
    for (const FileSystem& fileSystem : fileSystems) {
        for (const bool failingOn : {false, true}) {
            bool written = false;
            for (int step = 1; !written && step < 60; ++step) {
                SCOPED_TRACE(std::string(fileSystem.name) + (failingOn ? ", failing from step " : ", failing step ") +
                             std::to_string(step));
                setUp();
                use(fileSystem);
                if (failingOn)
                    writeSteps::failFrom(step, EIO);
                else
                    writeSteps::failStep(step, EIO);
                bool later = false;
                try {
                    change();
                    written = true;
                } catch (const StorageError& e) {
                    later = e.putBackLater();
                }
                writeSteps::failStep(0, 0);
                // Put back later, or, landed, the rest of its end done later.
                if (later || (written && !leftovers().empty())) {
                    EXPECT_EQ(settle(), static_cast<int>(CutChange::settled));
                }
                EXPECT_TRUE(written ? allNew() : allOld()) << contentsOf(dir / "head");
                EXPECT_EQ(leftovers(), std::set<std::string>());
            }
            EXPECT_TRUE(written);
        }
        bool finished = false;
        for (int step = 1; !finished && step < 60; ++step) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", killed at step " + std::to_string(step));
            setUp();
            finished = ranThrough(fileSystem, step, [&] { change(); });
            {
                const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                removeStaleTemporaries(folder.fd);
            }
            settle();
            EXPECT_TRUE(finished ? allNew() : allOld() || allNew()) << contentsOf(dir / "head");
            EXPECT_EQ(leftovers(), std::set<std::string>());
        }
        EXPECT_TRUE(finished);
    }
}

// A change's journal takes the journal's name only where none is: one that
// another change put there while this one wrote its own stays as it is,
// whatever the file system lacks, and this change is refused with every
// file as it was.
TEST_F(ChangeJournalTest, AJournalNeverReplacesOneThatTookItsName)
{
    ChangeJournal other;
    other.files.push_back({"a", "a.tmp-1-1", "a.tmp-1-2", true, 5, sha256Hex("other")});
    const std::string otherText = other.text();
    const std::string ownJournal = std::string(ChangeJournal::fileName) + ".tmp-";
    for (const FileSystem& fileSystem : fileSystems) {
        SCOPED_TRACE(fileSystem.name);
        setUp();
        use(fileSystem);
        // Once this change's journal is flushed under its own name.
        writeSteps::watch([&](const std::string& step) {
            if (step.starts_with("fsync ") && fs::path(step.substr(6)).filename().string().starts_with(ownJournal))
                std::ofstream(dir / ChangeJournal::fileName, std::ios::binary) << otherText;
        });
        try {
            change();
            ADD_FAILURE() << "written over another change's journal";
        } catch (const StorageError& e) {
            EXPECT_EQ(e.number(), EEXIST) << e.what();
        }
        writeSteps::watch({});
        EXPECT_EQ(contentsOf(dir / ChangeJournal::fileName), otherText);
        fs::remove(dir / ChangeJournal::fileName);
        EXPECT_TRUE(allOld());
        EXPECT_EQ(leftovers(), std::set<std::string>());
    }
}

// What the program writes in a journal it reads back, a patch over a file
// that ended inside it or at its start included; a journal that takes a
// name twice, keeps more bytes than it writes, or patches past the signal
// header is none of the program's.
TEST(ChangeJournalForm, TheProgramReadsWhatItWritesAndNoOtherForm)
{
    using File = ChangeJournal::File;
    using Patch = ChangeJournal::Patch;
    const File a{"a", "a.tmp-1-1", "a.tmp-1-2", true, 5, sha256Hex("new a")};
    const File made{"made", "made.tmp-1-3", "", false, 8, sha256Hex("new file")};
    const std::string digest = sha256Hex("XYZ");
    const struct {
        const char* what;
        std::vector<File> files;
        std::vector<Patch> patches;
        bool read;
    } cases[] = {
        {"as a save writes it", {a, made}, {{"head", 2, "234", 3, digest}}, true},
        {"a patch over a file that ended inside it", {a}, {{"head", 2, "2", 3, digest}}, true},
        {"a patch over a file that ended at its start", {a}, {{"head", 2, "", 3, digest}}, true},
        {"a patch ending at the header's end", {}, {{"head", 4093, "abc", 3, digest}}, true},
        {"a patch keeping more bytes than it writes", {a}, {{"head", 2, "2345", 3, digest}}, false},
        {"a file named twice", {a, {"a", "a.tmp-1-4", "a.tmp-1-5", true, 5, sha256Hex("new a")}}, {}, false},
        {"a backup under its temporary's name", {{"a", "a.tmp-1-1", "a.tmp-1-1", true, 5, digest}}, {}, false},
        {"a file both replaced and patched", {a}, {{"a", 0, "old", 3, digest}}, false},
        {"a patch past the header", {}, {{"head", 4094, "abcd", 4, sha256Hex("WXYZ")}}, false},
        {"a patch larger than the header",
         {},
         {{"head", 0, std::string(4097, 'h'), 4097, sha256Hex(std::string(4097, 'H'))}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChangeJournal journal;
        journal.files = c.files;
        journal.patches = c.patches;
        const std::optional<ChangeJournal> read = ChangeJournal::parse(journal.text());
        ASSERT_EQ(read.has_value(), c.read);
        if (read) {
            EXPECT_EQ(read->text(), journal.text());
        }
    }
}

// The form written now: each entry carries its own digest and is written
// twice, the second time from a block boundary on. A text whose end mark
// checks is read only when both writings agree and every entry's own
// digest does; a damaged one still tells its change whole from either
// writing, never from entries that disagree.
TEST(ChangeJournalForm, EveryEntryIsWrittenTwiceAndProvenByItsOwnDigest)
{
    ChangeJournal journal;
    journal.files = {{"a", "a.tmp-1-1", "a.tmp-1-2", true, 5, sha256Hex("new a")},
                     {"made", "made.tmp-1-3", "", false, 8, sha256Hex("new file")}};
    journal.patches = {{"head", 2, "234", 3, sha256Hex("XYZ")}};
    const std::string text = journal.text();
    ASSERT_TRUE(text.starts_with("change journal 3\n"));
    const std::size_t first = text.find("\nF 0 ") + 1, second = text.rfind("\nF 0 ") + 1;
    ASSERT_LT(first, second);
    EXPECT_EQ(second % 4096, 0u);
    ASSERT_TRUE(ChangeJournal::parse(text));
    EXPECT_EQ(ChangeJournal::parse(text)->text(), text);
    const auto resealed = [](std::string body) { return body + "E " + sha256Hex(body) + "\n"; };
    const std::string body = text.substr(0, text.size() - 67);
    // A name changed in one writing, the end mark made to check again.
    std::string oneWriting = body;
    oneWriting[second + 12] ^= 0x01;
    EXPECT_FALSE(ChangeJournal::parse(resealed(oneWriting)));
    // An entry rewritten with a digest of its own that checks, in one
    // writing only: the writings disagree.
    std::string rewritten = body;
    const std::size_t lineEnd = rewritten.find('\n', second);
    std::string entry = rewritten.substr(second, lineEnd - second - 64);
    entry.replace(entry.find("1:a "), 4, "1:b ");
    entry.replace(entry.find("a.tmp-1-1"), 9, "b.tmp-1-1");
    entry.replace(entry.find("a.tmp-1-2"), 9, "b.tmp-1-2");
    rewritten.replace(second, lineEnd - second, entry + sha256Hex(entry));
    EXPECT_FALSE(ChangeJournal::parse(resealed(rewritten)));
    EXPECT_FALSE(readDamagedJournal(rewritten).whole);
    // Damaged, either writing alone tells the change whole.
    for (const std::string& left : {text.substr(0, second), std::string(second, '\0') + text.substr(second)}) {
        const ReadableJournal read = readDamagedJournal(left);
        ASSERT_TRUE(read.whole);
        EXPECT_EQ(read.journal.text(), text);
    }
    // Entries proven by their own digests that name what leads out of the
    // folder, or a name taken as absolute: never read, the journal never
    // whole, so nothing is acted on.
    for (const char* name : {"../a", "/etc/a"}) {
        ChangeJournal planted;
        planted.files = {{name, std::string(name) + ".tmp-1-1", std::string(name) + ".tmp-1-2", true, 5,
                          sha256Hex("new a")}};
        std::string damaged = planted.text();
        damaged.resize(damaged.size() - 10);
        const ReadableJournal read = readDamagedJournal(damaged);
        EXPECT_FALSE(read.whole) << name;
        EXPECT_TRUE(read.journal.files.empty()) << name;
    }
    // The landed build's form, damaged: its entries read, never whole.
    const ReadableJournal old = readDamagedJournal("change journal 1\nF 1:a 9:a.tmp-1-1 9:a.tmp-1-2 1 5 64:" +
                                                   sha256Hex("new a") + " \nE 00");
    EXPECT_EQ(old.journal.files.size(), 1u);
    EXPECT_FALSE(old.whole);
}

// A journal of the build before (each entry with its own digest, written
// twice, a patch naming no kept bytes) of a change cut after it swapped its
// first file in and wrote its header: still read, and settled whole.
TEST(ChangeJournalForm, AJournalOfTheBuildBeforeStillSettles)
{
    const fs::path dir = fs::path(ECG_BINARY_DIR) / "test-journal-build-before";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto put = [&](const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
    };
    const auto read = [](const fs::path& p) {
        std::stringstream s;
        s << std::ifstream(p, std::ios::binary).rdbuf();
        return s.str();
    };
    // Swapped by the build before: the temporary's name holds the old file.
    put("a", "new a");
    put("a.tmp-4242-0", "old a");
    put("b", "old b");
    put("b.tmp-4242-1", "new b");
    put("head", "01XYZ56789");
    const std::string written = journalOfTheBuildBefore(
        {{"a", "a.tmp-4242-0", "a.tmp-4242-2", true, 5, sha256Hex("new a")},
         {"b", "b.tmp-4242-1", "b.tmp-4242-3", true, 5, sha256Hex("new b")}},
        {{"head", 2, "234", 3, sha256Hex("XYZ")}});
    ASSERT_TRUE(ChangeJournal::parse(written));
    put(ChangeJournal::fileName, written);
    const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(settleCutChange(folder.fd, dir.string()), CutChange::settled);
    EXPECT_EQ(read(dir / "a"), "old a");
    EXPECT_EQ(read(dir / "b"), "old b");
    EXPECT_EQ(read(dir / "head"), "0123456789");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a", "b", "head"}));
    // Damaged, its entries are still proven and settle it whole.
    std::string cut = written.substr(0, written.size() - 100);
    EXPECT_TRUE(readDamagedJournal(cut).whole);
}
