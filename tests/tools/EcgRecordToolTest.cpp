// The ecgrecord program against the unit emulator: the study it saves opens
// again through the database with its signal, beats and classes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "study/TErgoProtocol.h"

#include "acquisition/RecordingEnd.h"
#include "analysis/TBeatClass.h"
#include "platform/SerialPort.h"
#include "signal/TBeat.h"
#include "signal/TChannel.h"
#include "study/StageHeartRate.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "support/NameSnapshot.h"
#include "support/PausedWriter.h"
#include "support/ScratchEnvironment.h"
#include "support/StudyFolderTampering.h"
#include "study/FileSizeLimit.h"
#include "tools/ecgunit/PtyUnitEmulator.h"
#include "tools/ecgunit/UnitRecording.h"
#include "tools/qrseval/OfflineClassification.h"

namespace {

const std::string kRecord = ECG_DATA_DIR "/ptbdb/s0010_re";
const char* const kLost = "Communication error with the ECG acquisition unit. The test must be ended.";

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The program's command line in the language of a locale ("en_US.UTF-8"),
// whatever the tests' own.
std::string inLocale(const std::string& locale)
{
    return "env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=" + locale + " " + ECGRECORD_EXECUTABLE;
}

ToolRun ecgrecord(const ScratchEnvironment& env, const std::string& args, const std::string& locale = "en_US.UTF-8")
{
    const std::string errPath = (env.root() / "stderr.txt").string();
    const std::string command = inLocale(locale) + " " + args + " 2>" + errPath;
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
    // Paced ten times faster than the unit sends: each group choice reaches
    // it within a frame or two, as from a unit in real time; played as fast
    // as it is read, it would answer behind whatever the reader left queued.
    PtyUnitEmulator::Options options;
    options.timesRealTime = 10;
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
        patients += fieldText(p.name) == "ecgrecord";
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

// Every message, the system's reason and the port's name around it
// included, is in the language the locale chooses; the exit status is the
// README's whatever the language.
TEST_F(EcgRecordTool, ErrorsSpeakTheLocalesLanguageWholeAndLeaveNoStudy)
{
    auto unit = emulator();
    SerialPort held;
    ASSERT_TRUE(held.open(unit->slavePath(), SerialPort::Access::ReadWrite));
    UnitMisbehaviour wrongCount;
    wrongCount.wrongCount = true;
    auto lying = emulator(wrongCount);
    const std::string missing = (env.root() / "no-such-port").string();
    const std::string notAFolder = (env.root() / "a-file").string();
    std::ofstream(notAFolder) << "not a folder";

    struct Language {
        std::string locale;
        std::string openFailed;
        std::string lost;
        // Words of the other language that no message may hold.
        std::vector<std::string> foreign;
    };
    const Language english{"en_US.UTF-8",
                           "Could not open the COM device (check that the unit is connected)",
                           kLost,
                           {"puerto", "No se", "no se", "verifique", "existe", "equipo", " el ", " la ", " de ",
                            "errno"}};
    const Language portuguese{"pt_BR.UTF-8",
                              "Não foi possível abrir o dispositivo COM (verifique se o equipamento está conectado)",
                              "Erro de comunicação com o dispositivo de aquisição de ECG. O exame deve ser finalizado.",
                              {"puerto", "No se", "equipo ", "carpeta", "grabó", "ould not", " the ", "errno"}};
    const Language spanish{"es_ES.UTF-8",
                           "No se pudo abrir el dispositivo COM (verifique que el equipo se encuentre conectado)",
                           "Error de comunicación con el dispositivo adquisidor de ECG. La prueba debe ser finalizada.",
                           {"port '", "ould not", " the ", "does not", "recorded", "wants", "usage", "No such",
                            "Inappropriate", "errno"}};
    struct Case {
        const char* what;
        std::string args;
        int status;
        // What the error output starts with, holds and ends with.
        std::string en[3];
        std::string es[3];
        std::string pt[3];
    };
    const auto port = [](const std::string& path, const std::string& language, const Language& l) {
        const std::string word = language == "en" ? "port '" : language == "es" ? "puerto '" : "porta '";
        return word + path + "': " + l.openFailed + " (";
    };
    const std::vector<Case> cases = {
        {"no such port", args(missing), 1,
         {port(missing, "en", english) + "it does not exist)\n", "", ""},
         {port(missing, "es", spanish) + "no existe)\n", "", ""},
         {port(missing, "pt", portuguese) + "não existe)\n", "", ""}},
        {"a port another program holds", args(unit->slavePath()), 1,
         {port(unit->slavePath(), "en", english) + "another program is using it)\n", "", ""},
         {port(unit->slavePath(), "es", spanish) + "otro programa lo está usando)\n", "", ""},
         {port(unit->slavePath(), "pt", portuguese) + "outro programa o está usando)\n", "", ""}},
        {"no serial port", args("/dev/null"), 1,
         {port("/dev/null", "en", english) + "it is not a serial port or a terminal)\n", "", ""},
         {port("/dev/null", "es", spanish) + "no es un puerto serie ni una terminal)\n", "", ""},
         {port("/dev/null", "pt", portuguese) + "não é uma porta serial nem um terminal)\n", "", ""}},
        {"a unit whose closing count is wrong", args(lying->slavePath(), "--seconds 2"), 1,
         {"port '" + lying->slavePath() + "': " + english.lost + " (the unit counted ", " bytes, the PC ", ")\n"},
         {"puerto '" + lying->slavePath() + "': " + spanish.lost + " (el equipo contó ", " bytes y la PC ", ")\n"},
         {"porta '" + lying->slavePath() + "': " + portuguese.lost + " (o equipamento contou ", " bytes e o PC ",
          ")\n"}},
        {"a database that is a file", "--port /dev/null --database " + notAFolder, 70,
         {"ecgrecord: nothing recorded: the study database '" + notAFolder + "' could not be used (The folder '" +
              notAFolder + "' could not be created: ",
          "", "). Check that the folder can be read and written, or name another with --database.\n"},
         {"ecgrecord: no se grabó nada: no se pudo usar la base de estudios '" + notAFolder +
              "' (No se pudo crear la carpeta '" + notAFolder + "': ",
          "", "). Verifique que la carpeta se pueda leer y escribir, o indique otra con --database.\n"},
         {"ecgrecord: nada foi gravado: não foi possível usar a base de estudos '" + notAFolder +
              "' (Não foi possível criar a pasta '" + notAFolder + "': ",
          "", "). Verifique se a pasta pode ser lida e escrita, ou indique outra com --database.\n"}},
        {"no port", "--seconds 5", 64,
         {"usage: ecgrecord --port PATH [--seconds N] [--groups auto|1,2,3,4] [--database DIR]\n", "", ""},
         {"uso: ecgrecord --port RUTA [--seconds N] [--groups auto|1,2,3,4] [--database CARPETA]\n", "", ""},
         {"uso: ecgrecord --port CAMINHO [--seconds N] [--groups auto|1,2,3,4] [--database PASTA]\n", "", ""}},
        {"a group out of range", args("/dev/null", "--groups 1,5"), 64,
         {"ecgrecord: --groups wants auto or a list such as 1,2,3,4\n", "", ""},
         {"ecgrecord: --groups pide auto o una lista como 1,2,3,4\n", "", ""},
         {"ecgrecord: --groups pede auto ou uma lista como 1,2,3,4\n", "", ""}},
        {"no seconds", args("/dev/null", "--seconds 0"), 64,
         {"ecgrecord: --seconds wants a whole number of seconds, 1 to 86400\n", "", ""},
         {"ecgrecord: --seconds pide un número entero de segundos, de 1 a 86400\n", "", ""},
         {"ecgrecord: --seconds pede um número inteiro de segundos, de 1 a 86400\n", "", ""}},
    };
    for (const Language* language : {&english, &spanish, &portuguese}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(language->locale + ": " + c.what);
            const ToolRun run = ecgrecord(env, c.args, language->locale);
            const std::string(&expected)[3] = language == &english ? c.en : language == &spanish ? c.es : c.pt;
            EXPECT_EQ(run.status, c.status) << run.err;
            EXPECT_TRUE(run.out.empty()) << run.out;
            if (expected[1].empty() && expected[2].empty()) {
                EXPECT_EQ(run.err, expected[0]);
            }
            EXPECT_EQ(run.err.rfind(expected[0], 0), 0u) << run.err;
            EXPECT_NE(run.err.find(expected[1], expected[0].size()), std::string::npos) << run.err;
            EXPECT_TRUE(run.err.size() >= expected[2].size() &&
                        run.err.compare(run.err.size() - expected[2].size(), expected[2].size(), expected[2]) == 0)
                << run.err;
            EXPECT_EQ(run.err.find(".)"), std::string::npos) << run.err;
            for (const std::string& word : language->foreign)
                EXPECT_EQ(run.err.find(word), std::string::npos) << "\"" << word << "\" in " << run.err;
        }
    }

    // None of it left a study behind.
    TVclErgoDatabase db(folder().string());
    TErgoDatabase::StudyData d;
    EXPECT_FALSE(db.getFirstStudy(d));
}

// Hostile objects left in the database folder (notes that are a FIFO, a link
// to a device, a folder or hundreds of megabytes; temp a link to a folder
// outside; a link under the journal's name) neither hold nor swell the
// recorder's start; it records, says what it set aside, and nothing outside
// the database folder is touched.
TEST_F(EcgRecordTool, RecordsInAFolderHoldingHostileObjects)
{
    const std::filesystem::path outside = env.root() / "outside";
    std::filesystem::create_directories(outside);
    ScratchEnvironment::writeFile(outside / "00000001.ecg", "outside");
    std::filesystem::create_directory_symlink(outside, folder() / "temp");
    ASSERT_EQ(::mkfifo((folder() / "PENDINGSTUDY-5").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder() / "PENDINGSTUDY-6");
    std::filesystem::create_directory(folder() / "PENDINGSTUDY-7");
    ScratchEnvironment::writeFile(folder() / "PENDINGSTUDY-8", "study=1\npatient=1\n");
    std::filesystem::resize_file(folder() / "PENDINGSTUDY-8", 300LL << 20);
    std::filesystem::create_symlink(outside / "00000001.ecg", folder() / "SAVEJOURNAL");

    auto unit = emulator();
    // A start that would hang or read without end is cut by the shell.
    const ToolRun run = ecgrecord(env, args(unit->slavePath(), "--seconds 2"), "ulimit -v 2000000; timeout 60");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::stoi(run.out), 1);
    EXPECT_EQ(ScratchEnvironment::readFile(outside / "00000001.ecg"), "outside");
    for (const char* note : {"PENDINGSTUDY-5", "PENDINGSTUDY-6", "PENDINGSTUDY-7", "PENDINGSTUDY-8"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder() / (std::string(note) + ".damaged"))))
            << note;
    const std::string journal = (folder() / "SAVEJOURNAL").string();
    EXPECT_NE(run.err.find("ecgrecord: The file '" + journal + "' had the name of the study folder's change journal"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("it was set aside as '" + journal + ".damaged'"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(folder() / "SAVEJOURNAL.damaged"));
}

// Whatever the names of the next ids hold (an orphan recording, a hard link
// to a file outside the folder, a dangling link, a folder) is left as it
// was: each recording takes a free id of its own past them, and nothing
// outside the folder is written.
TEST_F(EcgRecordTool, RecordsPastWhatTheNamesOfTheNextIdsHold)
{
    const std::filesystem::path outside = env.root() / "outside";
    std::string kept(5000, '\0'), orphan(34096, ' ');
    for (std::size_t i = 0; i < kept.size(); ++i)
        kept[i] = static_cast<char>(i * 7);
    for (std::size_t i = 4096; i < orphan.size(); ++i)
        orphan[i] = static_cast<char>(i * 37 + i / 26);
    ScratchEnvironment::writeFile(outside / "kept.bin", kept);
    ScratchEnvironment::writeFile(folder() / "00000001.ecg", orphan);
    std::filesystem::create_hard_link(outside / "kept.bin", folder() / "00000002.ecg");
    std::filesystem::create_symlink(outside / "made-through-a-link", folder() / "00000003.ecg");
    std::filesystem::create_directory(folder() / "00000004.beats");
    std::map<std::string, std::string> before;
    for (const char* name : {"00000001.ecg", "00000002.ecg", "00000003.ecg", "00000004.beats"})
        before[name] = snapshotOf(folder() / name);
    const std::string outsideBefore = snapshotOf(outside);

    auto unit = emulator();
    std::set<int> ids;
    for (int run = 0; run < 2; ++run) {
        const ToolRun recorded = ecgrecord(env, args(unit->slavePath(), "--seconds 2"));
        ASSERT_EQ(recorded.status, 0) << recorded.err;
        ids.insert(std::stoi(recorded.out));
    }
    EXPECT_EQ(ids, (std::set<int>{5, 6}));
    for (const auto& [name, what] : before)
        EXPECT_EQ(snapshotOf(folder() / name), what) << name;
    EXPECT_EQ(snapshotOf(outside), outsideBefore);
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

// The disk fills in the middle of the recording: what was written is kept,
// listed with its samples, and ecgrecord says so with the study's id and
// why it could not finish.
TEST_F(EcgRecordTool, OnAFullDiskItGivesTheIdOfTheSamplesItKept)
{
    auto unit = emulator();
    constexpr long long frameBytes = 13 * 2;
    // About 3 s of the 6 asked for.
    constexpr long long limit = 4096 + 2400 * frameBytes;
    ToolRun run;
    {
        FileSizeLimit full(static_cast<rlim_t>(limit));
        run = ecgrecord(env, args(unit->slavePath(), "--seconds 6 --groups 1,2"));
    }
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("the file exceeded the largest size allowed"), std::string::npos) << run.err;
    const int id = std::atoi(run.out.c_str());
    ASSERT_GT(id, 0) << run.out << run.err;

    offline_classification::assignLabels();
    TVclErgoDatabase db(folder().string());
    ergoDatabase = &db;
    TErgoDatabase::StudyData d;
    ASSERT_TRUE(db.getFirstStudy(d));
    EXPECT_EQ(d.id, id);
    EXPECT_FALSE(db.getNextStudy(d));
    TErgoStudy* study = db.openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_GT(study->getSignal()->getSampleCount(), 800);
    EXPECT_LE(study->getSignal()->getSampleCount(), (limit - 4096) / frameBytes);
    db.closeStudy(study);
    ergoDatabase = nullptr;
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

namespace {

// An ecgrecord run started in the background; its output is read at the end.
struct BackgroundRecorder {
    explicit BackgroundRecorder(const std::string& command) : pipe(popen(command.c_str(), "r")) {}
    ToolRun finish()
    {
        ToolRun r;
        if (!pipe)
            return r;
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            r.out.append(buf, n);
        const int status = pclose(pipe);
        pipe = nullptr;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    ~BackgroundRecorder()
    {
        if (pipe)
            pclose(pipe);
    }
    FILE* pipe;
};

std::set<int> listedStudies(TVclErgoDatabase& db)
{
    std::set<int> ids;
    TErgoDatabase::StudyData d;
    for (bool more = db.getFirstStudy(d); more; more = db.getNextStudy(d))
        ids.insert(d.id);
    return ids;
}

} // namespace

// Two recorders started together on one folder, each on its own unit: both
// report their study saved, under ids of their own, and both studies are
// listed and open with what was recorded.
TEST_F(EcgRecordTool, TwoRecordersAtOnceEachKeepTheirOwnStudy)
{
    auto first = emulator();
    auto second = emulator();
    const std::string program = ECGRECORD_EXECUTABLE;
    BackgroundRecorder a(program + " " + args(first->slavePath(), "--seconds 3 --groups 1") + " 2>/dev/null");
    BackgroundRecorder b(program + " " + args(second->slavePath(), "--seconds 3 --groups 1") + " 2>/dev/null");
    const ToolRun ra = a.finish();
    const ToolRun rb = b.finish();
    ASSERT_EQ(ra.status, 0);
    ASSERT_EQ(rb.status, 0);
    const int idA = std::atoi(ra.out.c_str()), idB = std::atoi(rb.out.c_str());
    EXPECT_GT(idA, 0);
    EXPECT_GT(idB, 0);
    EXPECT_NE(idA, idB);

    offline_classification::assignLabels();
    TVclErgoDatabase db(folder().string());
    ergoDatabase = &db;
    EXPECT_EQ(listedStudies(db), (std::set<int>{idA, idB}));
    for (int id : {idA, idB}) {
        TErgoStudy* study = db.openStudy(id);
        ASSERT_NE(study, nullptr) << id;
        EXPECT_GT(study->getSignal()->getDuration(), 2.0) << id;
        db.closeStudy(study);
    }
    ergoDatabase = nullptr;
}

// The program holds the database all day: while it does, ecgrecord records
// a study; the program then saves its own study and creates another. Every
// study stays listed, and no id is given twice.
TEST_F(EcgRecordTool, AHolderOfTheDatabaseKeepsTheStudyRecordedBesideIt)
{
    offline_classification::assignLabels();
    TVclErgoDatabase holder(folder().string());
    ergoDatabase = &holder;
    auto newStudy = [&](const char* surname) {
        TErgoDatabase::PatientData patient;
        setField(patient.name, "Ana");
        setField(patient.surname, surname);
        TErgoDatabase::StudyData data;
        std::snprintf(data.ECGSamplingRate, sizeof data.ECGSamplingRate, "1000");
        std::snprintf(data.ECGChannels, sizeof data.ECGChannels, "13");
        std::snprintf(data.protocolType, sizeof data.protocolType, "ECG");
        return holder.createPatientStudy(patient, data);
    };
    TErgoStudy* own = newStudy("Propia");
    const int ownId = own->getId();

    auto unit = emulator();
    const ToolRun run = ecgrecord(env, args(unit->slavePath(), "--seconds 2 --groups 1"));
    ASSERT_EQ(run.status, 0) << run.err;
    const int recorded = std::atoi(run.out.c_str());
    ASSERT_GT(recorded, 0);
    EXPECT_NE(recorded, ownId);

    own->setProperty("conclusion", "Ritmo sinusal");
    holder.saveStudy(own);
    holder.closeStudy(own);
    TErgoStudy* next = newStudy("Siguiente");
    const int nextId = next->getId();
    const int nextPatient = next->getPatientId();
    holder.closeStudy(next);
    EXPECT_NE(nextId, recorded);
    EXPECT_NE(nextPatient, recorded);

    TVclErgoDatabase again(folder().string());
    ergoDatabase = &again;
    EXPECT_EQ(listedStudies(again), (std::set<int>{ownId, recorded, nextId}));
    std::multiset<int> patients;
    TErgoDatabase::PatientData p;
    for (bool more = again.getFirstPatient(p); more; more = again.getNextPatient(p))
        patients.insert(p.id);
    EXPECT_EQ(patients.size(), 3u);
    EXPECT_EQ(std::set<int>(patients.begin(), patients.end()).size(), 3u) << "a patient id was given twice";
    TErgoStudy* study = again.openStudy(recorded);
    ASSERT_NE(study, nullptr);
    EXPECT_GT(study->getSignal()->getDuration(), 1.0);
    again.closeStudy(study);
    ergoDatabase = nullptr;
}

// Another process is stopped while it holds the folder's write lock, from
// just after ecgrecord listed its new study: ecgrecord does not wait for it.
// It ends soon after its seconds, while the writer is still stopped, saying
// that it kept the recording unprocessed (status 2, with the study's id),
// and its summary gives the beats and the heart rate that study has once the
// writer goes on and it is opened and processed.
TEST_F(EcgRecordTool, BesideAPausedWriterItEndsWithItsStudyKept)
{
    PtyUnitEmulator::Options options;
    options.asFastAsRead = false;
    PtyUnitEmulator unit(ptb(), options);
    unit.start();
    const auto started = std::chrono::steady_clock::now();
    // A recorder that waited for the writer would be cut here.
    BackgroundRecorder recorder("timeout 120 " + inLocale("en_US.UTF-8") + " " +
                                args(unit.slavePath(), "--seconds 6 --groups 1,2") + " 2>" +
                                (env.root() / "stderr.txt").string());
    const auto deadline = started + std::chrono::minutes(2);
    auto created = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder(), ec))
            if (e.path().extension() == ".ecg")
                return true;
        return false;
    };
    while (!created() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(created());
    PausedWriter writer(folder().string());
    ASSERT_TRUE(writer.isHolding());

    const ToolRun run = recorder.finish();
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string err = ScratchEnvironment::readFile(env.root() / "stderr.txt");
    // 6 s recorded and a few seconds of waiting; never the folder lock's
    // own 60 s.
    EXPECT_LT(took, std::chrono::seconds(45)) << err;
    EXPECT_EQ(run.status, 2) << err;
    EXPECT_NE(err.find("kept as recorded, not processed"), std::string::npos) << err;
    std::istringstream out(run.out);
    int id = 0;
    std::string summary;
    out >> id;
    std::getline(out >> std::ws, summary);
    ASSERT_GT(id, 0) << run.out << err;

    writer.resume();
    offline_classification::assignLabels();
    TVclErgoDatabase db(folder().string());
    ergoDatabase = &db;
    EXPECT_EQ(listedStudies(db), std::set<int>{id});
    TErgoStudy* study = db.openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_GT(study->getSignal()->getDuration(), 5.0);
    int beats = 0;
    TBeat beat;
    for (int i = 0; i < study->getBeatList()->getCount(); ++i)
        beats += study->getBeatList()->getBeat(i, beat) && beat.isValid();
    EXPECT_GT(beats, 0);
    // Opened, it is processed as a recording cut before its End is.
    RecordingEnd::processRecording(db, study, {});
    const long rate = stageHeartRate(*study, 0);
    EXPECT_GT(rate, 0);
    EXPECT_NE(summary.find(", " + std::to_string(beats) + " beats, mean heart rate " + std::to_string(rate) + " bpm"),
              std::string::npos)
        << summary;
    db.closeStudy(study);
    ergoDatabase = nullptr;
}

// The unit falls silent at the monitoring's start while another program has
// the new study open: nothing was recorded, and what ecgrecord tells is the
// unit lost (the study it could not remove under the other program comes
// after), with no study id.
TEST_F(EcgRecordTool, AUnitLostBesideAHolderOfItsStudyIsTheCauseTold)
{
    UnitMisbehaviour silent;
    silent.silentAfter = 0x00;
    auto unit = emulator(silent);
    BackgroundRecorder recorder(inLocale("en_US.UTF-8") + " " + args(unit->slavePath(), "--seconds 2") +
                                " 2>" + (env.root() / "stderr.txt").string());
    const std::filesystem::path ecg = folder() / "00000001.ecg";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(ecg) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(ecg));
    offline_classification::assignLabels();
    TVclErgoDatabase holder(folder().string());
    TErgoStudy* held = holder.openStudy(1);
    ASSERT_NE(held, nullptr);

    const ToolRun run = recorder.finish();
    const std::string err = ScratchEnvironment::readFile(env.root() / "stderr.txt");
    holder.closeStudy(held);
    EXPECT_EQ(run.status, 1) << err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(err.rfind("port '" + unit->slavePath() + "': " + kLost, 0), 0u) << err;
}

// Eight recorders started together on an empty folder: the patient
// "ecgrecord" is created once, and every study is listed under it.
TEST_F(EcgRecordTool, EightRecordersAtOnceMakeOnePatient)
{
    constexpr int runs = 8;
    std::vector<std::unique_ptr<PtyUnitEmulator>> units;
    std::vector<std::unique_ptr<BackgroundRecorder>> recorders;
    for (int k = 0; k < runs; ++k) {
        units.push_back(emulator());
        recorders.push_back(std::make_unique<BackgroundRecorder>(
            std::string(ECGRECORD_EXECUTABLE) + " " + args(units.back()->slavePath(), "--seconds 1 --groups 1") +
            " 2>/dev/null"));
    }
    std::set<int> ids;
    for (auto& recorder : recorders) {
        const ToolRun run = recorder->finish();
        EXPECT_EQ(run.status, 0);
        ids.insert(std::atoi(run.out.c_str()));
    }
    EXPECT_EQ(ids.size(), std::size_t(runs));

    TVclErgoDatabase db(folder().string());
    ergoDatabase = &db;
    std::vector<int> patients;
    TErgoDatabase::PatientData p;
    for (bool more = db.getFirstPatient(p); more; more = db.getNextPatient(p))
        if (fieldText(p.name) == "ecgrecord")
            patients.push_back(p.id);
    ASSERT_EQ(patients.size(), 1u) << "the patient \"ecgrecord\" was created more than once";
    TErgoDatabase::StudyData d;
    for (bool more = db.getFirstStudy(d); more; more = db.getNextStudy(d))
        EXPECT_EQ(d.patientId, patients[0]) << "study " << d.id;
    ergoDatabase = nullptr;
}

// Another program opens the study ecgrecord is recording and keeps it open
// until ecgrecord has ended: the study is still ecgrecord's through its End
// (which closes and opens it again), so it is processed and saved, and
// ecgrecord says so; the other program wrote nothing of it.
TEST_F(EcgRecordTool, AReaderOfItsStudyWhileItRecordsLeavesItToProcessAndSave)
{
    PtyUnitEmulator::Options options;
    options.asFastAsRead = false;
    PtyUnitEmulator unit(ptb(), options);
    unit.start();
    BackgroundRecorder recorder(std::string(ECGRECORD_EXECUTABLE) + " " +
                                args(unit.slavePath(), "--seconds 6 --groups 1,2") + " 2>" +
                                (env.root() / "stderr.txt").string());
    offline_classification::assignLabels();
    // Opened as soon as it is listed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::unique_ptr<TVclErgoDatabase> reader;
    std::set<int> listed;
    while (listed.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reader = std::make_unique<TVclErgoDatabase>(folder().string());
        listed = listedStudies(*reader);
    }
    ASSERT_EQ(listed.size(), 1u);
    const int id = *listed.begin();
    ergoDatabase = reader.get();
    TErgoStudy* looked = reader->openStudy(id);
    ASSERT_NE(looked, nullptr);
    EXPECT_TRUE(reader->isStudyHeldElsewhere(id));

    const ToolRun run = recorder.finish();
    const std::string err = ScratchEnvironment::readFile(env.root() / "stderr.txt");
    reader->closeStudy(looked);
    EXPECT_EQ(run.status, 0) << run.out << err;
    EXPECT_EQ(std::atoi(run.out.c_str()), id) << run.out << err;

    TVclErgoDatabase db(folder().string());
    ergoDatabase = &db;
    EXPECT_EQ(listedStudies(db), std::set<int>{id});
    TErgoStudy* study = db.openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getStatus(), PROCESSED_STUDY);
    EXPECT_GT(study->getSignal()->getDuration(), 5.0);
    EXPECT_GT(study->getBeatList()->getCount(), 0);
    db.closeStudy(study);
    ergoDatabase = nullptr;
}

