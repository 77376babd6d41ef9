/*
 * Gives the program's version texts from the compiled-in version, and the shared data folder's
 * path.
 */
#include "app/ProgramVersion.h"

#include "platform/Paths.h"
#include "platform/Version.h"

void getVersionString(const std::string& name, std::string& out)
{
    if (name == "ProductVersion")
        out = HELTRIX_VERSION_TEXT;
    else if (name == "FileVersion")
        out = std::string(HELTRIX_VERSION_TEXT) + ".0";
}

std::string getSpecialFolderPath(SpecialFolder folder)
{
    switch (folder) {
    case SpecialFolder::CommonAppData: {
        std::string path = Paths::commonAppDataFolder();
        // An empty path stays empty, so "" still means the folder cannot be had.
        if (!path.empty() && path.back() != '/')
            path += '/';
        return path;
    }
    }
    return std::string();
}
