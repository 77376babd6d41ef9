// The copies a cut delete's put-back keeps beside a study's files: one for
// each content, under a name found however many there are, never keeping
// the study from opening or going; and a delete that goes through takes
// them with the study, all or none like its files.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "DatabaseFixture.h"
#include "DecoyDatabase.h"
#include "platform/TextError.h"
#include "study/StudyHandle.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

// The kill points of this executable's killed-work tests: a child armed
// with a number kills itself just before that rename.
namespace killpoint {
extern std::atomic<long> armed;
extern std::atomic<long> count;
} // namespace killpoint

namespace {

namespace fs = std::filesystem;

class CutDeleteCopies : public DatabaseFixture {
protected:
    static std::string name(int id, const char* extension) { return StudyHandle::fileName(id, extension); }

    // A study of 600 frames, processed and closed: its id.
    int recordedStudy()
    {
        TVclErgoDatabase& base = open();
        TErgoDatabase::StudyData data = record13x800();
        TErgoStudy* study = base.createStudy(data);
        recordFrames(study, frames);
        study->setStatus(PROCESSED_STUDY);
        base.saveStudy(study);
        base.closeStudy(study);
        return data.id;
    }

    // Deletes the study in a child process that kills itself just before
    // its rename number killAt (0: none); how the child ended.
    std::string deleteInChild(int id, long killAt)
    {
        db.reset();
        const pid_t pid = ::fork();
        if (pid == 0) {
            int code = 0;
            try {
                // The program's global names a decoy: library code must
                // reach the child's own database.
                DecoyDatabase decoy(env.root() / "decoy");
                ergoDatabase = &decoy;
                killpoint::count = 0;
                killpoint::armed = killAt;
                TVclErgoDatabase child;
                child.deleteStudy(id);
                if (decoy.reached)
                    code = 4;
            } catch (...) {
                code = 3;
            }
            ::_exit(code);
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return "lost";
        if (WIFSIGNALED(status))
            return WTERMSIG(status) == SIGKILL ? "killed" : "signal " + std::to_string(WTERMSIG(status));
        return "exit " + std::to_string(WEXITSTATUS(status));
    }

    // The names of the folder that are the study's: its files, its copies,
    // and what a delete moved aside.
    std::set<std::string> namesOf(int id) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string n = entry.path().filename().string();
            if (n.find(name(id, "")) != std::string::npos)
                names.insert(n);
        }
        return names;
    }
    // The study's copies, by name, with their bytes.
    std::map<std::string, std::string> copiesOf(int id) const
    {
        std::map<std::string, std::string> copies;
        for (const std::string& n : namesOf(id))
            if (n.rfind(name(id, ""), 0) == 0 && (n.find(".kept") != std::string::npos ||
                                                  n.find(".damaged") != std::string::npos))
                copies[n] = contents(n);
        return copies;
    }

    // The study opens with every sample it was recorded with.
    void expectOpensWhole(int id)
    {
        TVclErgoDatabase& base = db ? *db : open();
        TErgoStudy* study = nullptr;
        try {
            study = base.openStudy(id);
        } catch (const TextError& e) {
            FAIL() << "the study does not open: " << e.what();
        }
        ASSERT_NE(study, nullptr);
        TRawFileSignal<short>* signal = study->getSignal();
        EXPECT_EQ(signal->getSampleCount(), frames);
        int wrong = 0;
        for (int i = 0; i < signal->getSampleCount(); ++i)
            for (int c = 0; c < 13; ++c)
                wrong += signal->getSample(c, i) != 5 * i - c;
        EXPECT_EQ(wrong, 0) << "samples differ";
        base.closeStudy(study);
    }

    static constexpr int frames = 600;
};

} // namespace

// A delete killed just after it set the beats file aside, a beats file made
// again under its name before the next open, 105 times over: every open
// settles the cut delete, the study opening whole each time, with one copy
// for each content the beats file had; then a delete takes the study, its
// copies and all.
TEST_F(CutDeleteCopies, AStudyOpensWholeAfterManyCutDeletesAndThenGoesWithEveryCopy)
{
    const int id = recordedStudy();
    const std::string beats = name(id, "beats");
    std::set<std::string> contentsKept{contents(beats)};
    // The rename before which the delete is killed, once the beats file is
    // aside: found by trying from the last one on (a kill too soon is just
    // another cut delete, settled by the next start).
    long killAt = 1;
    for (int cycle = 1; cycle <= 105; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        for (;; ++killAt) {
            ASSERT_EQ(deleteInChild(id, killAt), "killed") << "before rename " << killAt;
            if (exists(StudyHandle::asideName(beats)))
                break;
            open();
        }
        ASSERT_FALSE(exists(beats));
        const std::string madeSince = "made since the cut " + std::to_string(cycle);
        put(beats, madeSince);
        open();
        expectOpensWhole(id);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_EQ(contents(beats), madeSince);
        // Each content the beats file had is kept once, under some name.
        std::set<std::string> kept;
        for (const auto& [copy, bytes] : copiesOf(id))
            if (copy.find(".kept") != std::string::npos)
                kept.insert(bytes);
        EXPECT_EQ(kept, contentsKept);
        contentsKept.insert(madeSince);
    }
    EXPECT_EQ(copiesOf(id).count(beats + ".kept-104"), 1u);
    expectOpensWhole(id);
    db->deleteStudy(id);
    EXPECT_EQ(namesOf(id), std::set<std::string>{});
    EXPECT_EQ(listedStudies(open()), std::set<int>{});
}

