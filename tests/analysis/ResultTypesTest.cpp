/*
 * Checks the analysis result types: each reports its kind through the TResult base, starts empty,
 * and keeps its own indexing rules. TValueArray grows on write and reads past its count as zero,
 * TEventList stores copies and range-checks indexes, and TTrend keeps points in ascending x. The
 * group trends map x to fixed-width bins, so adding a point changes a bin's y instead of the point
 * count.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "analysis/TCountGroupTrend.h"
#include "analysis/TEventList.h"
#include "analysis/TSumGroupTrend.h"
#include "analysis/TValue.h"
#include "analysis/TValueArray.h"

namespace {

// Gathers the (x, y) pairs in index order so that a whole trend can be compared in one EXPECT_EQ;
// for a group trend this gives every bin, empty ones included.
std::vector<std::pair<double, double>> pointsOf(const TTrend& t)
{
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < t.getCount(); ++i)
        p.emplace_back(t.getX(i), t.getY(i));
    return p;
}

} // namespace

// The study file dispatches on the kind alone, through a TResult pointer.
TEST(ResultTypes, EachClassReportsItsKindThroughTheBase)
{
    std::vector<std::pair<std::unique_ptr<TResult>, ResultKind>> cases;
    cases.emplace_back(std::make_unique<TValue>(0, "v"), ResultKind::VALUE);
    cases.emplace_back(std::make_unique<TValueArray>(0, "a"), ResultKind::VALUE_ARRAY);
    cases.emplace_back(std::make_unique<TEvent>(0, "e"), ResultKind::EVENT);
    cases.emplace_back(std::make_unique<TEventList>(0, "l"), ResultKind::EVENT_LIST);
    cases.emplace_back(std::make_unique<TTrend>(0, "t"), ResultKind::TREND);
    cases.emplace_back(std::make_unique<TCountGroupTrend>(0, "c"), ResultKind::TREND);
    cases.emplace_back(std::make_unique<TSumGroupTrend>(0, "s"), ResultKind::TREND);
    for (auto& [result, kind] : cases)
        EXPECT_EQ(result->getKind(), kind) << result->getCaption();
    // Pins the numeric values of two kinds, so reordering the enum makes this test fail.
    EXPECT_EQ(static_cast<int>(ResultKind::TREND), 4);
    EXPECT_EQ(static_cast<int>(ResultKind::EVENT_LIST), 3);
}

TEST(ResultTypes, NewResultsAreEmpty)
{
    TValue v(0, "");
    TEvent e(0, "");
    EXPECT_EQ(v.getValue(), 0.0);
    EXPECT_EQ(e.timestamp, 0.0);
    EXPECT_EQ(e.duration, 0.0);
    EXPECT_EQ(e.value, 0.0);
    EXPECT_EQ(TValueArray(0, "").getCount(), 0);
    EXPECT_EQ(TEventList(0, "").getCount(), 0);
    EXPECT_EQ(TTrend(0, "").getCount(), 0);
    EXPECT_EQ(TCountGroupTrend(0, "").getCount(), 0);
}

TEST(ValueArray, ReadsPastTheEndAsZeroAndGrowsOnWrite)
{
    TValueArray a(0, "");
    a.setCount(3);
    a.setValue(0, 1.0);
    a.setValue(2, 3.0);
    // Reading index 5 of a three-value array gives zero and does not change the count.
    EXPECT_EQ(a.getValue(5), 0.0);
    EXPECT_EQ(a.getCount(), 3);

    // Writing at index 5 grows the count to 6, and the new slots 3 and 4 read as zero.
    a.setValue(5, 2.0);
    ASSERT_EQ(a.getCount(), 6);
    EXPECT_EQ(a.getValue(0), 1.0);
    EXPECT_EQ(a.getValue(3), 0.0);
    EXPECT_EQ(a.getValue(4), 0.0);
    EXPECT_EQ(a.getValue(5), 2.0);

    a.setCount(8);
    EXPECT_EQ(a.getCount(), 8);
    EXPECT_EQ(a.getValue(5), 2.0);
    EXPECT_EQ(a.getValue(7), 0.0);

    // Shrinking discards the values past the new count, so growing again brings back zeros.
    a.setCount(2);
    EXPECT_EQ(a.getCount(), 2);
    EXPECT_EQ(a.getValue(2), 0.0); // dropped, not kept behind the count
    a.setCount(3);
    EXPECT_EQ(a.getValue(2), 0.0);

    a.setCount(0);
    EXPECT_EQ(a.getCount(), 0);
    // This write first grows the count to 2, so the check below shows that the negative count
    // really reset it to zero.
    a.setValue(1, 4.0);
    a.setCount(-5); // a corrupt count read from a file must not allocate
    EXPECT_EQ(a.getCount(), 0);
}

TEST(EventList, KeepsCopiesThatCarryKindAndCaption)
{
    TEventList list(0, "Pausas");
    TEvent e(7, "Pausas");
    e.set(12.5, 2.25, 3.0);
    list.addEvent(e);
    e.set(20.0, 1.0, 4.0); // the list holds its own copy
    list.addEvent(e);

    ASSERT_EQ(list.getCount(), 2);
    const TEvent& first = list.getEvent(0);
    EXPECT_EQ(first.getKind(), ResultKind::EVENT);
    EXPECT_EQ(first.getCaption(), "Pausas");
    EXPECT_EQ(first.getId(), 7);
    EXPECT_EQ(first.timestamp, 12.5);
    EXPECT_EQ(first.duration, 2.25);
    EXPECT_EQ(first.value, 3.0);
    EXPECT_EQ(list.getEvent(1).timestamp, 20.0);
    // Both index == count and a negative index throw instead of reading out of range.
    EXPECT_THROW(list.getEvent(2), std::out_of_range);
    EXPECT_THROW(list.getEvent(-1), std::out_of_range);

    list.clear();
    EXPECT_EQ(list.getCount(), 0);
}

TEST(Trend, InsertPointKeepsAscendingXAndArrivalOrderOfEqualX)
{
    TTrend t(0, "");
    t.insertPoint(1.0, 10.0);
    t.insertPoint(3.0, 30.0);
    t.insertPoint(2.0, 20.0);
    // An x equal to an existing one goes after it, so 2.0 keeps y 20 ahead of y 21.
    t.insertPoint(2.0, 21.0);
    t.insertPoint(0.5, 5.0);
    using P = std::vector<std::pair<double, double>>;
    EXPECT_EQ(pointsOf(t), (P{{0.5, 5.0}, {1.0, 10.0}, {2.0, 20.0}, {2.0, 21.0}, {3.0, 30.0}}));

    // Points appended out of order are all put in order by the next insert,
    // stably.
    TTrend u(0, "");
    u.addPoint(5.0, 1.0);
    u.addPoint(4.0, 2.0);
    u.addPoint(5.0, 3.0);
    u.addPoint(1.0, 4.0);
    // addPoint only appends and leaves the points in arrival order.
    EXPECT_EQ(pointsOf(u), (P{{5.0, 1.0}, {4.0, 2.0}, {5.0, 3.0}, {1.0, 4.0}}));
    // The insert sorts every point stably: the two x = 5.0 points keep y 1 before y 3, and the new
    // 4.0 lands after the old 4.0.
    u.insertPoint(4.0, 5.0);
    EXPECT_EQ(pointsOf(u), (P{{1.0, 4.0}, {4.0, 2.0}, {4.0, 5.0}, {5.0, 1.0}, {5.0, 3.0}}));

    u.setY(0, 9.0);
    EXPECT_EQ(u.getY(0), 9.0);
    // After the insert there are five points, so index 5 is out of range.
    EXPECT_THROW(u.getX(5), std::out_of_range);
    u.clear();
    EXPECT_EQ(u.getCount(), 0);
}

TEST(GroupTrend, BinsByTruncatedQuotientAndIgnoresPointsOutside)
{
    TCountGroupTrend hourly(0, "");
    hourly.configure(3600.0, 24);
    ASSERT_EQ(hourly.getCount(), 24);

    struct Case { double x; int bin; };
    // The bin is x / 3600 truncated toward zero: -1800 gives -0.5, which truncates to bin 0, while
    // -3600 gives -1 and 86400 gives 24, both outside 0..23. ±1e300 fall outside as well.
    const Case cases[] = {
        {86399.9, 23}, {86400.0, -1}, {-1800.0, 0}, {-3600.0, -1}, {0.0, 0},
        {3599.999, 0}, {3600.0, 1}, {1e300, -1}, {-1e300, -1},
    };
    for (const Case& c : cases) {
        hourly.clear();
        hourly.addPoint(c.x, 1.0);
        double total = 0.0;
        for (int i = 0; i < hourly.getCount(); ++i)
            total += hourly.getY(i);
        if (c.bin < 0) {
            EXPECT_EQ(total, 0.0) << c.x;
        } else {
            EXPECT_EQ(hourly.getY(c.bin), 1.0) << c.x;
            EXPECT_EQ(total, 1.0) << c.x;
        }
    }
    EXPECT_EQ(hourly.getX(0), 0.0);
    // A bin's x is its start, index × width: 23 × 3600 = 82800.
    EXPECT_EQ(hourly.getX(23), 82800.0);
}

TEST(GroupTrend, CountIgnoresYAndSumAddsIt)
{
    TCountGroupTrend count(0, "");
    TSumGroupTrend sum(0, "");
    for (TGroupTrend* g : {static_cast<TGroupTrend*>(&count), static_cast<TGroupTrend*>(&sum)}) {
        g->configure(60.0, 1440);
        // With 60 s bins, 61, 90 and 119.9 fall in bin 1 and 30 in bin 0. The count trend adds 1
        // per point (3 and 1), and the sum trend adds y: 2.5 − 1 + 4 = 5.5, and 100.
        g->addPoint(61.0, 2.5);
        g->addPoint(90.0, -1.0);
        g->addPoint(119.9, 4.0);
        g->addPoint(30.0, 100.0);
    }
    EXPECT_EQ(count.getY(1), 3.0);
    EXPECT_EQ(count.getY(0), 1.0);
    EXPECT_EQ(sum.getY(1), 5.5);
    EXPECT_EQ(sum.getY(0), 100.0);
}

TEST(GroupTrend, ConfigureAndClearZeroTheBins)
{
    TSumGroupTrend g(0, "");
    g.configure(10.0, 3);
    g.addPoint(5.0, 2.0);
    g.addPoint(25.0, 3.0);

    // configure zeroes the bins even when the bin count is unchanged.
    g.configure(10.0, 3); // same count: still zeroed
    EXPECT_EQ(g.getY(0), 0.0);
    EXPECT_EQ(g.getY(2), 0.0);

    g.addPoint(25.0, 3.0);
    // clear zeroes the bins but keeps their number and width.
    g.clear();
    EXPECT_EQ(g.getCount(), 3);
    EXPECT_EQ(g.getBinWidth(), 10.0);
    EXPECT_EQ(g.getY(2), 0.0);

    g.addPoint(25.0, 3.0);
    g.configure(5.0, 5); // growing keeps no old value either
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(g.getY(i), 0.0);
    g.configure(5.0, 2);
    EXPECT_EQ(g.getCount(), 2);
    // Shrinking to two bins makes index 2 throw.
    EXPECT_THROW(g.getY(2), std::out_of_range);
}

// Through the base, insertPoint on a group trend bins the point and keeps no
// points; setY then reads back through getY like on any trend.
TEST(GroupTrend, TrendOperationsThroughTheBaseAddressBins)
{
    TCountGroupTrend g(0, "");
    g.configure(3600.0, 24);
    TTrend& t = g;
    // 7200 / 3600 falls in bin 2 and 100 in bin 0; the bin count stays 24 and bin 2's x is 7200.
    t.insertPoint(7200.0, 1.0);
    t.insertPoint(100.0, 1.0);
    EXPECT_EQ(t.getCount(), 24);
    EXPECT_EQ(t.getY(2), 1.0);
    EXPECT_EQ(t.getY(0), 1.0);
    EXPECT_EQ(t.getX(2), 7200.0);
    t.setY(5, 4.0);
    EXPECT_EQ(t.getY(5), 4.0);
}
