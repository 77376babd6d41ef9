/*
 * Checks the result names a default TErgoResultSet enumerates and how each one looks up: their
 * count, byte order, where enumeration ends and restarts, totals per kind, empty captions, and
 * lookup by exact text. The names are walked with getFirstResultName and getNextResultName, and
 * the tests expect the first call to restart the walk from any point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "study/TErgoResultSet.h"

namespace {

std::vector<std::string> allNames(TErgoResultSet& set)
{
    std::vector<std::string> names;
    // Stops at the first empty name, so the helper depends on getFirstResultName restarting the
    // walk even when an earlier one ended part way.
    for (auto n = set.getFirstResultName(); n; n = set.getNextResultName())
        names.push_back(*n);
    return names;
}

} // namespace

TEST(ResultSet, HoldsTheEightyThreeNamesInByteOrder)
{
    TErgoResultSet set;
    std::vector<std::string> names = allNames(set);
    ASSERT_EQ(names.size(), 83u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names[0], "BPM_PER_STAGE");
    EXPECT_EQ(names[1], "BPM_TREND");
    EXPECT_EQ(names[2], "DIA_BP_PER_STAGE");
    auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    // Byte order puts '1' before '2', so index 10 sorts ahead of index 2.
    EXPECT_LT(at("STLEVEL_PER_STAGE(10)"), at("STLEVEL_PER_STAGE(2)"));
    EXPECT_FALSE(set.getNextResultName()); // stays ended

    // A new enumeration restarts from the first name, also mid-way.
    set.getFirstResultName();
    set.getNextResultName();
    EXPECT_EQ(set.getFirstResultName(), "BPM_PER_STAGE");
}

TEST(ResultSet, KindsAndEmptyResults)
{
    TErgoResultSet set;
    int kinds[5] = {};
    for (const std::string& n : allNames(set)) {
        TResult* r = set.getResult(n);
        ASSERT_NE(r, nullptr) << n;
        EXPECT_EQ(r->getCaption(), "") << n;
        ++kinds[static_cast<int>(r->getKind())];
    }
    // The totals are 8 + 38 + 0 + 0 + 37 = 83, so every listed name has kind 0, 1 or 4.
    EXPECT_EQ(kinds[0], 8);
    EXPECT_EQ(kinds[1], 38);
    EXPECT_EQ(kinds[2], 0);
    EXPECT_EQ(kinds[3], 0);
    EXPECT_EQ(kinds[4], 37);

    struct Case { const char* name; int kind; };
    const Case cases[] = {
        {"MAX_BPM", 0}, {"MAX_VO2", 0}, {"PREDICTED_SUBMAX_BPM", 0}, {"PACEMAKER_PULSES", 1},
        {"DP_PER_STAGE", 1}, {"STSLOPE_PER_STAGE(15)", 1}, {"STLEVEL_PER_STAGE(0)", 1},
        {"DP_TREND", 4}, {"STLEVEL_TREND(0)", 4}, {"STSLOPE_TREND(15)", 4},
    };
    for (const Case& c : cases) {
        TResult* r = set.getResult(c.name);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(static_cast<int>(r->getKind()), c.kind) << c.name;
    }
    // Lookup matches only exact text, so a lower-case name, index 16, a leading zero, the empty
    // name and a trailing space all return null.
    for (const char* missing : {"max_bpm", "STLEVEL_TREND(16)", "STLEVEL_TREND(01)", "", "MAX_BPM "})
        EXPECT_EQ(set.getResult(missing), nullptr) << missing;
}
