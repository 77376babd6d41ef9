// A start of the database on a folder whose STUDIES was found cut short,
// with no earlier copy of a damaged STUDIES beside it and with many: the
// copy kept aside costs one write however many there are.
//
// The folder holds 100 studies of one patient; each iteration cuts STUDIES
// again and times the start, which keeps the copy and rebuilds the table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "tests/study/BasicTypeLabels.h"
#include "FileBytes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Folder {
    fs::path root, folder;
    std::string whole;

    explicit Folder(int earlierCopies)
    {
        // A scratch database, never the user's own.
        root = fs::temp_directory_path() /
               ("bench-damaged-index-" + std::to_string(::getpid()) + "-" + std::to_string(earlierCopies));
        folder = root / "db";
        fs::create_directories(folder);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        assignBasicTypeLabels();
        {
            TVclErgoDatabase db(folder.string());
            TErgoDatabase::PatientData patient;
            setField(patient.surname, "Sosa");
            for (int i = 0; i < 100; ++i) {
                TErgoDatabase::StudyData data;
                setField(data.ECGSampleFormat, "signed short");
                setField(data.ECGSamplingRate, "800");
                setField(data.ECGChannels, "13");
                // Processed: a start never takes it for a recording cut before its samples.
                data.status = PROCESSED_STUDY;
                TErgoStudy* study = i == 0 ? db.createPatientStudy(patient, data)
                                           : db.createStudyForPatient(patient, data, [](const auto&) { return true; });
                db.closeStudy(study);
            }
        }
        whole = readFile(folder / "STUDIES");
        for (int n = 0; n < earlierCopies; ++n)
            writeFile(folder / ("STUDIES.damaged" + (n == 0 ? std::string() : "." + std::to_string(n))), whole);
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_StartWithACutStudyTable(benchmark::State& state)
{
    Folder folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        writeFile(folder.folder / "STUDIES", folder.whole.substr(0, folder.whole.size() / 2));
        const auto start = Clock::now();
        {
            TVclErgoDatabase db(folder.folder.string());
            TErgoDatabase::StudyData first;
            benchmark::DoNotOptimize(db.getFirstStudy(first));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_StartWithACutStudyTable)->Arg(0)->Arg(1000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
