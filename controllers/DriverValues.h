#pragma once
#include <string>

// Values the drivers put into their frames.

inline constexpr double kMilesPerKilometre = 0.621371192237333928;

// Truncation toward zero; values beyond int saturate and NaN gives 0, so a
// wild parameter can never make the conversion undefined.
int truncToInt(double value);

// "%04d" of the value, kept within the four characters of a digit field
// (-999 to 9999) so that a large value cannot lengthen the frame.
std::string fourDigits(int value);

// The translated "No se pudo establecer comunicación con el equipo de
// ergometría (puerto %s)", thrown by a constructor whose device did not answer.
[[noreturn]] void throwNoAnswer(const std::string& port);
