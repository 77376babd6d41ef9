/*
 * Checks how TBeat stores and guards its values. A new or cleared beat holds -1 in every beat and
 * lead slot with no flag set. Beat values outside the three slots read 0 and ignore writes. Lead
 * values can be reached only for leads below the attached signal's channel count. shiftTime moves
 * the beat time and only the fiducial times that are set, and copy assignment carries every field
 * along with its flags.
 */
#include <gtest/gtest.h>

#include "signal/TBeat.h"
#include "support/FixedChannelSignal.h"

TEST(TBeat, ClearedBeatHasEveryValueUnsetAndIsValidInTheDefaultClass)
{
    // Thirteen channels, fewer than the beat's room for leads, so reach is bounded by the signal
    // and not the arrays.
    FixedChannelSignal signal(13);
    TBeat beat(7, &signal);
    EXPECT_EQ(beat.getIndex(), 7);
    EXPECT_EQ(beat.getSignal(), &signal);
    EXPECT_EQ(beat.getTime(), 0.0);
    EXPECT_EQ(beat.duration, 0.0);
    EXPECT_EQ(beat.getClassCode(), 0);
    EXPECT_TRUE(beat.isValid());
    for (int i = 0; i < TBeat::BeatValueCount; ++i) {
        // An unset slot reads -1, which sets it apart from the 0 read back from an unreachable
        // slot.
        EXPECT_EQ(beat.getValue(i), -1.0) << i;
        EXPECT_FALSE(beat.valueFlags[i]) << i;
    }
    for (int lead = 0; lead < 13; ++lead) {
        for (int i = 0; i < TBeat::LeadValueCount; ++i) {
            EXPECT_FALSE(beat.hasLeadValue(lead, i)) << lead << "/" << i;
            EXPECT_EQ(beat.getLeadValue(lead, i), -1.0) << lead << "/" << i;
        }
    }

    // clear() also drops the signal and the index of a used beat.
    beat.setValue(TBeat::RR, 0.8);
    beat.setLeadValue(2, TBeat::RPeak, 1.25);
    beat.classCode = -1;
    beat.setValid(false);
    // Besides the values, clear() resets class code, validity, index and signal.
    beat.clear();
    EXPECT_EQ(beat.getIndex(), 0);
    EXPECT_EQ(beat.getSignal(), nullptr);
    EXPECT_EQ(beat.getValue(TBeat::RR), -1.0);
    EXPECT_FALSE(beat.valueFlags[TBeat::RR]);
    EXPECT_FALSE(beat.leadValueFlags[2][TBeat::RPeak]);
    EXPECT_EQ(beat.getClassCode(), 0);
    EXPECT_TRUE(beat.isValid());
}

TEST(TBeat, BeatValuesOutsideTheThreeReadZeroAndIgnoreWrites)
{
    TBeat beat;
    beat.setValue(TBeat::HeartRate, 72.0);
    EXPECT_EQ(beat.getValue(TBeat::HeartRate), 72.0);
    EXPECT_TRUE(beat.valueFlags[TBeat::HeartRate]);

    // A snapshot to show that the out-of-range writes below touched no real slot.
    const TBeat before = beat;
    for (int i : {-1, 3, 100}) {
        beat.setValue(i, 1.0);
        EXPECT_EQ(beat.getValue(i), 0.0) << i;
    }
    for (int i = 0; i < TBeat::BeatValueCount; ++i) {
        EXPECT_EQ(beat.values[i], before.values[i]);
        EXPECT_EQ(beat.valueFlags[i], before.valueFlags[i]);
    }
}

TEST(TBeat, LeadValuesAreAddressableOnlyWithinTheSignalsChannels)
{
    struct Case {
        int lead;
        int index;
        bool addressable;
    };
    // Index 16 is the last reachable lead value and 17 is past it; lead 12 is the last of the 13
    // channels.
    const Case cases[] = {
        {0, 0, true}, {12, 16, true}, {12, 0, true},
        {13, 0, false},  // beyond the 13 channels, though the beat has room for 16
        {15, 3, false}, {-1, 3, false}, {0, 17, false}, {0, -1, false},
    };

    FixedChannelSignal signal(13);
    for (const Case& c : cases) {
        TBeat beat(0, &signal);
        beat.setLeadValue(c.lead, c.index, 0.5);
        EXPECT_EQ(beat.hasLeadValue(c.lead, c.index), c.addressable) << c.lead << "/" << c.index;
        EXPECT_EQ(beat.getLeadValue(c.lead, c.index), c.addressable ? 0.5 : 0.0)
            << c.lead << "/" << c.index;
        // The raw arrays are inspected only when both indices lie inside them, so the check itself
        // stays in bounds.
        if (!c.addressable && c.lead >= 0 && c.lead < TBeat::MaxLeads && c.index >= 0
            && c.index < TBeat::LeadValueCount) {
            EXPECT_FALSE(beat.leadValueFlags[c.lead][c.index]) << "written past the signal";
            EXPECT_EQ(beat.leadValues[c.lead][c.index], -1.0);
        }
    }
}

