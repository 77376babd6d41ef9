/*
 * Checks the three time searches on TBeatList (findBeatAt, findBeatAfter, findBeatBefore) through
 * a vector-backed list whose getBeat counts every read. Fixed cases pin down the edges of each
 * beat's window and the strict neighbours of a time. They also cover what a failed search leaves
 * in its output and that an empty list reads nothing. A straight scan over lists of every length
 * up to 40 is the reference, and a 1024-beat list bounds how many beats each search may read.
 */
#include <gtest/gtest.h>

#include <vector>

#include "signal/TBeatList.h"

namespace {

// A plain list over a vector that counts its reads, to check the searches
// against a straight scan and to see that they stay logarithmic.
class VectorBeatList : public TBeatList {
public:
    std::vector<TBeat> beats;
    // Bumped by every getBeat call, out-of-range ones included, so the read bounds cover failed
    // probes too.
    int reads = 0;

    TSignal* getSignal() override { return nullptr; }
    int getCount() override { return static_cast<int>(beats.size()); }
    // The count is taken before the bounds check, and every navigation helper below routes through
    // here, so all beat access is counted.
    bool getBeat(int i, TBeat& out) override
    {
        ++reads;
        if (i < 0 || i >= getCount())
            return false;
        out = beats[static_cast<std::size_t>(i)];
        return true;
    }
    bool getNextBeat(int i, TBeat& out) override { return getBeat(i + 1, out); }
    bool getPreviousBeat(int i, TBeat& out) override { return getBeat(i - 1, out); }
    bool getFirstBeat(TBeat& out) override { return getBeat(0, out); }
    bool getLastBeat(TBeat& out) override { return getBeat(getCount() - 1, out); }
    // The stored index is the vector position, which is what the searches hand back through
    // getIndex.
    int addBeat(const TBeat& beat) override
    {
        beats.push_back(beat);
        beats.back().index = getCount() - 1;
        return getCount() - 1;
    }
    void updateBeat(const TBeat&) override {}
    void excludeBeat(int) override {}
    void includeBeat(int) override {}
};

// Each beat gets only a start time and the shared duration; its window runs from time up to, but
// not including, time plus duration.
VectorBeatList listOf(const std::vector<double>& times, double duration)
{
    VectorBeatList list;
    for (double t : times) {
        TBeat beat;
        beat.time = t;
        beat.duration = duration;
        list.addBeat(beat);
    }
    return list;
}

constexpr int None = -1;

} // namespace

TEST(TBeatListSearch, EdgesOfTheBeatWindowsAndStrictNeighbours)
{
    VectorBeatList list = listOf({1.0, 2.0, 3.0}, 0.5);
    struct Case {
        double t;
        int at;     // findBeatAt: time <= t < time + duration
        int after;  // findBeatAfter: first time > t
        int before; // findBeatBefore: last time < t
    };
    const Case cases[] = {
        {0.5, None, 0, None},
        {1.0, 0, 1, None},     // a window includes its start; a beat at t is neither after nor before
        {1.25, 0, 1, 0},
        {1.5, None, 1, 0},     // a window excludes its end
        {2.0, 1, 2, 0},
        {2.2, 1, 2, 1},
        {2.6, None, 2, 1},
        {3.0, 2, None, 1},
        {3.49, 2, None, 2},
        {3.5, None, None, 2},
        {100.0, None, None, 2},
    };
    for (const Case& c : cases) {
        TBeat out;
        EXPECT_EQ(list.findBeatAt(c.t, out), c.at != None) << "at " << c.t;
        if (c.at != None) {
            EXPECT_EQ(out.getIndex(), c.at) << "at " << c.t;
        }
        EXPECT_EQ(list.findBeatAfter(c.t, out), c.after != None) << "after " << c.t;
        if (c.after != None) {
            EXPECT_EQ(out.getIndex(), c.after) << "after " << c.t;
        }
        EXPECT_EQ(list.findBeatBefore(c.t, out), c.before != None) << "before " << c.t;
        if (c.before != None) {
            EXPECT_EQ(out.getIndex(), c.before) << "before " << c.t;
        }
    }
}

