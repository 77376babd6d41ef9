#pragma once
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "trace/ConfiguracionModulo.h"
#include "trace/ConfiguracionTraza.h"

// The process's trace log: one line per entry, "label - hh:mm:ss:0mmm  text",
// into one file per local day, flushed at once. Modules are numbered from 1
// in the order configure registers them; entries of a switched-off module
// are dropped, and a number that names no module is written as "Indefinido".
// Any thread may write; each entry is written whole under one lock.
class Traza {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The one logger of the process, created on first use.
    static Traza* getInstance();

    // A logger with the initial settings; the clock gives the current time
    // (the system clock when none is given).
    explicit Traza(Clock clock = {});
    ~Traza();
    Traza(const Traza&) = delete;
    Traza& operator=(const Traza&) = delete;

    // Each takes effect from the next entry, which opens the day's file by
    // its new name.
    void setPath(const std::string& folder);
    void setPrefix(const std::string& prefix);
    // Registers the modules (names up to a null pointer), loads the settings
    // from the registry key, creates the folder, purges old files and opens
    // today's file. Called once, before other threads write.
    void configure(const std::string& keyPath, const char* const* moduleNames);

    void print(int module, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void printText(int module, const std::string& text);
    void printUnassigned(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    void addModule(const char* name);
    void loadRegistry(std::string keyPath);
    void createFolder();
    void purgeOldFiles();
    void openFile();
    // Closes the day's file, so the next entry opens it anew.
    void closeFile();
    std::int32_t getDateKey();
    std::string getFileName();
    void writeLine(const std::string& text, int module);
    static std::string addTrailingBackslash(const std::string& folder);
    static timespec subtractDays(timespec time, std::int32_t days);

    std::mutex lock;
    std::vector<ConfiguracionModulo> modules;
    ConfiguracionTraza config;
    std::int32_t dateKey = 0;
    std::FILE* file = nullptr;

private:
    void vprint(int module, const char* format, va_list args);
    std::tm localTime(std::chrono::system_clock::time_point when) const;

    Clock clock;
    static Traza* instance;
};
