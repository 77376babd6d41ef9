// One database folder opened by several processes at once: child processes
// open it through the database, as the program and ecgrecord do.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "ReadOnlyFolder.h"
#include "platform/TextError.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

void append(TErgoStudy* study, int frames)
{
    std::vector<std::int16_t> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 13; ++c)
            samples.push_back(static_cast<std::int16_t>(3 * i + c));
    study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
}

std::string studyFileName(int id, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08d.%s", id, extension);
    return name;
}

std::multiset<int> listedPatients(TErgoDatabase& db)
{
    std::multiset<int> ids;
    PatientData p;
    for (bool more = db.getFirstPatient(p); more; more = db.getNextPatient(p))
        ids.insert(p.id);
    return ids;
}

class SharedFolder : public DatabaseFixture {
protected:
    // A study of its own new patient with frames recorded, saved and closed.
    static int recordedStudy(TVclErgoDatabase& base, const char* surname, int frames)
    {
        PatientData patient = patientNamed("Ana", surname);
        StudyData data = record13x800();
        TErgoStudy* study = base.createPatientStudy(patient, data);
        append(study, frames);
        study->setStatus(PROCESSED_STUDY);
        base.saveStudy(study);
        base.closeStudy(study);
        return data.id;
    }
};

} // namespace

// Several processes create studies at the same moment, each from its own
// copy of the tables: every study is listed under an id of its own, with
// its patient, and its files are all there.
TEST_F(SharedFolder, ProcessesCreatingAtOnceEachGetIdsOfTheirOwn)
{
    open();
    db.reset();
    constexpr int processes = 4, each = 4;
    std::vector<std::unique_ptr<Child>> children;
    for (int k = 0; k < processes; ++k)
        children.push_back(std::make_unique<Child>([this] {
            TVclErgoDatabase base(folder().string());
            ergoDatabase = &base;
            std::string ids;
            for (int i = 0; i < each; ++i)
                ids += std::to_string(recordedStudy(base, "Paralela", 50)) + " ";
            return ids;
        }));
    for (auto& child : children)
        child->start();
    std::multiset<int> given;
    for (auto& child : children) {
        std::istringstream ids(child->answer());
        for (int id; ids >> id;)
            given.insert(id);
    }
    children.clear();
    ASSERT_EQ(given.size(), std::size_t(processes * each));
    EXPECT_EQ(std::set<int>(given.begin(), given.end()).size(), given.size()) << "an id was given twice";

    TVclErgoDatabase& base = open();
    EXPECT_EQ(listedStudies(base), std::set<int>(given.begin(), given.end()));
    EXPECT_EQ(listedPatients(base), given);
    for (int id : given) {
        TErgoStudy* study = base.openStudy(id);
        ASSERT_NE(study, nullptr) << id;
        EXPECT_EQ(study->getSignal()->getSampleCount(), 50) << id;
        base.closeStudy(study);
    }
}

// A process that holds the database open while another adds a study: its
// save and its next creation keep the other's study listed and never give
// out its id.
TEST_F(SharedFolder, AHolderOfTheDatabaseKeepsWhatAnotherProcessAdded)
{
    TVclErgoDatabase& holder = open();
    const int first = recordedStudy(holder, "Primera", 40);
    TErgoStudy* held = holder.openStudy(first);

    Child other([this] {
        TVclErgoDatabase base(folder().string());
        ergoDatabase = &base;
        return std::to_string(recordedStudy(base, "Otra", 60));
    });
    other.start();
    const int added = std::stoi(other.answer());
    other.end();
    ASSERT_NE(added, first);

    held->setProperty("conclusion", "Ritmo sinusal");
    holder.saveStudy(held);
    holder.closeStudy(held);
    const int third = recordedStudy(holder, "Tercera", 30);
    EXPECT_NE(third, added);
    EXPECT_NE(third, first);

    TVclErgoDatabase& again = open();
    EXPECT_EQ(listedStudies(again), (std::set<int>{first, added, third}));
    EXPECT_EQ(listedPatients(again), (std::multiset<int>{first, added, third}));
    TErgoStudy* study = again.openStudy(added);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getSignal()->getSampleCount(), 60);
    again.closeStudy(study);
}

