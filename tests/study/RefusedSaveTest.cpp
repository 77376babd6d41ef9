// A save that fails at any of its writes, flushes or renames (a full disk, a
// failing medium) is refused whole, as the windows make it: the change is
// undone, and the study open here, its listing here, the study as a fresh
// process opens it and the tables all show what was stored before; a save
// that gets through shows the change in all of them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/JournalRemovalStep.h"
#include "../platform/BoundedChild.h"
#include "DatabaseFixture.h"
#include "DecoyDatabase.h"
#include "platform/StorageError.h"
#include "platform/WriteSteps.h"
#include "study/IndexFiles.h"
#include "study/StudyChange.h"
#include "study/StudyXml.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// What a place tells of the study: its conclusion, its indication and its
// patient's name.
struct Seen {
    std::string conclusion, indication, patientName;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << "{" << seen.conclusion << " | " << seen.indication << " | " << seen.patientName << "}";
}

class RefusedSave : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        TVclErgoDatabase& base = open();
        PatientData patient = patientNamed("Ana", "Ruiz");
        StudyData data = record13x800();
        study = base.createPatientStudy(patient, data);
        recordFrames(study, 800);
        study->setProperty("conclusion", "Ritmo sinusal.");
        study->setProperty("indication", "Control");
        base.saveStudy(study);
    }
    void TearDown() override
    {
        writeSteps::failStep(0, 0);
        DatabaseFixture::TearDown();
    }

    // The change saved as the windows save it, the step-th step of the save
    // made to fail with error: a refused save undoes the change. Answers
    // whether the save got through; ranThrough, whether it did so with no
    // step of it failed but the flush of a save that had landed.
    bool saveChange(const std::function<void()>& change, int step, int error, bool& ranThrough)
    {
        StudyChange made(*study);
        change();
        made.made();
        writeSteps::failStep(step, error);
        const JournalRemovalStep removal;
        bool saved = true;
        try {
            db->saveStudy(study);
        } catch (const StorageError& e) {
            saved = false;
            EXPECT_EQ(e.number(), error) << e.what();
            made.undo();
        }
        ranThrough = removal.ranThroughFailing(step);
        writeSteps::failStep(0, 0);
        return saved;
    }

    Seen here() const
    {
        return {study->getProperty("conclusion"), study->getProperty("indication"),
                study->getProperty("patient/name")};
    }

    Seen inTables() const
    {
        const auto studies = readIndexTable<StudyData>(file("STUDIES"), "study", StudyXml::readStudyData);
        const auto patients = readIndexTable<PatientData>(file("PATIENTS"), "patient", StudyXml::readPatientData);
        if (!studies || studies->size() != 1 || !patients || patients->size() != 1)
            return {"tables not read whole", "", ""};
        return {fieldText(studies->front().conclusion), fieldText(studies->front().indication),
                fieldText(patients->front().name)};
    }

    // The study's record and its patient's as this process lists them.
    Seen listedHere() const
    {
        StudyData listed;
        PatientData patient;
        if (!db->getFirstStudy(listed) || !db->findPatient(listed.patientId, patient))
            return {"not listed", "", ""};
        return {fieldText(listed.conclusion), fieldText(listed.indication), fieldText(patient.name)};
    }

    Seen inFreshProcess() const
    {
        const int id = study->getId();
        const std::filesystem::path decoyFolder = env.root() / "decoy";
        const BoundedResult opened = runBounded(
            [id, decoyFolder] {
                DecoyDatabase decoy(decoyFolder);
                ergoDatabase = &decoy;
                TVclErgoDatabase fresh;
                TErgoStudy* s = fresh.openStudy(id);
                if (!s)
                    return std::string("not listed");
                const std::string seen =
                    s->getProperty("conclusion") + "\n" + s->getProperty("indication") + "\n" +
                    s->getProperty("patient/name");
                fresh.closeStudy(s);
                return seen;
            },
            512LL << 20, 60);
        EXPECT_TRUE(opened.finished) << "the fresh process ended by signal " << opened.signal;
        std::istringstream lines(opened.text);
        Seen seen;
        std::getline(lines, seen.conclusion);
        std::getline(lines, seen.indication);
        std::getline(lines, seen.patientName);
        return seen;
    }

    // The bytes of every file a save writes: the tables, the .study file and
    // the signal file's header.
    std::vector<std::string> storedBytes() const
    {
        char name[16];
        std::snprintf(name, sizeof name, "%08d", study->getId());
        return {contents("STUDIES"), contents("PATIENTS"), contents(std::string(name) + ".study"),
                contents(std::string(name) + ".ecg").substr(0, TVclErgoDatabase::ecgHeaderSize)};
    }

    // Names a save left behind in the folder beside the stored files.
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
                left.push_back(entry.path().filename().string());
        return left;
    }

    TErgoStudy* study = nullptr;
};

} // namespace

