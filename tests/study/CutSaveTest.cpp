// A study's save, and an import, killed at any of their steps (a write, a
// flush, a rename, a link, a removal), on a file system with rename flags
// and on one without: the next start finds the study wholly as before or
// wholly as after, in its .study file, STUDIES, PATIENTS and its signal
// header together. And on a file system without rename flags (or links)
// every kind of write of the database lands and reads back.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DatabaseFixture.h"
#include "DecoyDatabase.h"
#include "ChildProcess.h"
#include "ReadOnlyFolder.h"
#include "../support/ChangeSteps.h"
#include "../support/ProgramLanguage.h"
#include "platform/StorageError.h"
#include "platform/WriteSteps.h"
#include "study/StudyXml.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "study/TErgoReportData.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// What a fresh start shows of the first study and of the folder: the
// study's fields as it opens, its record in STUDIES, its patient in
// PATIENTS and in the signal header, how many studies and patients are
// listed, how many study files belong to no listed study, and the size of
// its signal file.
struct Seen {
    std::string conclusion, indication, patientName;
    std::string listedConclusion, listedIndication, listedPatientName, headerPatientName;
    int studies = 0, patients = 0, strays = 0;
    std::uintmax_t signalSize = 0;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{" << s.conclusion << " | " << s.indication << " | " << s.patientName << " / listed "
               << s.listedConclusion << " | " << s.listedIndication << " | " << s.listedPatientName << " / header "
               << s.headerPatientName << " / " << s.studies << " studies, " << s.patients << " patients, "
               << s.strays << " stray files, signal file of " << s.signalSize << " bytes}";
}

// A change run in a child process: prepares on the child's database, calls
// arm just before the step-counted work, then does it.
using Work = std::function<void(TVclErgoDatabase&, const std::function<void()>& arm)>;

class CutSave : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        TVclErgoDatabase& base = open();
        PatientData patient = patientNamed("Ana", "Ruiz");
        StudyData data = record13x800();
        TErgoStudy* study = base.createPatientStudy(patient, data);
        id = data.id;
        recordFrames(study, 800);
        TErgoEvent* event = study->getEventList()->addEvent();
        event->setPosition(0.2);
        event->setDescription("Dolor torácico");
        study->getEventList()->save();
        study->getReportData()->setOption("report/title", "Prueba");
        study->getReportData()->save();
        study->setProperty("conclusion", "Ritmo sinusal.");
        study->setProperty("indication", "Control");
        study->setStatus(PROCESSED_STUDY);
        base.saveStudy(study);
        base.closeStudy(study);
        db.reset();
        archive = (env.root() / "uno.zip").string();
        open().exportArchive({std::to_string(id)}, archive);
        db.reset();
        seeded = keep("seeded");
    }
    void TearDown() override
    {
        writeSteps::failStep(0, 0);
        writeSteps::refuseRenameFlags(false);
        writeSteps::refuseLinks(false);
        writeSteps::refuseModes(0);
        DatabaseFixture::TearDown();
    }

    std::string studyFileName(int study, const char* extension) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "%08d.%s", study, extension);
        return name;
    }

    // What a fresh start shows; nothing of a cut save is left after it.
    Seen seen()
    {
        TVclErgoDatabase& base = open();
        Seen s;
        std::set<int> listed;
        StudyData d;
        for (bool more = base.getFirstStudy(d); more; more = base.getNextStudy(d)) {
            listed.insert(d.id);
            if (d.id == id) {
                s.listedConclusion = fieldText(d.conclusion);
                s.listedIndication = fieldText(d.indication);
            }
        }
        s.studies = static_cast<int>(listed.size());
        PatientData p;
        for (bool more = base.getFirstPatient(p); more; more = base.getNextPatient(p)) {
            ++s.patients;
            if (p.id == id)
                s.listedPatientName = fieldText(p.name);
        }
        if (StudyXml::readEcgPatient(FolderFile(file(studyFileName(id, "ecg"))), p))
            s.headerPatientName = fieldText(p.name);
        s.signalSize = fs::file_size(folder() / studyFileName(id, "ecg"));
        if (TErgoStudy* study = base.openStudy(id)) {
            s.conclusion = study->getProperty("conclusion");
            s.indication = study->getProperty("indication");
            s.patientName = study->getProperty("patient/name");
            base.closeStudy(study);
        }
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " left";
            EXPECT_NE(name, "SAVEJOURNAL") << "the journal was left";
            if (name.size() > 9 && std::isdigit(static_cast<unsigned char>(name[0])) && name.find('.') == 8 &&
                !listed.count(std::stoi(name.substr(0, 8))))
                ++s.strays;
        }
        db.reset();
        return s;
    }

    // Runs the work in a child; answers how the child ended (waitpid's
    // status).
    int inChild(const Work& work, int killAt, bool renameFlags, const std::function<void()>& alsoArm = {})
    {
        db.reset();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            int code = 0;
            try {
                // The program's global names a decoy: library code must
                // reach the child's own database.
                DecoyDatabase decoy(env.root() / "decoy");
                ergoDatabase = &decoy;
                TVclErgoDatabase child;
                work(child, [&] {
                    writeSteps::refuseRenameFlags(!renameFlags);
                    writeSteps::killAt(killAt);
                    if (alsoArm)
                        alsoArm();
                });
                if (decoy.reached)
                    code = 4;
            } catch (...) {
                code = 3;
            }
            ::_exit(code);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return status;
    }

    // Kills the work at each of its steps in turn, until it runs through:
    // each start after a kill sees the folder wholly as before or wholly as
    // after. Answers the number of kills.
    int killAtEveryStep(const Work& work, bool renameFlags)
    {
        restore(seeded);
        const Seen before = seen();
        const int whole = inChild(work, 0, renameFlags);
        EXPECT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << "the work failed whole";
        const Seen after = seen();
        EXPECT_NE(before, after);
        int kills = 0;
        for (int step = 1; step < 400; ++step) {
            SCOPED_TRACE(std::string(renameFlags ? "rename flags" : "no rename flags") + ", killed at step " +
                         std::to_string(step));
            restore(seeded);
            const int status = inChild(work, step, renameFlags);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(seen(), after);
                break;
            }
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended by signal " << WTERMSIG(status);
            ++kills;
            const Seen now = seen();
            EXPECT_TRUE(now == before || now == after) << now << "\nbefore " << before << "\nafter " << after;
        }
        EXPECT_GT(kills, 2);
        return kills;
    }

    // The work killed between the first and the second file its save puts
    // in place under the folder's journal: the save half done, the journal
    // left. Or, afterEverySwap, once every file holds its new content, the
    // index tables too, just before its end (the names keeping the old
    // contents, then the journal) starts.
    void cutHalfWay(const Work& work, bool afterEverySwap = false)
    {
        restore(seeded);
        cutAfterSwaps(work, 1, afterEverySwap);
    }
    // The work killed once that many files of its save are in place (or,
    // afterEverySwap, just before its journal goes).
    void cutAfterSwaps(const Work& work, int swaps, bool afterEverySwap = false)
    {
        const fs::path journal = folder() / "SAVEJOURNAL";
        const int status = inChild(work, 0, true, [journal, swaps, afterEverySwap] {
            writeSteps::watch([journal, swaps, afterEverySwap, placed = 0](const std::string& step) mutable {
                // Once every file is in place, the names that kept the old
                // contents go before the journal does.
                if (afterEverySwap ? changeSteps::removesAKeptName(step)
                                   : changeSteps::placesAFile(step) && fs::exists(journal) && ++placed == swaps + 1)
                    ::raise(SIGKILL);
            });
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_TRUE(fs::exists(journal));
    }
    // What a database shows of the first study: as listed, and as opened
    // (or why it does not open).
    std::string shown(TVclErgoDatabase& base) const
    {
        std::string text;
        StudyData d;
        for (bool more = base.getFirstStudy(d); more; more = base.getNextStudy(d))
            if (d.id == id)
                text += fieldText(d.conclusion) + " | " + fieldText(d.indication);
        PatientData p;
        for (bool more = base.getFirstPatient(p); more; more = base.getNextPatient(p))
            if (p.id == id)
                text += " | " + fieldText(p.name);
        try {
            if (TErgoStudy* study = base.openStudy(id)) {
                text += " / " + study->getProperty("conclusion") + " | " + study->getProperty("indication") + " | " +
                        study->getProperty("patient/name");
                base.closeStudy(study);
            }
        } catch (const TextError& e) {
            text += std::string(" / ") + e.what();
        }
        return text;
    }
    // The same, as the seeded folder shows it; the study it does not open.
    std::string shownBefore()
    {
        restore(seeded);
        const std::string all = shown(open());
        db.reset();
        return all.substr(0, all.find(" / ")) + " / El estudio " + std::to_string(id) +
               " no se puede mostrar entero ahora: lo estaba cambiando un guardado interrumpido que todavía no se "
               "ha deshecho.";
    }

    int id = 0;
    std::string archive;
    fs::path seeded;
};

// The saves the windows make: the conclusion alone, and the study's data
// with its patient's (the signal header's patient fields with them).
const Work conclusionSave = [](TVclErgoDatabase& base, const std::function<void()>& arm) {
    TErgoStudy* study = base.openStudy(1);
    study->setProperty("conclusion", "Taquicardia sinusal.");
    arm();
    base.saveStudy(study);
};
const Work studyDataSave = [](TVclErgoDatabase& base, const std::function<void()>& arm) {
    TErgoStudy* study = base.openStudy(1);
    study->setProperty("indication", "Dolor torácico");
    study->setProperty("patient/name", "Ana María");
    arm();
    base.saveStudy(study);
};

} // namespace

