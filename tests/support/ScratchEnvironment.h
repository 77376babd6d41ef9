/*
 * A scratch folder is made with mkdtemp, and HOME and the XDG variables are pointed into it
 * through set, which records each variable's value before the change in saved_. The destructor
 * replays saved_ to put the environment back and then deletes the whole tree. The hive paths
 * follow the folders that XDG_CONFIG_HOME and XDG_CONFIG_DIRS name. readFile and writeFile are
 * static helpers that need no instance.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

// A fresh temporary folder for one test, with the XDG folders pointed inside
// it, so that no test ever reads or writes the user's own ~/.config or
// ~/.local. Everything is put back and removed when the test ends.
class ScratchEnvironment {
public:
    ScratchEnvironment()
    {
        // mkdtemp replaces the six X's with a unique suffix and writes into its argument, so the
        // pattern is copied with a terminating null into a writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "ecg-test-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        root_ = ::mkdtemp(name.data());
        set("HOME", root_ / "home");
        set("XDG_CONFIG_HOME", root_ / "config");
        set("XDG_DATA_HOME", root_ / "data");
        set("XDG_CONFIG_DIRS", root_ / "etc");
    }
    ~ScratchEnvironment()
    {
        // Values are put back newest first, so a variable set twice ends with the value it had
        // before the first change.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root_, ec);
    }
    ScratchEnvironment(const ScratchEnvironment&) = delete;
    ScratchEnvironment& operator=(const ScratchEnvironment&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path configHome() const { return root_ / "config"; }
    std::filesystem::path dataHome() const { return root_ / "data"; }
    std::filesystem::path userHive() const
    {
        // This lies under the folder XDG_CONFIG_HOME names; machineHive lies under the one
        // XDG_CONFIG_DIRS names.
        return configHome() / "Ostelmar" / "registry" / "HKEY_CURRENT_USER.reg";
    }
    std::filesystem::path machineHive() const
    {
        return root_ / "etc" / "Ostelmar" / "registry" / "HKEY_LOCAL_MACHINE.reg";
    }

    // Sets an environment variable for the test's length (nullptr unsets it).
    void set(const std::string& name, const std::optional<std::filesystem::path>& value)
    {
        const char* old = std::getenv(name.c_str());
        // The earlier value is saved on every call, repeats included, for the destructor to
        // restore.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    static std::string readFile(const std::filesystem::path& name)
    {
        std::ifstream in(name, std::ios::binary);
        // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void writeFile(const std::filesystem::path& name, const std::string& text)
    {
        // Parent folders are made first, so a file can be written anywhere in the scratch tree.
        std::filesystem::create_directories(name.parent_path());
        std::ofstream(name, std::ios::binary) << text;
    }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
