#include "trace/Traza.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "platform/FileTimes.h"
#include "platform/Paths.h"
#include "platform/RegistryHive.h"
#include "trace/RegManager.h"

Traza* Traza::instance = nullptr;

namespace {

const char* const undefinedLabel = "Indefinido";
constexpr std::size_t maxFormatLength = 2048;
constexpr std::int32_t maxRegistryText = 1024;

// Our trace files only: prefix, "_", a date as dddd-dd-dd, ".", extension.
// The folder may be one the user chose, so nothing else in it is touched.
bool isTraceFileName(const std::string& name, const std::string& prefix, const std::string& extension)
{
    const std::string tail = "." + extension;
    const std::size_t dateLength = 10;  // 2026-12-13
    if (name.size() != prefix.size() + 1 + dateLength + tail.size())
        return false;
    if (name.compare(0, prefix.size(), prefix) != 0 || name[prefix.size()] != '_'
        || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string date = name.substr(prefix.size() + 1, dateLength);
    for (std::size_t i = 0; i < dateLength; ++i) {
        bool dash = i == 4 || i == 7;
        if (dash ? date[i] != '-' : !std::isdigit(static_cast<unsigned char>(date[i])))
            return false;
    }
    return true;
}

bool earlier(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The text that vsnprintf makes of the format, however long it is.
bool formatText(std::string& out, const char* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return false;
    out.assign(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(length));
    return true;
}

} // namespace

Traza* Traza::getInstance()
{
    if (instance == nullptr)
        instance = new Traza();
    return instance;
}

Traza::Traza(Clock clock) : clock(clock ? std::move(clock) : Clock(&std::chrono::system_clock::now))
{
    config.path = Paths::commonAppDataFolder() + "Desarrollo/Traza/";
    config.prefix = "Traza";
    config.extension = "txt";
    config.daysKept = 10;
}

Traza::~Traza()
{
    if (file != nullptr)
        std::fclose(file);
}

void Traza::setPath(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(lock);
    config.path = folder;
    closeFile();
}

void Traza::setPrefix(const std::string& prefix)
{
    std::lock_guard<std::mutex> guard(lock);
    config.prefix = prefix;
    closeFile();
}

void Traza::closeFile()
{
    // The day's file is named after the folder, prefix and extension: once
    // one of them changes, the next entry opens the day's file by its new name
    // instead of going on in the old one.
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    dateKey = 0;
}

void Traza::configure(const std::string& keyPath, const char* const* moduleNames)
{
    for (const char* const* name = moduleNames; name != nullptr && *name != nullptr; ++name)
        addModule(*name);
    loadRegistry(keyPath);
    createFolder();
    purgeOldFiles();
    // The stored settings may name another folder or file than the one
    // entries before the configuration went to.
    {
        std::lock_guard<std::mutex> guard(lock);
        closeFile();
        openFile();
        // A settings file set aside or refused while the settings were read.
        for (const std::string& text : RegistryHive::takeNotices())
            writeLine(text, 0);
    }
}

void Traza::addModule(const char* name)
{
    modules.push_back(ConfiguracionModulo{name, true});
}

void Traza::loadRegistry(std::string keyPath)
{
    RegManager traceKey(RegistryRoot::HKEY_CURRENT_USER, keyPath);
    RegManager modulesKey(RegistryRoot::HKEY_CURRENT_USER, keyPath + "\\Modulos");

    // First run: store the current settings and switch every module on. The
    // keys are created for writing only, so the reads below then give their
    // defaults, which are the very values just written.
    if (!traceKey.open()) {
        traceKey.create();
        traceKey.writeString("PathArchivo", config.path);
        traceKey.writeString("PrefijoArchivo", config.prefix);
        traceKey.writeString("ExtensionArchivo", config.extension);
        traceKey.writeDword("DuracionArchivo", static_cast<std::uint32_t>(config.daysKept));
    }
    if (!modulesKey.open()) {
        modulesKey.create();
        for (const ConfiguracionModulo& module : modules)
            modulesKey.writeDword(module.name, 1);
    }

    config.path = traceKey.readString("PathArchivo", maxRegistryText, config.path);
    config.prefix = traceKey.readString("PrefijoArchivo", maxRegistryText, config.prefix);
    config.extension = traceKey.readString("ExtensionArchivo", maxRegistryText, config.extension);
    config.daysKept = static_cast<std::int32_t>(
        traceKey.readDword("DuracionArchivo", static_cast<std::uint32_t>(config.daysKept)));
    for (ConfiguracionModulo& module : modules)
        module.enabled = modulesKey.readDword(module.name, 1) != 0;

    traceKey.close();
    modulesKey.close();
}

std::string Traza::addTrailingBackslash(const std::string& folder)
{
    // An empty folder text names the current folder.
    if (folder.empty())
        return "./";
    return folder.back() == '/' ? folder : folder + '/';
}

void Traza::createFolder()
{
    // Only the last level: a missing parent is not created.
    const std::string folder = addTrailingBackslash(config.path);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        ::mkdir(folder.c_str(), 0777);
}

timespec Traza::subtractDays(timespec time, std::int32_t days)
{
    // In seconds of 64 bits: no number of days can overflow.
    time.tv_sec -= static_cast<std::int64_t>(days) * 86400;
    return time;
}

void Traza::purgeOldFiles()
{
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count();
    timespec current {};
    current.tv_sec = static_cast<time_t>(now / 1000000000);
    current.tv_nsec = static_cast<long>(now % 1000000000);
    if (current.tv_nsec < 0) {
        current.tv_nsec += 1000000000;
        current.tv_sec -= 1;
    }
    const timespec limit = subtractDays(current, config.daysKept);
    const std::string folder = addTrailingBackslash(config.path);

    std::vector<std::string> old;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!it->is_regular_file(ec) || !isTraceFileName(name, config.prefix, config.extension))
            continue;
        std::optional<timespec> created = FileTimes::creationTime(folder + name);
        if (created && earlier(*created, limit))
            old.push_back(name);
    }
    for (const std::string& name : old)
        ::unlink((folder + name).c_str());
}

