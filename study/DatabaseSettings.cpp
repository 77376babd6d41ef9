/*
 * Reads and writes the station's settings as values under HKEY_CURRENT_USER, in the key that
 * sectionPath builds from keyPath and section. Every read opens the key read-only, and falls back
 * to the builtInSettings table when a value is missing or empty. Every write creates the key if
 * needed and stores all its pairs in one setValues call; on failure it raises a StorageError that
 * names the hive file and the keys. Flags are stored as the text 1 or 0, and are read back from
 * either a text value or a Dword value.
 */
#include "study/DatabaseSettings.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/CNumber.h"
#include "platform/RegistryHive.h"
#include "platform/RegistryKey.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"

namespace {

struct BuiltInSetting {
    const char* key;
    const char* value;
};

// Colours are decimal integers with red in the low byte, green in the next
// and blue in the third.
const BuiltInSetting builtInSettings[] = {
    {"filter/lineNotchType", "50hz"},
    {"filter/lowPassTypeTreadmill", "40hz"},
    {"filter/lowPassTypeErgometer", "40hz"},
    {"process/STCalc", "manual"},
    {"workingUnits/treadmillSpeed", "km/h"},
    {"workingUnits/treadmillIncline", "%"},
    {"workingUnits/ergometerWorkload", "kgm/min"},
    {"analysis/ST/depressionLimit", "1.0"},
    {"analysis/ST/elevationLimit", "1.0"},
    {"analysis/arrhythmia/pauseInterval", "2.0"},
    {"analysis/arrhythmia/tachycardiaBPMLimit", "120"},
    {"analysis/arrhythmia/bradycardiaBPMLimit", "60"},
    {"analysis/HRV/awakeStartTime", "12:00"},
    {"analysis/HRV/awakeEndTime", "18:00"},
    {"analysis/HRV/asleepStartTime", "00:00"},
    {"analysis/HRV/asleepEndTime", "06:00"},
    {"show/classification", "0"},
    {"colorCode/Normal", "0"},
    {"colorCode/Ventricular", "8388736"},
    {"colorCode/Supra ventricular", "32896"},
    {"colorCode/Indeterminado", "0"},
    {"colorGroup/name", "default"},
};

std::string sectionPath()
{
    return std::string(DatabaseSettings::keyPath) + "\\" + DatabaseSettings::section;
}

// When the key cannot be opened, the setting reads as absent, and a read never creates the key.
std::optional<RegistryValue> storedValue(const std::string& key)
{
    RegistryKey config;
    if (RegistryKey::open(RegistryRoot::HKEY_CURRENT_USER, sectionPath(), RegistryAccess::Read, config) != 0)
        return std::nullopt;
    return config.queryValue(key);
}

} // namespace

std::string DatabaseSettings::getDefault(const std::string& key)
{
    // Whole texts, matched exactly: defaults are looked up by the program's
    // own key spellings.
    for (const BuiltInSetting& s : builtInSettings)
        if (key == s.key)
            return s.value;
    return {};
}

std::string DatabaseSettings::getString(const std::string& key) const
{
    std::optional<RegistryValue> value = storedValue(key);
    std::string text;
    if (value)
        text = value->type == RegistryValueType::String ? value->text : std::to_string(value->number);
    return text.empty() ? getDefault(key) : text;
}

void DatabaseSettings::setString(const std::string& key, const std::string& value) const
{
    setStrings({{key, value}});
}

void DatabaseSettings::setStrings(const std::vector<std::pair<std::string, std::string>>& values) const
{
    RegistryKey config;
    // A failed create stays in err, so setValues is skipped and the same StorageError is raised.
    int err = RegistryKey::create(RegistryRoot::HKEY_CURRENT_USER, sectionPath(), RegistryAccess::ReadWrite, config);
    std::vector<std::pair<std::string, RegistryValue>> stored;
    std::string keys;
    for (const auto& [key, value] : values) {
        stored.emplace_back(key, RegistryValue::fromString(value));
        // Builds the quoted list for the error message; the keys a and b give "'a', 'b'".
        keys += (keys.empty() ? "'" : ", '") + key + "'";
    }
    if (err == 0)
        err = config.setValues(stored);
    // Named as the file it is, in the user's words: a change too large for
    // the hive reads "the file exceeded the largest size allowed".
    if (err != 0)
        throw StorageError(StorageError::Kind::writing, RegistryHive::fileName(RegistryRoot::HKEY_CURRENT_USER), err,
                           (values.size() == 1 ? "setting " : "settings ") + keys);
}

bool DatabaseSettings::getBool(const std::string& key) const
{
    std::optional<RegistryValue> value = storedValue(key);
    if (!value)
        return false;
    if (value->type == RegistryValueType::Dword)
        return value->number != 0;
    std::int32_t number = 0;
    // A text such as "2" counts as true, while one that readDecimalInt rejects, such as "yes",
    // counts as false.
    return readDecimalInt(value->text, number) && number != 0;
}

void DatabaseSettings::setBool(const std::string& key, bool value) const
{
    setString(key, value ? "1" : "0");
}
