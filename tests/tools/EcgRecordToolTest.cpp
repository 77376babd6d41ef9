// The ecgrecord program against the unit emulator: the study it saves opens
// again through the database with its signal, beats and classes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <cstring>
#include <sys/wait.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <set>
#include <spawn.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "study/TErgoProtocol.h"

#include "analysis/TBeatClass.h"
#include "platform/SerialPort.h"
#include "signal/TBeat.h"
#include "signal/TChannel.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "support/ScratchEnvironment.h"
#include "tools/ecgunit/PtyUnitEmulator.h"
#include "tools/ecgunit/UnitRecording.h"
#include "tools/qrseval/OfflineClassification.h"

namespace {

const std::string kRecord = ECG_DATA_DIR "/ptbdb/s0010_re";
const char* const kLost = "Error de comunicación con el dispositivo adquisidor de ECG. La prueba debe ser finalizada.";

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun ecgrecord(const ScratchEnvironment& env, const std::string& args)
{
    const std::string errPath = (env.root() / "stderr.txt").string();
    const std::string command = std::string(ECGRECORD_EXECUTABLE) + " " + args + " 2>" + errPath;
    ToolRun r;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ScratchEnvironment::readFile(errPath);
    return r;
}

const UnitRecording& ptb()
{
    static const UnitRecording recording = UnitRecording::fromRecord(kRecord);
    return recording;
}

std::unique_ptr<PtyUnitEmulator> emulator(UnitMisbehaviour misbehaviour = {})
{
    PtyUnitEmulator::Options options;
    options.asFastAsRead = true;
    options.misbehaviour = misbehaviour;
    auto unit = std::make_unique<PtyUnitEmulator>(ptb(), options);
    unit->start();
    return unit;
}

class EcgRecordTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kRecord + ".hea"))
            GTEST_SKIP() << "no PTB record at " << kRecord;
        std::filesystem::create_directories(folder());
    }
    std::filesystem::path folder() const { return env.root() / "db"; }
    std::string args(const std::string& port, const std::string& more = "") const
    {
        return "--port " + port + " --database " + folder().string() + " " + more;
    }

    ScratchEnvironment env;
};

} // namespace

