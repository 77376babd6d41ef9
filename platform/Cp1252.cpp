/*
 * Converts between single bytes of the code page and Unicode code points, and encodes and decodes
 * UTF-8. Bytes 0x80..0x9F go through a 32-entry table and every other byte maps to itself; the
 * reverse direction scans that same table. nextUtf8 decodes one code point and moves a position
 * forward. On malformed input it answers U+FFFD and moves one byte, and isValidUtf8 uses that step
 * length to tell a bad byte from a real U+FFFD.
 */
#include "platform/Cp1252.h"

namespace {

// 0x80..0x9F; the rest of the code page is ISO-8859-1.
constexpr char16_t highControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char32_t cp1252ToUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return highControls[byte - 0x80];
    return byte;
}

// Points below 0x80 or in 0xA0..0xFF are their own byte. Any other point is looked up in the
// table, and -1 means no byte holds it.
int unicodeToCp1252(char32_t ch)
{
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return static_cast<int>(ch);
    for (int i = 0; i < 32; ++i)
        if (highControls[i] == ch)
            return 0x80 + i;
    return -1;
}

// Each byte becomes the code point of its own value, so 0xE9 turns into C3 A9; the output is at
// most twice the input's size.
std::string utf8FromLatin1(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes)
        appendUtf8(text, static_cast<unsigned char>(c));
    return text;
}

void appendUtf8(std::string& out, char32_t ch)
{
    // Surrogates and points past 0x10FFFF have no UTF-8 form, so U+FFFD is written in their place.
    if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF)
        ch = 0xFFFD;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

char32_t nextUtf8(std::string_view text, std::size_t& pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // pos must be below text.size(), since byte() checks no bound.
    const unsigned char lead = byte(pos);
    int length;
    char32_t ch;
    char32_t minimum;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, ch = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, ch = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, ch = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // A cut sequence, bad continuation byte, overlong form, surrogate or out-of-range result moves
    // only one byte, so decoding resumes at the next byte.
    if (pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        ch = (ch << 6) | (next & 0x3F);
    }
    // minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (ch < minimum || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return ch;
}

bool isValidUtf8(std::string_view text)
{
    // Each call moves pos by at least one byte, so the loop ends.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t before = pos;
        if (nextUtf8(text, pos) == 0xFFFD) {
            // U+FFFD itself is well-formed (three bytes).
            if (pos - before != 3)
                return false;
        }
    }
    return true;
}
