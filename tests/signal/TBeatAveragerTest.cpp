#include "signal/TBeatAverager.h"

#include <gtest/gtest.h>

#include <vector>

#include "BeatTestHelpers.h"

TEST(TBeatAverager, TemplateLengthAndTriggerOffsetByRate)
{
    struct Case {
        int rate, length, trigger;
    };
    // 0.3 as a double lies just below 0.3: the trigger is one less than the
    // whole figure; 0.8 lies just above, so the lengths are exact.
    for (const Case& c : {Case{250, 200, 74}, Case{500, 400, 149}, Case{800, 640, 239},
                          Case{1000, 800, 299}}) {
        TBufferedSignal<short> s(100, 1000, 2, c.rate);
        MemoryBeatList list(&s);
        TBeatAverager a(&s, &list, 20.0);
        EXPECT_EQ(a.getTemplateLength(), c.length) << c.rate;
        EXPECT_EQ(a.getTriggerOffset(), c.trigger) << c.rate;
        EXPECT_EQ(a.getAverage(1).getCount(), c.length) << c.rate;
        EXPECT_EQ(a.getAveragedBeatCount(), 0);
    }
}

TEST(TBeatAverager, WindowDropsBeatsAtOrBeyondItsLength)
{
    auto s = signalOf(250, 1, std::vector<short>(250 * 12));
    MemoryBeatList list(s.get());
    {
        TBeatAverager a(s.get(), &list, 10.0);
        EXPECT_TRUE(a.addBeat(regularBeat(s.get(), 0.8)));
        EXPECT_TRUE(a.addBeat(regularBeat(s.get(), 10.8))); // 10.0 >= 10.0: the first goes
        EXPECT_EQ(a.getAveragedBeatCount(), 1);
    }
    {
        TBeatAverager a(s.get(), &list, 10.0);
        a.addBeat(regularBeat(s.get(), 0.8));
        a.addBeat(regularBeat(s.get(), 10.7));
        EXPECT_EQ(a.getAveragedBeatCount(), 2);
        a.clearAverages();
        EXPECT_EQ(a.getAveragedBeatCount(), 0);
        a.addBeat(regularBeat(s.get(), 10.7));
        EXPECT_EQ(a.getAveragedBeatCount(), 1) << "clearing empties the window";
    }
}

TEST(TBeatAverager, SelectsRegularBeatsByRrAndRatio)
{
    auto s = signalOf(250, 1, std::vector<short>(250 * 4));
    MemoryBeatList list(s.get());
    struct Case {
        double rr, reference;
        bool selected;
    };
    for (const Case& c : {Case{0.8, 0.8, true}, Case{0.8, 1.0, false}, Case{2.0, 2.0, false},
                          Case{1.99, 1.99, true}, Case{0.2, 0.2, false}, Case{0.8, 0.94, true},
                          Case{0.8, 0.67, true}, Case{0.8, 0.66, false}, Case{0.8, -1.0, false},
                          Case{-1.0, -1.0, false}}) {
        TBeatAverager a(s.get(), &list, 20.0);
        TBeat beat = regularBeat(s.get(), 1.0);
        beat.values[TBeat::RR] = c.rr;
        beat.values[TBeat::ReferenceRR] = c.reference;
        EXPECT_EQ(a.addBeat(beat), c.selected) << c.rr << " / " << c.reference;
        EXPECT_EQ(a.getAveragedBeatCount(), c.selected ? 1 : 0);
    }
}

TEST(TBeatAverager, NoUprightLeadAveragesNothing)
{
    std::vector<short> x(250 * 4, 0);
    x[250] = 500;
    auto s = signalOf(250, 3, x);
    MemoryBeatList list(s.get());
    TBeatAverager a(s.get(), &list, 20.0);
    for (double r : {1.0, 1.8, 2.6}) {
        TBeat beat = regularBeat(s.get(), r);
        for (int lead = 0; lead < 3; ++lead)
            beat.setLeadValue(lead, TBeat::QRSPolarity, -1.0);
        EXPECT_FALSE(a.addBeat(beat));
    }
    EXPECT_EQ(a.getReferenceLead(), 0);
    EXPECT_EQ(a.getAveragedBeatCount(), 0);
    for (int lead = 0; lead < 3; ++lead)
        for (int i = 0; i < a.getTemplateLength(); ++i)
            ASSERT_EQ(*a.getAverage(lead).at(i), 0.0);
}

