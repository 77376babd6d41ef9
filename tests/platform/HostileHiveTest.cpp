// Hostile registry hives: each case is the smallest hive that once cost
// megabytes of output, gigabytes of memory or minutes of parsing. Each runs
// in a child process under a memory and a time limit.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "BoundedChild.h"
#include "platform/RegistryHive.h"
#include "platform/RegistryKey.h"
#include "support/ScratchEnvironment.h"

namespace {

// Feeds the registry code hives built to be costly (one very deep key, hundreds of deep keys, tens
// of thousands of values) and checks each case's returned text, run through runBounded with a
// memory and a time limit. Where a case says so, it also checks that the hive file still holds
// exactly the bytes written. A second test rewrites the hive file under a key that is already
// open, and checks that the next query follows the file rather than what was parsed earlier.
constexpr RegistryRoot HKCU = RegistryRoot::HKEY_CURRENT_USER;

// Joins depth copies of "a" with backslashes, 2*depth-1 characters in all: depth 3 gives "a\a\a",
// and 2000 gives a 3999-character path, the one 4 kB line of the first case; depth 1 or less gives
// "a".
std::string deepPath(int depth)
{
    std::string path = "a";
    for (int i = 1; i < depth; ++i)
        path += "\\a";
    return path;
}

// Value<i> holds i as eight hex digits, so the values are 0 through count-1; for 30000 their sum
// is 30000*29999/2 = 449985000, the sum the many-values case expects.
std::string manyValues(int count)
{
    std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Many]\n";
    for (int i = 0; i < count; ++i)
    {
        char number[16];
        std::snprintf(number, sizeof number, "%08x", static_cast<unsigned>(i));
        text += "\"Value" + std::to_string(i) + "\"=dword:" + number + "\n";
    }
    return text;
}

} // namespace

TEST(HostileHive, ParsingWritingAndQueriesAreBoundedInMemoryAndTime)
{
    // Each case writes hive as the user's hive, runs act under the limits and compares its text
    // with expected; hiveUnchanged asks that the file keep exactly the bytes written, so it is
    // false only for cases that write.
    struct Case {
        const char* what;
        std::string hive;
        std::function<std::string()> act;
        std::string expected;
        bool hiveUnchanged;
    };
    auto openSoftware = [] {
        RegistryKey key;
        return "open " + std::to_string(RegistryKey::open(HKCU, "Software", RegistryAccess::Read, key));
    };
    const Case cases[] = {
        {"a key 2000 deep in one 4 kB line is a damaged hive, left as it is",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\" + deepPath(2000) + "]\n", openSoftware,
         "open " + std::to_string(EBADMSG), true},
        {"a key 10000 deep cannot be created",
         "REGEDIT4\n",
         [] {
             RegistryKey key;
             return "create " + std::to_string(RegistryKey::create(HKCU, deepPath(10000), RegistryAccess::ReadWrite, key));
         },
         "create " + std::to_string(EINVAL), true},
        {"the deepest key a path allows is rewritten in a bounded size",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\" + deepPath(128) + "]\n\"v\"=\"x\"\n",
         [] {
             RegistryKey key;
             RegistryKey::create(HKCU, "Software", RegistryAccess::ReadWrite, key);
             key.setString("n", "1");
             const auto size = std::filesystem::file_size(RegistryHive::fileName(HKCU));
             // With 128 parts, the deep key's path holds 255 characters plus the root; after a
             // change rewrites the hive, the file must stay under 32000 bytes.
             return size < 32000 ? std::string("bounded") : std::to_string(size) + " bytes";
         },
         "bounded", false},
        {"500 keys as deep as a path allows take memory in proportion to the text",
         [] {
             std::string text = "REGEDIT4\n";
             for (int i = 100; i < 600; ++i)
                 text += "\n[HKEY_CURRENT_USER\\" + std::to_string(i) + "\\" + deepPath(125) + "]\n\"v\"=\"" +
                         std::to_string(i) + "\"\n";
             return text;
         }(),
         [] {
             RegistryKey key;
             RegistryKey::open(HKCU, "599\\" + deepPath(125), RegistryAccess::Read, key);
             RegistryKey root;
             RegistryKey::open(HKCU, "", RegistryAccess::Read, root);
             return key.queryValue("v")->text + ", " + std::to_string(root.subKeyNames().size()) + " keys";
         },
         "599, 500 keys", true},
        {"30 000 values in one key: each parsed once, every value queried",
         manyValues(30000),
         [] {
             RegistryKey key;
             // The path is opened in lower case and values are asked for as "VALUE<i>" and
             // "value17", so a name must match whatever its case. Rewriting Value17 keeps the
             // count at 30000, and Extra adds one, giving 30001.
             RegistryKey::open(HKCU, "software\\many", RegistryAccess::ReadWrite, key);
             std::uint64_t sum = 0;
             for (int i = 0; i < 30000; ++i)
                 sum += key.queryValue("VALUE" + std::to_string(i))->number;
             key.setDword("Value17", 1);
             key.setDword("Extra", 2);
             return std::to_string(key.valueNames().size()) + " values, sum " + std::to_string(sum) + ", " +
                    std::to_string(key.queryValue("value17")->number);
         },
         "30001 values, sum 449985000, 1", false},
    };
    for (const Case& c : cases) {
        ScratchEnvironment env;
        ScratchEnvironment::writeFile(env.userHive(), c.hive);
        // As a hive left alone since yesterday.
        std::filesystem::last_write_time(env.userHive(),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
        // 64LL << 20 is 67108864 bytes, the memory limit given to the child.
        BoundedResult r = runBounded(c.act, 64LL << 20, 10);
        EXPECT_TRUE(r.finished) << c.what << ": " << r;
        EXPECT_EQ(r.text, c.expected) << c.what;
        if (c.hiveUnchanged) {
            EXPECT_TRUE(ScratchEnvironment::readFile(env.userHive()) == c.hive) << c.what;
        }
    }
}

// A parsed hive is kept only while the file holds the text it came from: a
// change by any other writer is seen at the next query.
TEST(HostileHive, AKeptHiveGivesWayToAChangedFile)
{
    ScratchEnvironment env;
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(HKCU, "Software", RegistryAccess::ReadWrite, key), 0);
    ASSERT_EQ(key.setString("v", "one"), 0);
    EXPECT_EQ(key.queryValue("v")->text, "one");

    // Same length, written in place: only the text tells them apart.
    std::string text = ScratchEnvironment::readFile(env.userHive());
    // Five characters become five, so the file keeps its length and only its content shows the
    // change.
    text.replace(text.find("\"one\""), 5, "\"two\"");
    ScratchEnvironment::writeFile(env.userHive(), text);
    EXPECT_EQ(key.queryValue("v")->text, "two");

    // Unparsable text: the query finds no value rather than keeping the "two" parsed before.
    ScratchEnvironment::writeFile(env.userHive(), "REGEDIT4\n[damaged\n");
    EXPECT_FALSE(key.queryValue("v"));
    std::filesystem::remove(env.userHive());
    EXPECT_FALSE(key.queryValue("v"));
    // With the file removed, opening a fresh key fails with ENOENT.
    RegistryKey gone;
    EXPECT_EQ(RegistryKey::open(HKCU, "Software", RegistryAccess::Read, gone), ENOENT);
}
