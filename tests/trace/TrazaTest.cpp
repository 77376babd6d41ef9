#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "TraceTestSupport.h"
#include "platform/RegistryKey.h"

using std::chrono::milliseconds;

namespace {

void setModules(std::uint32_t gui, std::uint32_t adq)
{
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(RegistryRoot::HKEY_CURRENT_USER, TraceEnvironment::traceKey + "\\Modulos",
                                  RegistryAccess::Write, key), 0);
    key.setDword("GUI", gui);
    key.setDword("ADQ", adq);
}

} // namespace

TEST(Traza, WritesLabelTimeAndTextIntoTheDayFile)
{
    TraceEnvironment env;
    auto traza = env.configured();
    traza->print(2, "x=%d", 5);
    *env.now = TraceEnvironment::at(2026, 12, 13, 9, 5, 3, 42);
    traza->print(1, "Click en fmain.%s", "Nuevo estudio");
    EXPECT_EQ(env.dayFile(), "ADQ - 14:07:09:0050  x=5\r\n"
                             "GUI - 09:05:03:0042  Click en fmain.Nuevo estudio\r\n");
}

// Numbers that name no module are written as "Indefinido" whatever the
// switches; a switched-off module writes nothing.
TEST(Traza, LabelsAndModuleSwitches)
{
    TraceEnvironment env;
    setModules(0, 0);
    auto traza = env.configured();
    traza->print(1, "gui");
    traza->print(2, "adq");
    traza->printText(2, "adq text");
    traza->print(0, "zero");
    traza->print(-1, "negative");
    traza->print(3, "above");
    traza->printUnassigned("unassigned %d", 7);
    traza->printText(0, "text");
    EXPECT_EQ(env.dayFile(), "Indefinido - 14:07:09:0050  zero\r\n"
                             "Indefinido - 14:07:09:0050  negative\r\n"
                             "Indefinido - 14:07:09:0050  above\r\n"
                             "Indefinido - 14:07:09:0050  unassigned 7\r\n"
                             "Indefinido - 14:07:09:0050  text\r\n");
}

TEST(Traza, PercentSignsAreNotFormattedTwice)
{
    TraceEnvironment env;
    auto traza = env.configured();
    traza->print(1, "100%% %s", "a%db%n");
    traza->printText(1, "50%d%s");
    EXPECT_EQ(env.dayFile(), "GUI - 14:07:09:0050  100% a%db%n\r\n"
                             "GUI - 14:07:09:0050  50%d%s\r\n");
}

// A format of more than 2048 characters drops its entry; the text an
// argument brings is written whole, however long.
TEST(Traza, FormatLengthLimitAndLongArguments)
{
    TraceEnvironment env;
    auto traza = env.configured();
    const std::string atLimit(2048, 'a'), overLimit(2049, 'b'), longArgument(100000, 'c');
    traza->print(1, "%s", atLimit.c_str());  // a short format: written
    traza->print(1, atLimit.c_str());
    traza->print(1, overLimit.c_str());
    traza->print(1, "%s", longArgument.c_str());
    std::string prefix = "GUI - 14:07:09:0050  ";
    EXPECT_EQ(env.dayFile(), prefix + atLimit + "\r\n" + prefix + atLimit + "\r\n" + prefix + longArgument + "\r\n");
}

// The same folder with and without a trailing separator names the same file,
// and a second run of the same day appends to it.
TEST(Traza, SameFileForEitherFolderSpellingAndAcrossRuns)
{
    TraceEnvironment env;
    const std::string folder = env.traceFolder().string();
    {
        auto first = env.configured(folder);
        first->print(1, "first");
    }
    {
        // A fresh registry each run, so the folder set now is the one stored.
        std::filesystem::remove(env.userHive());
        auto second = env.configured(folder + "/");
        second->print(1, "second");
    }
    EXPECT_EQ(env.dayFile(), "GUI - 14:07:09:0050  first\r\nGUI - 14:07:09:0050  second\r\n");
}

TEST(Traza, SwitchesFilesAtLocalMidnightEvenForASwitchedOffModule)
{
    TraceEnvironment env;
    setModules(1, 0);
    auto traza = env.configured();
    *env.now = TraceEnvironment::at(2026, 12, 13, 23, 59, 59, 999);
    traza->print(1, "before");
    *env.now = TraceEnvironment::at(2026, 12, 14, 0, 0, 0, 0);
    traza->print(2, "switched off");
    EXPECT_TRUE(std::filesystem::exists(env.traceFolder() / "TrazaAplicacion_2026-12-14.txt"));
    EXPECT_EQ(env.dayFile("2026-12-14"), "");
    traza->print(1, "after");
    EXPECT_EQ(env.dayFile("2026-12-13"), "GUI - 23:59:59:0999  before\r\n");
    EXPECT_EQ(env.dayFile("2026-12-14"), "GUI - 00:00:00:0000  after\r\n");
}

