// A save cut by a kill, its journal then lost (taken out of the folder,
// emptied, or cut to its first bytes): what every start shows is told by
// the folder's own names and contents, never by a process id or a file's
// times. Whatever id the killed process had (now a live process's, or the
// starting program's own), however old the save, and however the folder or
// its temporaries were copied since, or the clock set back, the study is
// wholly as before, wholly as after, or closed with a true text; the other
// study is as before; every old content, the signal header's included,
// stays; and a study that opens exports and imports whole. An ordinary kill (before the journal was
// placed) never closes a study, whatever saves come after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CutSaveStudies.h"
#include "../support/ProgramLanguage.h"
#include "study/PendingNotes.h"

namespace {

using namespace cutSaveStudies;

// The names a save keeps contents under: "<file><mark><pid>-<n>".
bool isKept(const std::string& name)
{
    return changeSteps::isKeptName(name);
}

// The name with the process id of its mark replaced.
std::string withPid(const std::string& name, long pid)
{
    for (const char* mark : {ChangeJournal::temporaryMark, ChangeJournal::oldFileMark, ChangeJournal::oldBytesMark}) {
        const std::size_t at = name.rfind(mark);
        if (at == std::string::npos)
            continue;
        const std::size_t from = at + std::string(mark).size();
        return name.substr(0, from) + std::to_string(pid) + name.substr(name.find('-', from));
    }
    return name;
}

void age(const fs::path& file, long secondsAgo)
{
    const struct timespec when = {::time(nullptr) - secondsAgo, 0};
    const struct timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class SaveCutWithoutItsJournal : public CutSaveStudies {
protected:
    std::vector<fs::path> keptNames() const
    {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (isKept(entry.path().filename().string()))
                names.push_back(entry.path());
        return names;
    }
    // What happened to the folder after the kill.
    struct Afterwards {
        const char* what;
        std::function<void(SaveCutWithoutItsJournal&)> apply;
    };
    static const std::vector<Afterwards>& afterwards()
    {
        static const std::vector<Afterwards> all = {
            {"as left", [](SaveCutWithoutItsJournal&) {}},
            {"its process id now a live process's",
             [](SaveCutWithoutItsJournal& t) {
                 for (const fs::path& name : t.keptNames())
                     fs::rename(name, name.parent_path() / withPid(name.filename().string(), 1));
             }},
            {"its process id the starting program's",
             [](SaveCutWithoutItsJournal& t) {
                 for (const fs::path& name : t.keptNames())
                     fs::rename(name, name.parent_path() / withPid(name.filename().string(), ::getpid()));
             }},
            {"the save two days old",
             [](SaveCutWithoutItsJournal& t) {
                 for (const auto& entry : fs::directory_iterator(t.folder()))
                     age(entry.path(), 2 * 24 * 60 * 60);
             }},
            {"its temporaries copied without their times",
             [](SaveCutWithoutItsJournal& t) {
                 for (const fs::path& name : t.keptNames()) {
                     const fs::path copy = name.string() + ".copy";
                     fs::copy_file(name, copy);
                     fs::rename(copy, name);
                 }
             }},
            {"the folder copied with cp -r",
             [](SaveCutWithoutItsJournal& t) { t.restore(t.keep("copied")); }},
            {"the clock set back since: every file written days ahead of it",
             [](SaveCutWithoutItsJournal& t) {
                 for (const auto& entry : fs::directory_iterator(t.folder()))
                     age(entry.path(), -2 * 24 * 60 * 60);
             }},
            {"its temporaries older than their files",
             [](SaveCutWithoutItsJournal& t) {
                 for (const auto& entry : fs::directory_iterator(t.folder()))
                     age(entry.path(), isKept(entry.path().filename().string()) ? 2 * 24 * 60 * 60 : 0);
             }},
        };
        return all;
    }
    // Where the study opens, an export of it and its import show it as it
    // opened; where it is closed, it is not exported either.
    void checkExport(const std::string& found)
    {
        const std::string archive = (env.root() / "export.zip").string();
        fs::remove(archive);
        TVclErgoDatabase& base = open();
        if (found == "refused") {
            EXPECT_THROW(base.exportArchive({"1"}, archive), TextError);
            EXPECT_FALSE(fs::exists(archive));
            db.reset();
            return;
        }
        const Shown opened = shown(base, 1);
        base.exportArchive({"1"}, archive);
        const int imported = base.importArchive(archive);
        const Shown copy = shown(base, imported);
        EXPECT_EQ(copy.opened, opened.opened);
        EXPECT_EQ(copy.header, opened.header);
        // Taken back out, so the folder holds its two studies again.
        base.deleteStudy(imported);
        db.reset();
    }
};

} // namespace

TEST_F(SaveCutWithoutItsJournal, NoProcessIdNorFileTimeDecidesWhatAStartShows)
{
    ProgramLanguage spanish("es");
    Shown before, otherBefore;
    seeOldContents(before, otherBefore);
    const struct {
        const char* what;
        std::function<void()> apply;
    } losses[] = {
        {"taken out", [this] { fs::remove(folder() / ChangeJournal::fileName); }},
        {"emptied", [this] { put(ChangeJournal::fileName, ""); }},
        {"cut to its first 20 bytes",
         [this] { put(ChangeJournal::fileName, contents(ChangeJournal::fileName).substr(0, 20)); }},
    };
    std::map<std::string, int> found;
    for (const auto& save : saves) {
        const Shown after = shownAfter(*save.work);
        ASSERT_NE(after, before);
        for (const bool renameFlags : {true, false})
            for (const int swaps : {0, 1, 2})
                for (const auto& loss : losses)
                    for (const Afterwards& then : afterwards()) {
                        // Without rename flags, the folder as left.
                        if (!renameFlags && std::string(then.what) != "as left")
                            continue;
                        SCOPED_TRACE(std::string(save.what) + (renameFlags ? "" : " without rename flags") +
                                     " killed " + (swaps == 0 ? "before its first swap" : "after swap " + std::to_string(swaps)) +
                                     ", its journal " + loss.what + ", " + then.what);
                        restore(seeded);
                        inChild(*save.work, swaps, false, renameFlags);
                        ASSERT_TRUE(exists(ChangeJournal::fileName));
                        loss.apply();
                        then.apply(*this);
                        std::string last;
                        for (int start = 1; start <= 2; ++start) {
                            SCOPED_TRACE("start " + std::to_string(start));
                            last = checkStart(before, after, otherBefore);
                            ++found[last];
                        }
                        if (exists(ChangeJournal::fileName)) {
                            SCOPED_TRACE("the journal taken out");
                            fs::remove(folder() / ChangeJournal::fileName);
                            last = checkStart(before, after, otherBefore);
                            ++found[last];
                        }
                        checkExport(last);
                    }
    }
    for (const auto& [what, times] : found)
        std::printf("[ starts   ] %s: %d\n", what.c_str(), times);
}

// A save killed before its journal was placed changed nothing: whatever
// saves of the study come after (another program's that had the folder
// open, the program's own under the killed process's id, one days later
// after another study's), no start closes the study, and no text names
// what it never saved as old.
TEST_F(SaveCutWithoutItsJournal, AnOrdinaryKillNeverClosesTheStudy)
{
    ProgramLanguage spanish("es");
    // The data save killed as its journal is about to take its name.
    const auto killedBeforeItsJournal = [&] {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            TVclErgoDatabase child;
            ergoDatabase = &child;
            writeSteps::watch([](const std::string& step) {
                if (step.starts_with("rename ") && step.ends_with(std::string(" ") + ChangeJournal::fileName))
                    ::raise(SIGKILL);
            });
            studyDataSave(child);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_FALSE(exists(ChangeJournal::fileName));
        ASSERT_FALSE(keptNames().empty());
    };
    const auto saveConclusion = [&](TVclErgoDatabase& base, int id, const std::string& conclusion) {
        TErgoStudy* study = base.openStudy(id);
        ASSERT_NE(study, nullptr);
        study->setProperty("conclusion", conclusion);
        base.saveStudy(study);
        base.closeStudy(study);
    };
    const struct {
        const char* what;
        std::function<void()> then;
    } ways[] = {
        {"another program that had the folder open saves it",
         [&] {
             restore(seeded);
             TVclErgoDatabase& other = open();
             killedBeforeItsJournal();
             ergoDatabase = &other;
             saveConclusion(other, 1, "Después.");
             db.reset();
         }},
        {"the program comes back under the killed id and saves it",
         [&] {
             restore(seeded);
             killedBeforeItsJournal();
             for (const fs::path& name : keptNames())
                 fs::rename(name, name.parent_path() / withPid(name.filename().string(), ::getpid()));
             saveConclusion(open(), 1, "Después.");
             db.reset();
         }},
        {"another study is saved first, and the study days later",
         [&] {
             restore(seeded);
             killedBeforeItsJournal();
             saveConclusion(open(), 2, "Otra.");
             db.reset();
             for (const auto& entry : fs::directory_iterator(folder()))
                 age(entry.path(), 3 * 24 * 60 * 60);
             saveConclusion(open(), 1, "Después.");
             db.reset();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        way.then();
        for (int start = 1; start <= 2; ++start) {
            TVclErgoDatabase& base = open();
            EXPECT_EQ(base.cutSaveText(), "");
            EXPECT_TRUE(base.startNotices().empty());
            const Shown now = shown(base, 1);
            EXPECT_EQ(now.refusal, "");
            EXPECT_EQ(now.opened.substr(0, now.opened.find(" | ")), "Después.");
            db.reset();
        }
        EXPECT_TRUE(keptNames().empty());
    }
}

// While a journal that cannot be read whole is there, a start writes
// nothing back: a creation killed before its study was listed keeps its
// files and its note until the journal is dealt with; then the next start
// takes it back.
TEST_F(SaveCutWithoutItsJournal, UnderADamagedJournalAStartTakesNoPendingWorkBack)
{
    restore(seeded);
    inChild(conclusionSave, 1);
    put(ChangeJournal::fileName, "");
    // A creation of study 3 killed before its study was listed: its files
    // and its note, held by no one.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    int goneStatus = -1;
    ASSERT_EQ(::waitpid(gone, &goneStatus, 0), gone);
    ASSERT_TRUE(WIFEXITED(goneStatus) && WEXITSTATUS(goneStatus) == 0);
    const std::string note = "PENDINGSTUDY-" + std::to_string(gone);
    put(note, "study=3\npatient=3\n");
    for (const char* extension : {"ecg", "study", "beats", "class", "events"}) {
        const std::string from = std::string("00000002.") + extension;
        if (exists(from))
            put(std::string("00000003.") + extension, contents(from));
    }
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder()))
        files[entry.path().filename().string()] = ScratchEnvironment::readFile(entry.path());
    open();
    db.reset();
    std::map<std::string, std::string> now;
    for (const auto& entry : fs::directory_iterator(folder()))
        now[entry.path().filename().string()] = ScratchEnvironment::readFile(entry.path());
    EXPECT_EQ(now, files);
    fs::remove(folder() / ChangeJournal::fileName);
    open();
    db.reset();
    EXPECT_FALSE(exists(note));
    EXPECT_FALSE(exists("00000003.ecg"));
}