TEST_F(CutSave, AKillAtAnyStepOfASaveOrAnImportLeavesTheFolderWholeForTheNextStart)
{
    ASSERT_EQ(id, 1);
    const Work import = [this](TVclErgoDatabase& base, const std::function<void()>& arm) {
        arm();
        base.importArchive(archive);
    };
    int kills = 0;
    for (const bool renameFlags : {true, false}) {
        kills += killAtEveryStep(conclusionSave, renameFlags);
        kills += killAtEveryStep(studyDataSave, renameFlags);
        kills += killAtEveryStep(import, renameFlags);
    }
    std::printf("[ trials   ] %d kills\n", kills);
}

// A study data save over a signal file shorter than its header (its header
// written in place past the file's end), killed at any step: the next start
// finds the study wholly as before, the signal file of its old length, or
// wholly as after.
TEST_F(CutSave, AKillAtAnyStepOfASaveOverAShortSignalFileLeavesTheStudyWhole)
{
    restore(seeded);
    fs::resize_file(folder() / studyFileName(id, "ecg"), 1000);
    seeded = keep("short signal file");
    int kills = 0;
    for (const bool renameFlags : {true, false})
        kills += killAtEveryStep(studyDataSave, renameFlags);
    std::printf("[ trials   ] %d kills\n", kills);
}

