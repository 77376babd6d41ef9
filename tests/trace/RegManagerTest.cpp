/*
 * Tests RegManager against values put into the registry through RegistryKey directly. Each test
 * starts its own ScratchEnvironment, opens or creates a manager on one key of the current user,
 * and compares each read with the default it passes in. Texts are limited by length and end at a
 * zero byte, and numbers take at most four bytes. A manager that created its key reads only
 * defaults, and one with no key writes nothing.
 */
#include <gtest/gtest.h>

#include "support/ScratchEnvironment.h"
#include "trace/RegManager.h"

namespace {

const std::string key = "Software\\Test";

// Stores values through the registry store directly, as another program would.
void store(const std::string& name, const RegistryValue& value)
{
    RegistryKey k;
    // ASSERT here returns from store only; the calling test goes on after a failed store.
    ASSERT_EQ(RegistryKey::create(RegistryRoot::HKEY_CURRENT_USER, key, RegistryAccess::Write, k), 0);
    ASSERT_EQ(k.setValue(name, value), 0);
}

} // namespace

TEST(RegManager, ReadsTextsWithinTheMaximumLengthElseTheDefault)
{
    ScratchEnvironment env;
    store("empty", RegistryValue::fromString(""));
    store("five", RegistryValue::fromString("abcde"));
    store("zero", RegistryValue::fromString(std::string("ab\0cd", 5)));
    store("number", RegistryValue::fromDword(0x00004241));  // "AB", then zero bytes

    RegManager reg(RegistryRoot::HKEY_CURRENT_USER, key);
    ASSERT_TRUE(reg.open());
    struct Case {
        const char* name;
        int maxLength;
        std::string expected;
    };
    // Lengths count bytes: a five-byte text passes a maximum of 5 but not 4, and a maximum of -1
    // gives the default.
    const Case cases[] = {
        {"empty", 10, ""},       // the empty text, not the default
        {"five", 5, "abcde"},    // exactly the maximum length
        {"five", 4, "default"},  // one byte longer
        {"five", -1, "default"},
        {"zero", 5, "ab"},       // up to the first zero byte
        {"number", 4, "AB"},     // the type is not looked at
        {"missing", 10, "default"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reg.readString(c.name, c.maxLength, "default"), c.expected) << c.name << " " << c.maxLength;
    reg.close();
}

TEST(RegManager, ReadsNumbersOfAtMostFourBytes)
{
    ScratchEnvironment env;
    store("n", RegistryValue::fromDword(0xFFFFFFFFu));
    store("short", RegistryValue::fromString("1"));   // fills the low byte only
    store("long", RegistryValue::fromString("12345"));
    RegManager reg(RegistryRoot::HKEY_CURRENT_USER, key);
    ASSERT_TRUE(reg.open());
    // The name was stored as n, so names match regardless of case.
    EXPECT_EQ(reg.readDword("N", 7), 0xFFFFFFFFu);
    EXPECT_EQ(reg.readDword("short", 7), 0x31u);
    // A five-byte text is more than four bytes, so the default 7 comes back.
    EXPECT_EQ(reg.readDword("long", 7), 7u);
    EXPECT_EQ(reg.readDword("missing", 7), 7u);
}

TEST(RegManager, CreatedKeyWritesButReadsGiveTheDefaults)
{
    ScratchEnvironment env;
    RegManager created(RegistryRoot::HKEY_CURRENT_USER, key);
    EXPECT_FALSE(created.open());
    EXPECT_EQ(created.create(), 0u);
    created.writeString("t", "stored");
    created.writeDword("n", 3);
    // This manager created the key: its writes reach the registry, but its own reads give the
    // defaults. A second manager that opens the key sees the values.
    EXPECT_EQ(created.readString("t", 100, "default"), "default");
    EXPECT_EQ(created.readDword("n", 9), 9u);
    created.close();

    RegManager opened(RegistryRoot::HKEY_CURRENT_USER, key);
    ASSERT_TRUE(opened.open());
    EXPECT_EQ(opened.readString("t", 100, "default"), "stored");
    EXPECT_EQ(opened.readDword("n", 9), 3u);
    opened.writeDword("n", 4);
    EXPECT_EQ(opened.readDword("n", 9), 4u);
    opened.close();
}

TEST(RegManager, WithoutAKeyWritesNothingAndReadsTheDefaults)
{
    ScratchEnvironment env;
    RegManager reg(RegistryRoot::HKEY_LOCAL_MACHINE, key);
    EXPECT_FALSE(reg.open());
    // The machine key can be neither opened nor created here, and create reports this with a
    // non-zero value.
    EXPECT_NE(reg.create(), 0u);
    reg.writeString("t", "x");
    EXPECT_EQ(reg.readString("t", 100, "default"), "default");
    EXPECT_EQ(reg.readDword("n", 9), 9u);
    reg.close();
    reg.close();
    // Neither hive file exists afterwards, so nothing was written under either root.
    EXPECT_FALSE(std::filesystem::exists(env.machineHive()));
    EXPECT_FALSE(std::filesystem::exists(env.userHive()));
}
