// A whole-file read never takes more than the limit of the file's kind:
// the size is checked before the first byte is read, and the read itself
// stops past the limit whatever the size said.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/ScratchEnvironment.h"
#include "BoundedChild.h"
#include "platform/BoundedRead.h"
#include "platform/Descriptor.h"
#include "platform/FolderFile.h"
#include "platform/RegularFile.h"

namespace {

namespace fs = std::filesystem;

// What reading the file with the limit gives: its bytes, or the error.
std::string outcome(const std::string& path, std::uint64_t maxBytes)
{
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    try {
        return "read " + readBounded(fd.fd, path, maxBytes);
    } catch (const FileTooLarge& e) {
        return std::string("too large: ") + e.what();
    } catch (const StorageError& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(BoundedRead, AFileIsReadWholeUpToItsLimitAndRefusedPastIt)
{
    ScratchEnvironment env;
    const fs::path file = env.root() / "file";
    ScratchEnvironment::writeFile(file, "0123456789");
    const std::string tooLarge = "too large: error reading file '" + file.string() + "': larger than the ";
    const struct {
        std::uint64_t limit;
        std::string expected;
    } cases[] = {
        {11, "read 0123456789"},
        {10, "read 0123456789"},
        {9, tooLarge + "9 bytes a file of its kind may hold: File too large"},
        {0, tooLarge + "0 bytes a file of its kind may hold: File too large"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(file.string(), c.limit), c.expected) << "limit " << c.limit;
    ScratchEnvironment::writeFile(file, "");
    EXPECT_EQ(outcome(file.string(), 0), "read ");
}

// A sparse file of 64 GB under a limit just below its size is refused
// before anything is read or reserved: within a small memory cap and at
// once.
TEST(BoundedRead, ASizeAboveTheLimitIsRefusedBeforeAnythingIsRead)
{
    ScratchEnvironment env;
    const fs::path file = env.root() / "sparse";
    ScratchEnvironment::writeFile(file, "");
    std::error_code error;
    fs::resize_file(file, std::uintmax_t(64) << 30, error);
    struct stat st {};
    if (error || ::stat(file.c_str(), &st) != 0 || st.st_blocks > 2048)
        GTEST_SKIP() << "the filesystem of " << env.root() << " keeps no sparse file of 64 GB";
    const BoundedResult r = runBounded([&] { return outcome(file.string(), (std::uint64_t(64) << 30) - 1); },
                                       64LL << 20, 30);
    EXPECT_TRUE(r.finished) << r;
    EXPECT_EQ(r.text.rfind("too large: ", 0), 0u) << r;
}

// A file whose size says nothing of what it holds (as a file that grows
// after its size was looked at) is refused once the read passes the limit:
// a file of /proc states 0 bytes and holds more.
TEST(BoundedRead, TheReadStopsPastTheLimitWhateverTheSizeSaid)
{
    const std::string maps = "/proc/self/maps";
    struct stat st {};
    ASSERT_EQ(::stat(maps.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, 0);
    EXPECT_EQ(outcome(maps, 16).rfind("too large: error reading file '/proc/self/maps': larger than the 16 bytes", 0),
              0u);
}

// Through a folder: a missing file is none, a present one is read whole
// under the limit and refused, named, past it.
TEST(BoundedRead, AFolderFileIsReadOrRefusedNamed)
{
    ScratchEnvironment env;
    ScratchEnvironment::writeFile(env.root() / "list", "abc");
    const FolderFile list((env.root() / "list").string());
    EXPECT_EQ(readFolderFile(FolderFile((env.root() / "none").string()), 10), std::nullopt);
    EXPECT_EQ(readFolderFile(list, 3), "abc");
    try {
        readFolderFile(list, 2);
        ADD_FAILURE() << "a file past its limit was read";
    } catch (const FileTooLarge& e) {
        EXPECT_EQ(e.path(), list.path());
        EXPECT_EQ(e.userText(), "No se pudo leer el archivo '" + list.path() +
                                    "': el archivo superó el tamaño máximo permitido.");
    }
}

} // namespace
