#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Numbers in the program's own files are written and read in the C locale
// (a point as decimal separator), whatever locale the user runs.

// One double through a printf format such as "%g", "%.1f" or "%.20g".
std::string formatCNumber(const char* format, double value);

// Reads a number as C's atof does: leading blanks are skipped and the longest
// numeric prefix is taken; text that does not begin with a number gives 0.0.
double readCNumber(const std::string& text);

// A decimal number as a person types it and the study stores it ("1.75" or
// "1,75"): either separator whatever the locale, an optional sign, digits
// with at most one separator, blanks around it. False for anything else
// (empty text, letters, two separators, exponents, "inf", and digits enough
// to overflow a double); value is left alone then.
bool readDecimalText(std::string_view text, double& value);

// A whole decimal integer (optional sign, blanks around it allowed) that fits
// 32 bits; false for anything else.
bool readDecimalInt(std::string_view text, std::int32_t& value);
