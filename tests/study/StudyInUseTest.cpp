// A study open in one process (being recorded, processed or reviewed) is
// neither deleted nor rewritten by another process of the same folder; the
// holder is told by a lock only a live process holds, never by a pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "platform/TextError.h"
#include "signal/TChannel.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "study/TErgoReportData.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/StudyUseLock.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;

void append(TErgoStudy* study, int frames)
{
    std::vector<std::int16_t> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 13; ++c)
            samples.push_back(static_cast<std::int16_t>(5 * i - c));
    study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
}

std::string studyFileName(int id, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08d.%s", id, extension);
    return name;
}

bool listed(TErgoDatabase& db, int id)
{
    StudyData d;
    for (bool more = db.getFirstStudy(d); more; more = db.getNextStudy(d))
        if (d.id == id)
            return true;
    return false;
}

// What another process answers when it deletes the study.
std::string deleteElsewhere(const fs::path& folder, int id)
{
    Child other([&] {
        TVclErgoDatabase base(folder.string());
        ergoDatabase = &base;
        try {
            base.deleteStudy(id);
        } catch (const TextError& e) {
            return std::string("refused: ") + e.what();
        }
        return std::string("deleted");
    });
    other.start();
    const std::string answer = other.answer();
    other.end();
    return answer;
}

class StudyInUse : public DatabaseFixture {
protected:
    // The study files' bytes, to tell whether anything wrote them.
    std::map<std::string, std::string> studyFiles(int id) const
    {
        std::map<std::string, std::string> bytes;
        for (const char* e : {"study", "ecg", "beats", "class", "averages", "events", "report"})
            if (exists(studyFileName(id, e)))
                bytes[e] = contents(studyFileName(id, e));
        return bytes;
    }

    // A study of 800 frames, processed, saved and closed: its id.
    static int storedStudy(TVclErgoDatabase& base)
    {
        StudyData data = record13x800();
        TErgoStudy* study = base.createStudy(data);
        const int id = study->getId();
        append(study, 800);
        study->setStatus(PROCESSED_STUDY);
        base.saveStudy(study);
        base.closeStudy(study);
        return id;
    }
};

} // namespace

// One process records a study (or has it open for review) while another
// deletes it: the delete is refused with a message naming the study, and the
// first process goes on and saves; at the next start the study is listed with
// every sample.
TEST_F(StudyInUse, ADeleteByAnotherProcessIsRefusedWhileTheStudyIsOpen)
{
    struct Case {
        const char* use;
        bool recording;
    };
    for (const Case& c : {Case{"recording", true}, Case{"review", false}}) {
        SCOPED_TRACE(c.use);
        TVclErgoDatabase& base = open();
        StudyData data = record13x800();
        data.status = NEW_STUDY;
        TErgoStudy* study = base.createStudy(data);
        const int id = study->getId();
        append(study, 800);
        if (!c.recording) {
            study->setStatus(PROCESSED_STUDY);
            base.saveStudy(study);
            base.closeStudy(study);
            study = base.openStudy(id);
            ASSERT_NE(study, nullptr);
        }

        const std::string answer = deleteElsewhere(folder(), id);
        EXPECT_EQ(answer.rfind("refused: ", 0), 0u) << answer;
        EXPECT_NE(answer.find(std::to_string(id)), std::string::npos) << "the message names the study: " << answer;

        const int frames = c.recording ? 8800 : 800;
        if (c.recording) {
            append(study, 8000);
            study->setStatus(PROCESSED_STUDY);
            EXPECT_NO_THROW(base.saveStudy(study));
        }
        base.closeStudy(study);

        TVclErgoDatabase& again = open();
        EXPECT_TRUE(listed(again, id));
        TErgoStudy* reopened = again.openStudy(id);
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(reopened->getSignal()->getSampleCount(), frames);
        EXPECT_EQ(reopened->getStatus(), PROCESSED_STUDY);
        again.closeStudy(reopened);

        // Closed everywhere, it can be deleted.
        db.reset();
        EXPECT_EQ(deleteElsewhere(folder(), id), "deleted");
        EXPECT_FALSE(listed(open(), id));
        EXPECT_FALSE(exists(studyFileName(id, "ecg")));
    }
}

