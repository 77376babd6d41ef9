// A hive file far larger than any the program writes (a damaged disk, a
// runaway tool): it is never read whole. The user's is set aside beside it
// and a new hive of defaults takes its place; the machine's is refused. A
// change that would make the hive larger than its reader takes is refused
// before anything is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BoundedChild.h"
#include "platform/RegistryHive.h"
#include "platform/RegistryKey.h"
#include "support/ScratchEnvironment.h"

namespace {

namespace fs = std::filesystem;
constexpr RegistryRoot HKCU = RegistryRoot::HKEY_CURRENT_USER;
constexpr RegistryRoot HKLM = RegistryRoot::HKEY_LOCAL_MACHINE;
const std::string traceKey = "Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion";
constexpr long long threeGigabytes = 3LL << 30;

// A file of that many bytes that takes no room on the disk: a hive's first
// lines, then a hole.
void makeSparseHive(const fs::path& name, RegistryRoot root, long long size)
{
    ScratchEnvironment::writeFile(name, "REGEDIT4\n\n[" + RegistryHive::rootName(root) + "\\A]\n\"x\"=\"1\"\n");
    fs::resize_file(name, static_cast<std::uintmax_t>(size));
}

// The bytes this process has read from files so far.
long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string field;
    long long value = 0;
    while (io >> field >> value)
        if (field == "rchar:")
            return value;
    return -1;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

// The user's hive of 3 GB, its length a hole: the first query reads none of
// it, sets it aside as "<hive>.damaged", tells so once naming both, and
// answers from an empty hive; a change then makes a new hive beside the one
// set aside.
TEST(HiveSizeLimit, AUserHiveTooLargeIsSetAsideUnreadAndANewOneTakesItsPlace)
{
    ScratchEnvironment env;
    makeSparseHive(env.userHive(), HKCU, threeGigabytes);
    RegistryHive::takeNotices();
    const BoundedResult r = runBounded([&] {
        const long long before = bytesRead();
        RegistryKey key;
        std::string outcome = "open " + std::to_string(RegistryKey::open(HKCU, "A", RegistryAccess::Read, key));
        outcome += "; create " + std::to_string(RegistryKey::create(HKCU, traceKey, RegistryAccess::ReadWrite, key));
        outcome += "; set " + std::to_string(key.setString("PathArchivo", "/t"));
        const long long read = bytesRead() - before;
        outcome += read < static_cast<long long>(RegistryHive::maxFileBytes) ? "; read little"
                                                                             : "; read " + std::to_string(read);
        return outcome + "\n" + joined(RegistryHive::takeNotices());
    });
    ASSERT_TRUE(r.finished) << r;
    const std::string aside = env.userHive().string() + ".damaged";
    EXPECT_EQ(r.text, "open 2; create 0; set 0; read little\nel archivo de configuracion " + env.userHive().string() +
                          " supera los 16777216 bytes que puede tener; se aparta como " + aside +
                          " y se usan los valores por defecto\n");
    EXPECT_EQ(fs::file_size(aside), static_cast<std::uintmax_t>(threeGigabytes));
    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(HKCU, traceKey, RegistryAccess::Read, key), 0);
    EXPECT_EQ(key.queryValue("PathArchivo")->text, "/t");
    EXPECT_EQ(RegistryKey::open(HKCU, "A", RegistryAccess::Read, key), ENOENT);
}