// On a file system whose rename answers any flag with EINVAL, on one
// without hard links either, and on ones that keep no permissions (FAT
// through FUSE answers a change of mode with ENOSYS and has neither rename
// flags nor links; the kernel's vfat and exfat answer EPERM), every write of
// the database lands and reads back: the saves, a save that makes a missing
// .report and .events, a creation, an export and an import. Under a umask
// that keeps no file as readable as the folder's, every temporary needs its
// mode changed, which such a file system refuses.
TEST_F(CutSave, WithoutRenameFlagsLinksOrModesEveryWriteLandsAndReadsBack)
{
    const struct {
        const char* fileSystem;
        bool renameFlags, links;
        int modeRefusal;
        mode_t umask;
    } cases[] = {
        {"no rename flags", false, true, 0, 022},
        {"no rename flags nor links", false, false, 0, 022},
        {"FAT through FUSE", false, false, ENOSYS, 077},
        {"FAT through FUSE, modes that hold", false, false, ENOSYS, 022},
        {"the kernel's vfat", true, false, EPERM, 077},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileSystem);
        restore(seeded);
        fs::remove(folder() / studyFileName(id, "report"));
        fs::remove(folder() / studyFileName(id, "events"));
        writeSteps::refuseRenameFlags(!c.renameFlags);
        writeSteps::refuseLinks(!c.links);
        writeSteps::refuseModes(c.modeRefusal);
        const mode_t umask = ::umask(c.umask);
        {
            TVclErgoDatabase& base = open();
            TErgoStudy* study = base.openStudy(id);
            ASSERT_NE(study, nullptr);
            study->setProperty("conclusion", "Taquicardia sinusal.");
            base.saveStudy(study);
            study->setProperty("indication", "Dolor torácico");
            study->setProperty("patient/name", "Ana María");
            base.saveStudy(study);
            TErgoEvent* event = study->getEventList()->addEvent();
            event->setPosition(0.4);
            event->setDescription("Mareo");
            study->getEventList()->save();
            study->getReportData()->setOption("report/title", "Sin banderas");
            study->getReportData()->save();
            base.closeStudy(study);

            PatientData patient = patientNamed("Eva", "Nueva");
            StudyData data = record13x800();
            TErgoStudy* created = base.createPatientStudy(patient, data);
            recordFrames(created, 100);
            created->setProperty("conclusion", "Creado sin banderas");
            base.saveStudy(created);
            base.closeStudy(created);

            fs::remove(archive);
            base.exportArchive({std::to_string(id)}, archive);
            // An archive of the patient's data kept from other accounts
            // stays so when an export replaces it.
            ASSERT_EQ(::chmod(archive.c_str(), 0600), 0);
            base.exportArchive({std::to_string(id)}, archive);
            struct stat exported {};
            ASSERT_EQ(::stat(archive.c_str(), &exported), 0);
            EXPECT_EQ(exported.st_mode & 07777, 0600u);
            EXPECT_GT(base.importArchive(archive), 0);
        }
        ::umask(umask);
        const Seen now = seen();
        EXPECT_EQ(now.conclusion, "Taquicardia sinusal.");
        EXPECT_EQ(now.indication, "Dolor torácico");
        EXPECT_EQ(now.patientName, "Ana María");
        EXPECT_EQ(now.listedConclusion, "Taquicardia sinusal.");
        EXPECT_EQ(now.listedPatientName, "Ana María");
        EXPECT_EQ(now.headerPatientName, "Ana María");
        EXPECT_EQ(now.studies, 3);
        EXPECT_EQ(now.patients, 3);
        EXPECT_EQ(now.strays, 0);

        TVclErgoDatabase& base = open();
        const std::set<int> listed = listedStudies(base);
        for (const int study : listed) {
            TErgoStudy* opened = base.openStudy(study);
            ASSERT_NE(opened, nullptr) << "study " << study;
            if (study == id || study == *listed.rbegin()) {
                // The first study and its import: the event and option saved.
                ASSERT_EQ(opened->getEventList()->getCount(), 1) << "study " << study;
                EXPECT_EQ(opened->getEventList()->getEvent(0)->getDescription(), "Mareo");
                EXPECT_EQ(opened->getReportData()->getOption("report/title"), "Sin banderas");
                EXPECT_EQ(opened->getProperty("conclusion"), "Taquicardia sinusal.");
            } else {
                EXPECT_EQ(opened->getProperty("conclusion"), "Creado sin banderas");
            }
            base.closeStudy(opened);
        }
        db.reset();
        writeSteps::refuseRenameFlags(false);
        writeSteps::refuseLinks(false);
        writeSteps::refuseModes(0);
    }
}

