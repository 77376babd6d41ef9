#pragma once
#include <climits>
#include <cmath>
#include <cstdint>

// Conversions of computed values (sums, means, interpolations) to the integer
// sample types. Every one truncates toward zero; they differ in what happens
// outside the target range. None of them lets an out-of-range or NaN value
// reach a plain C++ cast, whose result would be undefined.

// Truncation toward zero to int; values beyond the int range saturate, NaN is 0.
inline int truncToInt(long double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= static_cast<long double>(INT_MAX))
        return INT_MAX;
    if (x <= static_cast<long double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(x);
}

// Truncation toward zero keeping the low 16 bits of the integer result, as a
// 16-bit store does: 40000.7 gives 40000, which wraps to -25536.
inline short truncToShortWrapped(long double x)
{
    // Most values already truncate into the 16-bit range: no wrapping needed.
    // NaN fails both comparisons and takes the general path.
    if (x > -32769.0L && x < 32768.0L) {
        // Through double, which truncates without switching the x87 rounding
        // mode; rounding to double can only carry x onto the next integer
        // away from zero, which the comparison undoes.
        int i = static_cast<int>(static_cast<double>(x));
        if (x >= 0.0L) {
            if (i > x)
                --i;
        } else if (i < x) {
            ++i;
        }
        return static_cast<short>(i);
    }
    if (!std::isfinite(x))
        return 0;
    // fmod of an integral value by 2^16 is exact, so huge values wrap like
    // their integer would.
    long double r = std::fmod(std::trunc(x), 65536.0L);
    long long v = static_cast<long long>(r);
    return static_cast<short>(static_cast<std::uint16_t>(v & 0xFFFF));
}

// Truncation toward zero clipped to the 16-bit range; NaN is 0.
inline short truncToShortClipped(long double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 32767.0L)
        return 32767;
    if (x < -32768.0L)
        return -32768;
    return static_cast<short>(x);
}
