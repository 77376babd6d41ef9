// Loading the phrase library: a file of N groups, each with one phrase, read
// into the tree the conclusion view shows. Run with /usr/bin/time -v to see
// the peak memory of one load, e.g.
//   bench_phrase_library --benchmark_filter=/5000
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/PhraseLibrary.h"
#include "study/TVclErgoDatabase.h"

namespace {

// Made on the first call and kept in statics, because QApplication holds on to argc and argv for
// its whole life. Without a platform already set it uses offscreen, so no display is needed.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_phrase_library";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    return app;
}

// Each call truncates and rewrites the file. With groups 2 it holds items "Grupo 0" and "Grupo 1",
// each with one child phrase in RTF.
std::filesystem::path writeLibrary(int groups)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_phrase_library_" + std::to_string(groups));
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "SENTENCES.ES", std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sentences version=\"1\">\n";
    for (int g = 0; g < groups; ++g)
        out << "\t<item label=\"Grupo " << g << "\" imageIndex=\"0\">\n"
            << "\t\t<item label=\"Frase " << g << "\" imageIndex=\"0\" phrase=\"{\\rtf1\\ansi x\\par}\" />\n"
            << "\t</item>\n";
    out << "</sentences>\n";
    return folder;
}

void LoadLibrary(benchmark::State& state)
{
    application();
    const int groups = static_cast<int>(state.range(0));
    const std::filesystem::path folder = writeLibrary(groups);
    {
        // The database is made once, outside the loop, so only the library's open is timed. It
        // closes before the folder is removed below.
        TVclErgoDatabase database(folder.string());
        for (auto _ : state) {
            auto library = PhraseLibrary::open(&database, "ES", {});
            benchmark::DoNotOptimize(library->rowCount());
            // A load that stops early has fewer top-level rows than the groups written.
            if (library->rowCount() != groups)
                state.SkipWithError("the library did not load whole");
        }
    }
    state.counters["groups"] = groups;
    // The file's size is read here, while the folder still exists.
    state.counters["file KB"] = static_cast<double>(std::filesystem::file_size(folder / "SENTENCES.ES")) / 1024.0;
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(LoadLibrary)->Arg(500)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
