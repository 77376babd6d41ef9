/*
 * Exercises the database's settings store, which keeps its values in a registry key in the user
 * hive. The tests cover built-in defaults, text and flag round trips, names that match whatever
 * their case, and a write refused because it would outgrow the hive file. Each test opens a
 * database through DatabaseFixture. Reads go through getConfigString or getConfigBool into an out
 * argument, and writes go through setConfigString or setConfigBool. RegistryKey opens the same key
 * directly to check the raw values the database stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "DatabaseFixture.h"
#include "platform/RegistryHive.h"
#include "platform/RegistryKey.h"
#include "platform/StorageError.h"

namespace {

// The key the settings are stored under, opened directly by the tests to compare raw values with
// what the database reads back.
const char* const configKey = "Software\\Ostelmar\\Heltrix ECG Portatil\\DB\\Config";

class SettingsStore : public DatabaseFixture {};

} // namespace

TEST_F(SettingsStore, BuiltInDefaults)
{
    // Each key is checked twice: getConfigDefault must give the built-in default, and
    // getConfigString must return that same default while nothing is stored. A key with no default
    // gives an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"filter/lineNotchType", "50hz"},
        {"workingUnits/ergometerWorkload", "kgm/min"},
        {"analysis/arrhythmia/pauseInterval", "2.0"},
        {"analysis/arrhythmia/tachycardiaBPMLimit", "120"},
        {"analysis/arrhythmia/bradycardiaBPMLimit", "60"},
        {"analysis/HRV/asleepEndTime", "06:00"},
        {"show/classification", "0"},
        {"colorCode/Normal", "0"},
        {"colorCode/Ventricular", "8388736"},
        {"colorCode/Supra ventricular", "32896"},
        {"colorGroup/name", "default"},
        {"show/CM5", ""},
        {"FILTER/LINENOTCHTYPE", ""}, // defaults are matched as whole texts
    };
    TVclErgoDatabase& db = open();
    for (const auto& [key, value] : cases) {
        EXPECT_EQ(db.getConfigDefault(key), value) << key;
        // Filled in first so that a read which left its argument untouched fails the check.
        std::string read = "stale";
        db.getConfigString(key, read);
        EXPECT_EQ(read, value) << key;
    }
}

TEST_F(SettingsStore, TextsAreStoredAndAnEmptyOneReadsItsDefault)
{
    TVclErgoDatabase& db = open();
    std::string read;
    db.setConfigString("analysis/arrhythmia/pauseInterval", "1.5");
    db.getConfigString("analysis/arrhythmia/pauseInterval", read);
    EXPECT_EQ(read, "1.5");
    // Storing an empty text makes the next read fall back to the built-in default, 2.0.
    db.setConfigString("analysis/arrhythmia/pauseInterval", "");
    db.getConfigString("analysis/arrhythmia/pauseInterval", read);
    EXPECT_EQ(read, "2.0");

    // One setting whatever the case of its name.
    db.setConfigString("show/Classification", "1");
    db.getConfigString("show/classification", read);
    EXPECT_EQ(read, "1");

    // Stored in the registry's section, where the controller library reads it.
    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(RegistryRoot::HKEY_CURRENT_USER, configKey, RegistryAccess::Read, key), 0);
    // The key holds the empty text itself; the default is applied only when the database reads it.
    EXPECT_EQ(key.queryValue("analysis/arrhythmia/pauseInterval")->text, "");
    // The upper-case query finds the value written as show/Classification, so value names in the
    // key match whatever their case.
    EXPECT_EQ(key.queryValue("SHOW/CLASSIFICATION")->text, "1");
}

TEST_F(SettingsStore, Flags)
{
    TVclErgoDatabase& db = open();
    bool flag = true;
    db.getConfigBool("show/CM5", flag);
    // A missing setting reads as false and overwrites the true it was given.
    EXPECT_FALSE(flag); // missing

    db.setConfigBool("show/CM5", true);
    std::string text;
    db.getConfigString("show/CM5", text);
    EXPECT_EQ(text, "1");
    db.setConfigBool("show/CM5", false);
    db.getConfigString("show/CM5", text);
    EXPECT_EQ(text, "0");

    // Numeric texts other than 0 read true, including 2, -1 and a padded ' 1 '; the words yes and
    // true and the empty text read false.
    const std::pair<const char*, bool> texts[] = {{"1", true},    {"0", false},  {"2", true},  {"-1", true},
                                                  {"yes", false}, {"true", false}, {"", false}, {" 1 ", true}};
    for (const auto& [stored, expected] : texts) {
        db.setConfigString("show/resWarning", stored);
        db.getConfigBool("show/resWarning", flag);
        EXPECT_EQ(flag, expected) << "'" << stored << "'";
    }

    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(RegistryRoot::HKEY_CURRENT_USER, configKey, RegistryAccess::ReadWrite, key), 0);
    // A DWORD written straight into the key is read as a flag too: 7 reads true and 0 reads false.
    key.setDword("show/resWarning", 7);
    db.getConfigBool("show/resWarning", flag);
    EXPECT_TRUE(flag);
    key.setDword("show/resWarning", 0);
    db.getConfigBool("show/resWarning", flag);
    EXPECT_FALSE(flag);
}

// A setting that would make the settings file larger than its reader takes
// is refused naming the file, in the user's words, and nothing is written:
// the settings stored read as they were.
TEST_F(SettingsStore, ASettingThatWouldOutgrowTheSettingsFileIsRefusedNamingIt)
{
    TVclErgoDatabase& db = open();
    db.setConfigString("institution/name", "Clínica Sur");
    const std::string before = ScratchEnvironment::readFile(env.userHive());
    try {
        // A value of maxFileBytes characters by itself exceeds the hive size limit, so the write
        // has to be refused.
        db.setConfigString("institution/department", std::string(RegistryHive::maxFileBytes, 'x'));
        ADD_FAILURE() << "the setting was stored";
    } catch (const std::exception& e) {
        EXPECT_EQ(userErrorText(e), "No se pudo escribir el archivo '" + env.userHive().string() +
                                        "': el archivo superó el tamaño máximo permitido.");
    }
    // The hive file must be byte for byte as before, so a refused write leaves nothing half
    // written.
    EXPECT_TRUE(ScratchEnvironment::readFile(env.userHive()) == before) << "the settings file changed";
    std::string read;
    db.getConfigString("institution/name", read);
    EXPECT_EQ(read, "Clínica Sur");
}
