#pragma once
#include <cstddef>
#include <cstring>
#include <string>

// Text fields of fixed width in the database's records: zero-terminated
// inside the field, so a field of width n holds at most n - 1 bytes. A longer
// text is cut on a UTF-8 character boundary, never inside a character.
//
// A typed text field (TextField<n>) holds n - 1 characters, as its files
// store it: one byte a character in ISO-8859-1. In memory it is UTF-8, where
// each of those characters takes one or two bytes, so it has room for twice
// as many bytes.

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

template <std::size_t Width>
struct TextField {
    static_assert(Width > 1);
    // The characters it holds, as stored.
    static constexpr std::size_t characters = Width - 1;
    char bytes[2 * characters + 1] = {};
};

// The length of text cut to at most maxCharacters characters and maxBytes
// bytes, on a character boundary.
inline std::size_t cutLength(const std::string& text, std::size_t maxCharacters, std::size_t maxBytes)
{
    std::size_t n = cutLength(text, maxBytes), count = 0, i = 0;
    for (; i < n; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++count > maxCharacters)
            break;
    return i;
}

// The text cut to at most maxCharacters characters.
inline std::string cutCharacters(const std::string& text, std::size_t maxCharacters)
{
    return text.substr(0, cutLength(text, maxCharacters, text.size()));
}

// A field's bytes and the characters it holds, for code that walks the
// fields of a record whatever their kind.
template <std::size_t N>
char* fieldBytes(char (&field)[N])
{
    return field;
}

template <std::size_t Width>
char* fieldBytes(TextField<Width>& field)
{
    return field.bytes;
}

template <typename Field>
constexpr std::size_t fieldCharacters = sizeof(Field) - 1;

template <std::size_t Width>
constexpr std::size_t fieldCharacters<TextField<Width>> = Width - 1;

// A field of either kind, for code that walks several of a record.
struct FieldRef {
    char* bytes;
    std::size_t size;
    std::size_t characters;

    std::string text() const { return std::string(bytes, strnlen(bytes, size)); }
    void set(const std::string& value) const
    {
        const std::size_t n = cutLength(value, characters, size - 1);
        std::memset(bytes, 0, size);
        std::memcpy(bytes, value.data(), n);
    }
};

template <typename Field>
FieldRef fieldRef(Field& field)
{
    return {fieldBytes(field), sizeof field, fieldCharacters<Field>};
}

template <std::size_t Width>
void setField(TextField<Width>& field, const std::string& text)
{
    fieldRef(field).set(text);
}

// The text of a field, up to its zero (or its whole width when it has none).
template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

template <std::size_t Width>
std::string fieldText(const TextField<Width>& field)
{
    return fieldText(field.bytes);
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