TEST(TBeat, WithoutSignalNoLeadValueIsReadOrWritten)
{
    TBeat beat;
    beat.setLeadValue(0, TBeat::RPeak, 2.0);
    EXPECT_FALSE(beat.hasLeadValue(0, TBeat::RPeak));
    EXPECT_EQ(beat.getLeadValue(0, TBeat::RPeak), 0.0);
    EXPECT_FALSE(beat.leadValueFlags[0][TBeat::RPeak]);

    // A value stored while the beat had a signal shows again once it has one.
    FixedChannelSignal signal(3);
    // setIndex also attaches the signal that makes lead values reachable.
    beat.setIndex(4, &signal);
    beat.setLeadValue(1, TBeat::QRSWidth, 0.09);
    beat.setIndex(4, nullptr);
    EXPECT_EQ(beat.getLeadValue(1, TBeat::QRSWidth), 0.0);
    beat.setIndex(4, &signal);
    // Detaching only hides the value; the stored slot survives and shows again on reattaching.
    EXPECT_EQ(beat.getLeadValue(1, TBeat::QRSWidth), 0.09);
}

TEST(TBeat, ShiftTimeMovesTheBeatAndItsSetFiducialTimesOnly)
{
    FixedChannelSignal signal(2);
    TBeat beat(0, &signal);
    beat.time = 10.0;
    beat.duration = 0.6;
    beat.setValue(TBeat::RR, 0.8);
    for (int lead = 0; lead < 2; ++lead) {
        // FusedR and RPeak hold times and are expected to move; QRSWidth and QRSPolarity are not
        // times and must stay.
        beat.setLeadValue(lead, TBeat::FusedR, 10.3);
        beat.setLeadValue(lead, TBeat::RPeak, 10.32);
        beat.setLeadValue(lead, TBeat::QRSWidth, 0.09);
        beat.setLeadValue(lead, TBeat::QRSPolarity, 1.0);
    }
    // Values stored beyond the signal's channels are out of reach and stay.
    beat.leadValues[2][TBeat::FusedR] = 10.3;
    beat.leadValueFlags[2][TBeat::FusedR] = true;

    beat.shiftTime(-2.0);

    EXPECT_DOUBLE_EQ(beat.getTime(), 8.0);
    EXPECT_EQ(beat.duration, 0.6);
    EXPECT_EQ(beat.getValue(TBeat::RR), 0.8);
    for (int lead = 0; lead < 2; ++lead) {
        EXPECT_DOUBLE_EQ(beat.getLeadValue(lead, TBeat::FusedR), 8.3);
        EXPECT_DOUBLE_EQ(beat.getLeadValue(lead, TBeat::RPeak), 8.32);
        EXPECT_FALSE(beat.hasLeadValue(lead, TBeat::TPeak));
        // An unset TPeak keeps -1 rather than being shifted to -3.
        EXPECT_EQ(beat.getLeadValue(lead, TBeat::TPeak), -1.0);
        EXPECT_EQ(beat.getLeadValue(lead, TBeat::QRSWidth), 0.09);
        EXPECT_EQ(beat.getLeadValue(lead, TBeat::QRSPolarity), 1.0);
    }
    EXPECT_EQ(beat.leadValues[2][TBeat::FusedR], 10.3);
}

TEST(TBeat, ShiftTimeWithoutSignalMovesOnlyTheBeatTime)
{
    TBeat beat;
    beat.time = 5.0;
    // Flagged, but with no signal attached shiftTime must not move it.
    beat.leadValues[0][TBeat::FusedR] = 5.2;
    beat.leadValueFlags[0][TBeat::FusedR] = true;
    beat.shiftTime(1.5);
    EXPECT_EQ(beat.getTime(), 6.5);
    EXPECT_EQ(beat.leadValues[0][TBeat::FusedR], 5.2);
}

TEST(TBeat, CopyCarriesEveryFieldWithItsFlags)
{
    // Sixteen channels so that lead 15 is reachable on both sides of the copy.
    FixedChannelSignal signal(16);
    TBeat source(42, &signal);
    source.time = 3.25;
    source.duration = 0.7;
    source.setValue(TBeat::ReferenceRR, 0.9);
    source.setLeadValue(15, TBeat::QTInterval, 0.38);
    source.setLeadValue(0, TBeat::Unassigned, 4.0);
    source.classCode = 5;
    source.setValid(false);

    // Default-constructed first, so the assignment operator is exercised rather than the copy
    // constructor.
    TBeat copy;
    copy = source;
    EXPECT_EQ(copy.getIndex(), 42);
    EXPECT_EQ(copy.getSignal(), &signal);
    EXPECT_EQ(copy.getTime(), 3.25);
    EXPECT_EQ(copy.duration, 0.7);
    EXPECT_EQ(copy.getValue(TBeat::ReferenceRR), 0.9);
    EXPECT_TRUE(copy.valueFlags[TBeat::ReferenceRR]);
    // Unset flags travel too, so the copy does not pick up stray values from its earlier state.
    EXPECT_FALSE(copy.valueFlags[TBeat::RR]);
    EXPECT_TRUE(copy.hasLeadValue(15, TBeat::QTInterval));
    EXPECT_EQ(copy.getLeadValue(15, TBeat::QTInterval), 0.38);
    EXPECT_EQ(copy.getLeadValue(0, TBeat::Unassigned), 4.0);
    EXPECT_EQ(copy.getClassCode(), 5);
    EXPECT_FALSE(copy.isValid());
}
