#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/Descriptor.h"

struct stat;

// A file named by its folder's descriptor and its name in that folder: every
// open, rename, removal and look at it goes through that descriptor, never
// through the folder's path, so a process whose folder is renamed or
// replaced under it reaches the folder it holds, and no other. The path
// names the file in messages only.
//
// Made from a path alone, the file is reached through the folder that the
// path's parent names at the moment of each use, as any file named by a path.
class FolderFile {
public:
    FolderFile(const std::string& path);
    FolderFile(const char* path) : FolderFile(std::string(path)) {}
    // The file of that name in the folder open as folder (the descriptor
    // stays the caller's and must outlive this), whose path is folderPath.
    FolderFile(int folder, const std::string& folderPath, const std::string& name);

    // The folder's path and the name: for messages.
    const std::string& path() const { return fullPath; }
    const std::string& name() const { return fileName; }
    // Another file of the same folder.
    FolderFile sibling(const std::string& name) const;

    // Looks at what the name holds, a link as a link; false, errno set,
    // when nothing can be looked at.
    bool status(struct stat& out) const;
    // Removes the name (a link, never what it leads to); false, errno set,
    // when it cannot.
    bool remove() const;
    // The folder's path still names the folder held (a link there
    // followed); always, for a file named by its path alone.
    bool inFolderNamed() const;
    // Gives the file (or link, or folder) another name of the same folder,
    // only where that name holds nothing: what is there is never replaced.
    // false, errno set, when it cannot (EEXIST: the name is taken).
    bool moveTo(const std::string& name) const;

    // The folder for one use: the descriptor held, or the folder of the path
    // opened now (fd -1, errno set, when it cannot be).
    class Folder {
    public:
        int fd() const { return owned.fd >= 0 ? owned.fd : held; }

    private:
        friend class FolderFile;
        int held = -1;
        Descriptor owned;
    };
    Folder folder() const;

private:
    int held = -1;
    std::string folderPath;
    // What comes before the name in the path: the folder and a separator.
    std::string prefix;
    std::string fileName;
    std::string fullPath;
};

// The names in the folder open as folder (but "." and ".."), listed through
// an open of its own; none when it cannot be listed.
std::vector<std::string> namesInFolder(int folder);

// Whether the path names the folder open as folder (a link at the path
// followed): false once the folder was renamed or replaced under its path.
bool pathNamesFolder(const std::string& path, int folder);

// Whether the name in the folder open as folder refers to the file open as
// fd (a link under the name refers to no file).
bool namesOpenFile(int folder, const std::string& name, int fd);

// What openRegularFile found under the name besides the descriptor.
struct RegularOpen {
    int fd = -1;
    // errno of a failed open (0 when it opened).
    int error = 0;
    // The name holds something that is no regular file: a link (dangling
    // too), a folder, a FIFO, a device.
    bool notRegular = false;
    // Asked for reading and writing, the file could only be opened for
    // reading (a file this process may only read, an immutable or
    // append-only file, a medium that cannot be written).
    bool readOnly = false;
};
// The name in the folder open as folder opened as a regular file: never
// through a link (O_NOFOLLOW), never hanging on a FIFO (O_NONBLOCK), and
// never handing out anything but a regular file. flags are openat's (the
// access mode, O_CREAT, O_EXCL, O_TRUNC); a file made is made 0666 less the
// umask. An existing file asked for reading and writing that may only be
// read is opened for reading. The descriptor is the caller's.
RegularOpen openRegularFile(int folder, const std::string& name, int flags);

// The bytes of the regular file of that name in the folder open as folder,
// looked at without following a link, when there are exactly size of them;
// nothing otherwise, or when they cannot be read.
std::optional<std::string> regularBytesOfSize(int folder, const std::string& name, std::size_t size);
