/*
 * Gives the temporary signal files of a database folder their access by name through the held
 * folder descriptor, and sends each replacement or damaged copy to the same name in that folder.
 * drawId supplies the ids for new names, from the random device or from a process-wide source set
 * through setIdSource.
 */
#include "study/TemporaryEcgFiles.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/StorageError.h"

namespace {

std::function<int()>& idSource()
{
    // One source for the whole process, built empty on first use; while it is empty, drawId uses
    // the random device.
    static std::function<int()> source;
    return source;
}

} // namespace

void TemporaryEcgFiles::setIdSource(std::function<int()> source)
{
    idSource() = std::move(source);
}

int TemporaryEcgFiles::drawId()
{
    if (idSource())
        return idSource()();
    std::random_device device;
    return std::uniform_int_distribution<int>(10000000, 19999999)(device);
}

int TemporaryEcgFiles::openFile(const FolderFile& file, int mode)
{
    const std::string& path = file.path();
    const std::string& name = file.name();
    // Mode 1 adds O_CREAT|O_EXCL, so a name already holding anything fails with EEXIST instead of
    // being opened; every other mode only opens what exists.
    const RegularOpen opened = openRegularFile(folder.fd, name, mode == 1 ? O_RDWR | O_CREAT | O_EXCL : O_RDWR);
    if (opened.fd >= 0)
        return opened.fd;
    const StorageError::Kind what = mode == 1 ? StorageError::Kind::creating : StorageError::Kind::opening;
    if (opened.error == EEXIST)
        throw NameTaken(StorageError(what, path, opened.error).what());
    if (opened.notRegular)
        throw StorageError(what, path, StorageError::notRegularFile);
    throw StorageError(what, path, opened.error);
}

void TemporaryEcgFiles::replaceFile(const FolderFile& file, std::string_view content)
{
    writeFileAtomically(sameFolder(file), content);
}

void TemporaryEcgFiles::replaceFile(const FolderFile& file, const ContentSource& source, std::string* knownDigest)
{
    // Written whatever it held: what it holds now is not digested.
    if (knownDigest)
        knownDigest->clear();
    writeFileAtomically(sameFolder(file), source);
}

void TemporaryEcgFiles::keepDamagedCopy(const FolderFile& file, std::string_view content)
{
    ::keepDamagedCopy(sameFolder(file), content);
}

void TemporaryEcgFiles::keepDamagedCopy(const FolderFile& file, const ContentSource& source)
{
    ::keepDamagedCopy(sameFolder(file), source);
}

FolderFile TemporaryEcgFiles::sameFolder(const FolderFile& file) const
{
    const std::string& path = file.path();
    // Drops the name and its separator from the path and pairs the rest with the held descriptor:
    // "/db/tmp/x.ecg" with name "x.ecg" keeps 13 - 5 - 1 = 7 characters, "/db/tmp".
    return FolderFile(folder.fd, path.substr(0, path.size() - file.name().size() - 1), file.name());
}