// Two processes open the folder at the same moment and each creates a study
// that has nothing recorded yet; one of them ends. A third start must see
// that the other still works in the folder and leave its new study alone,
// whichever of the two was slower to open.
TEST_F(SharedFolder, AStartNeverRemovesTheNewStudyOfAProcessThatOpenedAtTheSameMoment)
{
    open();
    db.reset();
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto creator = [this] {
            // Kept open until the child ends, as a recorder keeps it.
            auto* base = new TVclErgoDatabase(folder().string());
            ergoDatabase = base;
            StudyData data = record13x800();
            data.status = NEW_STUDY;
            TErgoStudy* study = base->createStudy(data);
            const int id = study->getId();
            base->closeStudy(study);
            return std::to_string(id);
        };
        Child leaving(creator), staying(creator, true);
        leaving.start();
        staying.start();
        const int left = std::stoi(leaving.answer());
        const int stays = std::stoi(staying.answer());
        leaving.end();
        {
            TVclErgoDatabase third(folder().string());
            EXPECT_TRUE(listedStudies(third).count(stays)) << "the new study of a live process was removed";
            EXPECT_TRUE(exists(studyFileName(stays, "ecg")));
        }
        staying.end();
        (void)left;
        // Both empty studies go at the next start that has the folder alone.
        EXPECT_TRUE(listedStudies(open()).empty());
        db.reset();
    }
}

// A folder that cannot be written, holding a note of a cut creation and a
// study created but never recorded: it opens for reading, both studies list
// and open, a change is refused with the message that says why, and
// nothing is taken back until a start that can write.
TEST_F(SharedFolder, AFolderThatCannotBeWrittenOpensForReading)
{
    TVclErgoDatabase& base = open();
    const int recorded = recordedStudy(base, "Grabada", 80);
    StudyData data = record13x800();
    data.status = NEW_STUDY;
    TErgoStudy* empty = base.createStudy(data);
    const int emptyId = empty->getId();
    base.closeStudy(empty);
    db.reset();
    put("PENDINGSTUDY-99999999", "study=77\npatient=0\n");
    put(studyFileName(77, "ecg"), "half made");
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(folder()))
        before[entry.path().filename().string()] = contents(entry.path().filename().string());

    setWritable(folder(), false);
    Child reader([&] {
        dropFileOverride();
        TVclErgoDatabase ro(folder().string());
        ergoDatabase = &ro;
        std::string text = ro.isReadOnly() ? "read-only;" : "writable;";
        for (int id : listedStudies(ro)) {
            TErgoStudy* study = ro.openStudy(id);
            text += std::to_string(id) + ":" + std::to_string(study->getSignal()->getSampleCount()) + ";";
            ro.closeStudy(study);
        }
        PatientData patient = patientNamed("Eva", "Nueva");
        try {
            ro.addPatient(patient);
            text += "added";
        } catch (const TextError& e) {
            text += e.what();
        }
        TErgoStudy* study = ro.openStudy(recorded);
        try {
            ro.saveStudy(study);
            text += ";saved";
        } catch (const TextError&) {
            text += ";refused";
        }
        ro.closeStudy(study);
        return text;
    });
    reader.start();
    const std::string answer = reader.answer();
    reader.end();
    setWritable(folder(), true);

    EXPECT_EQ(answer, "read-only;" + std::to_string(recorded) + ":80;" + std::to_string(emptyId) +
                          ":0;La carpeta de estudios " + folder().string() +
                          " es de solo lectura: los estudios se pueden consultar e imprimir, pero no se puede "
                          "guardar ningún cambio.;refused");
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(contents(name), bytes) << name << " changed";

    // The next start that can write takes back the note and the empty study.
    TVclErgoDatabase& writable = open();
    EXPECT_EQ(listedStudies(writable), (std::set<int>{recorded}));
    EXPECT_FALSE(exists("PENDINGSTUDY-99999999"));
    EXPECT_FALSE(exists(studyFileName(77, "ecg")));
}