// A study that another process is recording opens as it is: nothing of it is
// written (not even its signal header), a save is refused, and the opener
// is told that another process holds it. Once the recorder is gone (killed:
// its lock went with it) the study is this process's to process.
TEST_F(StudyInUse, AStudyRecordedElsewhereOpensAsItIsWithoutWriting)
{
    open();
    db.reset();
    Child recorder(
        [this] {
            auto* base = new TVclErgoDatabase(folder().string());
            ergoDatabase = base;
            StudyData data = record13x800();
            data.status = NEW_STUDY;
            TErgoStudy* study = base->createStudy(data);
            append(study, 1600);
            study->getSignal()->getChannel(0)->startTime = 0.5f;
            base->saveLeadWindows(study);
            return std::to_string(study->getId());
        },
        true);
    recorder.start();
    const int id = std::stoi(recorder.answer());
    const std::map<std::string, std::string> before = studyFiles(id);

    TVclErgoDatabase& base = open();
    EXPECT_TRUE(base.isStudyHeldElsewhere(id));
    TErgoStudy* study = base.openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_TRUE(base.isStudyHeldElsewhere(id));
    EXPECT_EQ(study->getSignal()->getSampleCount(), 1600);
    EXPECT_EQ(study->getStatus(), NEW_STUDY);
    study->setProperty("conclusion", "escrita por otro");
    EXPECT_THROW(base.saveStudy(study), TextError);
    // Its report options, which the report view saves on their own, are
    // refused the same way, naming the study.
    study->getReportData()->setOption("printLead(0)", "false");
    try {
        study->getReportData()->save();
        ADD_FAILURE() << "the report options of a study recorded elsewhere were saved";
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find("El estudio " + std::to_string(id) + " se encuentra abierto en otro programa"),
                  std::string::npos)
            << e.what();
    }
    base.closeStudy(study);
    const std::map<std::string, std::string> after = studyFiles(id);
    for (const auto& [extension, bytes] : before)
        EXPECT_TRUE(after.count(extension) && after.at(extension) == bytes)
            << "the ." << extension << " file of a study recorded elsewhere was written";

    // The recorder killed: nothing holds the study any longer.
    recorder.kill();
    EXPECT_FALSE(base.isStudyHeldElsewhere(id));
    study = base.openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_FALSE(base.isStudyHeldElsewhere(id));
    study->setStatus(PROCESSED_STUDY);
    EXPECT_NO_THROW(base.saveStudy(study));
    base.closeStudy(study);
}

// A save of a study that is no longer listed (its record taken out of
// STUDIES by another writer) is an error, never a silent success, and it
// lists nothing.
TEST_F(StudyInUse, ASaveOfAStudyNoLongerListedIsAnError)
{
    TVclErgoDatabase& base = open();
    const std::string without = contents("STUDIES");
    StudyData data = record13x800();
    TErgoStudy* study = base.createStudy(data);
    const int id = study->getId();
    append(study, 400);
    put("STUDIES", without);
    study->setStatus(PROCESSED_STUDY);
    try {
        base.saveStudy(study);
        ADD_FAILURE() << "the save of an unlisted study succeeded";
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(id)), std::string::npos) << e.what();
    }
    base.closeStudy(study);
    EXPECT_FALSE(listed(open(), id));
}