TEST(TBeatListSearch, FailedSearchesLeaveTheBeatTheyLastRead)
{
    VectorBeatList list = listOf({1.0, 2.0, 3.0}, 0.5);
    TBeat out;
    EXPECT_FALSE(list.findBeatAfter(3.0, out));
    EXPECT_EQ(out.getIndex(), 2); // every beat at or before t: the last one
    EXPECT_FALSE(list.findBeatBefore(1.0, out));
    EXPECT_EQ(out.getIndex(), 0); // every beat at or after t: the first one
}

TEST(TBeatListSearch, EmptyListFindsNothingAndLeavesOutAlone)
{
    VectorBeatList list;
    TBeat out;
    out.index = 99;
    EXPECT_FALSE(list.findBeatAt(1.0, out));
    EXPECT_FALSE(list.findBeatAfter(1.0, out));
    EXPECT_FALSE(list.findBeatBefore(1.0, out));
    EXPECT_EQ(out.getIndex(), 99);
    // Zero reads means each search checks the count before touching any beat.
    EXPECT_EQ(list.reads, 0);
}

// Every list length up to 40, with gaps between windows and back-to-back
// windows, probed at every window edge and between them.
TEST(TBeatListSearch, AgreesWithAStraightScanOnListsOfEveryLength)
{
    for (double duration : {1.0, 0.5}) {
        for (int n = 1; n <= 40; ++n) {
            std::vector<double> times;
            for (int i = 0; i < n; ++i)
                times.push_back(0.5 + i * 1.0);
            VectorBeatList list = listOf(times, duration);

            // Quarter-second steps are exact doubles and land on every window start and end. For n
            // = 3 the probes run from -0.5 to 3.5 s, half a second beyond each end of the list.
            for (int k = -2; k <= 4 * n + 2; ++k) {
                const double t = k * 0.25;
                int at = None, after = None, before = None;
                for (int i = 0; i < n; ++i) {
                    // The last match is kept; since a window excludes its end, back-to-back
                    // windows never both hold t.
                    if (times[i] <= t && t < times[i] + duration)
                        at = i;
                    if (after == None && times[i] > t)
                        after = i;
                    if (times[i] < t)
                        before = i;
                }
                TBeat out;
                ASSERT_EQ(list.findBeatAt(t, out), at != None) << n << " at " << t;
                if (at != None) {
                    ASSERT_EQ(out.getIndex(), at) << n << " at " << t;
                }
                ASSERT_EQ(list.findBeatAfter(t, out), after != None) << n << " after " << t;
                if (after != None) {
                    ASSERT_EQ(out.getIndex(), after) << n << " after " << t;
                }
                ASSERT_EQ(list.findBeatBefore(t, out), before != None) << n << " before " << t;
                if (before != None) {
                    ASSERT_EQ(out.getIndex(), before) << n << " before " << t;
                }
            }
        }
    }
}

TEST(TBeatListSearch, SearchesReadALogarithmicNumberOfBeats)
{
    std::vector<double> times;
    for (int i = 0; i < 1024; ++i)
        times.push_back(i * 0.8);
    VectorBeatList list = listOf(times, 0.6);
    TBeat out;
    // The probes hit the first beat's start, a point inside the window of the beat starting at
    // 409.6, a point inside the last window (which starts at 818.4) and a time past every beat.
    for (double t : {0.0, 409.9, 818.5, 900.0}) {
        list.reads = 0;
        list.findBeatAt(t, out);
        // Eleven is log2 of 1024 plus one read.
        EXPECT_LE(list.reads, 11) << t;
        list.reads = 0;
        list.findBeatAfter(t, out);
        EXPECT_LE(list.reads, 11) << t;
        list.reads = 0;
        list.findBeatBefore(t, out);
        EXPECT_LE(list.reads, 11) << t;
    }
}
