#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Windows code page 1252 (Western European), the code page of the RTF that
// rich-edit controls write, and the few UTF-8 steps its readers and writers
// need.

// The character of a byte; the five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 control of that number.
char32_t cp1252ToUnicode(unsigned char byte);

// The byte of a character, or -1 when the code page has none.
int unicodeToCp1252(char32_t ch);

// Appends the character as UTF-8; a surrogate or a value past U+10FFFF is
// written as U+FFFD.
void appendUtf8(std::string& out, char32_t ch);

// ISO-8859-1 text as UTF-8: each byte is the character of its number.
std::string utf8FromLatin1(std::string_view bytes);

// Decodes one character of UTF-8 at pos and moves pos past it; an ill-formed
// sequence gives U+FFFD and moves one byte.
char32_t nextUtf8(std::string_view text, std::size_t& pos);

// True when the whole text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);
