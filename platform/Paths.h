#pragma once
#include <string>
#include <vector>

// Where per-user and machine-wide files live, after the XDG base-directory
// rules. Each call reads the environment again, so a test that points
// XDG_CONFIG_HOME or XDG_DATA_HOME at a temporary folder is obeyed at once.
class Paths {
public:
    // $XDG_CONFIG_HOME, else ~/.config; no trailing separator.
    static std::string configHome();
    // $XDG_DATA_HOME, else ~/.local/share; no trailing separator.
    static std::string dataHome();
    // $XDG_CONFIG_DIRS in order, else /etc/xdg; no trailing separators.
    static std::vector<std::string> configDirs();
    // The folder shared by the program's data files: the data home with a
    // trailing separator, so that folder names can be appended directly.
    static std::string commonAppDataFolder();
    // The user's home folder: $HOME, else the password database.
    static std::string homeFolder();
};