// Eight processes at once create and save studies, delete some of them,
// export, import, open the first studies and try to delete them while they
// are open elsewhere: afterwards every listed study opens whole, each study
// a process kept is listed once with its own samples, each one it deleted
// is gone with every file, and no file is left of a study not listed.
TEST_F(SharedFolder, EightProcessesMixingTheirWorkLeaveNothingUnopenableLostOrTwice)
{
    TVclErgoDatabase& base = open();
    std::map<int, int> seeds; // id: frames
    for (int i = 0; i < 4; ++i)
        seeds[recordedStudy(base, "Semilla", 100 + i)] = 100 + i;
    std::vector<std::string> seedIds;
    for (const auto& [id, frames] : seeds)
        seedIds.push_back(std::to_string(id));
    const std::string archive = (env.root() / "seeds.zip").string();
    base.exportArchive(seedIds, archive);
    db.reset();

    constexpr int processes = 8, rounds = 4;
    std::vector<std::unique_ptr<Child>> children;
    for (int k = 0; k < processes; ++k)
        children.push_back(std::make_unique<Child>([this, k, &seeds, &seedIds, &archive] {
            TVclErgoDatabase base(folder().string());
            ergoDatabase = &base;
            std::ostringstream done;
            for (int i = 0; i < rounds; ++i) {
                const int frames = 200 + 10 * k + i;
                const int id = recordedStudy(base, ("Proceso" + std::to_string(k)).c_str(), frames);
                if (i % 2 == 1) {
                    base.deleteStudy(id);
                    done << "deleted " << id << " ";
                    continue;
                }
                done << "kept " << id << " " << frames << " ";
                switch (k % 4) {
                case 0:
                    // Opened for a moment, while another process may delete it.
                    for (const auto& [seed, seedFrames] : seeds) {
                        try {
                            if (TErgoStudy* study = base.openStudy(seed))
                                base.closeStudy(study);
                        } catch (const TextError&) {
                        }
                    }
                    break;
                case 1:
                    base.exportArchive({std::to_string(id)},
                                       (env.root() / ("out-" + std::to_string(id) + ".zip")).string());
                    break;
                case 2:
                    base.importArchive(archive);
                    done << "imported ";
                    break;
                case 3:
                    try {
                        base.deleteStudy(std::stoi(seedIds[k / 4 + i / 2 * 2]));
                    } catch (const TextError&) {
                    }
                    break;
                }
            }
            return done.str();
        }));
    for (auto& child : children)
        child->start();
    std::map<int, int> kept; // id: frames
    std::set<int> deleted;
    int imports = 0;
    for (auto& child : children) {
        const std::string answer = child->answer();
        SCOPED_TRACE(answer);
        EXPECT_EQ(answer.find("error"), std::string::npos);
        std::istringstream words(answer);
        for (std::string word; words >> word;) {
            int id = 0, frames = 0;
            if (word == "kept" && words >> id >> frames)
                EXPECT_TRUE(kept.emplace(id, frames).second) << "study " << id << " was given twice";
            else if (word == "deleted" && words >> id)
                deleted.insert(id);
            else if (word == "imported")
                ++imports;
        }
    }
    children.clear();
    ASSERT_EQ(kept.size(), std::size_t(processes * rounds / 2));

    TVclErgoDatabase& after = open();
    const std::set<int> listed = listedStudies(after);
    int importedFound = 0;
    for (const int id : listed) {
        TErgoStudy* study = nullptr;
        EXPECT_NO_THROW(study = after.openStudy(id)) << "study " << id << " does not open";
        if (!study) {
            ADD_FAILURE() << "study " << id << " is listed but does not open";
            continue;
        }
        const int frames = study->getSignal()->getSampleCount();
        after.closeStudy(study);
        if (kept.count(id)) {
            EXPECT_EQ(frames, kept.at(id)) << "study " << id;
        } else if (seeds.count(id)) {
            EXPECT_EQ(frames, seeds.at(id)) << "study " << id;
        } else {
            EXPECT_TRUE(frames >= 100 && frames < 104) << "study " << id << " is no imported study: " << frames;
            ++importedFound;
        }
    }
    for (const auto& [id, frames] : kept)
        EXPECT_TRUE(listed.count(id)) << "study " << id << " was lost";
    EXPECT_EQ(importedFound, 4 * imports) << "imported studies lost or listed twice";
    for (const int id : deleted)
        EXPECT_TRUE(listed.count(id) || !exists(studyFileName(id, "ecg"))) << "deleted study " << id << " left files";
    for (const auto& entry : fs::directory_iterator(folder())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".removing"), std::string::npos) << name << " is left of a delete";
        if (name.size() > 9 && name.find_first_not_of("0123456789") == 8 && name[8] == '.') {
            EXPECT_TRUE(listed.count(std::stoi(name.substr(0, 8)))) << name << " belongs to no listed study";
        }
    }
}