namespace {

// What is done to the database folder while ecgrecord records the study of
// that id, and why the study then refuses its writes (a text with %s for
// the folder, %d for the id).
struct RecorderRefusal {
    const char* name;
    void (*make)(const std::filesystem::path& folder, int id);
    const char* why;
};

void PrintTo(const RecorderRefusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

std::filesystem::path signalFile(const std::filesystem::path& folder, int id)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08d.ecg", id);
    return folder / name;
}

const RecorderRefusal recorderRefusals[] = {
    {"FolderRenamed", [](const std::filesystem::path& folder, int) { moveFolderAside(folder); },
     "La carpeta de estudios '%s' fue movida o reemplazada mientras el programa la usaba: no se guardó ningún "
     "cambio. Reinicie el programa."},
    {"SignalFileReplaced", replaceSignalFile,
     "El archivo de señal del estudio %d fue reemplazado o eliminado mientras estaba abierto: no se puede guardar "
     "ningún cambio."},
};

class EcgRecordToolBesideARefusedWrite : public EcgRecordTool, public ::testing::WithParamInterface<RecorderRefusal> {
};

} // namespace

// The study's folder is renamed, or its signal file replaced, while
// ecgrecord records: the recording stops there, without waiting for the
// seconds asked for, and ecgrecord ends as a recording cut short (status 2
// with the study's id), the study's refusal first on its error output, in
// the language of its locale, the unit not blamed.
TEST_P(EcgRecordToolBesideARefusedWrite, StopsTheRecordingAndSaysWhy)
{
    PtyUnitEmulator::Options options;
    options.asFastAsRead = false;
    PtyUnitEmulator unit(ptb(), options);
    unit.start();
    const std::string errPath = (env.root() / "stderr.txt").string();
    BackgroundRecorder recorder("timeout 120 " + inLocale("es_ES.UTF-8") + " " +
                                args(unit.slavePath(), "--seconds 30 --groups 1,2") + " 2>" + errPath);
    // A second recorded, then the refusal.
    const std::filesystem::path ecg = signalFile(folder(), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (sizeOf(ecg) < 4096 + 800 * 13 * 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(sizeOf(ecg), 4096 + 800 * 13 * 2);
    const std::string folderPath = folder().string();
    GetParam().make(folder(), 1);

    const ToolRun run = recorder.finish();
    const std::string err = ScratchEnvironment::readFile(errPath);
    EXPECT_EQ(run.status, 2) << err;
    std::istringstream out(run.out);
    int id = 0;
    double seconds = 0.0;
    out >> id >> seconds;
    EXPECT_EQ(id, 1) << run.out << err;
    // Stopped at the refusal, long before its 30 s.
    EXPECT_GT(seconds, 0.9) << run.out;
    EXPECT_LT(seconds, 20.0) << run.out;
    char why[1024];
    if (std::string(GetParam().name) == "FolderRenamed")
        std::snprintf(why, sizeof why, GetParam().why, folderPath.c_str());
    else
        std::snprintf(why, sizeof why, GetParam().why, 1);
    // The whole message in the locale's language.
    EXPECT_EQ(err.rfind(std::string("grabación interrumpida: ") + why, 0), 0u) << err;
    EXPECT_EQ(err.find("port '"), std::string::npos) << err;
    EXPECT_EQ(err.find("Error:"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Refusals, EcgRecordToolBesideARefusedWrite, ::testing::ValuesIn(recorderRefusals),
                         [](const ::testing::TestParamInfo<RecorderRefusal>& info) {
                             return std::string(info.param.name);
                         });
