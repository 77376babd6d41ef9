// The time a study of thousands of beat classes takes to open, to answer
// whether its classes changed, to close unchanged, and to save one change
// and close: a study whose physician put each of 2000 beats in a class of its
// own (a .class file of about 80 MB, the templates of 13 leads at 800 Hz).
// Beside them, for scale, one pass of `openssl dgst -sha256` over the same
// file (what a digest of it costs at the machine's speed), the program's
// own digest of it, and one flushed write of as many bytes in the same
// folder (the least a save of it can cost).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ScratchHome.h"
#include "StudyOfManyClasses.h"
#include "platform/Sha256.h"
#include "study/StudyArchive.h"
#include "tests/study/BasicTypeLabels.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int beats = 2000;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The study, made once for every benchmark of the run, in a scratch home
// removed at the end.
struct StudyOfThousandsOfClasses {
    ScratchHome home{"bench-class-file-passes"};
    int id = 0;
    fs::path classFile;

    StudyOfThousandsOfClasses()
    {
        assignBasicTypeLabels();
        TVclErgoDatabase base;
        ergoDatabase = &base;
        id = storeStudyOfManyClasses(base, beats);
        ergoDatabase = nullptr;
        classFile = home.root / "data" / "Ostelmar" / "HeltrixECGPortatil" / StudyArchive::entryName(id, "class");
    }
};

StudyOfThousandsOfClasses& theStudy()
{
    static StudyOfThousandsOfClasses study;
    return study;
}

void countFile(benchmark::State& state)
{
    state.counters["class_file_MiB"] = static_cast<double>(fs::file_size(theStudy().classFile)) / (1 << 20);
}

// One open of the study in a database of its own, closed when it goes.
class OpenStudy {
public:
    OpenStudy()
    {
        ergoDatabase = &base;
        study = base.openStudy(theStudy().id);
    }
    ~OpenStudy()
    {
        close();
        ergoDatabase = nullptr;
    }
    void close()
    {
        if (study)
            base.closeStudy(study);
        study = nullptr;
    }
    TVclErgoDatabase base;
    TErgoStudy* study = nullptr;
};

void OpensslDigestOfTheClassFile(benchmark::State& state)
{
    const std::string file = theStudy().classFile.string();
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string devNull = "/dev/null";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, devNull.c_str(), O_WRONLY, 0);
        std::vector<std::string> words{"openssl", "dgst", "-sha256", file};
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("openssl dgst failed");
            return;
        }
        state.SetIterationTime(secondsSince(start));
    }
    countFile(state);
}

// The program's own digest of the file, read a mebibyte at a time.
void ProgramDigestOfTheClassFile(benchmark::State& state)
{
    std::string chunk(1 << 20, '\0');
    for (auto _ : state) {
        const auto start = Clock::now();
        const int fd = ::open(theStudy().classFile.c_str(), O_RDONLY | O_CLOEXEC);
        Sha256 digest;
        ssize_t n = 0;
        while (fd >= 0 && (n = ::read(fd, chunk.data(), chunk.size())) > 0)
            digest.add(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        if (fd >= 0)
            ::close(fd);
        benchmark::DoNotOptimize(digest.hex());
        if (fd < 0 || n < 0) {
            state.SkipWithError("the file could not be read");
            return;
        }
        state.SetIterationTime(secondsSince(start));
    }
    countFile(state);
}

void FlushedWriteOfAsManyBytes(benchmark::State& state)
{
    const fs::path file = theStudy().classFile.parent_path() / "flushed-write";
    const std::string chunk(1 << 20, 'x');
    const std::uintmax_t size = fs::file_size(theStudy().classFile);
    for (auto _ : state) {
        const auto start = Clock::now();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool written = fd >= 0;
        for (std::uintmax_t done = 0; written && done < size; done += chunk.size()) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(chunk.size(), size - done));
            written = ::write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
        }
        written = written && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!written) {
            state.SkipWithError("the write failed");
            return;
        }
        state.SetIterationTime(secondsSince(start));
    }
    fs::remove(file);
    countFile(state);
}

void OpenTheStudy(benchmark::State& state)
{
    theStudy();
    for (auto _ : state) {
        const auto start = Clock::now();
        OpenStudy open;
        state.SetIterationTime(secondsSince(start));
        state.PauseTiming();
        open.close();
        state.ResumeTiming();
    }
    countFile(state);
}

void HasChangesOfAnUnchangedStudy(benchmark::State& state)
{
    OpenStudy open;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool changed = open.study->getBeatClassification()->hasChanges();
        state.SetIterationTime(secondsSince(start));
        if (changed) {
            state.SkipWithError("an unchanged study told changes");
            return;
        }
    }
    countFile(state);
}

void CloseAnUnchangedStudy(benchmark::State& state)
{
    theStudy();
    for (auto _ : state) {
        auto open = std::make_unique<OpenStudy>();
        const auto start = Clock::now();
        open->close();
        state.SetIterationTime(secondsSince(start));
    }
    countFile(state);
}

// One beat of a class of its own moved to a new class, saved and the study
// closed, as the study window does.
void SaveOneChangeAndClose(benchmark::State& state)
{
    theStudy();
    int beat = 0;
    for (auto _ : state) {
        auto open = std::make_unique<OpenStudy>();
        const auto start = Clock::now();
        open->study->reclassifyBeat(beat++ % beats, "Ventricular");
        open->base.saveStudy(open->study);
        open->close();
        state.SetIterationTime(secondsSince(start));
    }
    countFile(state);
}

} // namespace

BENCHMARK(OpensslDigestOfTheClassFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ProgramDigestOfTheClassFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FlushedWriteOfAsManyBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(OpenTheStudy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(HasChangesOfAnUnchangedStudy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CloseAnUnchangedStudy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SaveOneChangeAndClose)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
