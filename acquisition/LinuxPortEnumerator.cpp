/*
 * Lists this machine's RFCOMM serial ports and names the remote device behind each. boundDevices()
 * scans the sysfs tty folder for rfcommN entries, reading each one's address. listPairedDevices()
 * names every port through BlueZ over the system bus, then the rfcomm configuration's comment,
 * then the port path itself, and appends the optional demonstration port from HELTRIX_DEMO_PORT.
 * listSerialProfilePorts() returns the same bound ports without names. The environment and the bus
 * are read once in the constructor; later calls use what was stored there.
 */
#include "acquisition/LinuxPortEnumerator.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readFirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // Trailing spaces and the line end are dropped; a missing file yields "".
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "rfcomm12" -> 12; -1 for anything else.
int rfcommNumber(const std::string& name)
{
    // The digits are limited to four, so std::stoi cannot overflow; "rfcomm" alone or "rfcomm1a"
    // gives -1.
    static const std::regex pattern("rfcomm([0-9]{1,4})");
    std::smatch match;
    if (!std::regex_match(name, match, pattern))
        return -1;
    return std::stoi(match[1].str());
}

} // namespace

LinuxPortEnumerator::LinuxPortEnumerator(std::string sysTtyFolder, std::string devFolder, std::string rfcommConfig)
    : sysTtyFolder_(std::move(sysTtyFolder)), devFolder_(std::move(devFolder)), rfcommConfig_(std::move(rfcommConfig))
{
    if (const char* demo = std::getenv("HELTRIX_DEMO_PORT"); demo != nullptr)
        demoPort_ = demo;
    sd_bus* bus = nullptr;
    // On failure bus_ stays null and bluezDeviceName() answers "".
    if (sd_bus_open_system(&bus) >= 0)
        bus_ = bus;
}

LinuxPortEnumerator::~LinuxPortEnumerator()
{
    if (bus_ != nullptr)
        sd_bus_unref(static_cast<sd_bus*>(bus_));
}

std::vector<LinuxPortEnumerator::Bound> LinuxPortEnumerator::boundDevices() const
{
    std::vector<std::pair<int, Bound>> found;
    std::error_code ec;
    // The error_code form stops quietly on a missing or unreadable folder, giving an empty list
    // instead of an exception.
    for (fs::directory_iterator it(sysTtyFolder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const int number = rfcommNumber(name);
        if (number < 0)
            continue;
        // For "rfcomm12", the port is devFolder_/rfcomm12 and the address is the upper-cased first
        // line of its sysfs "address" file.
        found.push_back({number, Bound{(fs::path(devFolder_) / name).string(),
                                       upper(readFirstLine(it->path() / "address"))}});
    }
    // Sorting by number puts rfcomm2 before rfcomm10, whatever the directory order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Bound> out;
    for (auto& entry : found)
        out.push_back(std::move(entry.second));
    return out;
}

std::vector<SerialPortEntry> LinuxPortEnumerator::listPairedDevices()
{
    std::vector<SerialPortEntry> out;
    std::vector<std::pair<std::string, std::string>> comments;
    {
        std::ifstream in(rfcommConfig_);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            comments = readRfcommComments(text.str());
        }
    }
    for (const Bound& device : boundDevices()) {
        std::string name;
        if (!device.address.empty())
            name = bluezDeviceName(device.address);
        if (name.empty())
            for (const auto& [address, comment] : comments)
                if (address == device.address && !comment.empty()) {
                    name = comment;
                    break;
                }
        if (name.empty())
            name = device.port;
        out.push_back(SerialPortEntry{device.port, name});
    }
    if (!demoPort_.empty()) {
        const std::string& value = demoPort_;
        // "/dev/pts/3=Unit" gives port /dev/pts/3 named Unit; without "=", substr takes the whole
        // value and keeps the default name; "/dev/pts/3=" keeps the default name; "=Unit" gives an
        // empty port and adds nothing.
        const std::size_t equals = value.find('=');
        SerialPortEntry entry{value.substr(0, equals), "KORIN (emulador)"};
        if (equals != std::string::npos && equals + 1 < value.size())
            entry.name = value.substr(equals + 1);
        if (!entry.port.empty())
            out.push_back(std::move(entry));
    }
    return out;
}

bool LinuxPortEnumerator::listSerialProfilePorts(std::vector<std::string>& ports)
{
    for (const Bound& device : boundDevices())
        ports.push_back(device.port);
    // Always true: a missing sysfs folder yields no ports instead of a failure.
    return true;
}

std::vector<std::pair<std::string, std::string>> LinuxPortEnumerator::readRfcommComments(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Blocks "rfcommN { ... }" with "device AA:BB:..;" and "comment "text";".
    static const std::regex block(R"(rfcomm[0-9]+\s*\{([^}]*)\})");
    static const std::regex device(R"(device\s+([0-9A-Fa-f]{2}(?::[0-9A-Fa-f]{2}){5})\s*;)");
    static const std::regex comment(R"re(comment\s+"([^"]*)"\s*;)re");
    // The body is what lies between the braces; a block with no device line is skipped, and one
    // with no comment gets "", which listPairedDevices() passes over.
    for (std::sregex_iterator it(text.begin(), text.end(), block), end; it != end; ++it) {
        const std::string body = (*it)[1].str();
        std::smatch d, c;
        if (!std::regex_search(body, d, device))
            continue;
        std::string name;
        if (std::regex_search(body, c, comment))
            name = c[1].str();
        out.emplace_back(upper(d[1].str()), name);
    }
    return out;
}

std::string LinuxPortEnumerator::bluezDeviceName(const std::string& address)
{
    static const std::regex valid("([0-9A-F]{2}:){5}[0-9A-F]{2}");
    const std::string wanted = upper(address);
    // Only a well-formed address, after upper-casing, becomes part of an object path.
    if (!std::regex_match(wanted, valid) || bus_ == nullptr)
        return std::string();
    auto* bus = static_cast<sd_bus*>(bus_);
    // "AA:BB:CC:DD:EE:FF" becomes dev_AA_BB_CC_DD_EE_FF.
    std::string device = "dev_" + wanted;
    std::replace(device.begin(), device.end(), ':', '_');
    std::string name;
    // The device's object sits below its adapter: try the adapters in turn.
    for (int adapter = 0; adapter < 8 && name.empty(); ++adapter) {
        const std::string path = "/org/bluez/hci" + std::to_string(adapter) + "/" + device;
        // Alias is asked first; Name only when Alias gave nothing.
        for (const char* property : {"Alias", "Name"}) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            char* value = nullptr;
            const int r = sd_bus_get_property_string(bus, "org.bluez", path.c_str(), "org.bluez.Device1", property,
                                                     &error, &value);
            sd_bus_error_free(&error);
            if (r >= 0 && value != nullptr && *value != '\0')
                name = value;
            // value is freed on every attempt, whether or not it was used; std::free on null does
            // nothing.
            std::free(value);
            if (!name.empty())
                break;
            // These errors skip Name on this adapter and move on to the next adapter.
            if (r < 0 && (r == -ENOENT || r == -ECONNREFUSED))
                break;
        }
    }
    return name;
}
