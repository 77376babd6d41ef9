#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Descriptor.h"
#include "platform/FileMode.h"
#include "platform/WriteSteps.h"

namespace fs = std::filesystem;

namespace {

// A mode is set only where it does not hold yet; a file system that keeps
// no permissions (ENOSYS through FUSE, EPERM from vfat and exfat) stops
// nothing and leaves the file as it is; any other failure is one.
TEST(FileMode, AModeIsSetWhereItDoesNotHoldAndAFileSystemWithoutModesStopsNothing)
{
    const fs::path dir = fs::path(ECG_BINARY_DIR) / "test-file-mode";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const struct {
        const char* what;
        mode_t mode, wanted;
        int refusal;
        bool kept;
        mode_t after;
    } cases[] = {
        {"a mode set", 0644, 0600, 0, true, 0600},
        {"a mode that holds, on a failing medium", 0600, 0600, EIO, true, 0600},
        {"FAT through FUSE", 0644, 0600, ENOSYS, true, 0644},
        {"the kernel's vfat", 0644, 0600, EPERM, true, 0644},
        {"a file system without the operation", 0644, 0600, EOPNOTSUPP, true, 0644},
        {"a failing medium", 0644, 0600, EIO, false, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "file";
        fs::remove(file);
        const Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_GE(fd.fd, 0);
        ASSERT_EQ(::fchmod(fd.fd, c.mode), 0);
        writeSteps::refuseModes(c.refusal);
        errno = 0;
        const bool kept = keepMode(fd.fd, c.wanted);
        const int error = errno;
        writeSteps::refuseModes(0);
        EXPECT_EQ(kept, c.kept);
        if (!c.kept) {
            EXPECT_EQ(error, c.refusal);
        }
        struct stat st {};
        ASSERT_EQ(::fstat(fd.fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
    }
}

} // namespace
