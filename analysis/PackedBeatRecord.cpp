/*
 * Converts a beat to and from its fixed little-endian byte record. pack writes a header of
 * beat-level fields followed by one block per lead, unpack clears a beat and refills it from those
 * bytes, and storeClassCode patches the class code alone. Times and intervals travel as whole
 * milliseconds through toMilliseconds and fromMilliseconds, other numbers are truncated with
 * saturation or stored as 32-bit floats, and every integer goes through the byte helpers low byte
 * first. For fields with an absence marker, unpacking leaves the value unset when the stored
 * number is at or below that marker.
 */
#include "analysis/PackedBeatRecord.h"

#include <bit>
#include <cmath>
#include <limits>

#include "signal/TBeat.h"

namespace PackedBeatRecord {
namespace {

// Header offsets.
constexpr int TimeOffset = 0;
// Duration, RR and reference RR are int16 milliseconds, so each holds at most 32767 ms, while the
// time before them is an int32.
constexpr int DurationOffset = 4;
constexpr int RROffset = 6;
constexpr int ReferenceRROffset = 8;
constexpr int HeaderReservedOffset = 10;
// Heart rate is a float32 here, and together with the int32 class code at ClassCodeOffset 16 it
// fills the 20-byte header.
constexpr int HeartRateOffset = 12;

// Lead block offsets.
constexpr int FirstTimeOffset = 0; // lead values 0 to 5, int32 ms each
// The six int32 times take bytes 0 to 23: the fused R time sits at 0, and the loops in packLead
// and unpackLead place lead value i at 4 * i.
constexpr int PPolarityOffset = 24;
constexpr int QRSPolarityOffset = 26;
constexpr int TPolarityOffset = 28;
constexpr int LeadReservedOffset = 30;
// Detected and Unassigned are float32 at 32 and 36, and the six int16 fields from 40 on end the
// block at byte 52, LeadBlockSize.
constexpr int DetectedOffset = 32;
constexpr int UnassignedOffset = 36;
constexpr int STLevelOffset = 40;
constexpr int STSlopeOffset = 42;
constexpr int QRSWidthOffset = 44;
constexpr int QRSAmplitudeOffset = 46;
constexpr int PRIntervalOffset = 48;
constexpr int QTIntervalOffset = 50;

// Stored for an unset ST level; unpacking treats this value and anything lower as absent, so a
// real level of -1000 or below reads back unset.
constexpr std::int16_t AbsentSTLevel = -1000;

// The double constant 0.001, applied in extended precision.
constexpr long double MillisecondsToSeconds = 0.001;

// Truncates toward zero. A value beyond the field's range is stored at the
// nearest end rather than wrapping (an RR of 40 s must not read back as a
// negative interval); NaN is stored as 0.
template <typename Int>
Int truncateSaturated(long double value)
{
    // Checked first because NaN fails both comparisons below, and converting it to an integer
    // would be undefined.
    if (std::isnan(value))
        return 0;
    constexpr Int lowest = std::numeric_limits<Int>::min();
    constexpr Int highest = std::numeric_limits<Int>::max();
    // Example for int16: 40000 ms, an RR of 40 s, meets highest and stores 32767, and -40000
    // stores -32768.
    if (value >= static_cast<long double>(highest))
        return highest;
    if (value <= static_cast<long double>(lowest))
        return lowest;
    return static_cast<Int>(value);
}

// Seconds to the nearest millisecond (halves away from zero): a decimal
// time such as 0.29 s lies just below its millisecond as a double, and
// truncating would store 289 ms.
template <typename Int>
Int toMilliseconds(double seconds)
{
    return truncateSaturated<Int>(std::round(static_cast<long double>(seconds) * 1000));
}

double fromMilliseconds(long double milliseconds)
{
    // Multiplies in long double and rounds to double only once, at the end.
    return static_cast<double>(milliseconds * MillisecondsToSeconds);
}

void putU16(unsigned char* p, std::uint16_t v)
{
    // Low byte first: 0x1234 is stored as 0x34 and then 0x12.
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void putU32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void putI16(unsigned char* p, std::int16_t v) { putU16(p, static_cast<std::uint16_t>(v)); }
void putI32(unsigned char* p, std::int32_t v) { putU32(p, static_cast<std::uint32_t>(v)); }
// The double is narrowed to float first, so heart rate, Detected and Unassigned keep only float
// precision in the record.
void putF32(unsigned char* p, double v) { putU32(p, std::bit_cast<std::uint32_t>(static_cast<float>(v))); }

std::uint16_t getU16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t getU32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads the unsigned bits as two's complement, so the bytes 0x18 0xFC come back as -1000.
std::int16_t getI16(const unsigned char* p) { return static_cast<std::int16_t>(getU16(p)); }
std::int32_t getI32(const unsigned char* p) { return static_cast<std::int32_t>(getU32(p)); }
float getF32(const unsigned char* p) { return std::bit_cast<float>(getU32(p)); }

int boundedLeads(int channelCount)
{
    // A negative channel count packs and unpacks the header only, and a count above
    // TBeat::MaxLeads is cut to that many blocks.
    if (channelCount < 0)
        return 0;
    return channelCount < TBeat::MaxLeads ? channelCount : TBeat::MaxLeads;
}

void packLead(const TBeat& beat, int lead, std::int16_t absentSTSlope, unsigned char* block)
{
    const double* v = beat.leadValues[lead];
    const bool* set = beat.leadValueFlags[lead];

    // The fused R time is always written: unset it is -1 s, so -1000.
    putI32(block + FirstTimeOffset, toMilliseconds<std::int32_t>(v[TBeat::FusedR]));
    // The other times are written only when set and as 0 otherwise; unpacking takes 0 or a
    // negative value as absent.
    for (int i = TBeat::PPeak; i <= TBeat::TPeak; ++i)
        putI32(block + FirstTimeOffset + 4 * i, set[i] ? toMilliseconds<std::int32_t>(v[i]) : 0);

    // Polarities are stored whether set or not, truncated toward zero and saturated to int16.
    putI16(block + PPolarityOffset, truncateSaturated<std::int16_t>(v[TBeat::PPolarity]));
    putI16(block + QRSPolarityOffset, truncateSaturated<std::int16_t>(v[TBeat::QRSPolarity]));
    putI16(block + TPolarityOffset, truncateSaturated<std::int16_t>(v[TBeat::TPolarity]));
    putI16(block + LeadReservedOffset, 0);
    putF32(block + DetectedOffset, v[TBeat::Detected]);
    putF32(block + UnassignedOffset, v[TBeat::Unassigned]);

    // ST level and QRS amplitude are truncated as they stand, with no unit conversion, unlike the
    // width and interval fields, which go to milliseconds.
    putI16(block + STLevelOffset,
           set[TBeat::STLevel] ? truncateSaturated<std::int16_t>(v[TBeat::STLevel]) : AbsentSTLevel);
    // The absent-slope marker comes from the caller, for example MemoryAbsentSTSlope or
    // FileAbsentSTSlope, so one packer serves both users of the record.
    putI16(block + STSlopeOffset,
           set[TBeat::STSlope] ? truncateSaturated<std::int16_t>(v[TBeat::STSlope]) : absentSTSlope);
    putI16(block + QRSWidthOffset,
           set[TBeat::QRSWidth] ? toMilliseconds<std::int16_t>(v[TBeat::QRSWidth]) : 0);
    putI16(block + QRSAmplitudeOffset,
           set[TBeat::QRSAmplitude] ? truncateSaturated<std::int16_t>(v[TBeat::QRSAmplitude]) : 0);
    putI16(block + PRIntervalOffset,
           set[TBeat::PRInterval] ? toMilliseconds<std::int16_t>(v[TBeat::PRInterval]) : 0);
    putI16(block + QTIntervalOffset,
           set[TBeat::QTInterval] ? toMilliseconds<std::int16_t>(v[TBeat::QTInterval]) : 0);
}

// Lead values are written straight into the beat's fields: the lead count
// comes from the record, not from the beat's signal.
void setLeadValue(TBeat& beat, int lead, int i, double value)
{
    beat.leadValues[lead][i] = value;
    beat.leadValueFlags[lead][i] = true;
}

void unpackLead(const unsigned char* block, std::int16_t absentSTSlope, int lead, TBeat& out)
{
    // The fused R time is always marked as set, even when the record holds the -1000 written for
    // an unset time, which then reads back as -1 s.
    setLeadValue(out, lead, TBeat::FusedR, fromMilliseconds(getI32(block + FirstTimeOffset)));
    for (int i = TBeat::PPeak; i <= TBeat::TPeak; ++i) {
        const std::int32_t ms = getI32(block + FirstTimeOffset + 4 * i);
        // A stored 0 is the absent marker, so a peak time of exactly 0 ms also comes back unset.
        if (ms > 0)
            setLeadValue(out, lead, i, fromMilliseconds(ms));
    }

    const std::int16_t stLevel = getI16(block + STLevelOffset);
    // The test is strictly greater, so the marker itself and lower saturated values down to -32768
    // stay unset.
    if (stLevel > AbsentSTLevel)
        setLeadValue(out, lead, TBeat::STLevel, stLevel);
    const std::int16_t stSlope = getI16(block + STSlopeOffset);
    if (stSlope > absentSTSlope)
        setLeadValue(out, lead, TBeat::STSlope, stSlope);
    const std::int16_t width = getI16(block + QRSWidthOffset);
    if (width > 0)
        setLeadValue(out, lead, TBeat::QRSWidth, fromMilliseconds(width));
    const std::int16_t amplitude = getI16(block + QRSAmplitudeOffset);
    if (amplitude > 0)
        setLeadValue(out, lead, TBeat::QRSAmplitude, amplitude);
    const std::int16_t pr = getI16(block + PRIntervalOffset);
    if (pr > 0)
        setLeadValue(out, lead, TBeat::PRInterval, fromMilliseconds(pr));
    const std::int16_t qt = getI16(block + QTIntervalOffset);
    if (qt > 0)
        setLeadValue(out, lead, TBeat::QTInterval, fromMilliseconds(qt));

    // Polarities, Detected and Unassigned have no absence marker, so unpacking always marks them
    // as set.
    setLeadValue(out, lead, TBeat::PPolarity, getI16(block + PPolarityOffset));
    setLeadValue(out, lead, TBeat::QRSPolarity, getI16(block + QRSPolarityOffset));
    setLeadValue(out, lead, TBeat::TPolarity, getI16(block + TPolarityOffset));
    setLeadValue(out, lead, TBeat::Detected, getF32(block + DetectedOffset));
    setLeadValue(out, lead, TBeat::Unassigned, getF32(block + UnassignedOffset));
}

} // namespace

void pack(const TBeat& beat, int channelCount, std::int16_t absentSTSlope, unsigned char* record)
{
    putI32(record + TimeOffset, toMilliseconds<std::int32_t>(beat.time));
    putI16(record + DurationOffset, toMilliseconds<std::int16_t>(beat.duration));
    // Beat values are written whether set or not (unset is -1, so -1000 / -1.0).
    putI16(record + RROffset, toMilliseconds<std::int16_t>(beat.values[TBeat::RR]));
    putI16(record + ReferenceRROffset, toMilliseconds<std::int16_t>(beat.values[TBeat::ReferenceRR]));
    putI16(record + HeaderReservedOffset, 0);
    putF32(record + HeartRateOffset, beat.values[TBeat::HeartRate]);
    // The class code is written whole as an int32, including negative codes, which unpack reads as
    // invalid beats.
    putI32(record + ClassCodeOffset, beat.classCode);

    const int leads = boundedLeads(channelCount);
    for (int lead = 0; lead < leads; ++lead)
        packLead(beat, lead, absentSTSlope, record + HeaderSize + LeadBlockSize * lead);
}

void unpack(const unsigned char* record, int channelCount, std::int16_t absentSTSlope,
            int index, TSignal* signal, TBeat& out)
{
    // Clearing first drops any values a previous beat left in out, so only the values set below
    // remain.
    out.clear();
    out.setIndex(index, signal);

    out.time = fromMilliseconds(getI32(record + TimeOffset));
    out.duration = fromMilliseconds(getI16(record + DurationOffset));
    out.classCode = getI32(record + ClassCodeOffset);
    // Validity is not stored in the record: a negative class code means invalid, and zero or above
    // means valid.
    out.valid = out.classCode >= 0;

    // All three beat values read back as set, whatever they hold.
    out.setValue(TBeat::RR, fromMilliseconds(getI16(record + RROffset)));
    out.setValue(TBeat::ReferenceRR, fromMilliseconds(getI16(record + ReferenceRROffset)));
    out.setValue(TBeat::HeartRate, getF32(record + HeartRateOffset));

    const int leads = boundedLeads(channelCount);
    for (int lead = 0; lead < leads; ++lead)
        unpackLead(record + HeaderSize + LeadBlockSize * lead, absentSTSlope, lead, out);
}

void storeClassCode(unsigned char* record, std::int32_t classCode)
{
    // Only bytes 16 to 19 change, so a record can be relabelled in place without unpacking it.
    putI32(record + ClassCodeOffset, classCode);
}

} // namespace PackedBeatRecord
