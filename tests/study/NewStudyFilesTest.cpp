// A new study's files and a temporary signal file are made new: whatever a
// name of the next id holds already (an orphan recording, a hard link to a
// file outside the folder, a dangling link, a folder, a FIFO) makes that id
// not free and is left as it was, and nothing outside the folder is written.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "../support/NameSnapshot.h"
#include "DatabaseFixture.h"
#include "platform/Descriptor.h"
#include "platform/TextError.h"
#include "platform/WriteSteps.h"
#include "study/StudyArchive.h"
#include "study/StudyHandle.h"
#include "study/TemporaryEcgFiles.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// Samples of a recording: what an orphan signal file holds after its header.
std::string samples(std::size_t bytes)
{
    std::string s(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
        s[i] = static_cast<char>((i * 37 + i / 26) & 0xFF);
    return s;
}

enum class Kind { orphan, hardLinkOut, danglingLink, folder, fifo };

struct Obstacle {
    const char* label;
    Kind kind;
    const char* extension;
};

// Puts the obstacle under name; outside is a folder beside the database's.
void place(const Obstacle& o, const fs::path& name, const fs::path& outside)
{
    switch (o.kind) {
    case Kind::orphan:
        // The header and the samples of a recording cut short, in no index.
        ScratchEnvironment::writeFile(name, std::string(4096, ' ') + samples(34096 - 4096));
        break;
    case Kind::hardLinkOut:
        ScratchEnvironment::writeFile(outside / "kept.bin", samples(5000));
        fs::create_hard_link(outside / "kept.bin", name);
        break;
    case Kind::danglingLink:
        fs::create_symlink(outside / "made-through-a-link", name);
        break;
    case Kind::folder:
        fs::create_directory(name);
        break;
    case Kind::fifo:
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
        break;
    }
}

const Obstacle obstacles[] = {
    {"OrphanSignal", Kind::orphan, "ecg"},
    {"HardLinkOutSignal", Kind::hardLinkOut, "ecg"},
    {"HardLinkOutBeats", Kind::hardLinkOut, "beats"},
    {"DanglingLinkSignal", Kind::danglingLink, "ecg"},
    {"DanglingLinkAverages", Kind::danglingLink, "averages"},
    {"DanglingLinkStudy", Kind::danglingLink, "study"},
    {"FolderSignal", Kind::folder, "ecg"},
    {"FolderBeats", Kind::folder, "beats"},
    {"FolderClass", Kind::folder, "class"},
    {"FolderAverages", Kind::folder, "averages"},
    {"FolderEvents", Kind::folder, "events"},
    {"FolderReport", Kind::folder, "report"},
    {"FifoClass", Kind::fifo, "class"},
};

void PrintTo(const Obstacle& o, std::ostream* os)
{
    *os << o.label;
}

class NewStudyFiles : public DatabaseFixture, public ::testing::WithParamInterface<Obstacle> {
protected:
    fs::path outside() const { return env.root() / "outside"; }
};

} // namespace

