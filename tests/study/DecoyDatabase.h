#pragma once
#include <filesystem>
#include <string>

#include "study/TVclErgoDatabase.h"

// A database in a folder of its own whose settings are not the station's:
// a child process that works on its own database leaves the program's
// global database pointing at one, so that library code reaching for the
// global instead of its own database writes into another folder, reads a
// pause threshold its own studies never take, and is found out (reached).
class DecoyDatabase : public TVclErgoDatabase {
public:
    // The station's pause threshold is 2.0 s; the decoy's is shorter.
    static constexpr const char* pauseInterval = "1.5";

    explicit DecoyDatabase(const std::filesystem::path& folder) : TVclErgoDatabase(made(folder)) {}

    void getConfigString(const std::string& key, std::string& out) override
    {
        reached = true;
        if (key == "analysis/arrhythmia/pauseInterval")
            out = pauseInterval;
        else
            TVclErgoDatabase::getConfigString(key, out);
    }

    bool reached = false;

private:
    static std::string made(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder);
        return folder.string();
    }
};
