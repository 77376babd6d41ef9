#pragma once
#include <string>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/FolderFile.h"

// The folder "temp" of the database folder, where the files of one study
// being imported wait under their new names. What the import put there and
// is still there when the import of the study ends, entered or not, is
// removed, and so is the folder when nothing else is in it. Anything of
// that name that leads elsewhere (a link) is removed as a link and never
// followed, so nothing written or removed there lies outside the database
// folder.
class ImportFolder {
public:
    // Makes the folder when missing in the database folder open as
    // databaseFolder (whose path is databasePath): reached through that
    // descriptor, whatever the path names now. Throws StorageError when
    // it cannot.
    ImportFolder(int databaseFolder, const std::string& databasePath, const char* name);
    ~ImportFolder();
    ImportFolder(const ImportFolder&) = delete;
    ImportFolder& operator=(const ImportFolder&) = delete;

    // Counts a file that was made in the folder as the folder's own; files
    // found there before are never touched.
    void adopt(const std::string& name) { names.push_back(name); }
    FolderFile file(const std::string& name) const { return FolderFile(folder.fd, path, name); }
    // The folder open: its files are reached through it.
    int descriptor() const { return folder.fd; }

    // Removes what an import that was killed left in the temp folder of the
    // database folder (held open as databaseFolder, whose path is
    // databasePath): only names an import gives (an id of eight digits or
    // more and a study file extension, with or without the ".tmp-<pid>-<n>"
    // of a write); anything else stays.
    static void removeLeftovers(int databaseFolder, const std::string& databasePath);

    std::vector<std::string> names;
    const std::string path;

private:
    const char* const name;
    Descriptor base, folder;
};
