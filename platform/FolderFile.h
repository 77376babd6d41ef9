#pragma once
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

// Whether the name in the folder open as folder refers to the file open as
// fd (a link under the name refers to no file).
bool namesOpenFile(int folder, const std::string& name, int fd);