// Another process asking whether a study is free holds its lock exclusively
// for a moment: an opener meeting that moment still holds the study and
// becomes its owner, while an owner holding it for good leaves the opener
// a reader. (A second open of the file holds its own locks, as another
// process would.)
TEST_F(StudyInUse, AMomentaryCheckByAnotherProcessLeavesTheOpenerTheOwner)
{
    { std::ofstream(DatabaseFixture::file("signal.ecg")) << "x"; }
    const Descriptor folderFd(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int other = ::openat(folderFd.fd, "signal.ecg", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);

    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::thread checker([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::flock(other, LOCK_UN);
    });
    StudyUseLock::Found found = StudyUseLock::Found::none;
    StudyUseLock opener = StudyUseLock::hold(folderFd.fd, "signal.ecg", found);
    checker.join();
    EXPECT_TRUE(opener.holdsFile());
    EXPECT_TRUE(opener.tryToOwn());

    // The opener owns it for as long as the study is open: a later opener
    // only reads.
    StudyUseLock later = StudyUseLock::hold(folderFd.fd, "signal.ecg", found);
    EXPECT_TRUE(later.holdsFile());
    EXPECT_FALSE(later.tryToOwn());
    ::close(other);
}

namespace {

// What another process does with the first study it lists, answered as
// "owner", "reader", "saved" or the refusal; it keeps the study open
// until told to end when keep. Made before this process opens any study,
// so that it inherits none of this process's locks.
Child otherOpener(const fs::path& folder, bool save, bool keep)
{
    return Child(
        [folder, save] {
            auto* base = new TVclErgoDatabase(folder.string());
            ergoDatabase = base;
            StudyData d;
            if (!base->getFirstStudy(d))
                return std::string("no study");
            TErgoStudy* study = base->openStudy(d.id);
            if (!save)
                return std::string(base->isStudyHeldElsewhere(d.id) ? "reader" : "owner");
            study->setProperty("institutionName", "Otro programa");
            base->saveStudy(study);
            return std::string("saved");
        },
        keep);
}

// The bytes, inode and change time of each file of the study: what a
// process that writes nothing of it leaves as it was.
std::map<std::string, std::string> fileStates(const fs::path& folder, int id)
{
    std::map<std::string, std::string> files;
    for (const char* e : {"study", "ecg", "beats", "class", "averages", "events", "report"}) {
        const fs::path p = folder / studyFileName(id, e);
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            continue;
        files[e] = ScratchEnvironment::readFile(p) + "|" + std::to_string(st.st_ino) + "|" +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return files;
}

// The extensions of the files whose state differs.
std::string changedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after)
{
    std::string changed;
    for (const char* e : {"study", "ecg", "beats", "class", "averages", "events", "report"})
        if (before.count(e) != after.count(e) || (before.count(e) && before.at(e) != after.at(e)))
            changed += std::string(changed.empty() ? "" : " ") + e;
    return changed;
}

} // namespace

// A study belongs to the process that has it open as its owner, its own
// close and reopen included, whoever looks at it meanwhile; and a reader
// left open anywhere keeps no later opener from owning the study once its
// owner let it go.
TEST_F(StudyInUse, AnOwnerKeepsItsStudyThroughItsReopenAndReadersNeverKeepIt)
{
    TVclErgoDatabase& base = open();
    const int id = storedStudy(base);
    Child reader = otherOpener(folder(), false, true);
    Child laterReader = otherOpener(folder(), false, true);
    Child laterOwner = otherOpener(folder(), true, false);

    TErgoStudy* study = base.openStudy(id);
    ASSERT_NE(study, nullptr);
    reader.start();
    EXPECT_EQ(reader.answer(), "reader");
    base.closeStudy(study);
    study = base.openStudy(id);
    ASSERT_NE(study, nullptr);
    reader.end();
    EXPECT_FALSE(base.isStudyHeldElsewhere(id));
    study->setProperty("conclusion", "Ritmo sinusal");
    EXPECT_NO_THROW(base.saveStudy(study));

    // Its owner gone, the study is the next opener's, though a reader of
    // it is still open.
    laterReader.start();
    EXPECT_EQ(laterReader.answer(), "reader");
    base.closeStudy(study);
    laterOwner.start();
    EXPECT_EQ(laterOwner.answer(), "saved");
    laterOwner.end();
    laterReader.end();
    TErgoStudy* saved = open().openStudy(id);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getProperty("institutionName"), "Otro programa");
    EXPECT_EQ(saved->getProperty("conclusion"), "Ritmo sinusal");
    db->closeStudy(saved);
}

// A signal file that is a link to a file outside the folder is no file of
// the study: the study is refused as damaged in every process, and opens,
// saves and the delete leave the file outside as it was.
TEST_F(StudyInUse, ASignalFileLinkedOutOfTheFolderIsNeverWritten)
{
    TVclErgoDatabase& base = open();
    const int id = storedStudy(base);
    const fs::path outside = env.root() / "outside.ecg";
    fs::copy_file(folder() / studyFileName(id, "ecg"), outside);
    fs::remove(folder() / studyFileName(id, "ecg"));
    fs::create_symlink(outside, folder() / studyFileName(id, "ecg"));
    const std::string before = ScratchEnvironment::readFile(outside);

    Child other = otherOpener(folder(), true, true);
    other.start();
    const std::string answer = other.answer();
    EXPECT_NE(answer, "saved");
    try {
        TErgoStudy* here = open().openStudy(id);
        ADD_FAILURE() << "a study whose signal file is a link opened";
        here->setProperty("institutionName", "Este programa");
        db->saveStudy(here);
        db->closeStudy(here);
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find(studyFileName(id, "ecg")), std::string::npos) << e.what();
    }
    other.end();
    EXPECT_EQ(deleteElsewhere(folder(), id), "deleted");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / studyFileName(id, "ecg"))));
    EXPECT_EQ(ScratchEnvironment::readFile(outside), before) << "the file outside the folder was written";
}

