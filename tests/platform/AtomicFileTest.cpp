#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "platform/WriteSteps.h"
#include "support/JournalRemovalStep.h"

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

namespace {

// The file with content given by a source, a piece of at most `piece` bytes
// at a time.
FileContent inPieces(const fs::path& file, const std::string& content, std::size_t piece)
{
    return {file.string(), {}, [content, piece](const auto& put) {
                for (std::size_t at = 0; at < content.size(); at += piece)
                    put(std::string_view(content).substr(at, piece));
            }};
}

} // namespace

// Files written together change all or none: a write, flush or rename made
// to fail (a full disk, a failing medium) at each step in turn leaves every
// file as it was and no temporary behind; a file that holds its content
// already is never touched, and one that was missing is made. So it is
// when the contents come from sources, a piece at a time, one of them
// larger than is ever written at once.
TEST_F(AtomicFileTest, FilesWrittenTogetherChangeAllOrNoneAtWhicheverStepItFails)
{
    const std::string large(5 << 19, 'L');
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{4096}}) {
        SCOPED_TRACE(piece ? "pieces of " + std::to_string(piece) + " bytes" : std::string("whole contents"));
        const auto content = [&](const char* name, const std::string& bytes) {
            return piece ? inPieces(dir / name, bytes, piece) : FileContent{(dir / name).string(), bytes};
        };
        const std::string newA = piece > 1 ? large : "new a";
        struct stat same {};
        const auto setUp = [&] {
            fs::remove_all(dir);
            fs::create_directories(dir);
            std::ofstream(dir / "a") << "old a";
            std::ofstream(dir / "b") << "old b";
            ::chmod((dir / "b").c_str(), 0640);
            std::ofstream(dir / "same") << "kept";
            ASSERT_EQ(::stat((dir / "same").c_str(), &same), 0);
        };
        const auto untouched = [&] {
            struct stat st {};
            return ::stat((dir / "same").c_str(), &st) == 0 && st.st_ino == same.st_ino &&
                   st.st_mtim.tv_nsec == same.st_mtim.tv_nsec && st.st_mtim.tv_sec == same.st_mtim.tv_sec;
        };
        for (const int error : {ENOSPC, EIO}) {
            bool written = false;
            for (int step = 1; !written && step < 40; ++step) {
                SCOPED_TRACE("error " + std::to_string(error) + ", step " + std::to_string(step));
                setUp();
                writeSteps::failStep(step, error);
                const JournalRemovalStep removal;
                try {
                    writeFilesTogether({content("a", newA), content("b", "new b"), content("made", "new file"),
                                        content("same", "kept")});
                    written = true;
                } catch (const StorageError& e) {
                    EXPECT_EQ(e.number(), error) << e.what();
                }
                const bool ranThrough = removal.ranThroughFailing(step);
                writeSteps::failStep(0, 0);
                EXPECT_TRUE(untouched());
                if (written) {
                    EXPECT_TRUE(ranThrough);
                    // The rest of the end of a change that had landed is
                    // done by the next write of the folder.
                    if (removal.endLeftFailing(step)) {
                        writeFileAtomically((dir / "other").string(), "x");
                        fs::remove(dir / "other");
                    }
                    EXPECT_TRUE(contentsOf(dir / "a") == newA);
                    EXPECT_EQ(contentsOf(dir / "b"), "new b");
                    EXPECT_EQ(fs::status(dir / "b").permissions() & fs::perms::all,
                              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
                    EXPECT_EQ(contentsOf(dir / "made"), "new file");
                    EXPECT_EQ(entries(), 4u);
                } else {
                    EXPECT_EQ(contentsOf(dir / "a"), "old a");
                    EXPECT_EQ(contentsOf(dir / "b"), "old b");
                    EXPECT_FALSE(fs::exists(dir / "made"));
                    EXPECT_EQ(entries(), 3u);
                }
            }
            EXPECT_TRUE(written);
        }

        // A folder in the place of one of the files: none changes, the
        // folder stays where it is, and no temporary is left.
        setUp();
        fs::create_directory(dir / "made");
        EXPECT_THROW(writeFilesTogether({content("a", newA), content("made", "new file")}), StorageError);
        EXPECT_EQ(contentsOf(dir / "a"), "old a");
        EXPECT_TRUE(fs::is_directory(dir / "made"));
        EXPECT_EQ(entries(), 4u);
    }
}

