#pragma once
#include <cstdint>
#include <string>

#include "platform/RegistryKey.h"

// One registry key, opened or created, with reads that fall back to the
// caller's default whenever the value cannot be read. Used as: construct,
// open, create when open fails, read and write, close.
class RegManager {
public:
    RegManager(RegistryRoot rootKey, std::string subKey);

    // True when the key exists and was opened.
    bool open();
    // Creates the key, or opens it when it exists, for writing only: reads
    // through it give their defaults. 0 on success, else the error code.
    std::uint32_t create();
    void close();

    // Failed writes are silent.
    void writeString(std::string name, std::string text);
    void writeDword(std::string name, std::uint32_t value);

    // The stored bytes up to the first zero byte; the default when the value
    // is missing, unreadable through this key, or longer than maxLength bytes.
    std::string readString(std::string name, std::int32_t maxLength, std::string defaultValue);
    // The stored number; the default when the value is missing, unreadable
    // or longer than 4 bytes. A shorter value fills the low bytes.
    std::uint32_t readDword(std::string name, std::uint32_t defaultValue);

private:
    RegistryRoot rootKey;
    std::string subKey;
    RegistryKey handle;  // not open until open or create succeeds
};