// Before the configuration the logger writes with its initial settings into
// the default folder; from the configuration on, into the day's file of the
// folder and prefix set.
TEST(Traza, EntriesBeforeConfigurationUseTheInitialSettings)
{
    TraceEnvironment env;
    const std::filesystem::path defaults = env.dataHome() / "Desarrollo" / "Traza";
    std::filesystem::create_directories(defaults);
    Traza traza(env.clock());
    traza.print(1, "early");
    traza.setPrefix("TrazaAplicacion");
    traza.setPath(env.traceFolder().string());
    const char* modules[] = {"GUI", "ADQ", nullptr};
    traza.configure(TraceEnvironment::traceKey, modules);
    traza.print(1, "same day");
    *env.now = TraceEnvironment::at(2026, 12, 14);
    traza.print(1, "next day");

    EXPECT_EQ(env.readFile(defaults / "Traza_2026-12-13.txt"), "Indefinido - 14:07:09:0050  early\r\n");
    EXPECT_EQ(env.dayFile("2026-12-13"), "GUI - 14:07:09:0050  same day\r\n");
    EXPECT_EQ(env.dayFile("2026-12-14"), "GUI - 12:00:00:0000  next day\r\n");
}

// A process that moves its trace folder (or renames its files) goes on in
// the day's file of the new folder at once, not in the old one.
TEST(Traza, ChangingTheFolderOrPrefixMovesTheNextEntry)
{
    TraceEnvironment env;
    auto traza = env.configured();
    traza->print(1, "old folder");
    const std::filesystem::path moved = env.root() / "Moved";
    std::filesystem::create_directories(moved);
    traza->setPath(moved.string());
    traza->print(1, "new folder");
    traza->setPrefix("Otra");
    traza->print(2, "new prefix");
    EXPECT_EQ(env.dayFile(), "GUI - 14:07:09:0050  old folder\r\n");
    EXPECT_EQ(env.readFile(moved / "TrazaAplicacion_2026-12-13.txt"), "GUI - 14:07:09:0050  new folder\r\n");
    EXPECT_EQ(env.readFile(moved / "Otra_2026-12-13.txt"), "ADQ - 14:07:09:0050  new prefix\r\n");
}

// The folder's parent is not created: entries are dropped until the folder
// exists, and then written.
TEST(Traza, DropsEntriesWhileTheFileCannotBeOpened)
{
    TraceEnvironment env;
    const std::filesystem::path folder = env.root() / "missing" / "Traza";
    auto traza = env.configured(folder.string());
    EXPECT_FALSE(std::filesystem::exists(folder));
    traza->print(1, "lost");
    std::filesystem::create_directories(folder);
    traza->print(1, "kept");
    EXPECT_EQ(env.readFile(folder / "TrazaAplicacion_2026-12-13.txt"), "GUI - 14:07:09:0050  kept\r\n");
}

TEST(Traza, ConfigurationCreatesTheLastFolderLevel)
{
    TraceEnvironment env;
    const std::filesystem::path folder = env.root() / "NewTraza";
    auto traza = env.configured(folder.string());
    traza->print(2, "x");
    EXPECT_EQ(env.readFile(folder / "TrazaAplicacion_2026-12-13.txt"), "ADQ - 14:07:09:0050  x\r\n");
}

// Threads write at once: every line is one whole entry.
TEST(Traza, ConcurrentEntriesNeverInterleave)
{
    TraceEnvironment env;
    auto traza = env.configured();
    constexpr int threads = 8, entries = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&traza, t] {
            const std::string body(200 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < entries; ++i) {
                if (i % 2)
                    traza->print(1 + t % 2, "%d:%d:%s", t, i, body.c_str());
                else
                    traza->printText(1 + t % 2, std::to_string(t) + ":" + std::to_string(i) + ":" + body);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    std::istringstream in(env.dayFile());
    std::string line;
    std::set<std::pair<int, int>> seen;
    const std::regex format("(GUI|ADQ) - 14:07:09:0050  (\\d+):(\\d+):([a-z]+)\r");
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << line.substr(0, 80);
        int t = std::stoi(m[2]);
        EXPECT_EQ(m[1], t % 2 ? "ADQ" : "GUI");
        EXPECT_EQ(m[4], std::string(200 + t * 37, static_cast<char>('a' + t)));
        EXPECT_TRUE(seen.emplace(t, std::stoi(m[3])).second);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * entries));
}
