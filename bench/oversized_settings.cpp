// The start of the trace log and of the database, and a read of a setting,
// as the program's start does them, over a settings file of 3 GB whose
// length is a hole: the file is set aside unread, so the start takes what
// it takes over a missing settings file. Counters: the bytes the process
// read from files during the start, and its peak resident memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "ScratchHome.h"
#include "platform/RegistryHive.h"
#include "study/TVclErgoDatabase.h"
#include "tests/study/BasicTypeLabels.h"
#include "trace/Traza.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A field of /proc/self/io or /proc/self/status.
long long procField(const char* file, const std::string& name)
{
    std::ifstream in(file);
    std::string field;
    long long value = 0;
    while (in >> field) {
        if (field == name && in >> value)
            return value;
    }
    return -1;
}

void StartOverASettingsFileOf3GB(benchmark::State& state)
{
    ScratchHome home("bench-oversized-settings");
    assignBasicTypeLabels();
    const fs::path hive = home.root / "config" / "Ostelmar" / "registry" / "HKEY_CURRENT_USER.reg";
    const fs::path traceFolder = home.root / "data" / "Ostelmar" / "HeltrixECGPortatil" / "Traza";
    const char* const modules[] = {"GUI", "ADQ", nullptr};
    long long bytes = 0;
    for (auto _ : state) {
        fs::remove_all(hive.parent_path());
        fs::create_directories(hive.parent_path());
        std::ofstream(hive, std::ios::binary) << "REGEDIT4\n";
        fs::resize_file(hive, 3ull << 30);
        const long long before = procField("/proc/self/io", "rchar:");
        const auto start = Clock::now();
        Traza* trace = Traza::getInstance();
        trace->setPrefix("TrazaAplicacion");
        trace->setPath(traceFolder.string());
        trace->configure("Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion", modules);
        {
            TVclErgoDatabase db;
            std::string notch;
            db.getConfigString("filter/lineNotchType", notch);
            benchmark::DoNotOptimize(notch);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        bytes = procField("/proc/self/io", "rchar:") - before;
    }
    state.counters["bytes_read"] = static_cast<double>(bytes);
    state.counters["peak_rss_kB"] = static_cast<double>(procField("/proc/self/status", "VmHWM:"));
}
BENCHMARK(StartOverASettingsFileOf3GB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
