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

#include <sys/wait.h>
#include <unistd.h>

#include "ScratchHome.h"
#include "StudyOfManyClasses.h"
#include "study/StudyArchive.h"
#include "study/TErgoStudy.h"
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
    TVclErgoDatabase base;
    ergoDatabase = &base;
    const int id = storeStudyOfManyClasses(base, 3000);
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
