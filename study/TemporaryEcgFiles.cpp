#include "study/TemporaryEcgFiles.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"

int TemporaryEcgFiles::drawId()
{
    std::random_device device;
    return std::uniform_int_distribution<int>(10000000, 19999999)(device);
}

int TemporaryEcgFiles::openFile(const FolderFile& file, int mode)
{
    const std::string& path = file.path();
    const std::string& name = file.name();
    const char* what = mode == 1 ? "error creating file" : "error opening file";
    const int flags = mode == 1 ? O_RDWR | O_CREAT | O_EXCL : O_RDWR;
    int fd = ::openat(folder.fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    // A file that may only be read is read all the same.
    if (fd < 0 && mode == 0 && (errno == EACCES || errno == EROFS))
        fd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        const std::string why = std::string(what) + " '" + path + "': ";
        if (err == EEXIST)
            throw NameTaken(why + std::strerror(err));
        throw TextError(why + (err == ELOOP ? "not a regular file" : std::strerror(err)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw TextError(std::string(what) + " '" + path + "': not a regular file");
    }
    return fd;
}

void TemporaryEcgFiles::replaceFile(const FolderFile& file, std::string_view content)
{
    writeFileAtomically(sameFolder(file), content);
}

void TemporaryEcgFiles::keepDamagedCopy(const FolderFile& file, std::string_view content)
{
    ::keepDamagedCopy(sameFolder(file), content);
}

FolderFile TemporaryEcgFiles::sameFolder(const FolderFile& file) const
{
    const std::string& path = file.path();
    return FolderFile(folder.fd, path.substr(0, path.size() - file.name().size() - 1), file.name());
}
