#include <gtest/gtest.h>

#include <set>

#include "TraceTestSupport.h"
#include "platform/FileTimes.h"
#include "platform/RegistryKey.h"

namespace {

std::chrono::system_clock::time_point creationOf(const std::filesystem::path& file)
{
    timespec t = *FileTimes::creationTime(file.string());
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

void storeDays(std::uint32_t days)
{
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(RegistryRoot::HKEY_CURRENT_USER, TraceEnvironment::traceKey,
                                  RegistryAccess::Write, key), 0);
    key.setDword("DuracionArchivo", days);
}

std::set<std::string> filesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

// Only files named like the trace files (prefix, "_", date, extension) are
// purged: the folder may hold the user's own files.
TEST(TrazaPurge, DeletesOnlyOldTraceFiles)
{
    TraceEnvironment env;
    const auto folder = env.traceFolder();
    for (const char* name : {"TrazaAplicacion_2026-11-01.txt", "TrazaAplicacion_2026-11-02.txt",
                             "Otro_2026-11-01.txt", "notes.txt", "TrazaAplicacion_2026-11-01.log",
                             "TrazaAplicacion_2026-1-01.txt", "TrazaAplicacion_2026-11-01.txt.bak",
                             "TrazaAplicacionX2026-11-01.txt"})
        env.writeFile(folder / name, "old\n");
    std::filesystem::create_directories(folder / "TrazaAplicacion_2026-11-03.txt");

    // 10 days kept: the clock stands 11 days after the files were made.
    *env.now = creationOf(folder / "notes.txt") + std::chrono::hours(24 * 11);
    env.configured();

    std::set<std::string> expected = {"Otro_2026-11-01.txt", "notes.txt", "TrazaAplicacion_2026-11-01.log",
                                      "TrazaAplicacion_2026-1-01.txt", "TrazaAplicacion_2026-11-01.txt.bak",
                                      "TrazaAplicacionX2026-11-01.txt", "TrazaAplicacion_2026-11-03.txt"};
    expected.insert(TraceEnvironment::dayFileName(*env.now));  // opened after the purge
    EXPECT_EQ(filesIn(folder), expected);
}

// A file exactly daysKept days old is kept; one a nanosecond older goes.
TEST(TrazaPurge, KeepsAFileCreatedExactlyAtTheLimit)
{
    TraceEnvironment env;
    const auto file = env.traceFolder() / "TrazaAplicacion_2026-01-01.txt";
    env.writeFile(file, "x");
    const auto limit = creationOf(file) + std::chrono::hours(24 * 10);

    *env.now = limit;
    env.configured();
    EXPECT_TRUE(std::filesystem::exists(file));

    *env.now = limit + std::chrono::nanoseconds(1);
    env.configured();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// With 0 days, today's file of an earlier run goes too, since the purge runs
// before today's file is opened; a negative number removes every trace file,
// even one made this very moment.
TEST(TrazaPurge, ZeroAndNegativeDaysKept)
{
    struct Case {
        std::uint32_t stored;
        std::chrono::nanoseconds after;  // clock after the file's creation
    };
    for (Case c : {Case{0, std::chrono::nanoseconds(1)}, Case{0xFFFFFFFFu, std::chrono::nanoseconds(0)}}) {
        TraceEnvironment env;
        storeDays(c.stored);
        *env.now = std::chrono::system_clock::now();
        const auto file = env.traceFolder() / TraceEnvironment::dayFileName(*env.now);
        env.configured()->print(1, "earlier run");

        *env.now = creationOf(file) + c.after;
        ASSERT_EQ(TraceEnvironment::dayFileName(*env.now), file.filename().string());
        env.configured()->print(1, "later run");
        const std::string text = env.readFile(file);
        EXPECT_EQ(text.find("earlier run"), std::string::npos) << c.stored;
        EXPECT_NE(text.find("later run"), std::string::npos) << c.stored;
    }
}
