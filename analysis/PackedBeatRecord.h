#pragma once

#include <cstdint>

class TBeat;
class TSignal;

// The fixed-size little-endian record of one beat, shared by the in-memory
// beat ring of an acquisition and the study's .beats file: a 20-byte header
// and a 52-byte block per lead, times in whole milliseconds.
//
// The two users differ in one point only, the marker of an absent ST slope
// (lead value 12), so it is a parameter of packing and unpacking.
namespace PackedBeatRecord {

constexpr int HeaderSize = 20;
constexpr int LeadBlockSize = 52;

// Absent ST slope marker of the in-memory ring and of the .beats file.
constexpr std::int16_t MemoryAbsentSTSlope = -1000;
constexpr std::int16_t FileAbsentSTSlope = -10000;

// Offset of the class code in the header.
constexpr int ClassCodeOffset = 16;

constexpr int size(int channelCount) { return HeaderSize + LeadBlockSize * channelCount; }

// Writes every byte of the record (reserved fields as zero) for the first
// channelCount leads of the beat (at most TBeat::MaxLeads). The beat's own
// index, signal and valid flag are not stored.
void pack(const TBeat& beat, int channelCount, std::int16_t absentSTSlope,
          unsigned char* record);

// Clears out and fills it from the record: index and signal as given, the
// valid flag derived from the class code.
void unpack(const unsigned char* record, int channelCount, std::int16_t absentSTSlope,
            int index, TSignal* signal, TBeat& out);

// Rewrites only the four bytes of the class code, leaving the rest of the
// record exactly as stored.
void storeClassCode(unsigned char* record, std::int32_t classCode);

} // namespace PackedBeatRecord
