// The folder's file "LOCK" as the lock that every process which opens the
// database folder takes: whatever becomes of the file, the processes keep
// out of each other's way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/PausedWriter.h"
#include "../support/ShortWaitLimit.h"
#include "DatabaseFixture.h"
#include "platform/TextError.h"
#include "study/FolderLock.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// Child processes that start their work at once, each answering a line of
// text through a pipe.
class Children {
public:
    ~Children() { answers(); }

    void run(const std::function<std::string()>& work)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            std::string answer;
            try {
                answer = work();
            } catch (const std::exception& e) {
                answer = std::string("error: ") + e.what();
            }
            answer += "\n";
            const bool written = ::write(out[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
            ::_exit(written ? 0 : 1);
        }
        ::close(out[1]);
        running.push_back({pid, out[0]});
    }

    // Waits for every child started since the last call; their answers in
    // the order they were started.
    std::vector<std::string> answers()
    {
        std::vector<std::string> texts;
        for (const auto& [pid, from] : running) {
            std::string text;
            char c = 0;
            while (::read(from, &c, 1) == 1 && c != '\n')
                text += c;
            ::close(from);
            ::waitpid(pid, nullptr, 0);
            texts.push_back(text);
        }
        running.clear();
        return texts;
    }

private:
    std::vector<std::pair<pid_t, int>> running;
};

std::size_t studyFiles(const fs::path& folder)
{
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        n += entry.path().extension() == ".study";
    return n;
}

// Waits, for a minute at most, until the folder holds that many study files.
bool waitForStudyFiles(const fs::path& folder, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (studyFiles(folder) < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class LockFile : public DatabaseFixture {
protected:
    // Creates studies one after another on a database of its own: each of
    // its own new patient, named after the process and the study, with its
    // own number of frames. Answers "<id>:<surname>:<frames> " for each.
    std::string createStudies(const std::string& process, int count)
    {
        TVclErgoDatabase base(folder().string());
        ergoDatabase = &base;
        std::string answer;
        for (int i = 0; i < count; ++i) {
            const std::string surname = process + "-" + std::to_string(i);
            PatientData patient = patientNamed("Ana", surname);
            StudyData data = record13x800();
            TErgoStudy* study = base.createPatientStudy(patient, data);
            const int frames = 10 + i;
            std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 13, 7);
            study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
            study->setStatus(PROCESSED_STUDY);
            base.saveStudy(study);
            base.closeStudy(study);
            answer += std::to_string(data.id) + ":" + surname + ":" + std::to_string(frames) + " ";
        }
        return answer;
    }
};

} // namespace

namespace {

// Every answer of createStudies gives ids given once, and the database
// lists each study with its own patient and samples.
void expectEveryStudyListedWithItsOwn(TVclErgoDatabase& base, const std::vector<std::string>& answers,
                                      std::size_t expected)
{
    std::map<int, std::pair<std::string, int>> reported;
    std::size_t count = 0;
    for (const std::string& answer : answers) {
        ASSERT_NE(answer.rfind("error", 0), 0u) << answer;
        std::istringstream items(answer);
        for (std::string item; items >> item;) {
            const std::size_t a = item.find(':'), b = item.rfind(':');
            ASSERT_NE(a, b) << answer;
            reported[std::stoi(item.substr(0, a))] = {item.substr(a + 1, b - a - 1), std::stoi(item.substr(b + 1))};
            ++count;
        }
    }
    ASSERT_EQ(count, expected);
    EXPECT_EQ(reported.size(), count) << "an id was given twice";

    for (const auto& [id, made] : reported) {
        TErgoStudy* study = base.openStudy(id);
        ASSERT_NE(study, nullptr) << "study " << id << " is not listed";
        PatientData patient;
        EXPECT_TRUE(base.findPatient(study->getPatientId(), patient)) << id;
        EXPECT_EQ(fieldText(patient.surname), made.first) << id;
        EXPECT_EQ(study->getProperty("patient/surname"), made.first) << id;
        EXPECT_EQ(study->getSignal()->getSampleCount(), made.second) << id;
        base.closeStudy(study);
    }
}

} // namespace

// "LOCK" removed (by a user tidying the folder, or a sync tool) while four
// processes create studies, and four more processes start after that: the
// processes that had the folder open keep out of each other's way, so every
// id is given once and every study is listed with its own patient and
// samples.
TEST_F(LockFile, RemovedWhileProcessesCreateStillKeepsThemApart)
{
    open();
    db.reset();
    constexpr int each = 40;
    Children children;
    for (int k = 0; k < 4; ++k)
        children.run([this, k] { return createStudies("antes" + std::to_string(k), each); });
    ASSERT_TRUE(waitForStudyFiles(folder(), 2 * each));
    fs::remove(folder() / "LOCK");
    ASSERT_TRUE(waitForStudyFiles(folder(), 2 * each + 8));
    for (int k = 0; k < 4; ++k)
        children.run([this, k] { return createStudies("despues" + std::to_string(k), each); });
    const std::vector<std::string> answers = children.answers();
    expectEveryStudyListedWithItsOwn(open(), answers, 8 * each);
}

