#include "controllers/TKipMachinesController.h"

#include <algorithm>
#include <cstring>

#include "controllers/DriverValues.h"
#include "platform/RegistryKey.h"

namespace {

const char* const kDefaultNodeId = "2";

// The node id the program keeps in its settings store (the "Config" section of
// the database's key). A missing value, and an empty one, which would put a
// zero byte where the node goes, are the default node.
std::string readNodeIdSetting()
{
    RegistryKey config;
    if (RegistryKey::open(RegistryRoot::HKEY_CURRENT_USER, "Software\\Ostelmar\\Heltrix ECG Portatil\\DB\\Config",
                          RegistryAccess::Read, config) != 0)
        return kDefaultNodeId;
    const auto value = config.queryValue("controller/nodeID");
    if (!value)
        return kDefaultNodeId;
    std::string text = value->type == RegistryValueType::String ? value->text : std::to_string(value->number);
    return text.empty() ? kDefaultNodeId : text;
}

} // namespace

TKipMachinesController::TKipMachinesController(const std::string& port)
    : port_(port, 4800)
{
    if (!check())
        throwNoAnswer(port_.name());
    nodeId_ = kDefaultNodeId;
}

std::string TKipMachinesController::checksum(const std::string& body)
{
    // The low 8 bits of the sum of the byte values from the node id through the
    // last character before the checksum, as a number 0 to 255 of which the
    // last two decimal digits are sent: ";2GO" sums to 200 and sends "00",
    // ";2V0010" sums to 329, keeps 73 and sends "73".
    unsigned sum = 0;
    for (char c : body)
        sum += static_cast<unsigned char>(c);
    const unsigned kept = (sum & 0xFFu) % 100u;
    return { static_cast<char>('0' + kept / 10), static_cast<char>('0' + kept % 10) };
}

std::string TKipMachinesController::buildFrame(char node, const std::string& command, std::optional<int> value)
{
    std::string body(1, node);
    body += command;
    if (value)
        body += fourDigits(*value);
    return ";" + body + checksum(body) + ":";
}

bool TKipMachinesController::send(const std::string& command, std::optional<int> value)
{
    const std::string frame = buildFrame(nodeId_.front(), command, value);
    std::string reply;
    return port_.exchange(frame, frame.size(), reply);
}

bool TKipMachinesController::check()
{
    return true;
}

bool TKipMachinesController::start()
{
    nodeId_ = readNodeIdSetting();
    return send("GO");
}

bool TKipMachinesController::stop()
{
    return send("ST");
}

bool TKipMachinesController::apply()
{
    return true;
}

bool TKipMachinesController::setParam(const char* name, double value)
{
    if (name == nullptr)
        return false;
    if (std::strcmp(name, "speed") == 0)
        return send("V", std::min(truncToInt(value * 10), 400));
    if (std::strcmp(name, "incline") == 0)
        return send("E", std::min(truncToInt(value * 10), 200));
    if (std::strcmp(name, "workload") == 0) {
        int watts = std::min(truncToInt(value), 800);
        return send("N", watts == 0 ? 10 : watts);
    }
    return false;
}