// The aside content of a put-back that meets a file made since: kept once
// for each content, at the first free name of the series, gaps filled.
TEST_F(CutDeleteCopies, APutBackKeepsEachContentOnceUnderTheFirstFreeName)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> keptBefore;  // by suffix
        const char* madeSince;
        std::map<std::string, std::string> keptAfter;  // "*" stands for the aside content
    };
    const Case cases[] = {
        {"the same as the file made since", {}, "*", {}},
        {"the same as a copy kept", {{".kept", "old"}, {".kept-2", "*"}}, "new", {{".kept", "old"}, {".kept-2", "*"}}},
        {"new, into a gap", {{".kept", "old"}, {".kept-2", "older"}}, "new",
         {{".kept", "old"}, {".kept-1", "*"}, {".kept-2", "older"}}},
        {"new, after names of other series", {{".kept-x", "other"}, {".damaged", "damaged"}}, "new",
         {{".kept", "*"}, {".kept-x", "other"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        fs::create_directories(folder());
        const int id = recordedStudy();
        const std::string beats = name(id, "beats");
        const std::string aside = contents(beats);
        const auto bytes = [&](const std::string& text) { return text == "*" ? aside : text; };
        for (const auto& [suffix, text] : c.keptBefore)
            put(beats + suffix, bytes(text));
        fs::rename(folder() / beats, folder() / StudyHandle::asideName(beats));
        put(beats, bytes(c.madeSince));
        db.reset();
        expectOpensWhole(id);
        EXPECT_EQ(contents(beats), bytes(c.madeSince));
        EXPECT_FALSE(exists(StudyHandle::asideName(beats)));
        std::map<std::string, std::string> expected;
        for (const auto& [suffix, text] : c.keptAfter)
            expected[beats + suffix] = bytes(text);
        std::map<std::string, std::string> kept;
        for (const auto& [copy, text] : copiesOf(id))
            if (copy.find(".kept") != std::string::npos)
                kept[copy] = text;
        EXPECT_EQ(kept, expected);
    }
}

// A delete of a study with copies beside its files, killed before each of
// its renames in turn: the next start finds the study listed, whole, with
// every copy as it was, or nothing of it under any name. A name of a
// copy's series that is a folder is none of the study's copies: it stays.
TEST_F(CutDeleteCopies, ADeleteKilledAtAnyStepLeavesTheStudyAndItsCopiesOrNothing)
{
    const int id = recordedStudy();
    const std::map<std::string, std::string> copies = {
        {name(id, "beats") + ".kept", "an older beats file"},
        {name(id, "beats") + ".kept-3", "another"},
        {name(id, "class") + ".damaged", "damaged classes"},
        {name(id, "events") + ".damaged.2", "damaged events"},
    };
    for (const auto& [copy, text] : copies)
        put(copy, text);
    std::map<std::string, std::string> files;
    for (const std::string& n : namesOf(id))
        files[n] = contents(n);
    const fs::path saved = env.root() / "saved";
    db.reset();
    fs::copy(folder(), saved, fs::copy_options::recursive);
    // The copies and the seven files each take one rename; the index's
    // write takes more.
    long k = 1;
    for (std::string ended; ended != "exit 0"; ++k) {
        SCOPED_TRACE("killed before rename " + std::to_string(k));
        ended = deleteInChild(id, k);
        ASSERT_TRUE(ended == "killed" || ended == "exit 0") << ended;
        TVclErgoDatabase& base = open();
        if (listedStudies(base).count(id)) {
            EXPECT_NE(ended, "exit 0");
            expectOpensWhole(id);
            std::map<std::string, std::string> now;
            for (const std::string& n : namesOf(id))
                now[n] = contents(n);
            EXPECT_EQ(now, files);
        } else {
            EXPECT_EQ(namesOf(id), std::set<std::string>{});
        }
        db.reset();
        fs::remove_all(folder());
        fs::copy(saved, folder(), fs::copy_options::recursive);
        ASSERT_LT(k, 100) << "the delete never went through";
    }
    EXPECT_GT(k, 12);

    fs::create_directories(folder() / (name(id, "report") + ".kept-7"));
    open().deleteStudy(id);
    EXPECT_EQ(namesOf(id), std::set<std::string>{name(id, "report") + ".kept-7"});
}
