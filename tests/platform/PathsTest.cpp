#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "support/ScratchEnvironment.h"

// The base-directory rules: a set absolute value wins, an unset, empty or
// relative one falls back to the folder below the home folder.
TEST(Paths, FollowTheBaseDirectoryRules)
{
    struct Case {
        std::optional<std::string> value;
        std::string expected;  // relative to HOME when it starts without '/'
    };
    const Case cases[] = {
        {"/srv/data/", "/srv/data"},
        {"/srv/data", "/srv/data"},
        {std::nullopt, ".local/share"},
        {"", ".local/share"},
        {"relative/data", ".local/share"},
    };
    for (const Case& c : cases) {
        ScratchEnvironment env;
        env.set("HOME", std::filesystem::path("/home/ana"));
        env.set("XDG_DATA_HOME", c.value ? std::optional<std::filesystem::path>(*c.value) : std::nullopt);
        std::string expected = c.expected[0] == '/' ? c.expected : "/home/ana/" + c.expected;
        EXPECT_EQ(Paths::dataHome(), expected) << (c.value ? *c.value : "(unset)");
        EXPECT_EQ(Paths::commonAppDataFolder(), expected + "/");
    }
}

TEST(Paths, ConfigFoldersDefaultAndList)
{
    ScratchEnvironment env;
    env.set("HOME", std::filesystem::path("/home/ana"));
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_CONFIG_DIRS", std::nullopt);
    EXPECT_EQ(Paths::configHome(), "/home/ana/.config");
    EXPECT_EQ(Paths::configDirs(), std::vector<std::string>{"/etc/xdg"});

    env.set("XDG_CONFIG_DIRS", std::filesystem::path("/opt/a/:relative::/opt/b"));
    EXPECT_EQ(Paths::configDirs(), (std::vector<std::string>{"/opt/a", "/opt/b"}));
}