// An import that fails at any step and at every step after it (its
// put-backs included): the program that imported, a fresh start and the
// tables agree on the study imported whole or not at all, with its patient
// or without, and the study already there is as it was.
TEST_F(CutSave, AnImportFailingFromAnyStepOnIsWholeOrNothingEverywhere)
{
    restore(seeded);
    const Seen before = seen();
    int trials = 0;
    for (const int error : {ENOSPC, EIO}) {
        bool imported = false;
        for (int step = 1; !imported && step < 200; ++step) {
            SCOPED_TRACE("error " + std::to_string(error) + ", failing from step " + std::to_string(step));
            ++trials;
            restore(seeded);
            TVclErgoDatabase& running = open();
            writeSteps::failFrom(step, error);
            try {
                imported = running.importArchive(archive) > 0;
            } catch (const TextError&) {
            }
            writeSteps::failStep(0, 0);
            // The program that imported, once the medium answers again.
            const int listedHere = static_cast<int>(listedStudies(running).size());
            int patientsHere = 0;
            PatientData p;
            for (bool more = running.getFirstPatient(p); more; more = running.getNextPatient(p))
                ++patientsHere;
            EXPECT_EQ(listedHere, imported ? 2 : 1);
            const Seen now = seen();
            EXPECT_EQ(now.studies, listedHere);
            EXPECT_EQ(now.patients, patientsHere);
            EXPECT_EQ(now.patients, now.studies) << "a patient without its study, or a study without its patient";
            EXPECT_EQ(now.strays, 0);
            EXPECT_EQ(now.conclusion, before.conclusion);
            EXPECT_EQ(now.listedConclusion, before.listedConclusion);
            EXPECT_EQ(now.headerPatientName, before.headerPatientName);
        }
        EXPECT_TRUE(imported);
    }
    std::printf("[ trials   ] %d imports failing from a step on\n", trials);
}

