// The merge of a list that several processes change: this process's own
// changes since its base, laid over what the file holds now.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/SharedList.h"

namespace {

using Lines = std::vector<std::string>;

// Lines keyed by their name part, the text before "=".
std::string nameOf(const std::string& line)
{
    return line.substr(0, line.find('='));
}

// A trailing "*" marks the list's default line.
bool isDefault(const std::string& line)
{
    return !line.empty() && line.back() == '*';
}

void setDefault(std::string& line, bool on)
{
    if (isDefault(line))
        line.pop_back();
    if (on)
        line += '*';
}

struct MergeCase {
    const char* what;
    Lines base, mine, current, merged;
};

} // namespace

TEST(SharedList, LaysThisProcesssChangesOverTheFilesList)
{
    const MergeCase cases[] = {
        {"nothing changed here: the file's list as it is", {"a=1", "b=1"}, {"a=1", "b=1"},
         {"b=2", "c=1"}, {"b=2", "c=1"}},
        {"an entry changed here and another there: both", {"a=1", "b=1"}, {"a=2", "b=1"},
         {"a=1", "b=3"}, {"a=2", "b=3"}},
        {"an entry changed in both: this process's value", {"a=1"}, {"a=2"}, {"a=3"}, {"a=2"}},
        {"removed here, changed there: stays removed", {"a=1", "b=1"}, {"b=1"}, {"a=5", "b=1"}, {"b=1"}},
        {"changed here, removed there: comes back", {"a=1", "b=1"}, {"a=2", "b=1"}, {"b=1"}, {"a=2", "b=1"}},
        {"unchanged here, removed there: stays removed", {"a=1", "b=1"}, {"a=1", "b=1"}, {"b=1"}, {"b=1"}},
        {"added in both: each in place after the entry it follows", {"a=1", "b=1"}, {"a=1", "x=1", "b=1"},
         {"a=1", "b=1", "y=1"}, {"a=1", "x=1", "b=1", "y=1"}},
        {"renamed here: in the old one's place", {"a=1", "b=1", "c=1"}, {"a=1", "B=1", "c=1"},
         {"a=1", "b=1", "c=1", "d=1"}, {"a=1", "B=1", "c=1", "d=1"}},
        {"added first here: at the start", {"a=1"}, {"z=1", "a=1"}, {"a=1", "b=1"}, {"z=1", "a=1", "b=1"}},
        {"the same key added in both: this process's entry once", {}, {"a=1"}, {"a=2"}, {"a=1"}},
        {"a repeated key: the second one removed here", {"a=1", "a=2"}, {"a=1"}, {"a=1", "a=2", "b=1"},
         {"a=1", "b=1"}},
    };
    for (const MergeCase& c : cases) {
        SharedList<std::string> list(nameOf);
        list.read(c.base);
        EXPECT_EQ(list.merged(c.mine, c.current), c.merged) << c.what;
    }
}

// The default is one choice over the whole list: choosing it here clears
// every other entry's flag, whatever the file flagged meanwhile, and the
// flags it cleared on the way are no changes of those entries.
TEST(SharedList, ADefaultChosenHereStaysTheOneDefault)
{
    const MergeCase cases[] = {
        {"chosen here, another added as the default there: this process's choice alone",
         {"a=1*", "b=1"}, {"a=1", "b=1*"}, {"a=1", "b=1", "z=1*"}, {"a=1", "b=1*", "z=1"}},
        {"chosen here, another chosen there: this process's choice alone", {"a=1*", "b=1", "c=1"},
         {"a=1", "b=1*", "c=1"}, {"a=1", "b=1", "c=1*"}, {"a=1", "b=1*", "c=1"}},
        {"flag cleared here by the choice, entry removed there: stays removed", {"a=1*", "b=1"},
         {"a=1", "b=1*"}, {"b=1"}, {"b=1*"}},
        {"the entry chosen here removed there: the file's default", {"a=1*", "b=1"}, {"a=1", "b=1*"},
         {"a=1*"}, {"a=1*"}},
        {"nothing chosen here, another chosen there: the file's default, this process's edit",
         {"a=1*", "b=1"}, {"a=1*", "b=2"}, {"a=1", "b=1*"}, {"a=1", "b=2*"}},
        {"the default removed here, another chosen there: that one", {"a=1*", "b=1"}, {"b=1"},
         {"a=1", "b=1*"}, {"b=1*"}},
        {"added here as the default: the only one", {"a=1*"}, {"a=1", "n=1*"}, {"a=1*", "z=1"},
         {"a=1", "n=1*", "z=1"}},
        {"added here, not chosen: not the default", {"a=1*"}, {"a=1*", "n=1"}, {"a=1", "z=1*"},
         {"a=1", "n=1", "z=1*"}},
        {"changed here, removed there, not chosen: back, not the default", {"a=1*", "b=1"},
         {"a=1*", "b=2"}, {"a=1*"}, {"a=1*", "b=2"}},
        {"the default cleared here: none", {"a=1*", "b=1"}, {"a=1", "b=1"}, {"a=1", "b=1*"}, {"a=1", "b=1"}},
    };
    for (const MergeCase& c : cases) {
        SharedList<std::string> list(nameOf, {isDefault, setDefault});
        list.read(c.base);
        EXPECT_EQ(list.merged(c.mine, c.current), c.merged) << c.what;
    }
}

// After a save this process's list and base are what was written: the
// next save writes only what changes after it.
TEST(SharedList, WhatWasWrittenIsTheBaseOfTheNextSave)
{
    SharedList<std::string> list(nameOf);
    Lines mine{"a=1"};
    list.read(mine);
    EXPECT_FALSE(list.changed(mine));
    mine.push_back("b=1");
    ASSERT_TRUE(list.changed(mine));
    list.saved(mine, list.merged(mine, {"a=1", "c=1"}));
    EXPECT_EQ(mine, (Lines{"a=1", "b=1", "c=1"}));
    EXPECT_FALSE(list.changed(mine));
    mine.erase(mine.begin());
    EXPECT_EQ(list.merged(mine, {"a=1", "b=1", "c=1", "d=1"}), (Lines{"b=1", "c=1", "d=1"}));
}

// The file read again while this process has changes it did not save: the
// list shows what another process stored, with those changes over it, and
// they are still saved later over whatever the file holds then.
TEST(SharedList, ReadAgainKeepsWhatThisProcessDidNotSaveYet)
{
    SharedList<std::string> list(nameOf, {isDefault, setDefault});
    Lines mine{"a=1*", "b=1", "c=1"};
    list.read(mine);
    mine[1] = "b=2";
    mine.erase(mine.begin() + 2);
    // Another process chose c as the default, changed a and added d.
    list.readAgain(mine, {"a=9", "b=1", "c=1*", "d=1"});
    EXPECT_EQ(mine, (Lines{"a=9", "b=2", "d=1"}));
    ASSERT_TRUE(list.changed(mine));
    EXPECT_EQ(list.merged(mine, {"a=9", "b=1", "c=1*", "d=1", "e=1"}), (Lines{"a=9", "b=2", "d=1", "e=1"}));

    // Nothing changed here: the list is the file's.
    SharedList<std::string> plain(nameOf, {isDefault, setDefault});
    Lines same{"a=1*", "b=1"};
    plain.read(same);
    plain.readAgain(same, {"b=1*", "a=1", "c=1"});
    EXPECT_EQ(same, (Lines{"b=1*", "a=1", "c=1"}));
    EXPECT_FALSE(plain.changed(same));
}
