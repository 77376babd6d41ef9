// A folder of three saved studies with a file planted under the name of its
// journal of changes: the first line of a journal, then entry starts nested
// one inside another, each claiming a name that runs on to a shared rest of
// an entry, and no end mark, so it is read as a damaged journal. Each damaged
// journal is scanned for what entries it still holds, at the start, at every
// listing and before every change; that scan must stay linear in the text.
//
// Two plants, each of 64 KiB, 256 KiB and 1 MiB:
//   nest    one nest over the whole text: the outer names run to hundreds of
//           kilobytes;
//   short   nests of names within 4 000 bytes, one after the other: every
//           start's fields are as short as the program's own.
// Three measures of each, in seconds:
//   start   the database made on the folder (the program's start);
//   list    the studies listed again, each with its patient, as the study
//           list fills itself;
//   open    the three studies opened and closed (the plant names none, so
//           none is refused; a refusal is counted and reported).
// A table of the mean seconds is printed at the end; each should be well
// under ten seconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FileBytes.h"
#include "ScratchHome.h"
#include "platform/ChangeJournal.h"
#include "platform/Sha256.h"
#include "platform/TextError.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "tests/study/BasicTypeLabels.h"
#include "tests/support/PlantedJournalText.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum Nesting : int { wholeNest = 0, shortNests = 1 };
const char* const nestingNames[] = {"nest", "short"};

std::string plantedJournal(Nesting nesting, std::size_t size)
{
    return plantedJournals::plantedJournal(nesting == wholeNest ? plantedJournals::Nesting::whole
                                                                : plantedJournals::Nesting::shortNames,
                                           size);
}

// A scratch home whose database folder holds three saved studies of 800
// frames each and the planted journal.
struct PlantedFolder {
    ScratchHome home;
    fs::path folder;
    std::string journal;
    std::vector<int> ids;

    PlantedFolder(Nesting nesting, std::size_t size)
        : home("bench-planted-journal-" + std::string(nestingNames[nesting]) + "-" + std::to_string(size)),
          folder(home.root / "data" / "Ostelmar" / "HeltrixECGPortatil"),
          journal(plantedJournal(nesting, size))
    {
        assignBasicTypeLabels();
        {
            TVclErgoDatabase db;
            for (const char* surname : {"Ruiz", "Sosa", "Paz"}) {
                TErgoDatabase::PatientData patient;
                setField(patient.name, "Ana");
                setField(patient.surname, surname);
                TErgoDatabase::StudyData data;
                setField(data.ECGSampleFormat, "signed short");
                setField(data.ECGSamplingRate, "800");
                setField(data.ECGChannels, "13");
                TErgoStudy* study = db.createPatientStudy(patient, data);
                std::vector<std::int16_t> samples(800 * 13);
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = static_cast<std::int16_t>(i % 4000);
                study->getSignal()->appendData(samples.data(), static_cast<int>(samples.size() * 2));
                study->setProperty("conclusion", "Ritmo sinusal.");
                db.saveStudy(study);
                db.closeStudy(study);
                ids.push_back(data.id);
            }
        }
        writeFile(folder / ChangeJournal::fileName, journal);
    }

    // The plant still there as it was, and told as a damaged journal: a
    // start that set it aside or settled it would leave later iterations
    // nothing to measure.
    void check(const TVclErgoDatabase& db) const
    {
        if (readFile(folder / ChangeJournal::fileName) != journal)
            throw std::runtime_error("the planted journal changed or went");
        if (db.cutSaveText().empty() || !db.startNotices().empty())
            throw std::runtime_error("the planted journal was not told as damaged");
    }
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Mean seconds of each measure, by its row ("nest 64 KiB") and column.
std::map<std::pair<int, std::int64_t>, std::map<std::string, double>> table;

void tabulate(benchmark::State& state, const char* measure, double seconds)
{
    table[{static_cast<int>(state.range(0)), state.range(1)}][measure] = seconds / state.iterations();
}

// range(0): the nesting; range(1): the size in KiB.
Nesting nestingOf(const benchmark::State& state)
{
    return static_cast<Nesting>(state.range(0));
}
std::size_t sizeOf(const benchmark::State& state)
{
    return static_cast<std::size_t>(state.range(1)) << 10;
}

void BM_Start(benchmark::State& state)
{
    PlantedFolder planted(nestingOf(state), sizeOf(state));
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto db = std::make_unique<TVclErgoDatabase>();
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        total += seconds;
        planted.check(*db);
    }
    tabulate(state, "start", total);
}

void BM_List(benchmark::State& state)
{
    PlantedFolder planted(nestingOf(state), sizeOf(state));
    TVclErgoDatabase db;
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::size_t listed = 0;
        TErgoDatabase::StudyData record;
        for (bool more = db.getFirstStudy(record); more; more = db.getNextStudy(record)) {
            TErgoDatabase::PatientData patient;
            benchmark::DoNotOptimize(db.findPatient(record.patientId, patient));
            ++listed;
        }
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        total += seconds;
        if (listed != planted.ids.size())
            state.SkipWithError("not every study is listed");
    }
    planted.check(db);
    tabulate(state, "list", total);
}

void BM_OpenStudies(benchmark::State& state)
{
    PlantedFolder planted(nestingOf(state), sizeOf(state));
    TVclErgoDatabase db;
    double total = 0;
    int refused = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const int id : planted.ids) {
            try {
                db.closeStudy(db.openStudy(id));
            } catch (const TextError&) {
                ++refused;
            }
        }
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    planted.check(db);
    state.counters["refused"] = refused;
    tabulate(state, "open", total);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"nesting", "KiB"});
    for (const int nesting : {wholeNest, shortNests})
        for (const int kib : {64, 256, 1024})
            b->Args({nesting, kib});
    b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Start)->Apply(sizes);
BENCHMARK(BM_List)->Apply(sizes);
BENCHMARK(BM_OpenStudies)->Apply(sizes);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nseconds (mean of the iterations)\n%-8s %8s %10s %10s %10s\n", "plant", "KiB", "start", "list",
                "open 3");
    for (const auto& [row, measures] : table) {
        std::printf("%-8s %8lld", nestingNames[row.first], static_cast<long long>(row.second));
        for (const char* measure : {"start", "list", "open"}) {
            const auto found = measures.find(measure);
            if (found == measures.end())
                std::printf(" %10s", "-");
            else
                std::printf(" %10.4f", found->second);
        }
        std::printf("\n");
    }
    return 0;
}
