/*
 * Tests PackedBeatRecord, which packs a TBeat into a fixed-size byte record and unpacks it again.
 * Whole records are compared byte for byte against hand-built ones, and round trips are checked
 * field by field. The two record variants differ only in the value stored for an absent ST slope,
 * and each test passes the same marker to pack and to unpack. The tests pin down rounding,
 * truncation, saturation, absent markers and which fields unpack resets.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/PackedBeatRecord.h"
#include "signal/TBeat.h"
#include "support/FixedChannelSignal.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes packed(const TBeat& beat, int channels, std::int16_t absentSTSlope)
{
    // Prefilling with 0xAA makes any byte the packer leaves unwritten differ from the expected
    // record.
    Bytes record(static_cast<std::size_t>(PackedBeatRecord::size(channels)), 0xAA);
    PackedBeatRecord::pack(beat, channels, absentSTSlope, record.data());
    return record;
}

void append(Bytes& bytes, std::initializer_list<int> values)
{
    // Each value is cast to a single byte, so callers pass byte values from 0 to 255.
    for (int v : values)
        bytes.push_back(static_cast<unsigned char>(v));
}

// Lead 0 carries every lead value, with decimal times whose doubles lie just
// below a whole millisecond (12.45 s, 0.09 s, 0.29 s): they are stored as
// that millisecond, not the one before. 12.3456 s rounds up to 12.346 s.
TBeat fullyMeasuredBeat(TSignal* signal)
{
    TBeat beat(0, signal);
    beat.time = 12.3456;
    beat.duration = 0.6;
    beat.setValue(TBeat::RR, 0.29);
    beat.setValue(TBeat::HeartRate, 75.5);
    beat.classCode = 3;
    // Entries are placed by lead value index, so their order must follow TBeat's lead value
    // indices as annotated. The fractional ST level, ST slope and amplitude values show truncation
    // toward zero.
    const double lead0[TBeat::LeadValueCount] = {
        12.5,  // fused R
        12.4,  // P peak
        12.45, // Q
        12.5,  // R peak
        12.55, // S
        12.8,  // T peak
        1.0,   // QRS polarity
        -1.0,  // P polarity
        0.0,   // T polarity
        1.0,   // detected
        2.5,   // unassigned
        -37.9, // ST level
        250.7, // ST slope
        0.09,  // QRS width
        812.6, // QRS amplitude
        0.16,  // PR
        0.38,  // QT
    };
    for (int i = 0; i < TBeat::LeadValueCount; ++i)
        beat.setLeadValue(0, i, lead0[i]);
    return beat;
}

Bytes expectedRecord(int absentSTSlopeLow, int absentSTSlopeHigh)
{
    // Only the absent ST slope bytes differ between the ring and file variants, so the caller
    // passes them in; everything else is shared.
    Bytes b;
    // Header.
    append(b, {0x3A, 0x30, 0x00, 0x00}); // time 12346 ms
    append(b, {0x58, 0x02});             // duration 0.6 s: 600 ms
    append(b, {0x22, 0x01});             // RR 0.29 s: 290 ms
    append(b, {0x18, 0xFC});             // reference RR unset: -1000
    append(b, {0x00, 0x00});             // reserved
    append(b, {0x00, 0x00, 0x97, 0x42}); // heart rate 75.5f
    append(b, {0x03, 0x00, 0x00, 0x00}); // class code 3

    // Lead 0: everything set.
    append(b, {0xD4, 0x30, 0x00, 0x00}); // fused R 12500
    append(b, {0x70, 0x30, 0x00, 0x00}); // P 12400
    append(b, {0xA2, 0x30, 0x00, 0x00}); // Q 12450
    append(b, {0xD4, 0x30, 0x00, 0x00}); // R 12500
    append(b, {0x06, 0x31, 0x00, 0x00}); // S 12550
    append(b, {0x00, 0x32, 0x00, 0x00}); // T 12800
    append(b, {0xFF, 0xFF});             // P polarity (value 7) before
    append(b, {0x01, 0x00});             // QRS polarity (value 6)
    append(b, {0x00, 0x00});             // T polarity
    append(b, {0x00, 0x00});             // reserved
    append(b, {0x00, 0x00, 0x80, 0x3F}); // detected 1.0f
    append(b, {0x00, 0x00, 0x20, 0x40}); // unassigned 2.5f
    append(b, {0xDB, 0xFF});             // ST level -37 (toward zero)
    append(b, {0xFA, 0x00});             // ST slope 250
    append(b, {0x5A, 0x00});             // QRS width 90 ms
    append(b, {0x2C, 0x03});             // QRS amplitude 812
    append(b, {0xA0, 0x00});             // PR 160 ms
    append(b, {0x7C, 0x01});             // QT 380 ms

    // Lead 1: nothing set.
    append(b, {0x18, 0xFC, 0xFF, 0xFF}); // fused R unset: -1 s, so -1000
    for (int i = 0; i < 5 * 4; ++i)
        b.push_back(0x00);               // P, Q, R, S, T absent: 0
    append(b, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); // polarities unset: -1
    append(b, {0x00, 0x00});             // reserved
    append(b, {0x00, 0x00, 0x80, 0xBF}); // detected -1.0f
    append(b, {0x00, 0x00, 0x80, 0xBF}); // unassigned -1.0f
    append(b, {0x18, 0xFC});             // ST level absent: -1000
    append(b, {absentSTSlopeLow, absentSTSlopeHigh});
    for (int i = 0; i < 4 * 2; ++i)
        b.push_back(0x00);               // width, amplitude, PR, QT absent: 0
    return b;
}

} // namespace

// The header is 20 bytes. Each lead takes 6 times × 4, plus 4 two-byte slots (three polarities and
// a reserved slot), plus 2 floats × 4, plus 6 two-byte values: 24 + 8 + 8 + 12 = 52. Two leads
// give 20 + 104 = 124, and 13 leads give 20 + 676 = 696.
TEST(PackedBeatRecord, SizeIsTwentyBytesAndFiftyTwoPerLead)
{
    EXPECT_EQ(PackedBeatRecord::size(0), 20);
    EXPECT_EQ(PackedBeatRecord::size(2), 124);
    EXPECT_EQ(PackedBeatRecord::size(13), 696);
}

TEST(PackedBeatRecord, BytesOfSetAndUnsetLeadValuesInTheRing)
{
    FixedChannelSignal signal(2);
    const TBeat beat = fullyMeasuredBeat(&signal);
    EXPECT_EQ(packed(beat, 2, PackedBeatRecord::MemoryAbsentSTSlope), expectedRecord(0x18, 0xFC));
}

TEST(PackedBeatRecord, FileVariantDiffersOnlyInTheAbsentSTSlope)
{
    FixedChannelSignal signal(2);
    const TBeat beat = fullyMeasuredBeat(&signal);
    // Only lead 1's ST slope is absent, so those two bytes are the only ones that change; lead 0's
    // set slope is stored the same in both variants.
    EXPECT_EQ(packed(beat, 2, PackedBeatRecord::FileAbsentSTSlope), expectedRecord(0xF0, 0xD8));
}

TEST(PackedBeatRecord, ReadsBackEveryFieldAtMillisecondPrecision)
{
    FixedChannelSignal signal(2);
    TBeat beat = fullyMeasuredBeat(&signal);
    // Setting the reference RR here checks its round trip; left unset, it would come back as -1.
    beat.setValue(TBeat::ReferenceRR, 0.812);
    const Bytes record = packed(beat, 2, PackedBeatRecord::MemoryAbsentSTSlope);

    TBeat out;
    // After the record, the channel count and the marker, the call takes the index (6) and the
    // signal for the output beat; these come from the arguments, not from the record.
    PackedBeatRecord::unpack(record.data(), 2, PackedBeatRecord::MemoryAbsentSTSlope, 6, &signal, out);

    EXPECT_EQ(out.getIndex(), 6);
    EXPECT_EQ(out.getSignal(), &signal);
    // 12.3456 s was stored as 12346 ms, so the time comes back rounded rather than as it was set.
    EXPECT_DOUBLE_EQ(out.getTime(), 12.346);
    EXPECT_DOUBLE_EQ(out.duration, 0.6);
    EXPECT_DOUBLE_EQ(out.getValue(TBeat::RR), 0.29);
    EXPECT_DOUBLE_EQ(out.getValue(TBeat::ReferenceRR), 0.812);
    // Heart rate travels as a float, and 75.5 is exact in a float, so an exact comparison holds.
    EXPECT_EQ(out.getValue(TBeat::HeartRate), 75.5);
    EXPECT_EQ(out.getClassCode(), 3);
    EXPECT_TRUE(out.isValid());

    // ST level, ST slope and QRS amplitude come back truncated (-37.9 to -37, 250.7 to 250, 812.6
    // to 812), and times come back at whole milliseconds.
    const double expectedLead0[TBeat::LeadValueCount] = {
        12.5, 12.4, 12.45, 12.5, 12.55, 12.8, 1.0, -1.0, 0.0,
        1.0, 2.5, -37.0, 250.0, 0.09, 812.0, 0.16, 0.38,
    };
    for (int i = 0; i < TBeat::LeadValueCount; ++i) {
        EXPECT_TRUE(out.hasLeadValue(0, i)) << i;
        EXPECT_DOUBLE_EQ(out.getLeadValue(0, i), expectedLead0[i]) << i;
    }

    // The unset lead: the values the record always carries come back set with
    // their "unset" contents, the others come back unset.
    EXPECT_DOUBLE_EQ(out.getLeadValue(1, TBeat::FusedR), -1.0);
    // These six are written for every lead, so unpacking marks them set even when the source lead
    // had none, holding -1.
    for (int i : {TBeat::FusedR, TBeat::QRSPolarity, TBeat::PPolarity, TBeat::TPolarity,
                  TBeat::Detected, TBeat::Unassigned}) {
        EXPECT_TRUE(out.hasLeadValue(1, i)) << i;
        EXPECT_EQ(out.getLeadValue(1, i), -1.0) << i;
    }
    // These come back unset, yet getLeadValue still returns -1 for them.
    for (int i : {TBeat::PPeak, TBeat::QPoint, TBeat::RPeak, TBeat::SPoint, TBeat::TPeak,
                  TBeat::STLevel, TBeat::STSlope, TBeat::QRSWidth, TBeat::QRSAmplitude,
                  TBeat::PRInterval, TBeat::QTInterval}) {
        EXPECT_FALSE(out.hasLeadValue(1, i)) << i;
        EXPECT_EQ(out.getLeadValue(1, i), -1.0) << i;
    }
}

TEST(PackedBeatRecord, ValuesAtOrBelowTheirAbsentMarkerReadBackUnset)
{
    struct Case {
        const char* what;
        int index;
        double value;
        std::int16_t absentSTSlope;
        bool readsBack;
    };
    // Times and widths of 0 ms or less after rounding read back absent, so 0.0004 s (0 ms) is
    // unset and 0.0009 s (1 ms) is set. ST level is absent at -1000 in both variants, so -1200 is
    // absent even in the file. ST slope -1200 is absent in the ring but kept in the file, while
    // -10000 is at or below the file's marker.
    const Case cases[] = {
        {"P at 0 s", TBeat::PPeak, 0.0, PackedBeatRecord::MemoryAbsentSTSlope, false},
        {"T before the start", TBeat::TPeak, -0.2, PackedBeatRecord::MemoryAbsentSTSlope, false},
        {"R under half a millisecond", TBeat::RPeak, 0.0004, PackedBeatRecord::MemoryAbsentSTSlope, false},
        {"R at 1 ms", TBeat::RPeak, 0.0009, PackedBeatRecord::MemoryAbsentSTSlope, true},
        {"QRS amplitude 0", TBeat::QRSAmplitude, 0.0, PackedBeatRecord::MemoryAbsentSTSlope, false},
        {"QRS amplitude negative", TBeat::QRSAmplitude, -5.0, PackedBeatRecord::MemoryAbsentSTSlope, false},
        {"QRS width 0", TBeat::QRSWidth, 0.0, PackedBeatRecord::MemoryAbsentSTSlope, false},
        {"PR 0", TBeat::PRInterval, 0.0, PackedBeatRecord::MemoryAbsentSTSlope, false},
        {"QT 0", TBeat::QTInterval, 0.0, PackedBeatRecord::MemoryAbsentSTSlope, false},
        {"ST level -1000", TBeat::STLevel, -1000.0, PackedBeatRecord::MemoryAbsentSTSlope, false},
        {"ST level -999", TBeat::STLevel, -999.0, PackedBeatRecord::MemoryAbsentSTSlope, true},
        {"ST level -1200 in the file", TBeat::STLevel, -1200.0, PackedBeatRecord::FileAbsentSTSlope, false},
        {"ST slope -1200 in the ring", TBeat::STSlope, -1200.0, PackedBeatRecord::MemoryAbsentSTSlope, false},
        {"ST slope -1200 in the file", TBeat::STSlope, -1200.0, PackedBeatRecord::FileAbsentSTSlope, true},
        {"ST slope -10000 in the file", TBeat::STSlope, -10000.0, PackedBeatRecord::FileAbsentSTSlope, false},
    };
    FixedChannelSignal signal(1);
    for (const Case& c : cases) {
        // A fresh beat for each case means only the one lead value under test is set.
        TBeat beat(0, &signal);
        beat.setLeadValue(0, c.index, c.value);
        const Bytes record = packed(beat, 1, c.absentSTSlope);
        TBeat out;
        PackedBeatRecord::unpack(record.data(), 1, c.absentSTSlope, 0, &signal, out);
        EXPECT_EQ(out.hasLeadValue(0, c.index), c.readsBack) << c.what;
    }
}

TEST(PackedBeatRecord, UnsetAbsentSTSlopeRoundTripsUnsetInBothVariants)
{
    FixedChannelSignal signal(1);
    for (std::int16_t marker : {PackedBeatRecord::MemoryAbsentSTSlope, PackedBeatRecord::FileAbsentSTSlope}) {
        const TBeat beat(0, &signal);
        const Bytes record = packed(beat, 1, marker);
        TBeat out;
        PackedBeatRecord::unpack(record.data(), 1, marker, 0, &signal, out);
        EXPECT_FALSE(out.hasLeadValue(0, TBeat::STSlope)) << marker;
        EXPECT_FALSE(out.hasLeadValue(0, TBeat::STLevel)) << marker;
    }
}

TEST(PackedBeatRecord, UnsetBeatValuesReadBackSetAtMinusOne)
{
    FixedChannelSignal signal(1);
    // Every beat value is unset when packed, yet all of them come back set to -1, unlike unset
    // lead values that are not always written.
    const TBeat beat(0, &signal);
    const Bytes record = packed(beat, 1, PackedBeatRecord::MemoryAbsentSTSlope);
    TBeat out;
    PackedBeatRecord::unpack(record.data(), 1, PackedBeatRecord::MemoryAbsentSTSlope, 0, &signal, out);
    for (int i = 0; i < TBeat::BeatValueCount; ++i) {
        EXPECT_TRUE(out.valueFlags[i]) << i;
        EXPECT_EQ(out.getValue(i), -1.0) << i;
    }
}

TEST(PackedBeatRecord, ValidFlagFollowsTheClassCode)
{
    FixedChannelSignal signal(1);
    for (int classCode : {-1, 0, 1, 42}) {
        TBeat beat(0, &signal);
        beat.classCode = classCode;
        // The stored valid flag is the reverse of what unpack should derive, so the check shows
        // that validity comes from classCode != -1 alone.
        beat.setValid(classCode < 0); // the stored flag is not what comes back
        const Bytes record = packed(beat, 1, PackedBeatRecord::MemoryAbsentSTSlope);
        TBeat out;
        PackedBeatRecord::unpack(record.data(), 1, PackedBeatRecord::MemoryAbsentSTSlope, 0, &signal, out);
        EXPECT_EQ(out.getClassCode(), classCode);
        EXPECT_EQ(out.isValid(), classCode != -1) << classCode;
    }
}

// Millisecond fields take the nearest millisecond (halves away from zero),
// other integer fields truncate toward zero; a value beyond a field's range
// is held at the range's end instead of wrapping into a value of the other
// sign.
TEST(PackedBeatRecord, MillisecondsRoundOtherIntegersTruncateAndBothSaturate)
{
    struct Case {
        const char* what;
        double rr;
        double stLevel;
        double time;
        double expectedRR;
        double expectedSTLevel;
        double expectedTime;
    };
    // Traced: RR 0.8125 s is 812.5 ms, rounded half away to 813, while ST level -3.7 truncates to
    // -3. RR 40 s is 40000 ms, beyond the two-byte maximum 32767, so it is held at 32.767 s. A
    // time of 3e9 s is held at 2147483647 ms. ST level -70000 is held at -32768, which is under
    // the -1000 marker and reads back absent.
    const Case cases[] = {
        {"in range", 0.8125, -3.7, 2.0005, 0.813, -3.0, 2.001},
        {"just below a millisecond", 0.29, 3.99, 4.8, 0.29, 3.0, 4.8},
        {"below half a millisecond", 0.8124, -0.5, 2.0004, 0.812, 0.0, 2.0},
        {"negative time rounds away from zero", 0.8, 10.9, -0.0015, 0.8, 10.0, -0.002},
        {"longest representable RR", 32.767, 32767.0, 100.0, 32.767, 32767.0, 100.0},
        {"long pause", 40.0, 70000.0, 100.0, 32.767, 32767.0, 100.0},
        {"far below", -40.0, -70000.0, -3.0e9, -32.768, -32768.0 /* below -1000: absent */, -2147483.648},
        {"time past the int32 range", 0.8, 1.0, 3.0e9, 0.8, 1.0, 2147483.647},
    };
    FixedChannelSignal signal(1);
    for (const Case& c : cases) {
        TBeat beat(0, &signal);
        beat.time = c.time;
        beat.setValue(TBeat::RR, c.rr);
        beat.setLeadValue(0, TBeat::STLevel, c.stLevel);
        const Bytes record = packed(beat, 1, PackedBeatRecord::MemoryAbsentSTSlope);
        TBeat out;
        PackedBeatRecord::unpack(record.data(), 1, PackedBeatRecord::MemoryAbsentSTSlope, 0, &signal, out);
        EXPECT_DOUBLE_EQ(out.getValue(TBeat::RR), c.expectedRR) << c.what;
        EXPECT_DOUBLE_EQ(out.getTime(), c.expectedTime) << c.what;
        // Saturated values that land under the absent marker come back unset, so they are checked
        // for absence rather than by value.
        if (c.expectedSTLevel > -1000.0)
            EXPECT_EQ(out.getLeadValue(0, TBeat::STLevel), c.expectedSTLevel) << c.what;
        else
            EXPECT_FALSE(out.hasLeadValue(0, TBeat::STLevel)) << c.what;
    }
}