// A save cut in a folder the reader may read but not write, half way or once
// every file held the save, the index tables too: the reader lists the
// study as it was before the save, never half changed, does not open it, and
// is told why; the next start that can write puts it back.
TEST_F(CutSave, AReaderThatCannotWriteShowsACutSaveWhollyAsBefore)
{
    const struct {
        const char* cut;
        bool afterEverySwap;
    } cuts[] = {{"cut before the tables", false}, {"cut once the tables held the save", true}};
    for (const auto& cut : cuts) {
        for (const Work* work : {&studyDataSave, &conclusionSave}) {
            SCOPED_TRACE(cut.cut);
            const std::string before = shownBefore();
            const Seen seenBefore = seen();
            cutHalfWay(*work, cut.afterEverySwap);
            setWritable(folder(), false);
            Child reader([&] {
                dropFileOverride();
                TVclErgoDatabase readOnly(folder().string());
                ergoDatabase = &readOnly;
                const std::string told = readOnly.cutSaveText();
                return shown(readOnly) +
                       (told.find("todavía no se ha deshecho") != std::string::npos ? ";told" : ";untold");
            });
            reader.start();
            const std::string answer = reader.answer();
            reader.end();
            setWritable(folder(), true);
            EXPECT_EQ(answer, before + ";told");
            EXPECT_EQ(seen(), seenBefore);
        }
    }
}

// A start whose settling of a cut save fails says so, in the program's
// language: what could not be put back, the folder among them, and why; it
// shows the study as it was before the save, never half changed; once the
// medium answers, the save is put back whole.
TEST_F(CutSave, AStartWhoseSettlingFailsSaysSoAndShowsNoHalfChangedStudy)
{
    const std::string before = shownBefore();
    const Seen seenBefore = seen();
    const std::string journal = (folder() / "SAVEJOURNAL").string();
    const struct {
        const char* code;
        const char* failed;
        std::string notPutBack;
    } languages[] = {
        {"es", "No se pudo deshacer: ", "no se pudo devolver 00000001.study, 00000001.ecg, la carpeta (00000001.study: "},
        {"en", "It could not be undone: ", "00000001.study, 00000001.ecg, the folder could not be put back (00000001.study: "},
        {"pt", "Não foi possível desfazê-lo: ", "não foi possível devolver 00000001.study, 00000001.ecg, a pasta (00000001.study: "},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.code);
        const ProgramLanguage shownIn(language.code);
        cutHalfWay(studyDataSave);
        writeSteps::failFrom(1, EIO);
        TVclErgoDatabase& failing = open();
        const std::string told = failing.cutSaveText();
        EXPECT_NE(told.find(language.failed), std::string::npos) << told;
        EXPECT_NE(told.find("'" + journal + "'"), std::string::npos) << told;
        EXPECT_NE(told.find(language.notPutBack + describeSystemError(EIO) + ")"), std::string::npos) << told;
        // Listed as before, and not opened half changed.
        const std::string now = shown(failing);
        EXPECT_EQ(now.substr(0, now.find(" / ")), before.substr(0, before.find(" / ")));
        EXPECT_EQ(now.find("Ana María"), std::string::npos) << now;
        writeSteps::failStep(0, 0);
        db.reset();
    }
    EXPECT_EQ(seen(), seenBefore);
}

