/*
 * Helpers for driver frame values: saturating truncation, a clamped four-digit field and the
 * translated no-answer error.
 */
#include "controllers/DriverValues.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "controllers/ErgolinkText.h"
#include "platform/TextError.h"

int truncToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

std::string fourDigits(int value)
{
    char digits[8];
    // Clamping keeps the field four characters long: 12345 gives "9999", -5000 gives "-999" and 7
    // gives "0007".
    std::snprintf(digits, sizeof digits, "%04d", std::clamp(value, -999, 9999));
    return digits;
}

void throwNoAnswer(const std::string& port)
{
    throw TextError(fillText(
        ergolinkText("No se pudo establecer comunicación con el equipo de ergometría (puerto %s)"), { port }));
}
