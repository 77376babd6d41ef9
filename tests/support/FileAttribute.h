#pragma once
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "platform/Descriptor.h"
#include "support/ScratchEnvironment.h"

// An inode attribute (FS_IMMUTABLE_FL, FS_APPEND_FL) set on a file for as
// long as this lives: taken off again however the test ends, or the folder
// could not be cleaned up.
class FileAttribute {
public:
    FileAttribute(const std::filesystem::path& file, int flag) : file(file), flag(flag)
    {
        error = change(file, flag, true);
    }
    ~FileAttribute()
    {
        if (error == 0)
            change(file, flag, false);
    }
    FileAttribute(const FileAttribute&) = delete;
    FileAttribute& operator=(const FileAttribute&) = delete;

    // errno of a failed set, 0 when it is set.
    int error = 0;

    // Sets or clears the flag; errno when it cannot.
    static int change(const std::filesystem::path& file, int flag, bool on)
    {
        const Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        int flags = 0;
        if (fd.fd < 0 || ::ioctl(fd.fd, FS_IOC_GETFLAGS, &flags) != 0)
            return errno;
        flags = on ? flags | flag : flags & ~flag;
        return ::ioctl(fd.fd, FS_IOC_SETFLAGS, &flags) != 0 ? errno : 0;
    }

    // Why no such attribute can be set on a file of the folder (empty when
    // it can): tried on a scratch file, which goes again.
    static std::string refusal(const std::filesystem::path& folder)
    {
        const std::filesystem::path scratch = folder / "attribute-probe";
        ScratchEnvironment::writeFile(scratch, "x");
        std::string why;
        {
            const FileAttribute probe(scratch, FS_IMMUTABLE_FL);
            if (probe.error != 0)
                why = "no immutable attribute can be set in " + folder.string() + ": " + std::strerror(probe.error) +
                      " (it needs root and a file system that keeps attributes)";
        }
        std::filesystem::remove(scratch);
        return why;
    }

private:
    std::filesystem::path file;
    int flag;
};
