// The database folder renamed or replaced under processes that have it open
// and go on creating and saving studies: each change goes whole to one
// folder, or is refused with a message naming the folder, never split
// between the folder a process holds and the one now at its path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "study/TErgoStudy.h"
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

// What creation i of creator k holds: its frames and its conclusion.
int framesOf(int k, int i)
{
    return 20 + 10 * k + i;
}

std::string conclusionOf(int k, int i)
{
    return "Conclusión del proceso " + std::to_string(k) + ", estudio " + std::to_string(i);
}

class FolderSwap : public DatabaseFixture {
protected:
    // A creator: opens the database at path, says so, waits for the word,
    // then creates and saves its studies. Answers the ids it was told were
    // saved, and then the error that stopped it, if any.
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
                    StudyData data = record13x800();
                    TErgoStudy* study = base.createPatientStudy(patient, data);
                    std::vector<std::int16_t> samples(13 * static_cast<std::size_t>(framesOf(k, i)), 7);
                    study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
                    study->setProperty("conclusion", conclusionOf(k, i));
                    base.saveStudy(study);
                    base.closeStudy(study);
                    answer += std::to_string(data.id) + " " + std::to_string(i) + " ";
                }
            } catch (const std::exception& e) {
                answer += std::string("error: ") + e.what();
            }
            return answer;
        });
    }

    // Runs the creators on the folder at path, swapping what path names
    // once they all hold it; then checks every study each was told it
    // saved, in the folders held and now at the path.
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

        std::multiset<int> given;
        std::map<int, std::pair<int, int>> made; // id: creator and creation
        for (int k = 0; k < creators; ++k) {
            const std::string answer = children[k]->answer();
            SCOPED_TRACE(answer);
            std::istringstream words(answer.substr(0, answer.find("error: ")));
            int saved = 0;
            for (int id, i; words >> id >> i; ++saved) {
                given.insert(id);
                made[id] = {k, i};
            }
            // Every creation saved, or refused with the folder named.
            if (saved < each) {
                EXPECT_NE(answer.find("fue movida o reemplazada"), std::string::npos);
                EXPECT_NE(answer.find("'" + path.string() + "'"), std::string::npos);
            }
        }
        children.clear();
        EXPECT_EQ(std::set<int>(given.begin(), given.end()).size(), given.size()) << "an id was given twice";

        // Each study saved is listed, and opens with its own samples and
        // conclusion, in exactly one of the folders.
        std::map<int, int> found;
        for (const fs::path& folder : folders) {
            TVclErgoDatabase base(folder.string());
            ergoDatabase = &base;
            StudyData d;
            std::set<int> listed;
            for (bool more = base.getFirstStudy(d); more; more = base.getNextStudy(d))
                listed.insert(d.id);
            for (const auto& [id, which] : made) {
                if (!listed.count(id))
                    continue;
                ++found[id];
                TErgoStudy* study = nullptr;
                try {
                    study = base.openStudy(id);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "study " << id << " in " << folder << " does not open: " << e.what();
                    continue;
                }
                ASSERT_NE(study, nullptr);
                EXPECT_EQ(study->getSignal()->getSampleCount(), framesOf(which.first, which.second)) << id;
                EXPECT_EQ(study->getProperty("conclusion"), conclusionOf(which.first, which.second)) << id;
                base.closeStudy(study);
            }
            ergoDatabase = nullptr;
        }
        for (const auto& entry : made)
            EXPECT_EQ(found[entry.first], 1) << "study " << entry.first << " is listed in " << found[entry.first]
                                             << " folders";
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
