/*
 * Checks RegistryHive, an in-memory tree of keys and values under one root that serializes to, and
 * parses, the REGEDIT4 text layout. Written text gives every ancestor key its own section and
 * sorts the sections. Parsing accepts hand-edited files and refuses malformed ones by returning
 * false. Names compare without regard to case.
 */
#include <gtest/gtest.h>

#include "platform/RegistryHive.h"

TEST(RegistryHive, WritesTheRegFileLayout)
{
    RegistryHive hive(RegistryRoot::HKEY_CURRENT_USER);
    RegistryHive::Key* trace = hive.createKey("Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion");
    RegistryHive::setValue(*trace, "PathArchivo", RegistryValue::fromString("C:\\Traza \"x\""));
    RegistryHive::setValue(*trace, "DuracionArchivo", RegistryValue::fromDword(30));
    RegistryHive::setValue(*trace, "", RegistryValue::fromString("a\nb\x01"));
    hive.createKey("Software\\Ostelmar\\Heltrix ECG Portatil\\DB\\Config");

    // Each ancestor of a created key gets its own section, and sections sort byte-wise, so DB
    // comes before TrazaAplicacion. Values keep the order they were set in. Backslashes and quotes
    // are escaped, a control byte becomes \x01, 30 is written as dword:0000001e, and the unnamed
    // value as @.
    EXPECT_EQ(hive.serialize(),
              "REGEDIT4\n"
              "\n[HKEY_CURRENT_USER]\n"
              "\n[HKEY_CURRENT_USER\\Software]\n"
              "\n[HKEY_CURRENT_USER\\Software\\Ostelmar]\n"
              "\n[HKEY_CURRENT_USER\\Software\\Ostelmar\\Heltrix ECG Portatil]\n"
              "\n[HKEY_CURRENT_USER\\Software\\Ostelmar\\Heltrix ECG Portatil\\DB]\n"
              "\n[HKEY_CURRENT_USER\\Software\\Ostelmar\\Heltrix ECG Portatil\\DB\\Config]\n"
              "\n[HKEY_CURRENT_USER\\Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion]\n"
              "\"PathArchivo\"=\"C:\\\\Traza \\\"x\\\"\"\n"
              "\"DuracionArchivo\"=dword:0000001e\n"
              "@=\"a\\nb\\x01\"\n");

    RegistryHive back(RegistryRoot::HKEY_CURRENT_USER);
    // Parsing what was written and writing it again gives the same text.
    ASSERT_TRUE(back.parse(hive.serialize()));
    EXPECT_EQ(back.serialize(), hive.serialize());
}

// Hand-edited files: CRLF line ends, comments, a byte-order mark, a section
// before its parents, lower- or upper-case root and hexadecimal digits.
TEST(RegistryHive, ReadsHandEditedFiles)
{
    RegistryHive hive(RegistryRoot::HKEY_CURRENT_USER);
    ASSERT_TRUE(hive.parse("\xEF\xBB\xBFREGEDIT4\r\n; settings\r\n\r\n"
                           "[hkey_current_user\\Software\\X]\r\n"
                           "\"n\"=DWORD:1E\r\n"
                           "\"t\"=\"v \\\"q\\\" ]\"  \r\n"));
    // Key and root names match in any case, and the parent Software exists even though the file
    // never named its section.
    const RegistryHive::Key* key = hive.findKey("SOFTWARE\\x");
    ASSERT_NE(key, nullptr);
    // DWORD:1E in upper case reads as 30, and the name n is found when asked for as N.
    EXPECT_EQ(RegistryHive::findValue(*key, "N")->value, RegistryValue::fromDword(30));
    EXPECT_EQ(RegistryHive::findValue(*key, "t")->value, RegistryValue::fromString("v \"q\" ]"));
    EXPECT_NE(hive.findKey("Software"), nullptr);
}

TEST(RegistryHive, RefusesDamagedText)
{
    // One case per rule: a value before any section, another root, a root name with extra letters,
    // a missing bracket, an unsupported hex type, more than eight digits, a non-hex digit, an
    // unterminated string, an unknown escape, text after the string, and an empty name between
    // separators.
    const char* damaged[] = {
        "\"orphan\"=\"value before any key\"\n",
        "[HKEY_LOCAL_MACHINE\\Software]\n",  // another root's key
        "[HKEY_CURRENT_USERX]\n",
        "[HKEY_CURRENT_USER\\A\n",
        "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01\n",
        "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:123456789\n",
        "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:12g4\n",
        "[HKEY_CURRENT_USER\\A]\n\"x\"=\"unterminated\n",
        "[HKEY_CURRENT_USER\\A]\n\"x\"=\"bad \\q escape\"\n",
        "[HKEY_CURRENT_USER\\A]\n\"x\"=\"text\" trailing\n",
        "[HKEY_CURRENT_USER\\A\\\\B]\n",
    };
    for (const char* text : damaged) {
        RegistryHive hive(RegistryRoot::HKEY_CURRENT_USER);
        EXPECT_FALSE(hive.parse(text)) << text;
    }
}

TEST(RegistryHive, SubKeysAreTheDirectChildrenOnly)
{
    RegistryHive hive(RegistryRoot::HKEY_CURRENT_USER);
    hive.createKey("A\\b\\deep");
    hive.createKey("A\\C");
    hive.createKey("A b");  // sorts between "A" and its children byte-wise
    hive.createKey("AB");
    // Only direct children come back: deep is a grandchild, and "A b" and AB only share the prefix
    // A.
    EXPECT_EQ(hive.subKeyNames("a"), (std::vector<std::string>{"b", "C"}));
    EXPECT_EQ(hive.subKeyNames(""), (std::vector<std::string>{"A", "A b", "AB"}));
    EXPECT_TRUE(hive.subKeyNames("A\\C").empty());
}

TEST(RegistryHive, FoldsAsciiAndLatinLetters)
{
    // ASCII and accented Latin capitals fold to lower case; × and ß stay as they are.
    EXPECT_EQ(RegistryHive::foldCase("Show/ÁÉÍÓÚÑÜ×ß"), "show/áéíóúñü×ß");
}
