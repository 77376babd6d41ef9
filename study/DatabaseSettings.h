#pragma once
#include <string>
#include <utility>
#include <vector>

// The station's settings: text values named "area/name" in the section
// "Config" of the database's registry key. Nothing is cached: every read goes
// to the registry and every write reaches it before returning. Names compare
// without regard to case, as registry value names do.
class DatabaseSettings {
public:
    static constexpr const char* keyPath = "Software\\Ostelmar\\Heltrix ECG Portatil\\DB";
    static constexpr const char* section = "Config";

    // The built-in default of a setting, or the empty text.
    static std::string getDefault(const std::string& key);

    // The stored text; its built-in default when it is missing or empty.
    std::string getString(const std::string& key) const;
    // Throws TextError when the registry cannot be written.
    void setString(const std::string& key, const std::string& value) const;
    // Sets them all in one write of the registry: all are stored, or none
    // (a change too large for the hive, StorageError of EFBIG, stores none).
    void setStrings(const std::vector<std::pair<std::string, std::string>>& values) const;

    // A flag: false when missing; a text counts as its integer (0 when it is
    // not one), a number as itself; true when that is not zero.
    bool getBool(const std::string& key) const;
    // Stored as the text "1" or "0".
    void setBool(const std::string& key, bool value) const;
};
