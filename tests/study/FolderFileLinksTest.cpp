// Every file of the database folder is read as the folder's own: a link
// that leads out of the folder is never followed, and a damaged file kept
// aside never takes the place of an earlier one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "DatabaseFixture.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;

class FolderFileLinks : public DatabaseFixture {
protected:
    // A study with samples, saved and closed: one a start never removes.
    int recordedStudy()
    {
        StudyData data = record13x800();
        TErgoStudy* study = db->createStudy(data);
        std::vector<std::int16_t> samples(13 * 30, 5);
        study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
        db->saveStudy(study);
        db->closeStudy(study);
        return data.id;
    }

    std::set<int> listedStudies()
    {
        std::set<int> ids;
        StudyData d;
        for (bool more = db->getFirstStudy(d); more; more = db->getNextStudy(d))
            ids.insert(d.id);
        return ids;
    }

    std::set<std::string> damagedCopies(const std::string& name) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().rfind(name + ".damaged", 0) == 0)
                names.insert(entry.path().filename().string());
        return names;
    }
};

} // namespace

// STUDIES turned into a link to an index outside the folder, or to some
// other text outside it: the folder's own studies are listed, the outside
// file is neither listed nor copied into the folder, and it stays as it was.
TEST_F(FolderFileLinks, AnIndexLinkedOutOfTheFolderIsNeitherListedNorCopiedIn)
{
    const fs::path outside = env.root() / "outside";
    struct Case {
        const char* name;
        bool index;
    };
    for (const Case& c : {Case{"an outside index", true}, Case{"outside text", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::create_directories(folder());
        open();
        const int first = recordedStudy();
        const std::string outsideText = c.index ? contents("STUDIES") : "private notes of another program\n";
        const std::set<int> own = {first, recordedStudy(), recordedStudy()};
        db.reset();
        ScratchEnvironment::writeFile(outside, outsideText);
        fs::remove(folder() / "STUDIES");
        fs::create_symlink(outside, folder() / "STUDIES");

        open();
        EXPECT_EQ(listedStudies(), own);
        EXPECT_TRUE(damagedCopies("STUDIES").empty());
        EXPECT_EQ(ScratchEnvironment::readFile(outside), outsideText);
        db.reset();
    }
}

// A damaged STUDIES is kept aside; a second one, later, is kept beside the
// first under the next free number, and a folder in the way is passed over
// and left as it is.
TEST_F(FolderFileLinks, ASecondDamagedIndexKeepsTheFirstCopy)
{
    open();
    db.reset();
    put("STUDIES", "<studyTable><study>first damage");
    open();
    db.reset();
    EXPECT_EQ(contents("STUDIES.damaged"), "<studyTable><study>first damage");

    fs::create_directories(folder() / "STUDIES.damaged.1");
    put("STUDIES.damaged.1/kept", "a user's file");
    put("STUDIES", "<studyTable><study>second damage");
    open();
    db.reset();
    EXPECT_EQ(contents("STUDIES.damaged"), "<studyTable><study>first damage");
    EXPECT_EQ(contents("STUDIES.damaged.2"), "<studyTable><study>second damage");
    EXPECT_EQ(contents("STUDIES.damaged.1/kept"), "a user's file");
}

// A link named like a note, leading to the note of a writer still at work:
// the start never takes it for a dead writer's note, so the study that
// writer is making stays. Once that writer is gone, its own note is
// followed as any dead writer's.
TEST_F(FolderFileLinks, ALinkToALiveWritersNoteIsNotTakenForADeadOne)
{
    open();
    db.reset();
    put("PENDINGSTUDY-11111", "study=77\npatient=0\n");
    put("00000077.ecg", "being recorded");
    // The note locked as its writer holds it.
    const int writer = ::open(file("PENDINGSTUDY-11111").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    fs::create_symlink("PENDINGSTUDY-11111", folder() / "PENDINGSTUDY-22222");

    open();
    db.reset();
    EXPECT_TRUE(exists("00000077.ecg"));
    EXPECT_TRUE(exists("PENDINGSTUDY-11111"));
    EXPECT_FALSE(fs::is_symlink(folder() / "PENDINGSTUDY-22222"));

    ::close(writer);
    open();
    EXPECT_FALSE(exists("00000077.ecg"));
    EXPECT_FALSE(exists("PENDINGSTUDY-11111"));
}