// A save killed once one or two of its files are in place, its journal
// damaged since beyond telling the change whole (a byte changed in both
// writings of an entry, all but its first bytes lost): every start opens the
// folder and tells it once; the study the journal names is listed wholly as
// before and refused naming the journal, the other study opens, a change is
// refused; nothing in the folder goes or changes, so the old content of
// every file the save replaces stays there.
TEST_F(CutSave, ADamagedJournalOfACutSaveCostsOnlyTheStudyItNames)
{
    restore(seeded);
    ASSERT_GT(open().importArchive(archive), 0);
    std::set<int> both = listedStudies(*db);
    const fs::path two = keep("two");
    ASSERT_EQ(both.size(), 2u);
    const int other = *both.rbegin();
    const std::string listedBefore = [&] {
        const std::string all = shown(open());
        return all.substr(0, all.find(" / "));
    }();
    db.reset();
    const std::string journal = file("SAVEJOURNAL");
    const auto folderFiles = [&] {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::directory_iterator(folder()))
            all[entry.path().filename().string()] = ScratchEnvironment::readFile(entry.path());
        return all;
    };
    const auto heldInFolder = [&](const std::string& bytes) {
        for (const auto& [name, content] : folderFiles())
            if (content.find(bytes) != std::string::npos)
                return true;
        return false;
    };
    const struct {
        const char* what;
        const Work* work;
        int swaps;
    } cuts[] = {
        {"a conclusion save after its first swap", &conclusionSave, 1},
        {"a study data save after its first swap", &studyDataSave, 1},
        {"a study data save after its second swap", &studyDataSave, 2},
    };
    // Damages that leave some entry whole in neither of its writings.
    const std::pair<const char*, void (*)(std::string&)> damages[] = {
        {"a byte of both writings of its first entry changed",
         [](std::string& text) {
             // A byte of the digest of the file's new content.
             const std::size_t first = text.find("\nF 0 ") + 1, second = text.find("\nF 0 ", first) + 1;
             text[text.find(" 64:", first) + 10] ^= 0x01;
             text[text.find(" 64:", second) + 10] ^= 0x01;
         }},
        {"cut to its first 20 bytes", [](std::string& text) { text.resize(20); }},
    };
    for (const auto& cut : cuts) {
        for (const auto& [damage, apply] : damages) {
            SCOPED_TRACE(std::string(cut.what) + ", " + damage);
            restore(two);
            std::vector<std::string> oldContents;
            for (const std::string& name : {studyFileName(id, "study"), std::string("STUDIES"), std::string("PATIENTS")})
                oldContents.push_back(contents(name));
            oldContents.push_back(contents(studyFileName(id, "ecg")).substr(0, TVclErgoDatabase::ecgHeaderSize));
            cutAfterSwaps(*cut.work, cut.swaps);
            // Kept by the cut save (the signal header's in its journal);
            // the starts below change nothing in the folder.
            for (const std::string& old : oldContents)
                EXPECT_TRUE(heldInFolder(old)) << old.substr(0, 80);
            std::string text = contents("SAVEJOURNAL");
            apply(text);
            put("SAVEJOURNAL", text);
            const auto left = folderFiles();
            for (int start = 1; start <= 2; ++start) {
                SCOPED_TRACE("start " + std::to_string(start));
                TVclErgoDatabase* base = nullptr;
                ASSERT_NO_THROW(base = &open());
                EXPECT_TRUE(base->startNotices().empty());
                const std::string told = base->cutSaveText();
                EXPECT_NE(told.find("'" + journal + "' está dañado"), std::string::npos) << told;
                EXPECT_NE(told.find("(" + std::to_string(id) + ")"), std::string::npos) << told;
                EXPECT_EQ(listedStudies(*base), both);
                const std::string now = shown(*base);
                EXPECT_EQ(now.substr(0, now.find(" / ")), listedBefore);
                EXPECT_NE(now.find(" / El estudio " + std::to_string(id) + " no se puede abrir"), std::string::npos)
                    << now;
                EXPECT_NE(now.find("'" + journal + "' está dañado"), std::string::npos) << now;
                TErgoStudy* study = base->openStudy(other);
                ASSERT_NE(study, nullptr);
                study->setProperty("conclusion", "Otra.");
                EXPECT_THROW(base->saveStudy(study), JournalRefusal);
                base->closeStudy(study);
                db.reset();
                EXPECT_EQ(folderFiles(), left);
            }
        }
    }
}