// The machine's hive is only read: too large, it stays where it is,
// refused at every query without being read, and told once.
TEST(HiveSizeLimit, AMachineHiveTooLargeIsRefusedUnreadAndToldOnce)
{
    ScratchEnvironment env;
    makeSparseHive(env.machineHive(), HKLM, threeGigabytes);
    RegistryHive::takeNotices();
    const BoundedResult r = runBounded([&] {
        const long long before = bytesRead();
        std::string outcome;
        for (int i = 0; i < 3; ++i) {
            RegistryKey key;
            outcome += std::to_string(RegistryKey::open(HKLM, "A", RegistryAccess::Read, key)) + " ";
        }
        const long long read = bytesRead() - before;
        outcome += read < static_cast<long long>(RegistryHive::maxFileBytes) ? "read little" : std::to_string(read);
        return outcome + "\n" + joined(RegistryHive::takeNotices());
    });
    ASSERT_TRUE(r.finished) << r;
    const std::string refused = std::to_string(EFBIG);
    EXPECT_EQ(r.text, refused + " " + refused + " " + refused + " read little\nel archivo de configuracion " +
                          env.machineHive().string() +
                          " supera los 16777216 bytes que puede tener; no se lee y se usan los valores por defecto\n");
    EXPECT_EQ(fs::file_size(env.machineHive()), static_cast<std::uintmax_t>(threeGigabytes));
}

// Values added until the hive would outgrow what its reader takes: that
// change is refused and nothing is written; the hive as it was reads back
// whole, and a change that fits goes through again.
TEST(HiveSizeLimit, AChangeThatWouldOutgrowTheReadersLimitIsRefusedAndWritesNothing)
{
    ScratchEnvironment env;
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(HKCU, "Big", RegistryAccess::ReadWrite, key), 0);
    const std::string megabyte(1 << 20, 'x');
    int stored = 0;
    int error = 0;
    while ((error = key.setString("v" + std::to_string(stored), megabyte)) == 0 && stored < 32)
        ++stored;
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(stored, 15);
    EXPECT_LE(fs::file_size(env.userHive()), RegistryHive::maxFileBytes);
    const std::string before = ScratchEnvironment::readFile(env.userHive());
    // A value that grows an existing one past the limit, likewise.
    EXPECT_EQ(key.setString("v0", megabyte + megabyte), EFBIG);
    EXPECT_TRUE(ScratchEnvironment::readFile(env.userHive()) == before) << "the hive changed";

    RegistryKey again;
    ASSERT_EQ(RegistryKey::open(HKCU, "Big", RegistryAccess::Read, again), 0);
    EXPECT_EQ(again.valueNames().size(), 15u);
    EXPECT_TRUE(again.queryValue("v14")->text == megabyte);
    EXPECT_FALSE(again.queryValue("v15"));
    EXPECT_EQ(key.setString("v0", "small"), 0);
    EXPECT_EQ(again.queryValue("v0")->text, "small");
}

// Processes that meet the same hive too large at once, some reading, some
// writing: it is set aside once, and no hive a writer made meanwhile is
// taken for it, so every write lands.
TEST(HiveSizeLimit, ProcessesThatMeetATooLargeHiveTogetherSetItAsideOnceAndLoseNoWrite)
{
    ScratchEnvironment env;
    constexpr int processes = 6, valuesEach = 10;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(env.userHive().parent_path());
        makeSparseHive(env.userHive(), HKCU, threeGigabytes);
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int failures = 0;
                RegistryKey key;
                if (p % 2 == 0) {
                    // A reader first: it finds the hive before any writer.
                    for (int v = 0; v < valuesEach; ++v)
                        failures += RegistryKey::open(HKCU, "A", RegistryAccess::Read, key) == EFBIG;
                } else {
                    failures = RegistryKey::create(HKCU, "P" + std::to_string(p), RegistryAccess::ReadWrite, key);
                    for (int v = 0; v < valuesEach; ++v)
                        failures += key.setDword("v" + std::to_string(v), static_cast<std::uint32_t>(v)) != 0;
                }
                ::_exit(failures == 0 ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        for (int p = 1; p < processes; p += 2) {
            RegistryKey key;
            ASSERT_EQ(RegistryKey::open(HKCU, "p" + std::to_string(p), RegistryAccess::Read, key), 0) << p;
            EXPECT_EQ(key.valueNames().size(), static_cast<std::size_t>(valuesEach)) << p;
        }
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(env.userHive().parent_path()))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"HKEY_CURRENT_USER.reg", "HKEY_CURRENT_USER.reg.damaged",
                                                   "HKEY_CURRENT_USER.reg.lock"}));
    }
}
