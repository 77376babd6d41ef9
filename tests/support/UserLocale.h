#pragma once
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "support/ProcessLocaleGuard.h"

// The process's locale as a user's environment would set it (LC_ALL=C, or a
// locale such as es_AR.UTF-8), put back when it goes. A locale the machine
// lacks is built with localedef into the build folder when the machine has
// its sources; otherwise the process stays in the C locale and active() is
// false, so no test depends on a locale being installed.
class UserLocale {
public:
    explicit UserLocale(const std::string& name)
    {
        if (std::setlocale(LC_ALL, name.c_str())) {
            isActive = true;
            return;
        }
        std::setlocale(LC_ALL, "C");
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos)
            return;
        const std::filesystem::path dir = std::filesystem::path(ECG_BINARY_DIR) / "test-locales";
        std::filesystem::create_directories(dir);
        const std::string target = (dir / name).string();
        if (!std::filesystem::exists(target)) {
            // Built under a name of this process's own and renamed in, so a
            // test process beside it never finds it half made.
            const std::string building = target + ".tmp-" + std::to_string(::getpid());
            const std::string command = "localedef -i '" + name.substr(0, dot) + "' -f '" + name.substr(dot + 1) +
                                        "' '" + building + "' >/dev/null 2>&1";
            const bool built = std::system(command.c_str()) == 0;
            std::error_code ignored;
            if (built)
                std::filesystem::rename(building, target, ignored);
            std::filesystem::remove_all(building, ignored);
            if (!std::filesystem::exists(target))
                return;
        }
        ::setenv("LOCPATH", dir.c_str(), 1);
        isActive = std::setlocale(LC_ALL, name.c_str()) != nullptr;
    }
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;

    bool active() const { return isActive; }

private:
    ProcessLocaleGuard restore;
    bool isActive = false;
};
