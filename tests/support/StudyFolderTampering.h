#pragma once
// What another program may do to a database folder while a process records
// into it: move the folder away, or put another file in place of a study's
// signal file.
#include <cstdio>
#include <filesystem>
#include <fstream>

// Where moveFolderAside puts the folder.
inline std::filesystem::path folderAside(const std::filesystem::path& folder)
{
    return folder.string() + "-moved";
}

inline void moveFolderAside(const std::filesystem::path& folder)
{
    std::filesystem::rename(folder, folderAside(folder));
}

// The folder back where it was, if it was moved aside.
inline void bringFolderBack(const std::filesystem::path& folder)
{
    if (std::filesystem::exists(folderAside(folder)))
        std::filesystem::rename(folderAside(folder), folder);
}

// In one step, as a save by rename does.
inline void replaceSignalFile(const std::filesystem::path& folder, int id)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08d.ecg", id);
    std::ofstream(folder / "replacement") << "another program's file";
    std::filesystem::rename(folder / "replacement", folder / name);
}