TEST_F(EcgRecordTool, RecordsAStudyThatOpensAgainWithSignalBeatsAndClasses)
{
    auto unit = emulator();
    const ToolRun run = ecgrecord(env, args(unit->slavePath(), "--seconds 12"));
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream out(run.out);
    int id = 0;
    std::string summary;
    out >> id;
    std::getline(out >> std::ws, summary);
    ASSERT_GT(id, 0) << run.out;
    EXPECT_NE(summary.find(" s recorded, "), std::string::npos) << summary;
    EXPECT_NE(summary.find(" beats, mean heart rate "), std::string::npos) << summary;

    // A second recording: a new study of the same patient.
    const ToolRun again = ecgrecord(env, args(unit->slavePath(), "--seconds 4 --groups 2,3"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(std::stoi(again.out), id + 1);

    offline_classification::assignLabels();
    TVclErgoDatabase db(folder().string());
    ergoDatabase = &db;
    int patients = 0;
    TErgoDatabase::PatientData p;
    for (bool more = db.getFirstPatient(p); more; more = db.getNextPatient(p))
        patients += std::string(p.name) == "ecgrecord";
    EXPECT_EQ(patients, 1);

    TErgoStudy* study = db.openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getStatus(), PROCESSED_STUDY);
    EXPECT_EQ(study->getProtocol()->getType(), ProtocolType::ECG);
    EXPECT_EQ(std::string(study->getRecordingDateTime()).size(), 14u);
    TSignal* signal = study->getSignal();
    EXPECT_EQ(signal->getSamplingRate(), 800);
    EXPECT_EQ(signal->getChannelCount(), 13);
    EXPECT_GE(signal->getDuration(), 12.0);
    EXPECT_LT(signal->getDuration(), 13.1);
    // Every lead group was recorded for a share of the time.
    for (int c : {0, 3, 6, 9})
        EXPECT_GT(signal->getChannel(c)->stopTime, signal->getChannel(c)->startTime) << c;

    TRawFileBeatList* beats = study->getBeatList();
    TRawFileBeatClassification* classes = study->getBeatClassification();
    int valid = 0;
    int classified = 0;
    TBeat beat;
    for (int i = 0; i < beats->getCount(); ++i) {
        ASSERT_TRUE(beats->getBeat(i, beat));
        if (!beat.isValid())
            continue;
        ++valid;
    }
    // Every valid beat is in a class: the default one unless the settings
    // ask for classes.
    classified = classes->getDefaultClass()->getBeatCount();
    for (TBeatClass* c = classes->getFirstClass(); c; c = classes->getNextClass())
        classified += c->getBeatCount();
    // About 82 a minute over a little more than 12 s (16 or 17 beats), the
    // last ones handed over at the end; the detector's first second may add
    // one false beat.
    EXPECT_GE(valid, 9);
    EXPECT_LE(valid, 19);
    EXPECT_EQ(classified, valid);
    EXPECT_EQ(classes->getDefaultClass()->getBeatCount(), valid);
    EXPECT_NE(summary.find(std::to_string(valid) + " beats"), std::string::npos) << summary;
    db.closeStudy(study);
    ergoDatabase = nullptr;
}

TEST_F(EcgRecordTool, ErrorsGiveTheSystemsMessageAndNoStudy)
{
    const char* const openFailed =
        "No se pudo abrir el dispositivo COM (verifique que el equipo se encuentre conectado)";
    // No such port: the message names the port and the system's cause.
    const std::string missing = (env.root() / "no-such-port").string();
    ToolRun run = ecgrecord(env, args(missing));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("port '" + missing + "': " + openFailed), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::strerror(ENOENT)), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());

    // A port another program holds.
    auto unit = emulator();
    {
        SerialPort held;
        ASSERT_TRUE(held.open(unit->slavePath(), SerialPort::Access::ReadWrite));
        run = ecgrecord(env, args(unit->slavePath()));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("port '" + unit->slavePath() + "': " + openFailed + " ("), std::string::npos)
            << run.err;
    }

    // A unit whose closing count does not match what it sent.
    UnitMisbehaviour wrongCount;
    wrongCount.wrongCount = true;
    auto lying = emulator(wrongCount);
    run = ecgrecord(env, args(lying->slavePath(), "--seconds 2"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("port '" + lying->slavePath() + "': " + kLost), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the unit counted "), std::string::npos) << run.err;

    // Bad arguments.
    EXPECT_EQ(ecgrecord(env, "--seconds 5").status, 64);
    EXPECT_EQ(ecgrecord(env, args("/dev/null", "--groups 1,5")).status, 64);
    EXPECT_EQ(ecgrecord(env, args("/dev/null", "--seconds 0")).status, 64);

    // None of it left a study behind.
    TVclErgoDatabase db(folder().string());
    TErgoDatabase::StudyData d;
    EXPECT_FALSE(db.getFirstStudy(d));
}

TEST_F(EcgRecordTool, ARecordingCutByALostUnitKeepsWhatWasRecorded)
{
    // The emulator as its own program: when it hangs up, it goes away with its
    // terminal, as a unit out of range does. It plays in real time: played as
    // fast as it is read, a busy machine can let the reader take all 4000
    // frames of the monitoring's own acquisition before the monitoring has
    // seen its half second, and the unit hangs up before any recording.
    const std::string command = std::string(ECGUNIT_EMULATOR) + " --disconnect-after 4000";
    FILE* unit = popen(command.c_str(), "r");
    ASSERT_NE(unit, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, unit), nullptr);
    const std::string port(line, std::strcspn(line, "\n"));
    const ToolRun run = ecgrecord(env, args(port, "--seconds 20"));
    pclose(unit);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(kLost), std::string::npos) << run.err;
    const int id = std::atoi(run.out.c_str());
    ASSERT_GT(id, 0) << run.out;

    offline_classification::assignLabels();
    TVclErgoDatabase db(folder().string());
    TErgoStudy* study = db.openStudy(id);
    ASSERT_NE(study, nullptr);
    // Up to the hang-up, less what the monitoring took of the unit's frames.
    EXPECT_GT(study->getSignal()->getDuration(), 1.0);
    EXPECT_LT(study->getSignal()->getDuration(), 5.01);
    db.closeStudy(study);
}

namespace {

// A started ecgrecord that the test can kill; its output is dropped.
pid_t startRecorder(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    static const std::string program = ECGRECORD_EXECUTABLE;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

long long sizeOf(const std::filesystem::path& p)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? -1 : static_cast<long long>(size);
}

} // namespace

