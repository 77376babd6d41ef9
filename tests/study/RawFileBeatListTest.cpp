/*
 * Checks the beat list kept as a file of fixed-size records, one per beat, packed by
 * PackedBeatRecord for a two-channel signal. Each test builds beats with the beat helper, appends
 * them, and compares either the file's bytes or the beats read back by index. getBeat, the
 * navigation calls and the time searches read single records, while excludeBeat, includeBeat and
 * updateBeat overwrite one record in place. Opening a file counts only its whole records, and
 * creating one empties it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FileFixture.h"
#include "analysis/PackedBeatRecord.h"
#include "signal/TBeat.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

namespace {

constexpr int Channels = 2;
// 20 bytes per beat plus 52 per channel: 124 bytes for two channels.
constexpr int S = 20 + 52 * Channels;
// Offset of lead 0's ST slope in a record.
constexpr int STSlope0 = 20 + 42;

class RawFileBeatList : public FileFixture {
protected:
    void SetUp() override
    {
        FileFixture::SetUp();
        // 1000 Hz, no header, mode 1 (create).
        signal = std::make_unique<TRawFileSignal<short>>(path("s.ecg"), Channels, 1000, 0, 1);
    }

    // A beat at the given time, with lead 0's R peak 0.25 after it, lead 1's fused R 0.2 after it,
    // RR 0.8 and duration 0.6.
    TBeat beat(double time, int classCode = 0)
    {
        TBeat b(0, signal.get());
        b.time = time;
        b.duration = 0.6;
        b.classCode = classCode;
        b.setValue(TBeat::RR, 0.8);
        b.setLeadValue(0, TBeat::RPeak, time + 0.25);
        b.setLeadValue(1, TBeat::FusedR, time + 0.2);
        return b;
    }

    std::unique_ptr<TRawFileSignal<short>> signal;
};

} // namespace

TEST_F(RawFileBeatList, AppendsExactRecordsWithTheFileMarkerOfAnAbsentSTSlope)
{
    const std::string f = path("s.beats");
    // Mode 1 creates the beats file empty.
    TRawFileBeatList list(signal.get(), f, 1);
    EXPECT_EQ(list.getSignal(), signal.get());
    EXPECT_EQ(contentsOf(f), "");

    TBeat withSlope = beat(1.0, 3);
    withSlope.setLeadValue(0, TBeat::STSlope, -1200);
    // addBeat returns the index of the new beat.
    EXPECT_EQ(list.addBeat(withSlope), 0);
    EXPECT_EQ(list.addBeat(beat(2.0)), 1);
    EXPECT_EQ(list.getCount(), 2);

    std::string expected(2 * S, '\0');
    // With FileAbsentSTSlope, pack writes an unset ST slope as the file's marker value.
    PackedBeatRecord::pack(withSlope, Channels, PackedBeatRecord::FileAbsentSTSlope,
                           reinterpret_cast<unsigned char*>(expected.data()));
    PackedBeatRecord::pack(beat(2.0), Channels, PackedBeatRecord::FileAbsentSTSlope,
                           reinterpret_cast<unsigned char*>(expected.data() + S));
    const std::string bytes = contentsOf(f);
    EXPECT_EQ(bytes, expected);
    // -1200 is set; an unset slope is -10000 (F0 D8), in lead 0 of beat 1 and lead 1 of both.
    EXPECT_EQ(bytes.substr(STSlope0, 2), "\x50\xFB");
    EXPECT_EQ(bytes.substr(S + STSlope0, 2), "\xF0\xD8");
    // STSlope0 + 52 is lead 1's slope in beat 0.
    EXPECT_EQ(bytes.substr(STSlope0 + 52, 2), "\xF0\xD8");

    TBeat out;
    ASSERT_TRUE(list.getBeat(0, out));
    EXPECT_EQ(out.getIndex(), 0);
    EXPECT_EQ(out.getSignal(), signal.get());
    EXPECT_EQ(out.getClassCode(), 3);
    EXPECT_TRUE(out.hasLeadValue(0, TBeat::STSlope));
    EXPECT_EQ(out.getLeadValue(0, TBeat::STSlope), -1200);
    // The marker reads back as an unset value, not as a slope of -10000.
    EXPECT_FALSE(out.hasLeadValue(1, TBeat::STSlope));
    // 1.0 plus the 0.25 set by the helper.
    EXPECT_DOUBLE_EQ(out.getLeadValue(0, TBeat::RPeak), 1.25);
    ASSERT_TRUE(list.getBeat(1, out));
    EXPECT_EQ(out.getIndex(), 1);
    EXPECT_FALSE(out.hasLeadValue(0, TBeat::STSlope));
}

TEST_F(RawFileBeatList, NavigationStaysInsideTheList)
{
    TRawFileBeatList list(signal.get(), path("s.beats"), 1);
    for (double t : {1.0, 2.0, 3.0})
        list.addBeat(beat(t));
    TBeat out;
    ASSERT_TRUE(list.getFirstBeat(out));
    EXPECT_EQ(out.getIndex(), 0);
    ASSERT_TRUE(list.getLastBeat(out));
    EXPECT_EQ(out.getIndex(), 2);
    ASSERT_TRUE(list.getNextBeat(0, out));
    EXPECT_EQ(out.getIndex(), 1);
    ASSERT_TRUE(list.getPreviousBeat(2, out));
    EXPECT_EQ(out.getIndex(), 1);

    // Out of range: false and out untouched.
    out.time = 99.0;
    EXPECT_FALSE(list.getBeat(3, out));
    EXPECT_FALSE(list.getBeat(-1, out));
    EXPECT_FALSE(list.getNextBeat(2, out));
    EXPECT_FALSE(list.getPreviousBeat(0, out));
    EXPECT_EQ(out.time, 99.0);

    // The time searches of every beat list work over the file.
    ASSERT_TRUE(list.findBeatAfter(1.5, out));
    // The first beat after 1.5 is the one at 2.0.
    EXPECT_EQ(out.getIndex(), 1);

    TRawFileBeatList empty(signal.get(), path("e.beats"), 1);
    EXPECT_FALSE(empty.getFirstBeat(out));
    EXPECT_FALSE(empty.getLastBeat(out));
}

TEST_F(RawFileBeatList, ExcludeIncludeAndUpdateRewriteOnlyTheirRecord)
{
    const std::string f = path("s.beats");
    TRawFileBeatList list(signal.get(), f, 1);
    for (double t : {1.0, 2.0, 3.0})
        list.addBeat(beat(t, 4));
    const std::string before = contentsOf(f);

    // Excluding writes -1 over the class code, the 4 bytes at offset 16 of the record.
    list.excludeBeat(1);
    TBeat out;
    ASSERT_TRUE(list.getBeat(1, out));
    EXPECT_EQ(out.getClassCode(), -1);
    EXPECT_FALSE(out.isValid());
    std::string expected = before;
    expected.replace(S + 16, 4, "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(contentsOf(f), expected);

    // Including writes class 0, not the 4 the beat had before it was excluded.
    list.includeBeat(1);
    ASSERT_TRUE(list.getBeat(1, out));
    EXPECT_EQ(out.getClassCode(), 0);
    EXPECT_TRUE(out.isValid());
    expected.replace(S + 16, 4, std::string(4, '\0'));
    EXPECT_EQ(contentsOf(f), expected);

    // Out of range: nothing.
    list.excludeBeat(3);
    list.includeBeat(-1);
    EXPECT_EQ(contentsOf(f), expected);

    // Update goes to the beat's own index and never appends.
    TBeat changed = beat(2.5, 7);
    // The index set on the beat picks the record that updateBeat writes.
    changed.setIndex(2, signal.get());
    list.updateBeat(changed);
    ASSERT_TRUE(list.getBeat(2, out));
    EXPECT_DOUBLE_EQ(out.time, 2.5);
    EXPECT_EQ(out.getClassCode(), 7);
    changed.setIndex(3, signal.get());
    // Index 3 is one past the end and -1 lies before the start: neither is written or appended.
    list.updateBeat(changed);
    changed.setIndex(-1, signal.get());
    list.updateBeat(changed);
    EXPECT_EQ(list.getCount(), 3);
    EXPECT_EQ(contentsOf(f).size(), 3u * S);
}

TEST_F(RawFileBeatList, OpenedFileCountsWholeRecordsAndAppendsAfterThem)
{
    const std::string f = path("s.beats");
    {
        TRawFileBeatList list(signal.get(), f, 1);
        for (double t : {1.0, 2.0, 3.0})
            list.addBeat(beat(t));
    }
    const std::string three = contentsOf(f);
    // Ten stray bytes after three whole records.
    put(f, three + std::string(10, 'x'));

    // Mode 0 opens the file without emptying it and counts only whole records: 3.
    TRawFileBeatList list(signal.get(), f, 0);
    EXPECT_EQ(list.getCount(), 3);
    TBeat out;
    ASSERT_TRUE(list.getBeat(2, out));
    EXPECT_DOUBLE_EQ(out.time, 3.0);

    // The partial record is overwritten, so beat 3 starts at 3 x S.
    EXPECT_EQ(list.addBeat(beat(4.0)), 3);
    EXPECT_EQ(list.getCount(), 4);
    EXPECT_EQ(contentsOf(f).size(), 4u * S);
    ASSERT_TRUE(list.getBeat(3, out));
    EXPECT_DOUBLE_EQ(out.time, 4.0);

    // Creating empties the file.
    TRawFileBeatList again(signal.get(), f, 1);
    EXPECT_EQ(again.getCount(), 0);
    EXPECT_EQ(contentsOf(f), "");
}

TEST_F(RawFileBeatList, OpenErrorsAndWriteFailures)
{
    struct Case { std::string file; int mode; std::string error; };
    const Case cases[] = {
        {path("missing.beats"), 0, "error opening file '" + path("missing.beats") + "': No such file or directory"},
        {path("no-folder/x.beats"), 1, "error creating file '" + path("no-folder/x.beats") + "': No such file or directory"},
        {path("x.beats"), 7, "invalid open mode"},
    };
    for (const Case& c : cases) {
        try {
            TRawFileBeatList bad(signal.get(), c.file, c.mode);
            ADD_FAILURE() << "nothing thrown for mode " << c.mode;
        } catch (const TextError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }

    // /dev/full opens, but every write to it fails.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TRawFileBeatList full(signal.get(), "/dev/full", 1);
    EXPECT_THROW(full.addBeat(beat(1.0)), TextError);
    // A failed append leaves the count unchanged.
    EXPECT_EQ(full.getCount(), 0);
}
