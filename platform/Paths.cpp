/*
 * Works out the user's home, config and data folders from the environment on every call, falling
 * back to the password database and fixed defaults. Every path returned loses its trailing
 * slashes, but a lone "/" is kept.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The base-directory rules ignore unset, empty and relative values.
const char* absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] == '/') ? value : nullptr;
}

// Stops at one character so the root folder never becomes empty: "/home/u//" becomes "/home/u",
// while "/" stays "/".
std::string withoutTrailingSeparators(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string Paths::homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return withoutTrailingSeparators(home);
    // Reached only when HOME is unset or empty; a user with no database entry gets "/".
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return withoutTrailingSeparators(entry->pw_dir);
    return "/";
}

std::string Paths::configHome()
{
    if (const char* value = absoluteVariable("XDG_CONFIG_HOME"))
        return withoutTrailingSeparators(value);
    return withoutTrailingSeparators(homeFolder() + "/.config");
}

std::string Paths::dataHome()
{
    if (const char* value = absoluteVariable("XDG_DATA_HOME"))
        return withoutTrailingSeparators(value);
    return withoutTrailingSeparators(homeFolder() + "/.local/share");
}

std::vector<std::string> Paths::configDirs()
{
    std::vector<std::string> dirs;
    if (const char* value = std::getenv("XDG_CONFIG_DIRS"); value != nullptr) {
        std::string list = value;
        std::size_t start = 0;
        // The "<=" lets the last part after a final colon be examined too; empty or relative parts
        // are dropped, so "/a::b:/c/" gives "/a" and "/c".
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            std::string dir = list.substr(start, end - start);
            if (!dir.empty() && dir[0] == '/')
                dirs.push_back(withoutTrailingSeparators(dir));
            start = end + 1;
        }
    }
    if (dirs.empty())
        dirs.push_back("/etc/xdg");
    return dirs;
}

std::string Paths::commonAppDataFolder()
{
    std::string folder = dataHome();
    // A data home of "/" already ends in a separator and is returned unchanged.
    if (folder.back() != '/')
        folder += '/';
    return folder;
}