// ecgrecord killed just after it created its study, during its recording
// and during the processing after it: each time the database opens with the
// earlier study intact, the cut study is a resting ECG with its own dates
// (or gone when nothing was recorded), nothing half made is left, and the
// next recording on the same unit, still streaming, works at once.
TEST_F(EcgRecordTool, KilledAtAnyMomentItLeavesAWholeDatabaseAndTheUnitRecordsAgain)
{
    // The emulator as its own program, in real time.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string emulatorProgram = ECGUNIT_EMULATOR;
    char* emulatorArgv[] = {const_cast<char*>(emulatorProgram.c_str()), nullptr};
    pid_t unit = -1;
    ASSERT_EQ(posix_spawn(&unit, emulatorArgv[0], &actions, nullptr, emulatorArgv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    struct Stop {
        pid_t pid;
        int fd;
        ~Stop()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            ::close(fd);
        }
    } stopUnit{unit, pipeFds[0]};
    FILE* unitOut = ::fdopen(::dup(pipeFds[0]), "r");
    ASSERT_NE(unitOut, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, unitOut), nullptr);
    std::fclose(unitOut);
    const std::string port(line, std::strcspn(line, "\n"));

    offline_classification::assignLabels();
    ToolRun first = ecgrecord(env, args(port, "--seconds 2 --groups 1"));
    ASSERT_EQ(first.status, 0) << first.err;
    const int earlier = std::atoi(first.out.c_str());
    const std::filesystem::path earlierEcg = folder() / "00000001.ecg";
    ASSERT_EQ(earlier, 1);
    const std::string earlierBytes = ScratchEnvironment::readFile(earlierEcg);

    constexpr long long frame = 13 * 2;
    struct Moment {
        const char* name;
        // When to kill, from the size of the new study's signal file.
        std::function<bool(long long)> reached;
    };
    const Moment moments[] = {
        {"just after the study was created", [](long long size) { return size >= 0; }},
        {"during the recording", [](long long size) { return size > 4096 + 800 * frame; }},
        {"after the recording", [](long long size) { return size >= 4096 + 3 * 800 * frame; }},
    };
    std::set<int> listedBefore{earlier};
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        std::set<std::string> before;
        for (const auto& e : std::filesystem::directory_iterator(folder()))
            before.insert(e.path().filename().string());
        const auto startedAt = std::time(nullptr);
        const pid_t pid = startRecorder({"--port", port, "--database", folder().string(), "--seconds", "3",
                                         "--groups", "1"});
        ASSERT_GT(pid, 0);
        // Watched until the moment comes or the recorder ends by itself; the
        // emulator plays in real time, so the deadline is generous.
        bool reached = false;
        bool ended = false;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!reached && !ended && std::chrono::steady_clock::now() < deadline) {
            for (const auto& e : std::filesystem::directory_iterator(folder())) {
                const std::string name = e.path().filename().string();
                if (!before.count(name) && e.path().extension() == ".ecg" && m.reached(sizeOf(e.path())))
                    reached = true;
            }
            if (!reached) {
                ended = ::waitpid(pid, &status, WNOHANG) == pid;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(reached);
        // A recorder that had finished its study before the kill tests nothing.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the recorder ended by itself (status " << status << ") before it was killed";

        {
            TVclErgoDatabase db(folder().string());
            ergoDatabase = &db;
            std::vector<TErgoDatabase::StudyData> studies;
            TErgoDatabase::StudyData d;
            for (bool more = db.getFirstStudy(d); more; more = db.getNextStudy(d))
                studies.push_back(d);
            ASSERT_FALSE(studies.empty());
            EXPECT_EQ(studies[0].id, earlier);
            EXPECT_EQ(studies[0].status, PROCESSED_STUDY);
            EXPECT_EQ(ScratchEnvironment::readFile(earlierEcg), earlierBytes);
            char startText[16];
            std::strftime(startText, sizeof startText, "%Y%m%d%H%M%S", std::localtime(&startedAt));
            for (const TErgoDatabase::StudyData& cut : studies) {
                if (!listedBefore.insert(cut.id).second)
                    continue;
                EXPECT_STREQ(cut.protocolType, "ECG");
                EXPECT_EQ(cut.patientId, studies[0].patientId) << "listed under the patient it was recorded for";
                EXPECT_GE(std::string(cut.studyDateTime), std::string(startText)) << "a date of its own";
                EXPECT_GE(std::string(cut.recordingDateTime), std::string(startText)) << "a date of its own";
                TErgoStudy* study = db.openStudy(cut.id);
                ASSERT_NE(study, nullptr);
                EXPECT_GT(study->getSignal()->getSampleCount(), 0) << "a study with nothing recorded stays";
                EXPECT_EQ(study->getProtocol()->getType(), ProtocolType::ECG);
                if (cut.status == PROCESSED_STUDY && study->getBeatList()->getCount() > 0) {
                    EXPECT_GT(study->getBeatClassification()->getClassCount(), 0) << "processed, never classified";
                }
                db.closeStudy(study);
            }
            for (const auto& e : std::filesystem::directory_iterator(folder())) {
                const std::string name = e.path().filename().string();
                EXPECT_EQ(name.rfind("PENDINGSTUDY", 0), std::string::npos) << name;
                EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
                if (std::isdigit(static_cast<unsigned char>(name[0]))) {
                    const int id = std::atoi(name.c_str());
                    EXPECT_TRUE(std::any_of(studies.begin(), studies.end(), [&](auto& s) { return s.id == id; }))
                        << name << " belongs to no listed study";
                }
            }
            ergoDatabase = nullptr;
        }

        // The unit was left streaming; the next recording works at once.
        const ToolRun next = ecgrecord(env, args(port, "--seconds 1 --groups 1"));
        EXPECT_EQ(next.status, 0) << next.err;
        listedBefore.insert(std::atoi(next.out.c_str()));
    }
}