TEST_F(RefusedSave, AFailureAtAnyStepOfASaveKeepsTheStudyTheFilesAndTheTablesAsStored)
{
    const struct {
        const char* name;
        std::function<void(TErgoStudy*, const std::string&)> change;
    } saves[] = {
        {"conclusion", [](TErgoStudy* s, const std::string& k) { s->setProperty("conclusion", "Conclusión " + k); }},
        {"study data",
         [](TErgoStudy* s, const std::string& k) {
             s->setProperty("indication", "Indicación " + k);
             s->setProperty("patient/name", "Ana " + k);
         }},
    };
    int round = 0;
    for (const auto& save : saves) {
        for (const int error : {ENOSPC, EIO}) {
            bool saved = false;
            for (int step = 1; !saved && step < 40; ++step) {
                SCOPED_TRACE(std::string(save.name) + " save, error " + std::to_string(error) + ", step " +
                             std::to_string(step));
                const Seen before = here();
                ASSERT_EQ(inTables(), before);
                const std::vector<std::string> bytesBefore = storedBytes();
                bool ranThrough = false;
                saved = saveChange([&] { save.change(study, std::to_string(++round)); }, step, error, ranThrough);
                const Seen expected = saved ? here() : before;
                if (saved) {
                    EXPECT_TRUE(ranThrough) << "the failing step was taken and the save went through";
                } else {
                    EXPECT_EQ(here(), before);
                    EXPECT_TRUE(storedBytes() == bytesBefore) << "a refused save changed a stored file";
                }
                EXPECT_EQ(inTables(), expected);
                EXPECT_EQ(listedHere(), expected);
                EXPECT_EQ(inFreshProcess(), expected);
                EXPECT_EQ(temporaries(), std::vector<std::string>());
            }
            EXPECT_TRUE(saved);
        }
    }
}

namespace {

// Whether some file of the folder holds the bytes: an old file kept under
// another name until the next start puts it back.
bool keptInFolder(const fs::path& folder, const std::string& bytes)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream held;
        held << in.rdbuf();
        if (held.str() == bytes || held.str().find(bytes) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

// A failure at any step of a save, and of every step after it (the put-back
// included), as a medium that stops answering: the save is refused with the
// first failure's cause, the old content of every file stays somewhere in
// the folder, and a fresh start, the tables and the program that saved
// agree on the study as it was stored before. Then the medium answers again
// and the same change saves whole.
TEST_F(RefusedSave, ASecondFailureAtThePutBackKeepsTheOldFilesForTheNextStart)
{
    const struct {
        const char* name;
        std::function<void(TErgoStudy*, const std::string&)> change;
    } saves[] = {
        {"conclusion", [](TErgoStudy* s, const std::string& k) { s->setProperty("conclusion", "Conclusión " + k); }},
        {"study data",
         [](TErgoStudy* s, const std::string& k) {
             s->setProperty("indication", "Indicación " + k);
             s->setProperty("patient/name", "Ana " + k);
         }},
    };
    int round = 0, trials = 0, leftForTheStart = 0;
    for (const auto& save : saves) {
        for (const int error : {ENOSPC, EIO}) {
            bool saved = false;
            for (int step = 1; !saved && step < 60; ++step) {
                SCOPED_TRACE(std::string(save.name) + " save, error " + std::to_string(error) + ", step " +
                             std::to_string(step) + " and after");
                ++trials;
                const Seen before = here();
                const std::vector<std::string> bytesBefore = storedBytes();
                StudyChange made(*study);
                save.change(study, std::to_string(++round));
                made.made();
                writeSteps::failFrom(step, error);
                bool later = false;
                try {
                    db->saveStudy(study);
                    saved = true;
                } catch (const StorageError& e) {
                    EXPECT_EQ(e.number(), error) << e.what();
                    later = e.putBackLater();
                    made.undo();
                }
                writeSteps::failStep(0, 0);
                const Seen expected = saved ? here() : before;
                if (!saved) {
                    EXPECT_EQ(here(), before);
                    // Nothing of the old files is lost meanwhile.
                    for (const std::string& bytes : bytesBefore)
                        EXPECT_TRUE(keptInFolder(folder(), bytes)) << "an old file is nowhere";
                }
                leftForTheStart += later ? 1 : 0;
                EXPECT_EQ(inFreshProcess(), expected);
                EXPECT_EQ(inTables(), expected);
                if (!saved) {
                    EXPECT_TRUE(storedBytes() == bytesBefore) << "a refused save changed a stored file";
                }
                EXPECT_EQ(temporaries(), std::vector<std::string>());
                EXPECT_FALSE(exists("SAVEJOURNAL"));
            }
            EXPECT_TRUE(saved);
        }
    }
    EXPECT_GT(leftForTheStart, 0) << "no put-back failed";
    std::printf("[ trials   ] %d saves failing from a step on, %d of them left for the next start\n", trials,
                leftForTheStart);
}