TEST(TBeatAverager, ReferenceLeadHasMostUprightBeatsLowestIndexOnTies)
{
    auto s = signalOf(250, 3, std::vector<short>(250 * 4));
    MemoryBeatList list(s.get());
    TBeatAverager a(s.get(), &list, 20.0);
    TBeat first = regularBeat(s.get(), 1.0);
    first.setLeadValue(0, TBeat::QRSPolarity, -1.0);
    a.addBeat(first); // counts 0, 1, 1
    EXPECT_EQ(a.getReferenceLead(), 1);
    TBeat second = regularBeat(s.get(), 1.8);
    second.setLeadValue(0, TBeat::QRSPolarity, -1.0);
    second.setLeadValue(1, TBeat::QRSPolarity, -1.0);
    a.addBeat(second); // counts 0, 1, 2
    EXPECT_EQ(a.getReferenceLead(), 2);
    // The first beat has its upright R in lead 2 too, so both are averaged.
    EXPECT_EQ(a.getAveragedBeatCount(), 2);
}

TEST(TBeatAverager, AveragesMeanFreeSegmentsAlignedOnTheReferenceR)
{
    // Three beats of different heights on lead 0 and a constant offset on
    // lead 1; each contributes a third of its own mean-free segment.
    const int rate = 250;
    std::vector<short> x(rate * 5, 100);
    const double rTimes[] = {1.0, 2.0, 3.0};
    const short heights[] = {300, 600, 1200};
    for (int b = 0; b < 3; ++b)
        x[static_cast<size_t>(rTimes[b] * rate)] = static_cast<short>(100 + heights[b]);
    auto s = signalOf(rate, 2, x);
    MemoryBeatList list(s.get());
    TBeatAverager a(s.get(), &list, 20.0);
    for (int b = 0; b < 3; ++b) {
        TBeat beat = regularBeat(s.get(), rTimes[b], 1.0);
        // Lead 1's own R time differs; every lead is aligned on lead 0's.
        beat.setLeadValue(1, TBeat::QRSPolarity, 0.0);
        a.addBeat(beat);
    }
    ASSERT_EQ(a.getAveragedBeatCount(), 3);
    ASSERT_EQ(a.getReferenceLead(), 0);

    // The segment starts at trunc((t - 0.3) x rate) in extended precision:
    // 175 for t = 1.0, so the R lies at index 75 (the trigger offset is 74).
    const VectorPropio avg = a.getAverage(0);
    const double meanHeight = (300.0 + 600.0 + 1200.0) / 3.0;
    const double baseline = -meanHeight / 200.0;
    EXPECT_NEAR(*avg.at(75), meanHeight + baseline, 1e-9);
    EXPECT_NEAR(*avg.at(74), baseline, 1e-9);
    EXPECT_NEAR(*avg.at(76), baseline, 1e-9);
    EXPECT_NEAR(vectorMean(avg), 0.0, 1e-9);
    const VectorPropio flat = a.getAverage(1);
    for (int i = 0; i < a.getTemplateLength(); ++i)
        ASSERT_NEAR(*flat.at(i), *avg.at(i), 1e-9) << "lead 1 holds the same data";
}

TEST(TBeatAverager, SegmentsReadZerosOutsideTheSignal)
{
    std::vector<short> x(250 * 2, 50);
    auto s = signalOf(250, 1, x);
    MemoryBeatList list(s.get());
    TBeatAverager a(s.get(), &list, 20.0);
    const VectorPropio v = a.getBeatSegment(regularBeat(s.get(), 0.1), 0, 0.1);
    ASSERT_EQ(v.getCount(), 200);
    // (0.1 - 0.3) x 250 in extended precision is -49.999..., truncated to
    // -49: 49 zeros before the data, then 151 samples of 50.
    const double mean = 50.0 * 151 / 200;
    EXPECT_DOUBLE_EQ(*v.at(0), -mean);
    EXPECT_DOUBLE_EQ(*v.at(48), -mean);
    EXPECT_DOUBLE_EQ(*v.at(49), 50.0 - mean);
}
