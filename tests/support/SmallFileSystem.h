#pragma once
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// A small file system of its own (tmpfs) mounted over a folder while it
// lives: a test fills it as a disk fills up, and frees it again. Mounting
// needs the right to mount (root, as the tests run here and in CI);
// whyNot() says why it could not be mounted, for the test to skip.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes) : folder(folder)
    {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            isMounted = true;
        else
            failure = std::string("cannot mount a small file system: ") + std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        if (isMounted)
            ::umount2(folder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::string& whyNot() const { return failure; }

    // Bytes still free.
    std::size_t freeBytes() const
    {
        struct statvfs st {};
        return ::statvfs(folder.c_str(), &st) == 0 ? static_cast<std::size_t>(st.f_bavail) * st.f_frsize : 0;
    }

    // Takes all the space but about `left` bytes with a file of its own;
    // false when it could not.
    bool fill(std::size_t left)
    {
        const std::size_t available = freeBytes();
        if (available <= left)
            return true;
        const int fd = ::open(fillerPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        struct stat st {};
        const off_t held = ::fstat(fd, &st) == 0 ? st.st_size : 0;
        const int failed = ::posix_fallocate(fd, held, static_cast<off_t>(available - left));
        ::close(fd);
        return failed == 0;
    }
    // Gives back what fill took.
    void free() { ::unlink(fillerPath().c_str()); }

private:
    std::string fillerPath() const { return (folder / "space-taken-by-the-test").string(); }

    std::filesystem::path folder;
    bool isMounted = false;
    std::string failure;
};
