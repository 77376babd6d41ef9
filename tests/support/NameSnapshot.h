#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "ScratchEnvironment.h"

// What a name holds, seen without following a link: its kind, a file's size
// and bytes (as a hash), a link's target, a folder's names and what each
// holds. Two snapshots are equal when nothing of it changed.
inline std::string snapshotOf(const std::filesystem::path& name)
{
    namespace fs = std::filesystem;
    switch (fs::symlink_status(name).type()) {
    case fs::file_type::not_found:
        return "nothing";
    case fs::file_type::regular: {
        const std::string bytes = ScratchEnvironment::readFile(name);
        return "file of " + std::to_string(bytes.size()) + " bytes, hash " +
               std::to_string(std::hash<std::string>()(bytes));
    }
    case fs::file_type::symlink:
        return "link to " + fs::read_symlink(name).string();
    case fs::file_type::fifo:
        return "FIFO";
    case fs::file_type::directory: {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::directory_iterator(name))
            entries[entry.path().filename().string()] = snapshotOf(entry.path());
        std::string text = "folder {";
        for (const auto& [entry, what] : entries)
            text += " " + entry + ": " + what + ";";
        return text + " }";
    }
    default:
        return "something else";
    }
}