TEST(PackedBeatRecord, UnpackingStartsFromAClearedBeat)
{
    FixedChannelSignal signal(1);
    const TBeat empty(0, &signal);
    const Bytes record = packed(empty, 1, PackedBeatRecord::MemoryAbsentSTSlope);

    // The target beat points at a 3-lead signal, has values in leads 0 and 2, and is marked
    // invalid. Unpacking a 1-lead record must clear all of that and take its index and signal from
    // the arguments.
    FixedChannelSignal other(3);
    TBeat out(9, &other);
    out.setLeadValue(0, TBeat::PPeak, 1.2);
    out.setLeadValue(2, TBeat::RPeak, 1.3);
    out.setValid(false);
    PackedBeatRecord::unpack(record.data(), 1, PackedBeatRecord::MemoryAbsentSTSlope, 0, &signal, out);
    EXPECT_EQ(out.getIndex(), 0);
    EXPECT_EQ(out.getSignal(), &signal);
    EXPECT_FALSE(out.leadValueFlags[0][TBeat::PPeak]);
    EXPECT_FALSE(out.leadValueFlags[2][TBeat::RPeak]);
    EXPECT_TRUE(out.isValid());
}

TEST(PackedBeatRecord, StoringTheClassCodeTouchesOnlyItsFourBytes)
{
    FixedChannelSignal signal(2);
    Bytes record = packed(fullyMeasuredBeat(&signal), 2, PackedBeatRecord::FileAbsentSTSlope);
    Bytes expected = record;
    PackedBeatRecord::storeClassCode(record.data(), -1);
    // Bytes 16 to 19 hold the class code: time, duration, RR, reference RR, reserved and heart
    // rate come first and take 4 + 2 + 2 + 2 + 2 + 4 = 16 bytes. -1 sets all four bytes to 0xFF,
    // and every other byte must stay as packed.
    expected[16] = expected[17] = expected[18] = expected[19] = 0xFF;
    EXPECT_EQ(record, expected);
}
