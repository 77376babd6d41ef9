// The memory a study of many beat classes takes to open, and to open,
// change, save and close: a study whose physician put each of 3000 beats in
// a class of its own (a .class file of about 120 MB, the templates of 13
// leads at 800 Hz). Each open runs in a child of its own, made after the
// study, so its figure is its own. Counters: the class file's size, and
// each child's peak resident memory above what it started with.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "ScratchHome.h"
#include "analysis/TBeatClass.h"
#include "signal/TBeat.h"
#include "study/FixedText.h"
#include "study/StudyArchive.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "tests/study/BasicTypeLabels.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// Runs work in a child; answers the number it wrote, or -1 when it failed.
long long inChild(const std::function<long long()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        long long value = -1;
        try {
            value = work();
        } catch (...) {
        }
        (void)!::write(fds[1], &value, sizeof value);
        ::_exit(0);
    }
    ::close(fds[1]);
    long long value = -1;
    if (::read(fds[0], &value, sizeof value) != sizeof value)
        value = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? value : -1;
}

// A study of 3000 beats, each in a class of its own: its id.
int storeStudyOfThousandsOfClasses()
{
    constexpr int beats = 3000;
    TVclErgoDatabase base;
    ergoDatabase = &base;
    TErgoDatabase::StudyData data;
    setField(data.studyDateTime, "20261214081500");
    setField(data.recordingDateTime, "20261214082000");
    setField(data.ECGSampleFormat, "signed short");
    setField(data.ECGSamplingRate, "800");
    setField(data.ECGChannels, "13");
    setField(data.ECGResolution, "12");
    setField(data.ECGGainMin, "-5.00");
    setField(data.ECGGainMax, "5.00");
    setField(data.protocolType, "TREADMILL");
    TErgoStudy* study = base.createStudy(data);
    const int id = study->getId();
    std::vector<std::int16_t> samples;
    for (int i = 0; i < (beats + 2) * 240; ++i)
        for (int c = 0; c < 13; ++c)
            samples.push_back(static_cast<std::int16_t>(5 * i - c));
    study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
    TSignal* signal = study->getSignal();
    for (int i = 0; i < beats; ++i) {
        TBeat beat(0, signal);
        beat.time = 240.0 * (i + 1) / signal->getSamplingRate();
        beat.duration = 0.1;
        for (int lead = 0; lead < signal->getChannelCount(); ++lead)
            beat.setLeadValue(lead, TBeat::FusedR, beat.time);
        study->getBeatList()->addBeat(beat);
        study->getBeatClassification()->getDefaultClass()->addBeat(i);
    }
    for (int i = 0; i < beats; ++i)
        study->reclassifyBeat(i, i % 2 ? "Ventricular" : "Normal");
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    base.closeStudy(study);
    ergoDatabase = nullptr;
    return id;
}

// The peak growth of a child that opens the study, does what change says
// and closes it.
long long openedPeak(int id, bool change)
{
    return inChild([&] {
        const long long before = peakResidentBytes();
        TVclErgoDatabase base;
        ergoDatabase = &base;
        TErgoStudy* study = base.openStudy(id);
        if (change) {
            study->reclassifyGroup(1, "Ventricular");
            base.saveStudy(study);
        }
        base.closeStudy(study);
        return peakResidentBytes() - before;
    });
}

void OpenAStudyOfThousandsOfClasses(benchmark::State& state)
{
    ScratchHome home("bench-class-file-memory");
    assignBasicTypeLabels();
    const long long id = inChild([] { return storeStudyOfThousandsOfClasses(); });
    if (id <= 0) {
        state.SkipWithError("the study could not be made");
        return;
    }
    const bool change = state.range(0) != 0;
    long long peak = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        peak = openedPeak(static_cast<int>(id), change);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (peak < 0) {
            state.SkipWithError("the open failed");
            return;
        }
    }
    const fs::path classFile =
        home.root / "data" / "Ostelmar" / "HeltrixECGPortatil" / StudyArchive::entryName(static_cast<int>(id), "class");
    state.counters["class_file_MiB"] = static_cast<double>(fs::file_size(classFile) >> 20);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak >> 20);
}
BENCHMARK(OpenAStudyOfThousandsOfClasses)
    ->ArgName("changed_and_saved")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