// A source that fails while it gives the content (a record it cannot make)
// leaves the file as it was and no temporary; what it threw reaches the
// caller.
TEST_F(AtomicFileTest, ASourceThatFailsLeavesTheFileAsItWas)
{
    const fs::path file = dir / "study.class";
    std::ofstream(file) << "old";
    const ContentSource failing = [](const auto& put) {
        put(std::string(3 << 20, 'x'));
        throw TextError("no record");
    };
    EXPECT_THROW(writeFileAtomically(file.string(), failing), TextError);
    EXPECT_THROW(writeFilesTogether({{file.string(), {}, failing}}), TextError);
    EXPECT_THROW(keepDamagedCopy(file.string(), failing), TextError);
    EXPECT_EQ(contentsOf(file), "old");
    EXPECT_EQ(entries(), 1u);
}

// A writer that knows the digest its file holds has a content of another
// digest written without the old file being read back to compare: the file
// is replaced even when it happens to hold that content already. A content
// of the known digest, or of an unknown one, is compared, and a file that
// holds it keeps its bytes and times. The known digest follows the file,
// and is unknown after a failed write.
TEST_F(AtomicFileTest, AKnownDigestSparesTheReadOfTheOldFile)
{
    const fs::path file = dir / "study.class";
    std::ofstream(file) << "classes";
    const ContentSource classes = [](const auto& put) { put(std::string("classes")); };
    const auto inode = [&] {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st.st_ino;
    };
    const std::string classesDigest = "7b3bb6b0221084182c864b67238299e01501a92c6263d00551677dbc0729450e";
    struct Case {
        const char* known;
        bool replaced;
    };
    const Case cases[] = {
        {"", false},
        {"7b3bb6b0221084182c864b67238299e01501a92c6263d00551677dbc0729450e", false},
        {"5b5c2e6f8ee3d32a2eb8e4ea1bafb9c8e6ba1b5bb4fb7a4d5cd8c06b0c1f9e58", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.known);
        const auto before = inode();
        std::string known = c.known;
        writeFilesTogether({{file.string(), {}, classes, &known}});
        EXPECT_EQ(inode() != before, c.replaced);
        EXPECT_EQ(contentsOf(file), "classes");
        EXPECT_EQ(known, classesDigest);
    }

    // The rename, the third step, fails once the file's content is no
    // longer certain.
    std::string known = classesDigest;
    writeSteps::failStep(3, EIO);
    EXPECT_THROW(writeFilesTogether({{file.string(), {}, [](const auto& put) { put(std::string("more")); }, &known}}),
                 StorageError);
    writeSteps::failStep(0, 0);
    EXPECT_EQ(contentsOf(file), "classes");
    EXPECT_EQ(known, "");
}

// A file's temporary is made with the mode of the file it replaces, never
// made more readable first and narrowed after: where the file system keeps
// no later change of mode, and in the moment before one, no process can open
// it more readable while the new content is written into it.
TEST_F(AtomicFileTest, ATemporaryIsNoMoreReadableThanTheFileItReplaces)
{
    const fs::path file = dir / "00000001.study";
    writeFileAtomically(file.string(), "old");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const mode_t umask = ::umask(022);
    writeSteps::refuseModes(EPERM);
    std::vector<mode_t> modes;
    writeSteps::watch([&](const std::string& step) {
        const std::string path = step.substr(step.find(' ') + 1);
        struct stat st {};
        if (step.starts_with("write ") && path.find("00000001.study.tmp-") != std::string::npos &&
            ::stat(path.c_str(), &st) == 0)
            modes.push_back(st.st_mode & 07777);
    });
    writeFileAtomically(file.string(), "new");
    writeFilesTogether({{file.string(), "newer"}, {(dir / "other").string(), "other"}});
    writeSteps::watch({});
    writeSteps::refuseModes(0);
    ::umask(umask);
    EXPECT_EQ(contentsOf(file), "newer");
    ASSERT_EQ(modes.size(), 2u);
    for (const mode_t mode : modes)
        EXPECT_EQ(mode, 0600u) << std::oct << mode;
}
