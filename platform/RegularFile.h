#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Descriptor.h"
#include "platform/FolderFile.h"

// Files taken from a folder the operator chose (an import) or that other
// processes write (the database folder): only the folder's regular files.
// A FIFO, socket or device is never opened (opening a FIFO blocks until a
// writer comes), and a symbolic link is followed only to a regular file
// inside the folder. The file is opened relative to the folder's own
// descriptor, every step of the way without following a link, so a name
// turned into another link meanwhile can never open a file outside.

// The first count bytes of such a file (fewer when it is shorter); nothing
// when it is no such file or cannot be read.
std::optional<std::string> readRegularFileHead(const std::string& path, const std::string& folder,
                                               std::size_t count);

// The first count bytes of the file when it is a regular file of its own
// folder (fewer when it is shorter), opened through the folder's
// descriptor. Nothing when there is no file of that name, or the name is a
// link that leads out of the folder, which is no file of the folder. Throws TextError "error reading file '<path>': <why>" for
// anything else under the name (a FIFO, a device, a folder) and when it
// cannot be read.
std::optional<std::string> readFolderFileHead(const FolderFile& file, std::size_t count);

// The whole file, opened as readFolderFileHead opens it, when it holds at
// most maxBytes (readBounded): nothing when there is no file of that name;
// throws FileTooLarge naming it when it is larger, TextError as above when
// it cannot be read.
std::optional<std::string> readFolderFile(const FolderFile& file, std::uint64_t maxBytes);

// One such file opened once for all its uses: its size, its head and its
// copy are those of the file that was checked, whatever becomes of its name.
class RegularFile {
public:
    // Throws TextError "error reading file '<path>': <why>" when path is no
    // such file of folder or cannot be opened.
    RegularFile(const std::string& path, const std::string& folder);
    RegularFile(RegularFile&& other) noexcept = default;
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    const std::string& path() const { return name; }
    std::uint64_t size() const;
    // The first count bytes (fewer when the file is shorter); throws
    // TextError naming the file when it cannot be read.
    std::string head(std::size_t count) const;
    // Copies the file to target, which must not exist yet; throws TextError
    // naming both files and the cause when it cannot, or when the file
    // holds more than maxBytes by then (nothing is left at target).
    void copyTo(const FolderFile& target, std::uint64_t maxBytes) const;

private:
    Descriptor file;
    std::string name;
};
