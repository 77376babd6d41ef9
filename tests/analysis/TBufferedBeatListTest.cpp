/*
 * Exercises a fixed-capacity ring of beats bound to one signal. Beats go in through addBeat and
 * are read back by position, where 0 is the oldest beat held and count - 1 the newest; each read
 * copies into an out parameter and reports success. Once the ring is full, each add drops the
 * oldest beat, and the time searches see only what is still held. Held beats cannot be altered,
 * and construction rejects a bad capacity or signal.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "analysis/TBufferedBeatList.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "support/FixedChannelSignal.h"

namespace {

// Beat n lies at n seconds with a distinct RR and class, so a read tells which
// beat came back.
TBeat numberedBeat(TSignal* signal, int n)
{
    // The class code doubles as the beat number, and RR = (n + 1) × 0.125 lets a read check that
    // per-beat values travel with their beat; for example, beat 3 carries RR 0.5.
    TBeat beat(0, signal);
    beat.time = n;
    beat.duration = 0.5;
    beat.setValue(TBeat::RR, (n + 1) * 0.125); // whole milliseconds
    beat.setLeadValue(0, TBeat::FusedR, n + 0.25);
    beat.classCode = n;
    return beat;
}

// Beat times are whole seconds, so truncating the time gives back n.
int numberOf(const TBeat& beat)
{
    return static_cast<int>(beat.getTime());
}

} // namespace

TEST(TBufferedBeatList, ReadsBackWhatWasAddedInOrder)
{
    FixedChannelSignal signal(13);
    TBufferedBeatList list(&signal, 10);
    EXPECT_EQ(list.getSignal(), &signal);
    EXPECT_EQ(list.getCount(), 0);
    // Until the ring fills, the returned position equals the number of beats added before this
    // one.
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(list.addBeat(numberedBeat(&signal, n)), n);
    EXPECT_EQ(list.getCount(), 4);

    for (int i = 0; i < 4; ++i) {
        TBeat out;
        ASSERT_TRUE(list.getBeat(i, out));
        EXPECT_EQ(out.getIndex(), i);
        EXPECT_EQ(out.getSignal(), &signal);
        EXPECT_EQ(numberOf(out), i);
        EXPECT_DOUBLE_EQ(out.getLeadValue(0, TBeat::FusedR), i + 0.25);
        EXPECT_EQ(out.getClassCode(), i);
    }

    TBeat out;
    ASSERT_TRUE(list.getFirstBeat(out));
    EXPECT_EQ(out.getIndex(), 0);
    ASSERT_TRUE(list.getLastBeat(out));
    EXPECT_EQ(out.getIndex(), 3);
    // Next and previous take a position and step one place from it.
    ASSERT_TRUE(list.getNextBeat(1, out));
    EXPECT_EQ(out.getIndex(), 2);
    ASSERT_TRUE(list.getPreviousBeat(1, out));
    EXPECT_EQ(out.getIndex(), 0);
}

TEST(TBufferedBeatList, ReadsOutsideTheBeatsHeldFailAndLeaveOutAsItWas)
{
    FixedChannelSignal signal(2);
    TBufferedBeatList list(&signal, 3);
    TBeat out;
    // A marker time lets the last check confirm that no failed read wrote to out.
    out.time = 77.0;
    EXPECT_FALSE(list.getFirstBeat(out));
    EXPECT_FALSE(list.getLastBeat(out));

    list.addBeat(numberedBeat(&signal, 1));
    list.addBeat(numberedBeat(&signal, 2));
    EXPECT_FALSE(list.getBeat(-1, out));
    // With two beats held, position 2 is past the end even though the capacity is 3.
    EXPECT_FALSE(list.getBeat(2, out));
    EXPECT_FALSE(list.getNextBeat(1, out));
    EXPECT_FALSE(list.getPreviousBeat(0, out));
    EXPECT_EQ(out.getTime(), 77.0);
}

TEST(TBufferedBeatList, FullRingKeepsTheNewestBeats)
{
    FixedChannelSignal signal(13);
    TBufferedBeatList list(&signal, 3);
    EXPECT_EQ(list.addBeat(numberedBeat(&signal, 0)), 0); // A
    EXPECT_EQ(list.addBeat(numberedBeat(&signal, 1)), 1); // B
    EXPECT_EQ(list.addBeat(numberedBeat(&signal, 2)), 2); // C
    // Once full, the new beat takes the last position and the older beats move one place toward 0,
    // so addBeat returns count - 1 from then on.
    EXPECT_EQ(list.addBeat(numberedBeat(&signal, 3)), 2); // D overwrites A
    EXPECT_EQ(list.getCount(), 3);

    // Going round the ring several times keeps the last three in order.
    for (int n = 4; n < 11; ++n) {
        EXPECT_EQ(list.addBeat(numberedBeat(&signal, n)), 2);
        EXPECT_EQ(list.getCount(), 3);
        for (int i = 0; i < 3; ++i) {
            TBeat out;
            ASSERT_TRUE(list.getBeat(i, out));
            EXPECT_EQ(out.getIndex(), i);
            // After adding n, the ring holds beats n - 2, n - 1 and n; after 4, for example, it
            // holds beats 2, 3 and 4 at positions 0, 1 and 2.
            EXPECT_EQ(numberOf(out), n - 2 + i) << "after adding " << n;
            EXPECT_EQ(out.getClassCode(), n - 2 + i);
            // (n - 1 + i) × 0.125 is the RR of beat n - 2 + i, so stored values follow their beats
            // as the ring wraps.
            EXPECT_EQ(out.getValue(TBeat::RR), (n - 1 + i) * 0.125);
        }
    }

    TBeat out;
    ASSERT_TRUE(list.getFirstBeat(out));
    EXPECT_EQ(numberOf(out), 8);
    ASSERT_TRUE(list.getLastBeat(out));
    EXPECT_EQ(numberOf(out), 10);
    EXPECT_FALSE(list.getBeat(3, out));
}

TEST(TBufferedBeatList, SearchesByTimeSeeTheRingInTimeOrder)
{
    FixedChannelSignal signal(1);
    TBufferedBeatList list(&signal, 4);
    for (int n = 1; n <= 6; ++n)
        list.addBeat(numberedBeat(&signal, n)); // holds 3, 4, 5, 6
    TBeat out;
    ASSERT_TRUE(list.findBeatAt(5.2, out));
    // Beat 5 spans 5.0 to 5.5 s, so 5.2 falls inside it; its position is 2 because beat 3 is now
    // at position 0.
    EXPECT_EQ(out.getIndex(), 2);
    EXPECT_FALSE(list.findBeatAt(2.2, out)); // dropped from the ring
    // A time before every held beat finds the oldest held beat (3), not the dropped beats 1 and 2.
    ASSERT_TRUE(list.findBeatAfter(1.0, out));
    EXPECT_EQ(numberOf(out), 3);
    ASSERT_TRUE(list.findBeatBefore(10.0, out));
    EXPECT_EQ(numberOf(out), 6);
}

TEST(TBufferedBeatList, BeatsCannotBeChangedOnceAdded)
{
    FixedChannelSignal signal(1);
    TBufferedBeatList list(&signal, 5);
    list.addBeat(numberedBeat(&signal, 1));
    list.addBeat(numberedBeat(&signal, 2));

    TBeat changed;
    ASSERT_TRUE(list.getBeat(1, changed));
    changed.time = 9.0;
    changed.classCode = 7;
    // The update, exclusion and inclusion below must leave both held beats exactly as they were
    // added.
    list.updateBeat(changed);
    list.excludeBeat(0);
    list.includeBeat(1);

    EXPECT_EQ(list.getCount(), 2);
    for (int i = 0; i < 2; ++i) {
        TBeat out;
        ASSERT_TRUE(list.getBeat(i, out));
        EXPECT_EQ(numberOf(out), i + 1);
        EXPECT_EQ(out.getClassCode(), i + 1);
        EXPECT_TRUE(out.isValid());
    }
}

TEST(TBufferedBeatList, ExcludedBeatReadsBackInvalid)
{
    FixedChannelSignal signal(1);
    TBufferedBeatList list(&signal, 2);
    TBeat beat = numberedBeat(&signal, 1);
    // Class code -1 survives the round trip and makes the read-back beat invalid.
    beat.classCode = -1;
    list.addBeat(beat);
    TBeat out;
    ASSERT_TRUE(list.getBeat(0, out));
    EXPECT_EQ(out.getClassCode(), -1);
    EXPECT_FALSE(out.isValid());
}

TEST(TBufferedBeatList, RejectsARingItCannotBuild)
{
    FixedChannelSignal signal(13);
    // A capacity of zero or below and a null signal are all rejected with TextError.
    EXPECT_THROW(TBufferedBeatList(&signal, 0), TextError);
    EXPECT_THROW(TBufferedBeatList(&signal, -5), TextError);
    EXPECT_THROW(TBufferedBeatList(nullptr, 10), TextError);
}