std::tm Traza::localTime(std::chrono::system_clock::time_point when) const
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    return local;
}

std::int32_t Traza::getDateKey()
{
    std::tm local = localTime(clock());
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string Traza::getFileName()
{
    std::tm local = localTime(clock());
    char date[32];
    std::snprintf(date, sizeof date, "_%04d-%02d-%02d.", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return addTrailingBackslash(config.path) + config.prefix + date + config.extension;
}

void Traza::openFile()
{
    std::int32_t today = getDateKey();
    if (today == dateKey)
        return;
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    // When the file cannot be opened the date stays unset, so the next entry
    // tries again and entries are dropped until then.
    dateKey = 0;
    file = std::fopen(getFileName().c_str(), "abe");
    if (file != nullptr)
        dateKey = today;
}

void Traza::writeLine(const std::string& text, int module)
{
    std::string label = undefinedLabel;
    openFile();
    if (module >= 1 && static_cast<std::size_t>(module) <= modules.size()) {
        const ConfiguracionModulo& record = modules[static_cast<std::size_t>(module) - 1];
        label = record.name;
        if (!record.enabled)
            return;
    }
    if (file == nullptr)
        return;

    auto now = clock();
    std::tm local = localTime(now);
    auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    int milliseconds = static_cast<int>(((sinceEpoch % 1000) + 1000) % 1000);
    char time[32];
    std::snprintf(time, sizeof time, " - %02d:%02d:%02d:%04d  ", local.tm_hour, local.tm_min, local.tm_sec,
                  milliseconds);
    std::string line = label + time + text + "\r\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

void Traza::vprint(int module, const char* format, va_list args)
{
    std::lock_guard<std::mutex> guard(lock);
    if (format == nullptr || std::strlen(format) > maxFormatLength)
        return;
    std::string text;
    if (formatText(text, format, args))
        writeLine(text, module);
}

void Traza::print(int module, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(module, format, args);
    va_end(args);
}

void Traza::printUnassigned(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(0, format, args);
    va_end(args);
}

void Traza::printText(int module, const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock);
    writeLine(text, module);
}
