/*
 * Gives trace tests a scratch environment whose local time zone is UTC, a trace folder under its
 * root, and a clock that the test moves by assigning to *now. clock() hands Traza a function that
 * reads the shared time point, so later changes reach a logger that is already built. configured()
 * builds a Traza over that folder and the trace key with modules GUI and ADQ. dayFile and
 * dayFileName give a day file's contents and its name.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "support/ScratchEnvironment.h"
#include "trace/Traza.h"

// A scratch environment with the local time zone fixed to UTC, and a clock
// that tests move by hand.
class TraceEnvironment : public ScratchEnvironment {
public:
    TraceEnvironment()
    {
        set("TZ", std::filesystem::path("UTC0"));
        ::tzset();
        std::filesystem::create_directories(traceFolder());
    }

    std::filesystem::path traceFolder() const { return root() / "Traza"; }

    static std::chrono::system_clock::time_point at(int year, int month, int day, int hour = 12,
                                                    int minute = 0, int second = 0, int millisecond = 0)
    {
        std::tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        // timegm reads t as UTC, whatever TZ holds.
        return std::chrono::system_clock::from_time_t(::timegm(&t)) + std::chrono::milliseconds(millisecond);
    }

    std::shared_ptr<std::chrono::system_clock::time_point> now =
        std::make_shared<std::chrono::system_clock::time_point>(at(2026, 12, 13, 14, 7, 9, 50));

    Traza::Clock clock() const
    {
        // Copying the shared_ptr keeps the time point alive for the clock after the environment is
        // gone, and each call reads its current value.
        auto shared = now;
        return [shared] { return *shared; };
    }

    // A logger set up as the program's start-up sets it, over the scratch
    // folder and registry.
    std::unique_ptr<Traza> configured(const std::string& folder = "", const char* prefix = "TrazaAplicacion")
    {
        auto traza = std::make_unique<Traza>(clock());
        traza->setPrefix(prefix);
        traza->setPath(folder.empty() ? traceFolder().string() : folder);
        // The null entry ends the list. Modules are numbered from 1, so print(1, ...) goes to GUI
        // and print(2, ...) to ADQ.
        const char* modules[] = {"GUI", "ADQ", nullptr};
        traza->configure(traceKey, modules);
        return traza;
    }

    std::string dayFile(const char* date = "2026-12-13", const char* prefix = "TrazaAplicacion") const
    {
        return readFile(traceFolder() / (std::string(prefix) + "_" + date + ".txt"));
    }

    // The name of the day file for the local date of a time.
    static std::string dayFileName(std::chrono::system_clock::time_point when,
                                   const char* prefix = "TrazaAplicacion")
    {
        std::time_t seconds = std::chrono::system_clock::to_time_t(when);
        std::tm local {};
        ::localtime_r(&seconds, &local);
        char name[160];
        std::snprintf(name, sizeof name, "%s_%04d-%02d-%02d.txt", prefix, local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday);
        return name;
    }

    static inline const std::string traceKey = "Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion";
};
