// A study open in one process (being recorded, processed or reviewed) is
// neither deleted nor rewritten by another process of the same folder; the
// holder is told by a lock only a live process holds, never by a pid.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "analysis/TBeatClass.h"
#include "analysis/TValue.h"
#include "platform/Descriptor.h"
#include "platform/TextError.h"
#include "signal/TChannel.h"
#include "study/FolderLock.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "study/TErgoReportData.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"
#include "study/StudyUseLock.h"
#include "study/StudyXml.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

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

// A delete in another process holds the signal file exclusively while it
// removes the files; an opener meeting such a hold that lasts longer than a
// busy machine's moment (here 300 ms) waits it out, holds the study and
// becomes its owner, while an owner holding it for good leaves the opener
// a reader. (A second open of the file holds its own locks, as another
// process would.)
TEST_F(StudyInUse, AnExclusiveHoldOfAMomentLeavesTheOpenerTheOwner)
{
    { std::ofstream(DatabaseFixture::file("signal.ecg")) << "x"; }
    const Descriptor folderFd(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int other = ::openat(folderFd.fd, "signal.ecg", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);

    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::thread remover([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::flock(other, LOCK_UN);
    });
    StudyUseLock::Found found = StudyUseLock::Found::none;
    StudyUseLock opener = StudyUseLock::hold(folderFd.fd, "signal.ecg", found);
    remover.join();
    EXPECT_EQ(found, StudyUseLock::Found::file);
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

// What another process does with the study of that id (0: the first it
// lists), answered as "owner", "reader", "saved" or the refusal; it keeps
// the study open until told to end when keep. Made before this process
// opens any study, so that it inherits none of this process's locks.
Child otherOpener(const fs::path& folder, bool save, bool keep, int id = 0)
{
    return Child(
        [folder, save, id] {
            auto* base = new TVclErgoDatabase(folder.string());
            ergoDatabase = base;
            StudyData d;
            if (!base->getFirstStudy(d))
                return std::string("no study");
            if (id > 0)
                d.id = id;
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

namespace {

void touch(const fs::path& flag)
{
    std::ofstream{flag};
}

// Waits, with a generous limit, for another process to make the file.
bool waitForFile(const fs::path& flag)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(flag))
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

double maxBpm(TErgoStudy* study)
{
    return static_cast<TValue*>(study->getResultSet()->getResult("MAX_BPM"))->getValue();
}

std::string conclusionListed(TErgoDatabase& db, int id)
{
    StudyData d;
    for (bool more = db.getFirstStudy(d); more; more = db.getNextStudy(d))
        if (d.id == id)
            return fieldText(d.conclusion);
    return "(not listed)";
}

// Every kind of change an owner makes of a study, and the check that each
// is stored in its file and in STUDIES.
struct OwnersChanges {
    static void make(TVclErgoDatabase& base, TErgoStudy* study)
    {
        study->setProperty("conclusion", "Conclusión del propietario");
        study->setProperty("patient/name", "Nombre del propietario");
        study->setStatus(PROCESSED_STUDY);
        static_cast<TValue*>(study->getResultSet()->getResult("MAX_BPM"))->setValue(171);
        TBeat beat(0, study->getSignal());
        beat.time = 0.5;
        beat.duration = 0.5;
        study->getBeatList()->addBeat(beat);
        study->getBeatClassification()->createNewClass()->setLabel(1, "propietario");
        study->getBeatClassification()->save();
        study->getEventList()->addEvent()->setDescription("Evento del propietario");
        study->getEventList()->save();
        study->getReportData()->setUserData("nota", "Nota del propietario");
        study->getReportData()->save();
        base.saveStudy(study);
    }

    static void expectStored(TVclErgoDatabase& base, const fs::path& folder, int id)
    {
        EXPECT_EQ(conclusionListed(base, id), "Conclusión del propietario");
        TErgoDatabase::PatientData header;
        ASSERT_TRUE(StudyXml::readEcgPatient((folder / studyFileName(id, "ecg")).string(), header));
        EXPECT_EQ(fieldText(header.name), "Nombre del propietario");
        TErgoStudy* study = base.openStudy(id);
        ASSERT_NE(study, nullptr);
        EXPECT_EQ(study->getProperty("conclusion"), "Conclusión del propietario");
        EXPECT_EQ(study->getStatus(), PROCESSED_STUDY);
        EXPECT_EQ(maxBpm(study), 171);
        TBeat beat(0, study->getSignal());
        ASSERT_EQ(study->getBeatList()->getCount(), 1);
        ASSERT_TRUE(study->getBeatList()->getBeat(0, beat));
        EXPECT_DOUBLE_EQ(beat.time, 0.5);
        ASSERT_EQ(study->getBeatClassification()->getClassCount(), 1);
        EXPECT_EQ(study->getBeatClassification()->getFirstClass()->getSubtype(), "propietario");
        ASSERT_EQ(study->getEventList()->getCount(), 1);
        EXPECT_EQ(study->getEventList()->getEvent(0)->getDescription(), "Evento del propietario");
        EXPECT_EQ(study->getReportData()->getUserData("nota"), "Nota del propietario");
        base.closeStudy(study);
    }
};

// What a reader writes of a study, each write one of the program's.
struct ReadersWrite {
    const char* what;
    std::function<void(TVclErgoDatabase&, TErgoStudy*)> write;
};

const std::vector<ReadersWrite>& readersWrites()
{
    static const std::vector<ReadersWrite> writes = {
        {"plain save", [](TVclErgoDatabase& base, TErgoStudy* s) { base.saveStudy(s); }},
        {"save after an edit",
         [](TVclErgoDatabase& base, TErgoStudy* s) {
             s->setProperty("comments", "Comentario del lector");
             base.saveStudy(s);
         }},
        {"report",
         [](TVclErgoDatabase&, TErgoStudy* s) {
             s->getReportData()->setOption("printLead(0)", "false");
             s->getReportData()->save();
         }},
        {"classes",
         [](TVclErgoDatabase&, TErgoStudy* s) {
             s->getBeatClassification()->createNewClass();
             s->getBeatClassification()->save();
         }},
        {"events",
         [](TVclErgoDatabase&, TErgoStudy* s) {
             s->getEventList()->addEvent()->setDescription("Evento del lector");
             s->getEventList()->save();
         }},
        {"new beat",
         [](TVclErgoDatabase&, TErgoStudy* s) {
             TBeat beat(0, s->getSignal());
             beat.time = 0.75;
             beat.duration = 0.5;
             s->getBeatList()->addBeat(beat);
         }},
    };
    return writes;
}

} // namespace

// A owns a study and B has it open as a reader; A changes every kind of
// thing the study holds, saves and lets the study go (it closes, or it is
// killed after its saves). B's next write would take the study over with
// what it read before A's changes: it is refused, saying the study was
// changed in another program, and every change of A stays stored.
TEST_F(StudyInUse, AReaderNeverWritesOverWhatTheOwnerStoredAfterItRead)
{
    for (const bool killed : {false, true})
        for (const ReadersWrite& w : readersWrites()) {
            SCOPED_TRACE(std::string(w.what) + (killed ? ", owner killed" : ", owner closed"));
            TVclErgoDatabase& base = open();
            StudyData data = record13x800();
            data.status = NEW_STUDY;
            TErgoStudy* made = base.createStudy(data);
            const int id = made->getId();
            append(made, 800);
            base.saveStudy(made);
            base.closeStudy(made);
            const fs::path owns = env.root() / "owner-owns", reads = env.root() / "reader-reads";
            fs::remove(owns);
            fs::remove(reads);
            Child owner(
                [&] {
                    auto* other = new TVclErgoDatabase(folder().string());
                    ergoDatabase = other;
                    TErgoStudy* s = other->openStudy(id);
                    if (other->isStudyHeldElsewhere(id))
                        return std::string("reader");
                    touch(owns);
                    if (!waitForFile(reads))
                        return std::string("no reader");
                    OwnersChanges::make(*other, s);
                    if (!killed)
                        other->closeStudy(s);
                    return std::string("saved");
                },
                killed);

            owner.start();
            ASSERT_TRUE(waitForFile(owns));
            TErgoStudy* study = base.openStudy(id);
            ASSERT_NE(study, nullptr);
            ASSERT_TRUE(base.isStudyHeldElsewhere(id));
            touch(reads);
            ASSERT_EQ(owner.answer(), "saved");
            if (killed)
                owner.kill();
            else
                owner.end();

            EXPECT_TRUE(base.isStudyHeldElsewhere(id)) << "a study changed since it was read here is not this one's";
            try {
                w.write(base, study);
                ADD_FAILURE() << "the reader's write went through";
            } catch (const TextError& e) {
                EXPECT_EQ(std::string(e.what()), "El estudio " + std::to_string(id) +
                                                     " fue modificado en otro programa: ábralo de nuevo para "
                                                     "guardar cambios.");
            }
            base.closeStudy(study);
            OwnersChanges::expectStored(open(), folder(), id);
        }
}

// Two readers of a study whose owner let it go unchanged: the first to
// write takes it over and stores its conclusion; the other, writing after
// the first closed the study, is refused and writes nothing over it.
TEST_F(StudyInUse, OfTwoReadersTheSecondNeverWritesOverTheFirst)
{
    TVclErgoDatabase& base = open();
    const int id = storedStudy(base);
    Child owner = otherOpener(folder(), false, true);
    owner.start();
    ASSERT_EQ(owner.answer(), "owner");
    // Two databases of this process hold the study as two processes do:
    // each its own open of the signal file.
    TVclErgoDatabase second(folder().string());
    TErgoStudy* first = base.openStudy(id);
    TErgoStudy* other = second.openStudy(id);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(base.isStudyHeldElsewhere(id));
    ASSERT_TRUE(second.isStudyHeldElsewhere(id));
    owner.end();

    first->setProperty("conclusion", "Conclusión del primero");
    EXPECT_NO_THROW(base.saveStudy(first));
    base.closeStudy(first);
    other->setProperty("conclusion", "Conclusión del segundo");
    try {
        second.saveStudy(other);
        ADD_FAILURE() << "the second reader's save went through";
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find("fue modificado en otro programa"), std::string::npos) << e.what();
    }
    second.closeStudy(other);
    EXPECT_EQ(conclusionListed(open(), id), "Conclusión del primero");
    TErgoStudy* stored = db->openStudy(id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getProperty("conclusion"), "Conclusión del primero");
    db->closeStudy(stored);
}

// A owns a study and only looks at it, or saves it unchanged, while B has
// it open as a reader; A then lets it go: it closes the study (which writes
// its events again, unchanged), or it ends after a third process held the
// folder's lock for a moment while B opened the study. Nothing of the study
// changed since B read it: B's save of a conclusion is stored.
TEST_F(StudyInUse, AReaderSavesAfterAnOwnerThatChangedNothing)
{
    enum class Owner { closes, savesUnchangedAndCloses, endsAfterTheFolderWasHeldAtTheOpen };
    for (const Owner how : {Owner::closes, Owner::savesUnchangedAndCloses, Owner::endsAfterTheFolderWasHeldAtTheOpen}) {
        SCOPED_TRACE(static_cast<int>(how));
        TVclErgoDatabase& base = open();
        const int id = storedStudy(base);
        const bool closes = how != Owner::endsAfterTheFolderWasHeldAtTheOpen;
        const fs::path owns = env.root() / "owner-owns", letGo = env.root() / "owner-lets-go",
                       held = env.root() / "folder-held";
        for (const fs::path& flag : {owns, letGo, held})
            fs::remove(flag);
        Child owner(
            [&] {
                auto* other = new TVclErgoDatabase(folder().string());
                ergoDatabase = other;
                TErgoStudy* s = other->openStudy(id);
                if (other->isStudyHeldElsewhere(id))
                    return std::string("reader");
                touch(owns);
                if (!waitForFile(letGo))
                    return std::string("never told");
                if (how == Owner::savesUnchangedAndCloses)
                    other->saveStudy(s);
                if (closes)
                    other->closeStudy(s);
                return std::string("let go");
            },
            !closes);
        // Held as long as a change of the folder takes on a busy machine.
        Child folderHolder([&] {
            FolderLock lock(folder().string());
            lock.lock();
            touch(held);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            lock.unlock();
            return std::string("let go");
        });
        owner.start();
        ASSERT_TRUE(waitForFile(owns));
        if (!closes) {
            folderHolder.start();
            ASSERT_TRUE(waitForFile(held));
        }
        TErgoStudy* study = base.openStudy(id);
        ASSERT_NE(study, nullptr);
        ASSERT_TRUE(base.isStudyHeldElsewhere(id));
        touch(letGo);
        ASSERT_EQ(owner.answer(), "let go");
        owner.end();
        if (!closes) {
            ASSERT_EQ(folderHolder.answer(), "let go");
        }

        EXPECT_FALSE(base.isStudyHeldElsewhere(id)) << "nothing of the study changed since it was read here";
        study->setProperty("conclusion", "Conclusión del lector");
        EXPECT_NO_THROW(base.saveStudy(study));
        base.closeStudy(study);
        EXPECT_EQ(conclusionListed(open(), id), "Conclusión del lector");
        TErgoStudy* stored = db->openStudy(id);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->getProperty("conclusion"), "Conclusión del lector");
        db->closeStudy(stored);
    }
}

// A reader whose owner let the study go unchanged takes it over at its
// first write and keeps every change it makes, as any owner: an event and a
// class it adds are stored when it closes the study, and when it reopens it.
TEST_F(StudyInUse, AReaderThatTookTheStudyOverKeepsItsOwnChanges)
{
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "reopened" : "closed");
        TVclErgoDatabase& base = open();
        const int id = storedStudy(base);
        Child owner = otherOpener(folder(), false, true, id);
        owner.start();
        ASSERT_EQ(owner.answer(), "owner");
        TErgoStudy* study = base.openStudy(id);
        ASSERT_NE(study, nullptr);
        ASSERT_TRUE(base.isStudyHeldElsewhere(id));
        owner.end();

        EXPECT_FALSE(base.isStudyHeldElsewhere(id)) << "the study no one owns, unchanged, is this process's";
        study->getEventList()->addEvent()->setDescription("Evento del lector");
        study->getBeatClassification()->createNewClass()->setLabel(1, "lector");
        study->setProperty("conclusion", "Conclusión del lector");
        EXPECT_NO_THROW(base.saveStudy(study));
        if (reopen) {
            study = base.reopenStudy(study);
            ASSERT_NE(study, nullptr);
            ASSERT_EQ(study->getEventList()->getCount(), 1);
            EXPECT_EQ(study->getBeatClassification()->getClassCount(), 1);
        }
        base.closeStudy(study);

        TErgoStudy* stored = open().openStudy(id);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->getProperty("conclusion"), "Conclusión del lector");
        ASSERT_EQ(stored->getEventList()->getCount(), 1);
        EXPECT_EQ(stored->getEventList()->getEvent(0)->getDescription(), "Evento del lector");
        ASSERT_EQ(stored->getBeatClassification()->getClassCount(), 1);
        EXPECT_EQ(stored->getBeatClassification()->getFirstClass()->getSubtype(), "lector");
        db->closeStudy(stored);
    }
}

