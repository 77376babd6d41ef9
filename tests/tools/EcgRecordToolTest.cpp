// The ecgrecord program against the unit emulator: the study it saves opens
// again through the database with its signal, beats and classes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <cstring>
#include <sys/wait.h>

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
    // No such port.
    ToolRun run = ecgrecord(env, args((env.root() / "no-such-port").string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(openFailed), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());

    // A port another program holds.
    auto unit = emulator();
    {
        SerialPort held;
        ASSERT_TRUE(held.open(unit->slavePath(), SerialPort::Access::ReadWrite));
        run = ecgrecord(env, args(unit->slavePath()));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(openFailed), std::string::npos) << run.err;
    }

    // A unit whose closing count does not match what it sent.
    UnitMisbehaviour wrongCount;
    wrongCount.wrongCount = true;
    auto lying = emulator(wrongCount);
    run = ecgrecord(env, args(lying->slavePath(), "--seconds 2"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(kLost), std::string::npos) << run.err;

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
    // terminal, as a unit out of range does. It plays in real time, as the
    // unit does: played as fast as read, its 4000 frames could all be gone
    // before a busy machine had started the recording.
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
