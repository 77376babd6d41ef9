/*
 * Wraps one registry key whose handle is shared by every call: open or create fills it, the reads
 * and writes go through it, close releases it. Reads copy the stored bytes and give the caller's
 * default whenever the value is missing or does not fit.
 */
#include "trace/RegManager.h"

RegManager::RegManager(RegistryRoot rootKey, std::string subKey)
    : rootKey(rootKey), subKey(std::move(subKey))
{
}

bool RegManager::open()
{
    // All the access the root grants: the machine's keys are read-only.
    RegistryAccess access = rootKey == RegistryRoot::HKEY_LOCAL_MACHINE ? RegistryAccess::Read
                                                                      : RegistryAccess::ReadWrite;
    // RegistryKey::open reports success as 0.
    return RegistryKey::open(rootKey, subKey, access, handle) == 0;
}

std::uint32_t RegManager::create()
{
    return static_cast<std::uint32_t>(RegistryKey::create(rootKey, subKey, RegistryAccess::Write, handle));
}

void RegManager::close()
{
    handle.close();
}

void RegManager::writeString(std::string name, std::string text)
{
    handle.setString(name, text);
}

void RegManager::writeDword(std::string name, std::uint32_t value)
{
    handle.setDword(name, value);
}

std::string RegManager::readString(std::string name, std::int32_t maxLength, std::string defaultValue)
{
    std::optional<RegistryValue> value = handle.queryValue(name);
    if (!value || maxLength < 0)
        return defaultValue;
    std::string bytes = value->bytes();
    // The limit counts the raw bytes, zero bytes included, before the text is cut.
    if (bytes.size() > static_cast<std::size_t>(maxLength))
        return defaultValue;
    // With no zero byte, find gives npos and substr keeps every byte.
    return bytes.substr(0, bytes.find('\0'));
}

std::uint32_t RegManager::readDword(std::string name, std::uint32_t defaultValue)
{
    std::optional<RegistryValue> value = handle.queryValue(name);
    if (!value)
        return defaultValue;
    std::string bytes = value->bytes();
    if (bytes.size() > 4)
        return defaultValue;
    std::uint32_t number = 0;
    // Little-endian: bytes 0x34 0x12 give 0x1234.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        number |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return number;
}
