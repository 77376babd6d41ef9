#pragma once
#include <cstddef>
#include <cstring>
#include <string>

// Text fields of fixed width in the database's records: zero-terminated
// inside the field, so a field of width n holds at most n - 1 bytes. A longer
// text is cut on a UTF-8 character boundary, never inside a character.

// The length of text cut to at most maxBytes bytes on a character boundary.
inline std::size_t cutLength(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

inline std::string cutText(const std::string& text, std::size_t maxBytes)
{
    return text.substr(0, cutLength(text, maxBytes));
}

template <std::size_t N>
void setField(char (&field)[N], const std::string& text)
{
    static_assert(N > 0);
    const std::size_t n = cutLength(text, N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), n);
}

// The text of a field, up to its zero (or its whole width when it has none).
template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// The text without the blanks and control characters (byte values up to
// the space) at either end, as fields padded or read from XML carry them.
inline std::string trimmedText(const std::string& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}