// Two creations after the obstacle was put at the next id both succeed, on
// ids of their own past it; the obstacle and the folder outside are as they
// were, and no other name of the obstacle's id is made. The handle alone
// finds the id taken too, so a creation that races such a name moves on.
TEST_P(NewStudyFiles, TakeTheNextFreeIdAndLeaveWhatTheNameHeld)
{
    const Obstacle& obstacle = GetParam();
    {
        // A processed study with samples: the start keeps it.
        TVclErgoDatabase& first = open();
        StudyData data = record13x800();
        TErgoStudy* study = first.createStudy(data);
        recordFrames(study, 120);
        study->setStatus(PROCESSED_STUDY);
        first.saveStudy(study);
        first.closeStudy(study);
        ASSERT_EQ(data.id, 1);
        db.reset();
    }
    fs::create_directories(outside());
    const fs::path at = folder() / StudyHandle::fileName(2, obstacle.extension);
    place(obstacle, at, outside());
    const std::string obstacleBefore = snapshotOf(at), outsideBefore = snapshotOf(outside());

    TVclErgoDatabase& base = open();
    std::set<int> ids;
    for (int i = 0; i < 2; ++i) {
        StudyData data = record13x800();
        TErgoStudy* study = nullptr;
        ASSERT_NO_THROW(study = base.createStudy(data)) << "creation " << i;
        recordFrames(study, 120);
        base.saveStudy(study);
        base.closeStudy(study);
        ids.insert(data.id);
    }
    EXPECT_EQ(ids, (std::set<int>{3, 4}));
    for (int id : ids) {
        TErgoStudy* study = base.openStudy(id);
        ASSERT_NE(study, nullptr);
        EXPECT_EQ(study->getSignal()->getSampleCount(), 120) << id;
        base.closeStudy(study);
    }

    const Descriptor folderFd(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(StudyHandle::create(folderFd.fd, folder().string(), 2), nullptr);

    EXPECT_EQ(snapshotOf(at), obstacleBefore);
    EXPECT_EQ(snapshotOf(outside()), outsideBefore);
    for (const char* extension : StudyArchive::extensions) {
        if (std::string(extension) != obstacle.extension) {
            EXPECT_EQ(snapshotOf(folder() / StudyHandle::fileName(2, extension)), "nothing") << extension;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Obstacles, NewStudyFiles, ::testing::ValuesIn(obstacles),
                         [](const ::testing::TestParamInfo<Obstacle>& info) { return info.param.label; });

namespace {

using TemporarySignalFiles = DatabaseFixture;

} // namespace

// A link under a temporary signal file's name is never followed: the file is
// made under a name that holds nothing, and a link is not opened.
TEST_F(TemporarySignalFiles, ALinkUnderATemporaryNameIsNeverFollowed)
{
    TVclErgoDatabase& base = open();
    StudyData data = record13x800();
    TErgoStudy* study = base.createStudy(data);
    recordFrames(study, 50);
    const fs::path outside = env.root() / "outside";
    fs::create_directories(outside);

    // The names the generator takes next: a dangling link under the first,
    // leading out of the folder; the second holds nothing.
    constexpr int linked = 12345678, free = 12345679;
    std::deque<int> draws{linked, free};
    TemporaryEcgFiles::setIdSource([&] {
        const int id = draws.front();
        draws.pop_front();
        return id;
    });
    const struct RandomAgain {
        ~RandomAgain() { TemporaryEcgFiles::setIdSource({}); }
    } randomAgain;
    fs::create_symlink(outside / StudyHandle::fileName(linked, "ecg"), folder() / StudyHandle::fileName(linked, "ecg"));

    const int temp = base.createTemporaryEcg(study);
    EXPECT_EQ(temp, free) << "the name holding a link is passed over";
    EXPECT_EQ(fs::symlink_status(folder() / StudyHandle::fileName(linked, "ecg")).type(), fs::file_type::symlink);
    EXPECT_EQ(fs::symlink_status(folder() / StudyHandle::fileName(temp, "ecg")).type(), fs::file_type::regular);
    EXPECT_EQ(fs::file_size(folder() / StudyHandle::fileName(temp, "ecg")), 4096u);
    EXPECT_EQ(snapshotOf(outside), "folder { }");

    // Opened, a link under a temporary name reaches no file outside.
    ScratchEnvironment::writeFile(outside / StudyHandle::fileName(linked, "ecg"), std::string(4096 + 26 * 10, 'x'));
    const std::string outsideBefore = snapshotOf(outside);
    EXPECT_THROW(delete base.openTemporaryEcg(linked), TextError);
    EXPECT_EQ(snapshotOf(outside), outsideBefore);

    base.deleteTemporaryEcg(temp);
    base.closeStudy(study);
}

namespace {

class IdTakenWhileCreating : public DatabaseFixture {
protected:
    void TearDown() override
    {
        writeSteps::watch({});
        DatabaseFixture::TearDown();
    }
};

// The study and patient ids of a table's records, in order.
std::vector<std::pair<int, int>> listedIds(TErgoDatabase& db)
{
    std::vector<std::pair<int, int>> ids;
    TErgoDatabase::StudyData s;
    for (bool more = db.getFirstStudy(s); more; more = db.getNextStudy(s))
        ids.emplace_back(s.id, s.patientId);
    TErgoDatabase::PatientData p;
    for (bool more = db.getFirstPatient(p); more; more = db.getNextPatient(p))
        ids.emplace_back(-p.id, 0);
    return ids;
}

} // namespace

// A name of the id a creation found free, made meanwhile by something that
// takes no lock (here while the creation writes its note), moves the
// creation on to the next id: the study and its new patient are listed
// under that id alone, here and by a fresh start.
TEST_F(IdTakenWhileCreating, TheStudyAndItsPatientAreListedUnderTheIdTheyGot)
{
    TVclErgoDatabase& base = open();
    const fs::path taken = folder() / StudyHandle::fileName(1, "ecg");
    writeSteps::watch([&](const std::string& step) {
        if (step.rfind("write ", 0) == 0 && !fs::exists(taken))
            ScratchEnvironment::writeFile(taken, "");
    });
    PatientData patient = patientNamed("Ana", "Ruiz");
    StudyData data = record13x800();
    TErgoStudy* study = base.createPatientStudy(patient, data);
    writeSteps::watch({});
    ASSERT_TRUE(fs::exists(taken));
    EXPECT_EQ(data.id, 2);
    EXPECT_EQ(patient.id, 2);
    const std::vector<std::pair<int, int>> expected{{2, 2}, {-2, 0}};
    EXPECT_EQ(listedIds(base), expected);

    // Recorded and processed: a start keeps it.
    recordFrames(study, 120);
    study->setStatus(PROCESSED_STUDY);
    ASSERT_NO_THROW(base.saveStudy(study));
    base.closeStudy(study);
    EXPECT_EQ(listedIds(open()), expected) << "as a fresh start reads the tables";
}
