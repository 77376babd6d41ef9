/*
 * Tests ColorGroups, a set of named colour groups loaded from and saved to an XML file; each group
 * holds a selected flag and four lists of name=value lines. Each test first loads the fixture's
 * COLORS file, and when that file is absent the load writes the built-in document. The names()
 * helper walks the groups with the getFirstName/getNextName cursor, which answers null past the
 * last group. The tests check the built-in contents, save order and flags, copy and remove
 * answers, how list lines map to XML entries, and loading of duplicate or unreadable files.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FileFixture.h"
#include "study/ColorGroups.h"

namespace {

class ColorGroupsTest : public FileFixture {
protected:
    std::string file() const { return path("COLORS"); }

    // Collects the names in cursor order; the tests expect byte order, so capitalised names such
    // as "Negative" come before "default".
    std::vector<std::string> names()
    {
        std::vector<std::string> all;
        for (const char* n = groups.getFirstName(); n; n = groups.getNextName())
            all.push_back(n);
        return all;
    }

    // The tests reuse one object across loads; the last test relies on a failed load dropping the
    // groups an earlier load gave.
    ColorGroups groups;
};

using List = std::vector<std::string>;

TEST_F(ColorGroupsTest, MissingFileGetsTheFiveBuiltInGroups)
{
    groups.load(file());
    // A missing file is created with exactly the built-in document, whose entries use single
    // quotes and open/close tag pairs like the Signal entry below.
    EXPECT_EQ(contentsOf(file()), ColorGroups::builtInDocument());
    EXPECT_EQ(names(), (List{"Blue", "Dark", "Green", "Negative", "default"}));
    EXPECT_NE(contentsOf(file()).find("<colorBase name='Signal' value='0'></colorBase>"), std::string::npos);

    EcgColorData* def = groups.find("default");
    ASSERT_NE(def, nullptr);
    // In the built-in document only "Blue" is selected.
    EXPECT_FALSE(def->selected);
    EXPECT_TRUE(groups.find("Blue")->selected);
    EXPECT_EQ(ColorGroups::listValue(def->colorBase, "Background"), "16777215");
    EXPECT_EQ(ColorGroups::listValue(def->colorBase, "Grid"), "11184810");
    // Each entry takes two lines, a bare name and then name=value, so these 20 lines are 10
    // entries with Signal first.
    EXPECT_EQ(def->colorBase.size(), 20u); // a line with the name, then name=value
    EXPECT_EQ(def->colorBase[0], "Signal");
    EXPECT_EQ(def->colorBase[1], "Signal=0");

    // Each case pairs a group with a member pointer to one of EcgColorData's four lists, so one
    // loop can check entries across all of them.
    struct Case {
        const char* group;
        List EcgColorData::*list;
        const char* entry;
        const char* value;
    };
    const Case cases[] = {
        {"Blue", &EcgColorData::colorMonitor, "Background", "8996097"},
        {"Dark", &EcgColorData::colorBase, "Background", "64"},
        {"Green", &EcgColorData::colorMonitor, "Signal", "4315449"},
        {"Negative", &EcgColorData::colorBase, "Grid", "128"},
        {"Negative", &EcgColorData::colorPoint, "TLabel", "8388736"},
        {"default", &EcgColorData::colorClass, "Supra ventricular", "16711680"},
        {"default", &EcgColorData::colorMonitor, "NameLabel", "12632256"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorGroups::listValue(groups.find(c.group)->*c.list, c.entry), c.value) << c.group << c.entry;
    // Every built-in group has the same 58 lines across its four lists.
    for (const char* g : {"Blue", "Dark", "default", "Green", "Negative"}) {
        const EcgColorData* d = groups.find(g);
        EXPECT_EQ(d->colorBase.size() + d->colorPoint.size() + d->colorClass.size() + d->colorMonitor.size(), 58u)
            << g;
    }
    // Lookup is case-sensitive: "Default" does not match "default".
    EXPECT_EQ(groups.find("Default"), nullptr);
}

TEST_F(ColorGroupsTest, SaveWritesEveryGroupUnselectedInNameOrder)
{
    groups.load(file());
    ASSERT_TRUE(groups.copy("Blue", "Mine")); // sorts between "Green" and "Negative"
    groups.save(file());
    const std::string doc = contentsOf(file());
    std::vector<std::size_t> at;
    // Each group's opening tag must come after the one before it in this list; save writes double
    // quotes and selected="0", even for "Blue", which is selected in memory.
    for (const char* g : {"Blue", "Dark", "Green", "Mine", "Negative", "default"})
        at.push_back(doc.find(std::string("<colorGroup name=\"") + g + "\" selected=\"0\">"));
    for (std::size_t i = 0; i < at.size(); ++i) {
        ASSERT_NE(at[i], std::string::npos) << i;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]);
        }
    }
    EXPECT_EQ(doc.find("selected=\"1\""), std::string::npos);

    ColorGroups reread;
    reread.load(file());
    // A reload therefore loses Blue's selection, while the copy's lists match the source's.
    EXPECT_FALSE(reread.find("Blue")->selected);
    EXPECT_EQ(reread.find("Mine")->colorMonitor, groups.find("Blue")->colorMonitor);
    EXPECT_EQ(reread.find("Mine")->colorBase, groups.find("Blue")->colorBase);
}

TEST_F(ColorGroupsTest, CopyAndDeleteAnswerWhetherTheGroupExisted)
{
    groups.load(file());
    EXPECT_FALSE(groups.copy("nothing", "Copy"));
    EXPECT_EQ(groups.find("Copy"), nullptr);
    EXPECT_FALSE(groups.remove("nothing"));

    // Copying onto an existing name replaces that group, flag and lists.
    ASSERT_TRUE(groups.copy("Blue", "Dark"));
    // The replaced group takes Blue's flag and lists but keeps its own name.
    EXPECT_TRUE(groups.find("Dark")->selected);
    EXPECT_EQ(groups.find("Dark")->name, "Dark");
    EXPECT_EQ(ColorGroups::listValue(groups.find("Dark")->colorBase, "Background"), "16775924");

    EXPECT_TRUE(groups.remove("Dark"));
    EXPECT_EQ(groups.find("Dark"), nullptr);
    EXPECT_EQ(names(), (List{"Blue", "Green", "Negative", "default"}));
}

TEST_F(ColorGroupsTest, ARepeatedNameIsWrittenTwiceWithItsFirstValue)
{
    groups.load(file());
    EcgColorData* g = groups.find("default");
    // Lines are matched to entries by name, so both Grid lines are written with value 1 and value
    // 2 never appears; the bare "Lonely" line is not written at all.
    g->colorBase = {"Grid=1", "Grid=2", "Lonely", "=5"};
    g->colorPoint.clear();
    g->colorClass.clear();
    g->colorMonitor.clear();
    groups.save(file());
    const std::string doc = contentsOf(file());
    const std::string entry = "<colorBase name=\"Grid\" value=\"1\" />";
    // rfind finds the last "default" group tag, so the searches that follow start inside that
    // group.
    std::size_t first = doc.rfind("<colorGroup name=\"default\"");
    std::size_t a = doc.find(entry, first);
    ASSERT_NE(a, std::string::npos);
    EXPECT_NE(doc.find(entry, a + 1), std::string::npos);
    EXPECT_EQ(doc.find("value=\"2\"", first), std::string::npos);
    EXPECT_EQ(doc.find("Lonely"), std::string::npos);
}

TEST_F(ColorGroupsTest, ListValuesFollowTheNameValueLines)
{
    // The two-line layout again: a bare name, then name=value.
    List list{"Grid", "Grid=5"};
    ColorGroups::setListValue(list, "Grid", "7");
    EXPECT_EQ(list, (List{"Grid", "Grid=7"}));
    // An empty value for an absent name adds nothing; for Grid it removes the name=value line and
    // keeps the bare name, so listValue then answers empty.
    ColorGroups::setListValue(list, "Signal", "");
    EXPECT_EQ(list.size(), 2u);
    ColorGroups::setListValue(list, "Grid", "");
    EXPECT_EQ(list, (List{"Grid"}));
    EXPECT_EQ(ColorGroups::listValue(list, "Grid"), "");
}

TEST_F(ColorGroupsTest, FileWithoutGroupsOrUnreadableLeavesNone)
{
    // The first "A" has a non-numeric selected flag, an unknown element and an empty-valued entry;
    // the second "A" has no entries.
    put(file(), "<?xml version='1.0'?><ecgColorTable version='1'><colorGroup name='A' selected='yes'>"
                "<colorBase name='Grid' value='3'/><other/><colorPoint name='P' value=''/></colorGroup>"
                "<colorGroup name='A' selected='1'/></ecgColorTable>");
    groups.load(file());
    ASSERT_NE(groups.find("A"), nullptr);
    EXPECT_TRUE(groups.find("A")->selected); // the later group of the name
    // The later group of the name replaces the first one whole, so the first group's Grid entry is
    // gone.
    EXPECT_TRUE(groups.find("A")->colorBase.empty());

    // This truncated document cannot be parsed: the load leaves no groups, and after the next save
    // the unreadable bytes are in the file named with ".damaged" appended.
    const std::string broken = "<ecgColorTable><colorGroup";
    put(file(), broken);
    groups.load(file());
    EXPECT_EQ(groups.getFirstName(), nullptr);
    groups.save(file());
    EXPECT_EQ(contentsOf(file() + ".damaged"), broken);
}

} // namespace
