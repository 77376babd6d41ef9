// How much of one core the session window takes while it records from the
// unit emulator at the unit's real rate (800 frames a second): the engine's
// data passes and the monitors' drawing both run on the main thread, so the
// main thread's CPU time over the wall time of the recording is their share.
//
//   build/bench/bench_session_cpu [seconds]     (default 30)
//
// Runs off-screen unless QT_QPA_PLATFORM says otherwise (xvfb-run works too).
// Settings, data and trace go to a temporary folder.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "acquisition/TCOMSourceV2.h"
#include "acquisition/TErgoManager.h"
#include "analysis/TBeatClassification.h"
#include "app/TFormSession.h"
#include "platform/MainThreadDispatcher.h"
#include "study/FixedText.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "tools/ecgunit/PtyUnitEmulator.h"
#include "trace/Traza.h"

namespace {

// CPU time of the calling thread. The timer callbacks run on the main thread, so there it measures
// the main thread.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// CPU time of all the process's threads together.
double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// CPU seconds of every thread of the process, by thread id.
std::map<int, double> threadTimes()
{
    std::map<int, double> times;
    // The /proc stat times are in clock ticks, and this is the number of ticks per second.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        std::getline(in, line);
        // The thread name sits in parentheses and may contain spaces, so parsing starts after the
        // last ')'. Skipping ") " leaves field 3 first.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            // In /proc stat, fields 14 and 15 are user and system time in ticks.
            if (i == 14)
                utime = std::atof(field.c_str());
            if (i == 15) {
                stime = std::atof(field.c_str());
                break;
            }
        }
        // The key is the thread id, taken from the directory name. For example, 250 ticks at 100
        // ticks per second is 2.5 s.
        times[std::atoi(entry.path().filename().c_str())] = (utime + stime) / tick;
    }
    return times;
}

// The monotonic clock is used so that wall time is not moved by clock changes.
double wallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    // The run lasts at least 5 s. A non-numeric argument gives atoi 0 and so 5 s.
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string pattern = (std::filesystem::temp_directory_path() / "session-cpu-XXXXXX").string();
    // mkdtemp replaces the XXXXXX and creates a new folder, which holds every redirected path
    // below.
    const std::filesystem::path scratch = mkdtemp(pattern.data());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        setenv(name, (scratch / name).c_str(), 1);
    std::filesystem::create_directories(scratch / "XDG_DATA_HOME" / "Ostelmar" / "HeltrixECGPortatil");
    std::filesystem::create_directories(scratch / "trace");

    QApplication app(argc, argv);
    Traza::getInstance()->setPath((scratch / "trace").string() + "/");
    MainThreadDispatcher& dispatcher = MainThreadDispatcher::instance();
    dispatcher.bindToCurrentThread();
    // Work posted to the dispatcher from other threads wakes it. The handler queues processPending
    // on Qt's event loop, so that work runs on the main thread.
    dispatcher.setWakeUpHandler([] {
        QMetaObject::invokeMethod(qApp, [] { MainThreadDispatcher::instance().processPending(); },
                                  Qt::QueuedConnection);
    });
    const char* labels[] = {"Normal", "Ventricular", "Supra ventricular", "Fusión", "Indeterminado"};
    for (int code = 0; code < 5; ++code)
        TBeatClassification::setBasicTypeLabel(code, labels[code]);

    int status = 0;
    {
        TVclErgoDatabase db;
        ergoDatabase = &db;
        TErgoDatabase::PatientData patient;
        setField(patient.surname, "Rendimiento");
        db.addPatient(patient);
        TErgoDatabase::StudyData record;
        setField(record.studyDateTime, "20261214120000");
        // The study record states the unit's 800 Hz on 13 channels.
        setField(record.ECGSamplingRate, "800");
        setField(record.ECGChannels, "13");
        setField(record.ECGResolution, "12");
        setField(record.ECGGainMin, "-9.09");
        setField(record.ECGGainMax, "9.09");
        TErgoStudy* study = db.createStudy(record);
        db.setStudyPatient(study, patient.id);
        TErgoProtocol protocol;
        db.getProtocol("ECG", protocol);

        // The emulator plays the PTB record over a pseudo-terminal, and the source opens its slave
        // side as a serial port.
        PtyUnitEmulator emulator(UnitRecording::fromRecord(ECG_DATA_DIR "/ptbdb/s0010_re"), {});
        emulator.start();
        TCOMSourceV2 source;
        if (!source.open(emulator.slavePath().c_str())) {
            std::fprintf(stderr, "cannot open the emulator: %s\n", source.getErrorText().c_str());
            return 1;
        }
        {
            TFormSession session(nullptr, &source, study, &protocol, nullptr);
            session.resize(1280, 800);
            session.show();

            std::map<int, double> threadsStart, threadsEnd;
            double threadStart = 0, processStart = 0, wallStart = 0;
            double threadEnd = 0, processEnd = 0, wallEnd = 0;
            int group = 1;
            // Start is clicked at 0.5 s, and the measurement begins one second later.
            QTimer::singleShot(500, &session, [&] { session.btStart->click(); });
            // One second to settle after Start, then the measured stretch.
            QTimer::singleShot(1500, &session, [&] {
                threadStart = threadSeconds();
                processStart = processSeconds();
                wallStart = wallSeconds();
                threadsStart = threadTimes();
            });
            QTimer groups;
            QObject::connect(&groups, &QTimer::timeout, &session, [&] {
                // The group cycles 1→2→3→4→1, one click every 5 s, so the monitors redraw for each
                // group.
                group = group % 4 + 1;
                session.sbtGroup[group - 1]->click();
            });
            groups.start(5000);
            // The measured stretch ends after the given seconds. With 30 s, this fires at 31500
            // ms, stops the protocol and leaves the event loop.
            QTimer::singleShot(1500 + seconds * 1000, &session, [&] {
                threadEnd = threadSeconds();
                processEnd = processSeconds();
                wallEnd = wallSeconds();
                threadsEnd = threadTimes();
                groups.stop();
                session.getEngine()->endProtocol();
                app.quit();
            });
            app.exec();

            const double wall = wallEnd - wallStart;
            const double recorded = study->getSignal()->getDuration();
            std::printf("recorded %.1f s of signal in %.1f s of wall time (%d samples)\n", recorded, wall,
                        study->getSignal()->getSampleCount());
            std::printf("main thread (engine passes + drawing): %.2f s CPU = %.1f %% of one core\n",
                        threadEnd - threadStart, 100.0 * (threadEnd - threadStart) / wall);
            std::printf("whole process (incl. reader, driver and emulator threads): %.1f %% of one core\n",
                        100.0 * (processEnd - processStart) / wall);
            std::printf("by thread (%% of one core):");
            for (const auto& [tid, end] : threadsEnd) {
                // A thread that was not present at the start has no entry there. operator[] then
                // gives 0, so its whole CPU time counts. Only threads at 0.5 % or more are
                // printed.
                const double share = 100.0 * (end - threadsStart[tid]) / wall;
                if (share >= 0.5)
                    std::printf(" %s%d: %.1f", tid == getpid() ? "main " : "", tid, share);
            }
            std::printf("\n");
            // Status 2 when less than 90 % of the run was recorded, for example under 27 s in a 30
            // s run.
            if (recorded < 0.9 * seconds)
                status = 2; // did not keep up with real time
        }
        db.closeStudy(study);
        source.stop();
        ergoDatabase = nullptr;
    }
    std::error_code ec;
    // The error code absorbs failures, so cleanup never throws.
    std::filesystem::remove_all(scratch, ec);
    return status;
}
