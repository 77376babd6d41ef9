/*
 * Tests how Traza's configure step reads and writes its settings key and the Modulos subkey in a
 * scratch registry, and what reaches the day file. Each test sets up a TraceEnvironment and may
 * store values with RegistryKey first. It then calls configured(), prints through modules 1 and 2,
 * and compares the file with the registry. Cases cover a first run, stored settings, per-module
 * switches, empty and overlong texts, and a damaged user hive.
 */
#include <gtest/gtest.h>

#include "TraceTestSupport.h"
#include "platform/RegistryKey.h"

namespace {

RegistryKey openKey(const std::string& path)
{
    RegistryKey key;
    EXPECT_EQ(RegistryKey::open(RegistryRoot::HKEY_CURRENT_USER, path, RegistryAccess::ReadWrite, key), 0) << path;
    return key;
}

RegistryKey createKey(const std::string& path)
{
    RegistryKey key;
    EXPECT_EQ(RegistryKey::create(RegistryRoot::HKEY_CURRENT_USER, path, RegistryAccess::ReadWrite, key), 0);
    return key;
}

const std::string modulesKey = TraceEnvironment::traceKey + "\\Modulos";

} // namespace

TEST(TrazaConfiguration, FirstRunStoresTheSettingsAndSwitchesEveryModuleOn)
{
    TraceEnvironment env;
    auto traza = env.configured();
    traza->print(1, "gui");
    traza->print(2, "adq");
    // Each line is the module, the time with four-digit milliseconds, two spaces, the text and
    // CRLF.
    EXPECT_EQ(env.dayFile(), "GUI - 14:07:09:0050  gui\r\nADQ - 14:07:09:0050  adq\r\n");

    RegistryKey trace = openKey(TraceEnvironment::traceKey);
    // A first run writes the four file settings, with 10 for the duration, and a Modulos subkey
    // with every module at 1.
    EXPECT_EQ(trace.valueNames(), (std::vector<std::string>{"PathArchivo", "PrefijoArchivo", "ExtensionArchivo",
                                                            "DuracionArchivo"}));
    EXPECT_EQ(trace.queryValue("PathArchivo"), RegistryValue::fromString(env.traceFolder().string()));
    EXPECT_EQ(trace.queryValue("PrefijoArchivo"), RegistryValue::fromString("TrazaAplicacion"));
    EXPECT_EQ(trace.queryValue("ExtensionArchivo"), RegistryValue::fromString("txt"));
    EXPECT_EQ(trace.queryValue("DuracionArchivo"), RegistryValue::fromDword(10));
    EXPECT_EQ(trace.subKeyNames(), std::vector<std::string>{"Modulos"});

    RegistryKey modules = openKey(modulesKey);
    EXPECT_EQ(modules.valueNames(), (std::vector<std::string>{"GUI", "ADQ"}));
    EXPECT_EQ(modules.queryValue("GUI"), RegistryValue::fromDword(1));
    EXPECT_EQ(modules.queryValue("ADQ"), RegistryValue::fromDword(1));
    EXPECT_TRUE(modules.subKeyNames().empty());
}

// Stored settings win over the start-up's; a value missing from the key keeps
// the current setting and is not written back.
TEST(TrazaConfiguration, StoredSettingsTakePrecedence)
{
    TraceEnvironment env;
    const auto stored = env.root() / "Stored";
    std::filesystem::create_directories(stored);
    RegistryKey trace = createKey(TraceEnvironment::traceKey);
    // The mixed-case name is matched regardless of case, and no correctly cased copy is added.
    trace.setString("pATHaRCHIVO", stored.string());
    trace.setString("ExtensionArchivo", "log");

    auto traza = env.configured();
    traza->print(1, "x");
    EXPECT_EQ(env.readFile(stored / "TrazaAplicacion_2026-12-13.log"), "GUI - 14:07:09:0050  x\r\n");
    EXPECT_EQ(trace.valueNames(), (std::vector<std::string>{"pATHaRCHIVO", "ExtensionArchivo"}));
    // Modulos was missing: created with every module on.
    EXPECT_EQ(openKey(modulesKey).valueNames(), (std::vector<std::string>{"GUI", "ADQ"}));
}

TEST(TrazaConfiguration, ModuleSwitchesFromTheModulesKey)
{
    struct Case {
        std::optional<std::uint32_t> gui;  // nothing: no value stored
        bool written;
    };
    // 0 turns the module off; 1, 2 and 0xFFFFFFFF leave it on. A missing value leaves it on
    // without writing one. The stored name gui matches the module GUI regardless of case.
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {0xFFFFFFFFu, true}, {std::nullopt, true}};
    for (const Case& c : cases) {
        TraceEnvironment env;
        RegistryKey modules = createKey(modulesKey);
        modules.setDword("ADQ", 1);
        modules.setDword("Viejo", 0);  // a module the start-up no longer registers
        if (c.gui)
            modules.setDword("gui", *c.gui);

        auto traza = env.configured();
        traza->print(1, "gui");
        // -1 marks the case with no stored value.
        EXPECT_EQ(env.dayFile() == "GUI - 14:07:09:0050  gui\r\n", c.written) << (c.gui ? *c.gui : -1);
        // No value is added for a module that had none; others are left alone.
        std::vector<std::string> names = {"ADQ", "Viejo"};
        if (c.gui)
            names.push_back("gui");
        EXPECT_EQ(modules.valueNames(), names);
        EXPECT_EQ(modules.queryValue("Viejo"), RegistryValue::fromDword(0));
    }
}

TEST(TrazaConfiguration, EmptyStoredPrefixIsKept)
{
    TraceEnvironment env;
    createKey(TraceEnvironment::traceKey).setString("PrefijoArchivo", "");
    env.configured()->print(2, "x");
    // An empty prefix is used as it stands, giving a file name that starts with the underscore.
    EXPECT_EQ(env.readFile(env.traceFolder() / "_2026-12-13.txt"), "ADQ - 14:07:09:0050  x\r\n");
}

// A text longer than 1024 bytes counts as missing.
TEST(TrazaConfiguration, OverlongStoredTextKeepsTheCurrentSetting)
{
    TraceEnvironment env;
    // A slash and 1024 letters make 1025 bytes, one over the limit, so the trace stays in the
    // start-up's folder.
    createKey(TraceEnvironment::traceKey).setString("PathArchivo", "/" + std::string(1024, 'x'));
    env.configured()->print(2, "x");
    EXPECT_EQ(env.dayFile(), "ADQ - 14:07:09:0050  x\r\n");
}

// When the registry cannot be used at all, the start-up's settings stay and
// every module is on; the trace's first line names the damaged hive.
TEST(TrazaConfiguration, UnusableRegistryKeepsTheStartUpSettings)
{
    TraceEnvironment env;
    const std::string damaged = "not a hive\n";
    env.writeFile(env.userHive(), damaged);
    auto traza = env.configured();
    traza->print(1, "gui");
    traza->print(2, "adq");
    // The warning goes out under the module Indefinido, before any other line.
    EXPECT_EQ(env.dayFile(), "Indefinido - 14:07:09:0050  el archivo de configuracion " + env.userHive().string() +
                                 " esta dañado; se usan los valores por defecto y no se guarda ningun cambio en el\r\n"
                                 "GUI - 14:07:09:0050  gui\r\nADQ - 14:07:09:0050  adq\r\n");
    // The damaged hive is left byte for byte as it was.
    EXPECT_EQ(env.readFile(env.userHive()), damaged);
}