// A signal file copied and renamed over an open study's is the study's
// now: whoever opens it next owns it, and the process holding the file
// that was replaced writes nothing more of the study.
TEST_F(StudyInUse, ASignalFileReplacedUnderAnOpenStudyIsNoLongerItsOwners)
{
    TVclErgoDatabase& base = open();
    const int id = storedStudy(base);
    Child other = otherOpener(folder(), true, true);

    TErgoStudy* study = base.openStudy(id);
    ASSERT_NE(study, nullptr);
    fs::copy_file(folder() / studyFileName(id, "ecg"), folder() / "copy.ecg");
    fs::rename(folder() / "copy.ecg", folder() / studyFileName(id, "ecg"));
    other.start();
    EXPECT_EQ(other.answer(), "saved");
    study->setProperty("institutionName", "Este programa");
    try {
        base.saveStudy(study);
        ADD_FAILURE() << "the holder of a replaced signal file saved the study";
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find("fue reemplazado o eliminado mientras estaba abierto"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(base.isStudyHeldElsewhere(id));
    base.closeStudy(study);
    other.end();

    TErgoStudy* stored = open().openStudy(id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getProperty("institutionName"), "Otro programa");
    db->closeStudy(stored);
}

// A process that does not own a study writes nothing of it: a study
// another process has just created (its signal file only a header) opens
// and closes leaving every file as it was; and an opener that a delete
// came before makes no file of the study it still listed.
TEST_F(StudyInUse, AnOpenerThatDoesNotOwnAStudyWritesNothingOfIt)
{
    open();
    db.reset();
    Child creator(
        [this] {
            auto* base = new TVclErgoDatabase(folder().string());
            ergoDatabase = base;
            StudyData data = record13x800();
            data.status = NEW_STUDY;
            return std::to_string(base->createStudy(data)->getId());
        },
        true);
    creator.start();
    const int id = std::stoi(creator.answer());
    ASSERT_EQ(fs::file_size(folder() / studyFileName(id, "ecg")), 4096u);
    const std::map<std::string, std::string> before = fileStates(folder(), id);
    ASSERT_EQ(before.size(), 7u);

    TVclErgoDatabase& base = open();
    TErgoStudy* study = base.openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_TRUE(base.isStudyHeldElsewhere(id));
    base.closeStudy(study);
    EXPECT_EQ(changedFiles(before, fileStates(folder(), id)), "") << "files of a study created elsewhere written";

    // The creator gone, the study is deleted by another process after this
    // one listed it: opening it (refused once the table is read again)
    // makes none of its files again.
    creator.end();
    EXPECT_EQ(deleteElsewhere(folder(), id), "deleted");
    try {
        if (TErgoStudy* gone = base.openStudy(id))
            base.closeStudy(gone);
    } catch (const TextError&) {
    }
    EXPECT_EQ(changedFiles({}, fileStates(folder(), id)), "") << "files of a deleted study made again";
}

// A signal file put in place of a study's (replaceEcg) is refused while
// another process has the study open, which would be left holding a file
// that is no longer the study's; once it let go, the file is replaced.
TEST_F(StudyInUse, ASignalFileIsNotReplacedUnderAStudyOpenElsewhere)
{
    TVclErgoDatabase& base = open();
    StudyData data = record13x800();
    TErgoStudy* study = base.createStudy(data);
    const int id = study->getId();
    append(study, 800);
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    const int replacement = base.createTemporaryEcg(study);
    base.closeStudy(study);
    Child reader = otherOpener(folder(), false, true);
    reader.start();
    ASSERT_EQ(reader.answer(), "owner");
    const std::string signal = contents(studyFileName(id, "ecg"));

    try {
        base.replaceEcg(replacement, id);
        ADD_FAILURE() << "the signal file of a study open elsewhere was replaced";
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(id)), std::string::npos) << e.what();
    }
    EXPECT_EQ(contents(studyFileName(id, "ecg")), signal);
    EXPECT_TRUE(exists(studyFileName(replacement, "ecg")));

    reader.end();
    EXPECT_NO_THROW(base.replaceEcg(replacement, id));
    EXPECT_FALSE(exists(studyFileName(replacement, "ecg")));
    EXPECT_NE(contents(studyFileName(id, "ecg")), signal);
}

// A reader that takes the study over once its owner is gone closes it
// without writing back what it read before the owner's last changes.
TEST_F(StudyInUse, AReaderThatTookTheStudyOverKeepsWhatTheOwnerWroteLast)
{
    TVclErgoDatabase& base = open();
    const int id = storedStudy(base);
    Child owner = otherOpener(folder(), false, true);
    Child lastOwner([this, id] {
        TVclErgoDatabase other(folder().string());
        ergoDatabase = &other;
        TErgoStudy* s = other.openStudy(id);
        s->getEventList()->addEvent()->setDescription("Dolor precordial");
        other.closeStudy(s);
        return std::string("closed");
    });

    owner.start();
    ASSERT_EQ(owner.answer(), "owner");
    TErgoStudy* study = base.openStudy(id);
    ASSERT_NE(study, nullptr);
    ASSERT_TRUE(base.isStudyHeldElsewhere(id));
    owner.end();
    lastOwner.start();
    ASSERT_EQ(lastOwner.answer(), "closed");
    const std::string events = contents(studyFileName(id, "events"));
    ASSERT_NE(events.find("Dolor precordial"), std::string::npos);

    EXPECT_FALSE(base.isStudyHeldElsewhere(id)) << "the study no one owns is this process's";
    base.closeStudy(study);
    EXPECT_EQ(contents(studyFileName(id, "events")), events);
}
