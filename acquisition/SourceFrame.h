#pragma once
#include <array>
#include <cstdint>

// The frame both sources deliver: 13 signed 16-bit slots, little-endian.
// Slots 0..11 are the leads I, II, III, aVR, aVL, aVF, V1..V6; slot 12 is the
// source's extra channel.
namespace sourceframe {

constexpr int kSlots = 13;
constexpr int kBytesPerSlot = 2;
constexpr int kBytes = kSlots * kBytesPerSlot;
constexpr int kExtraSlot = 12;

using Slots = std::array<std::int16_t, kSlots>;

// First slot of lead group g (1..4).
constexpr int firstSlotOfGroup(int group) { return 3 * group - 3; }

inline std::int16_t sampleAt(const char* bytes, int index)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes) + index * kBytesPerSlot;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

inline std::array<char, kBytes> encode(const Slots& slots)
{
    std::array<char, kBytes> out{};
    for (int i = 0; i < kSlots; ++i) {
        const auto bits = static_cast<std::uint16_t>(slots[static_cast<std::size_t>(i)]);
        out[static_cast<std::size_t>(2 * i)] = static_cast<char>(bits & 0xFF);
        out[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>(bits >> 8);
    }
    return out;
}

inline Slots decode(const char* bytes)
{
    Slots slots{};
    for (int i = 0; i < kSlots; ++i)
        slots[static_cast<std::size_t>(i)] = sampleAt(bytes, i);
    return slots;
}

} // namespace sourceframe