// The process kept on two of its cores while this lives; afterwards on the
// cores it had before, however the test ends.
class PinnedToTwoCores {
public:
    PinnedToTwoCores()
    {
        if (::sched_getaffinity(0, sizeof all, &all) != 0)
            return;
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        pinned = ::sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~PinnedToTwoCores()
    {
        if (pinned)
            ::sched_setaffinity(0, sizeof all, &all);
    }
    PinnedToTwoCores(const PinnedToTwoCores&) = delete;
    PinnedToTwoCores& operator=(const PinnedToTwoCores&) = delete;
    bool isPinned() const { return pinned; }

private:
    cpu_set_t all;
    bool pinned = false;
};

// On two busy cores, with another process asking in a loop whether the
// study is held (at the lowest priority, so the scheduler leaves it
// stopped for long stretches in the middle of a question), every open of
// the study succeeds: a question keeps no opener out.
TEST_F(StudyInUse, AQuestionOfAnotherProcessNeverFailsAnOpen)
{
    TVclErgoDatabase& base = open();
    const int id = storedStudy(base);
    const PinnedToTwoCores pinning;
    ASSERT_TRUE(pinning.isPinned());
    const fs::path asking = env.root() / "asking", stop = env.root() / "stop";
    Child checker([&] {
        const sched_param lowest{};
        ::sched_setscheduler(0, SCHED_IDLE, &lowest);
        TVclErgoDatabase other(folder().string());
        ergoDatabase = &other;
        long questions = 0;
        for (; !fs::exists(stop); ++questions) {
            other.isStudyHeldElsewhere(id);
            if (questions == 0)
                touch(asking);
        }
        return std::to_string(questions);
    });
    // The checker stops however the test ends, before it is waited for.
    const struct StopChecker {
        fs::path stop;
        ~StopChecker() { touch(stop); }
    } stopChecker{stop};
    checker.start();
    ASSERT_TRUE(waitForFile(asking));
    std::atomic<bool> spinning{true};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i)
        busy.emplace_back([&] {
            while (spinning.load(std::memory_order_relaxed)) {
            }
        });

    int failures = 0;
    std::string failure;
    for (int opened = 0; opened < 300; ++opened) {
        try {
            TErgoStudy* study = base.openStudy(id);
            base.closeStudy(study);
        } catch (const TextError& e) {
            ++failures;
            failure = e.what();
        }
    }
    spinning = false;
    for (std::thread& t : busy)
        t.join();
    touch(stop);
    EXPECT_GT(std::stol(checker.answer()), 0);
    checker.end();
    EXPECT_EQ(failures, 0) << failure;
}
