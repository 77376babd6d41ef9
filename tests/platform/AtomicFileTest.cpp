#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "platform/TextError.h"

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(ECG_BINARY_DIR) / "test-atomic-file" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    static std::string contentsOf(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::size_t entries() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    fs::path dir;
};

} // namespace

TEST_F(AtomicFileTest, CreatesAndReplacesWholeFilesKeepingPermissions)
{
    fs::path file = dir / "study.events";
    writeFileAtomically(file.string(), std::string("first\0binary", 12));
    EXPECT_EQ(contentsOf(file), std::string("first\0binary", 12));

    ::chmod(file.c_str(), 0640);
    writeFileAtomically(file.string(), "second");
    EXPECT_EQ(contentsOf(file), "second");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    writeFileAtomically(file.string(), "");
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(entries(), 1u); // no temporary file left beside it
}

TEST_F(AtomicFileTest, FailureNamesTheFileAndLeavesNothingBehind)
{
    fs::path missing = dir / "no-such-folder" / "a.report";
    try {
        writeFileAtomically(missing.string(), "x");
        FAIL() << "writing into a missing folder succeeded";
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
    }

    // A folder in the way cannot be replaced: it stays, and the temporary
    // file is removed.
    fs::path blocker = dir / "a.events";
    fs::create_directory(blocker);
    fs::path inside = blocker / "keep";
    std::ofstream(inside) << "keep";
    EXPECT_THROW(writeFileAtomically(blocker.string(), "new"), TextError);
    EXPECT_TRUE(fs::is_directory(blocker));
    EXPECT_EQ(contentsOf(inside), "keep");
    EXPECT_EQ(entries(), 1u);
}
