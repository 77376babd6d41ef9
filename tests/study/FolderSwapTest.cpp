// The database folder renamed or replaced under processes that have it open:
// every change after the swap is refused with a message naming the folder,
// the study's own file writes as the index files', so nothing goes to the
// folder a process holds once its path names another.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "study/FolderLock.h"
#include "study/StudyArchive.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

constexpr int creators = 2, each = 3;

// Waits (generously) until the file is there.
bool waitFor(const fs::path& file)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class FolderSwap : public DatabaseFixture {
protected:
    // A creator: opens the database at path, says so, waits for the word,
    // then adds its patients and creates and saves a study of each: a change
    // of an index file alone, then one of a study's files. Answers the ids
    // it was told were saved, and then the error that stopped it, if any.
    std::unique_ptr<Child> creator(const fs::path& path, int k)
    {
        const fs::path ready = env.root() / ("ready-" + std::to_string(k)), go = env.root() / "go";
        return std::make_unique<Child>([path, ready, go, k] {
            TVclErgoDatabase base(path.string());
            ergoDatabase = &base;
            ScratchEnvironment::writeFile(ready, "");
            if (!waitFor(go))
                return std::string("error: no word to go on");
            std::string answer;
            try {
                for (int i = 0; i < each; ++i) {
                    PatientData patient = patientNamed("Ana", "Proceso" + std::to_string(k));
                    base.addPatient(patient);
                    answer += "patient " + std::to_string(patient.id) + " ";
                    StudyData data = record13x800();
                    data.patientId = patient.id;
                    TErgoStudy* study = base.createStudy(data);
                    recordFrames(study, 20 + i);
                    base.saveStudy(study);
                    base.closeStudy(study);
                    answer += "study " + std::to_string(data.id) + " ";
                }
            } catch (const std::exception& e) {
                answer += std::string("error: ") + e.what();
            }
            return answer;
        });
    }

    // Runs the creators on the folder at path, swapping what path names
    // once they all hold it and before any change: each is refused its first
    // change with the folder named, and no folder gets a patient or a study.
    void createThroughSwap(const fs::path& path, const std::function<void()>& swap,
                           const std::vector<fs::path>& folders)
    {
        std::vector<std::unique_ptr<Child>> children;
        for (int k = 0; k < creators; ++k)
            children.push_back(creator(path, k));
        for (auto& child : children)
            child->start();
        for (int k = 0; k < creators; ++k)
            ASSERT_TRUE(waitFor(env.root() / ("ready-" + std::to_string(k))));
        swap();
        ScratchEnvironment::writeFile(env.root() / "go", "");

        for (auto& child : children)
            EXPECT_EQ(child->answer(), "error: " + FolderLock::movedText(path.string()));
        children.clear();

        for (const fs::path& folder : folders) {
            TVclErgoDatabase base(folder.string());
            PatientData patient;
            EXPECT_FALSE(base.getFirstPatient(patient)) << folder;
            EXPECT_TRUE(listedStudies(base).empty()) << folder;
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0])))
                    << entry.path();
        }
    }

    // The files of the study in the folder, by name.
    static std::map<std::string, std::string> studyFiles(const fs::path& folder, int id)
    {
        std::map<std::string, std::string> files;
        for (const char* extension : StudyArchive::extensions)
            files[StudyArchive::entryName(id, extension)] =
                ScratchEnvironment::readFile(folder / StudyArchive::entryName(id, extension));
        return files;
    }
};

} // namespace

// The folder renamed and a copy of it put at its path.
TEST_F(FolderSwap, AFolderRenamedAndCopiedGetsEachChangeWholeOrNone)
{
    open();
    db.reset();
    const fs::path held = folder().string() + ".old";
    createThroughSwap(
        folder(),
        [&] {
            fs::rename(folder(), held);
            fs::copy(held, folder(), fs::copy_options::recursive);
        },
        {held, folder()});
}

// The path a link to the folder, turned to a copy of it.
TEST_F(FolderSwap, ALinkToTheFolderRepointedGetsEachChangeWholeOrNone)
{
    const fs::path first = env.root() / "first", second = env.root() / "second", link = env.root() / "estudios";
    fs::create_directories(first);
    fs::create_symlink(first, link);
    { TVclErgoDatabase start(link.string()); }
    createThroughSwap(
        link,
        [&] {
            fs::copy(first, second, fs::copy_options::recursive);
            fs::create_symlink(second, env.root() / "estudios.new");
            fs::rename(env.root() / "estudios.new", link);
        },
        {first, second});
}

// A study open here when another program renames the folder and puts a copy
// at its path: a beat added is refused as the save is, with the folder
// named, and the study's files stay as they were in both folders.
TEST_F(FolderSwap, AStudysOwnFileWritesAreRefusedOnceTheFolderIsRenamed)
{
    TVclErgoDatabase& base = open();
    PatientData patient = patientNamed("Ana", "Sosa");
    StudyData data = record13x800();
    TErgoStudy* made = base.createPatientStudy(patient, data);
    recordFrames(made, 400);
    for (double t : {0.1, 0.3}) {
        TBeat beat(0, made->getSignal());
        beat.time = t;
        beat.duration = 0.1;
        made->getBeatList()->addBeat(beat);
    }
    made->setStatus(PROCESSED_STUDY);
    base.saveStudy(made);
    base.closeStudy(made);
    TErgoStudy* study = base.openStudy(data.id);
    ASSERT_NE(study, nullptr);

    const fs::path held = folder().string() + ".old";
    Child renamer([&] {
        fs::rename(folder(), held);
        fs::copy(held, folder(), fs::copy_options::recursive);
        return std::string("swapped");
    });
    renamer.start();
    ASSERT_EQ(renamer.answer(), "swapped");
    const std::map<std::string, std::string> before = studyFiles(held, data.id);
    ASSERT_EQ(studyFiles(folder(), data.id), before);

    const std::string moved = FolderLock::movedText(folder().string());
    TBeat beat(0, study->getSignal());
    beat.time = 0.4;
    beat.duration = 0.1;
    try {
        study->getBeatList()->addBeat(beat);
        ADD_FAILURE() << "a beat was added";
    } catch (const TextError& e) {
        EXPECT_EQ(e.what(), moved);
    }
    study->setProperty("conclusion", "Sin cambios");
    try {
        base.saveStudy(study);
        ADD_FAILURE() << "the study was saved";
    } catch (const TextError& e) {
        EXPECT_EQ(e.what(), moved);
    }
    base.closeStudy(study);
    for (const fs::path& where : {held, folder()}) {
        const std::map<std::string, std::string> after = studyFiles(where, data.id);
        for (const auto& [name, bytes] : before)
            EXPECT_TRUE(after.at(name) == bytes) << (where / name) << " changed";
    }
}
