/*
 * Writes and reads fixed-width integers and doubles byte by byte, lowest byte first, so the bytes
 * never depend on the host's order; the signed and double forms reuse the unsigned ones through
 * casts and bit_cast, and the append forms stage a value in a small buffer before adding it.
 */
#pragma once
#include <bit>
#include <cstdint>
#include <string>

// Byte-exact little-endian fields of the study's binary files, whatever the
// byte order of the machine.
namespace LittleEndian {

inline void putU16(unsigned char* p, std::uint16_t v)
{
    // For example 0x1234 gives p[0] = 0x34 and p[1] = 0x12.
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void putU32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void putU64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void putI16(unsigned char* p, std::int16_t v) { putU16(p, static_cast<std::uint16_t>(v)); }
inline void putI32(unsigned char* p, std::int32_t v) { putU32(p, static_cast<std::uint32_t>(v)); }
inline void putF64(unsigned char* p, double v) { putU64(p, std::bit_cast<std::uint64_t>(v)); }

inline std::uint16_t getU16(const unsigned char* p)
{
    // p[0] and p[1] promote to int, so shifting p[1] by 8 loses no bits before the cast.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t getU32(const unsigned char* p)
{
    std::uint32_t v = 0;
    // Walking from the highest byte down, each step shifts in the next lower byte: bytes 78 56 34
    // 12 read as 0x12345678.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline std::uint64_t getU64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline std::int16_t getI16(const unsigned char* p) { return static_cast<std::int16_t>(getU16(p)); }
inline std::int32_t getI32(const unsigned char* p) { return static_cast<std::int32_t>(getU32(p)); }
inline double getF64(const unsigned char* p) { return std::bit_cast<double>(getU64(p)); }

// Appending forms for records built in a byte string.
inline void appendI32(std::string& out, std::int32_t v)
{
    unsigned char b[4];
    putI32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

inline void appendF64(std::string& out, double v)
{
    unsigned char b[8];
    putF64(b, v);
    out.append(reinterpret_cast<const char*>(b), 8);
}

} // namespace LittleEndian
