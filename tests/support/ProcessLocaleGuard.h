#pragma once
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Choosing a program language or a user's locale changes the whole process:
// the LANGUAGE and LOCPATH variables, the locale's categories and the folders
// glibc reads catalogues from. Left behind, they turn every later test's
// system texts (strerror) into the last language a test chose, or its numbers
// into another locale's. This puts all of them back when it goes.
class ProcessLocaleGuard {
public:
    ProcessLocaleGuard() : locale_(std::setlocale(LC_ALL, nullptr))
    {
        for (const char* name : {"LANGUAGE", "LOCPATH"}) {
            const char* value = std::getenv(name);
            variables_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        for (const char* domain : {"default", "ErgoReport", "IsoToLanguageNames", "TypeLabels"})
            folders_.emplace_back(domain, bindtextdomain(domain, nullptr));
    }
    ~ProcessLocaleGuard()
    {
        for (const auto& [name, value] : variables_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::setlocale(LC_ALL, locale_.c_str());
        for (const auto& [domain, folder] : folders_)
            bindtextdomain(domain.c_str(), folder.c_str());
        // Makes glibc forget the translations it looked up in the test's language.
        textdomain(textdomain(nullptr));
    }
    ProcessLocaleGuard(const ProcessLocaleGuard&) = delete;
    ProcessLocaleGuard& operator=(const ProcessLocaleGuard&) = delete;

private:
    std::string locale_;
    std::vector<std::pair<std::string, std::optional<std::string>>> variables_;
    std::vector<std::pair<std::string, std::string>> folders_;
};