// A sync tool that removes "LOCK" again and again (every 20 ms) while
// sixteen processes create studies: a removal between one process taking
// the lock and the next opening the file never lets two of them change the
// folder at once.
TEST_F(LockFile, RemovedAgainAndAgainWhileSixteenProcessesCreateStillKeepsThemApart)
{
    open();
    db.reset();
    constexpr int processes = 16, each = 20;
    Children children;
    for (int k = 0; k < processes; ++k)
        children.run([this, k] { return createStudies("p" + std::to_string(k), each); });
    // Started after the children: no thread of this process runs while one forks.
    std::atomic<bool> done{false};
    std::thread remover([&] {
        while (!done) {
            std::error_code ec;
            fs::remove(folder() / "LOCK", ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::vector<std::string> answers = children.answers();
    done = true;
    remover.join();
    TVclErgoDatabase& base = open();
    expectEveryStudyListedWithItsOwn(base, answers, processes * each);
    std::size_t listed = 0;
    StudyData record;
    for (bool more = base.getFirstStudy(record); more; more = base.getNextStudy(record))
        ++listed;
    EXPECT_EQ(studyFiles(folder()), listed) << "a .study file is left unlisted";
}

// Another account's process opens a folder that both accounts may write and
// that holds a LOCK it may not write: one left 0644 by an account's umask,
// or one this program made under such a umask. It writes all the same (a
// lock needs no more than a file opened for reading), and its study is
// listed.
TEST_F(LockFile, ALockOfAnotherAccountLeavesAWritableFolderWritable)
{
    constexpr uid_t firstAccount = 4321, secondAccount = 4322;
    for (const bool madeHere : {false, true}) {
        SCOPED_TRACE(madeHere ? "LOCK made by the program under umask 022" : "LOCK 0644 of another account");
        fs::remove_all(folder());
        fs::create_directories(folder());
        for (fs::path p = folder(); p != env.root().parent_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(folder(), fs::perms::all);
        if (madeHere) {
            const mode_t before = ::umask(022);
            open();
            db.reset();
            ::umask(before);
            EXPECT_EQ(fs::status(folder() / "LOCK").permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                          fs::perms::others_read | fs::perms::others_write);
        } else {
            put("LOCK", "");
            ASSERT_EQ(::chown(file("LOCK").c_str(), firstAccount, firstAccount), 0);
            fs::permissions(folder() / "LOCK", fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
        }

        Children children;
        children.run([this] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(secondAccount, secondAccount, secondAccount) != 0 ||
                ::setresuid(secondAccount, secondAccount, secondAccount) != 0)
                return std::string("error: the account cannot be changed");
            TVclErgoDatabase base(folder().string());
            ergoDatabase = &base;
            if (base.isReadOnly())
                return std::string("error: opened read-only");
            StudyData data = record13x800();
            TErgoStudy* study = base.createStudy(data);
            std::vector<std::int16_t> samples(13 * 40, 7);
            study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
            base.saveStudy(study);
            base.closeStudy(study);
            return std::to_string(data.id);
        });
        const std::string answer = children.answers().at(0);
        ASSERT_EQ(answer.find_first_not_of("0123456789"), std::string::npos) << answer;
        StudyData listed;
        TVclErgoDatabase& base = open();
        ASSERT_TRUE(base.getFirstStudy(listed));
        EXPECT_EQ(listed.id, std::stoi(answer));
        db.reset();
    }
}

// A change that cannot have the lock within the wait is refused with what
// happened: how long it waited (another holder may have held the lock all
// that time, or a queue of short changes may have), and nothing changes.
TEST_F(LockFile, AChangeThatWaitedInVainSaysHowLongItWaited)
{
    const ShortWaitLimit shortWait(std::chrono::milliseconds(300));
    TVclErgoDatabase& base = open();
    // A lock of its own open file: it keeps the database's out as another
    // process's would.
    const int holder = ::open(file("LOCK").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const std::string before = contents("PATIENTS");
    PatientData patient = patientNamed("Eva", "Espera");
    try {
        base.addPatient(patient);
        ADD_FAILURE() << "the patient was added without the lock";
    } catch (const TextError& e) {
        EXPECT_EQ(std::string(e.what()), "error locking '" + file("LOCK") + "': waited 0.3 s for other processes to let it go");
    }
    ::close(holder);
    EXPECT_EQ(contents("PATIENTS"), before);
}

// The program's event loop runs while a change waits for the lock, so
// another change can be made meanwhile; one that finds LOCK replaced opens
// it anew. The change that waited gets a lock that still keeps every other
// process out.
TEST_F(LockFile, AChangeMadeDuringAWaitLeavesTheWaitALockThatHolds)
{
    open();
    db.reset();
    FolderLock lock(folder().string());
    PausedWriter writer(folder().string());
    ASSERT_TRUE(writer.isHolding());
    bool changedMeanwhile = false;
    lock.lock([&] {
        if (changedMeanwhile)
            return;
        changedMeanwhile = true;
        fs::remove(folder() / "LOCK");
        writer.resume();
        FolderLock::Hold change(lock);
    });
    EXPECT_TRUE(changedMeanwhile);
    Children children;
    children.run([this] {
        FolderLock other(folder().string());
        return std::string(other.tryLock() ? "taken" : "refused");
    });
    EXPECT_EQ(children.answers().at(0), "refused");
    lock.unlock();
    children.run([this] {
        FolderLock other(folder().string());
        return std::string(other.tryLock() ? "taken" : "refused");
    });
    EXPECT_EQ(children.answers().at(0), "taken");
}
