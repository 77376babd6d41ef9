#include "study/ImportFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/StorageError.h"
#include "study/DatabaseTrace.h"
#include "study/StudyArchive.h"

namespace {

// The folder name of the database folder (opened as base), opened as the
// real folder it must be: anything of that name that leads elsewhere (a
// link) is removed as a link and never followed. -1 when there is no such
// folder.
int openOwnFolder(int base, const char* name, const std::string& path)
{
    const int fd = ::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR))
        return fd;
    struct stat st {};
    if (::fstatat(base, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) && ::unlinkat(base, name, 0) == 0)
        traceDatabase("se elimina el enlace " + path + ", que no es una carpeta de la base de datos");
    errno = ENOTDIR;
    return -1;
}

} // namespace

ImportFolder::ImportFolder(int databaseFolder, const std::string& databasePath, const char* name)
    : path(databasePath + "/" + name), name(name)
{
    base.reset(::fcntl(databaseFolder, F_DUPFD_CLOEXEC, 0));
    // A link found under the name is removed, and the folder made anew.
    for (int attempt = 0; attempt < 2 && base.fd >= 0 && folder.fd < 0; ++attempt) {
        if (::mkdirat(base.fd, name, 0777) != 0 && errno != EEXIST)
            break;
        folder.reset(openOwnFolder(base.fd, name, path));
    }
    if (folder.fd < 0)
        throw StorageError(StorageError::Kind::creatingFolder, path, errno);
}

ImportFolder::~ImportFolder()
{
    for (const std::string& file : names)
        ::unlinkat(folder.fd, file.c_str(), 0);
    ::unlinkat(base.fd, name, AT_REMOVEDIR); // only when empty, and never through a link
}

void ImportFolder::removeLeftovers(int databaseFolder, const std::string& databasePath)
{
    // The folder is walked through its own descriptor: a link, as temp or
    // within it, is removed as a link.
    const std::string tempPath = databasePath + "/temp";
    const Descriptor temp(openOwnFolder(databaseFolder, "temp", tempPath));
    if (temp.fd < 0)
        return;
    if (DIR* dir = ::fdopendir(::dup(temp.fd))) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const std::size_t dot = name.find('.');
            if (dot == std::string::npos || dot < 8 || name.find_first_not_of("0123456789") != dot)
                continue;
            std::string extension = name.substr(dot + 1);
            if (const std::size_t write = extension.find(".tmp-"); write != std::string::npos)
                extension.resize(write);
            if (std::none_of(std::begin(StudyArchive::extensions), std::end(StudyArchive::extensions),
                             [&](const char* e) { return extension == e; }))
                continue;
            struct stat st {};
            if (::fstatat(temp.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
                continue;
            if (::unlinkat(temp.fd, name.c_str(), 0) == 0)
                traceDatabase("se elimina el archivo " + tempPath + "/" + name + " de una importacion interrumpida");
        }
        ::closedir(dir);
    }
    ::unlinkat(databaseFolder, "temp", AT_REMOVEDIR); // only when empty, and never through a link
}
