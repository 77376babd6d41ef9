/*
 * Checks that truncToShortWrapped truncates a long double toward zero and then wraps the integer
 * into the signed 16-bit range modulo 65536, and that NaN, both infinities and 1e30 give 0.
 */
#include "signal/SampleConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(SampleConversion, WrappedTruncationAtTheEdgesOfTheSixteenBitRange)
{
    // Values one extended-precision step from an integer: rounding them to
    // double would land on the integer and truncate the wrong way.
    const long double below = std::nextafter(32768.0L, 0.0L);
    const long double justBelowFive = std::nextafter(5.0L, 0.0L);
    const long double justAboveMinusFive = std::nextafter(-5.0L, 0.0L);
    // -32769 plus one step truncates to -32768, which still fits, while -32769 itself wraps to
    // 32767.
    const long double justAboveMinRange = std::nextafter(-32769.0L, 0.0L);
    struct Case {
        long double x;
        short expected;
    } cases[] = {
        {0.0L, 0},
        {-0.0L, 0},
        {0.9L, 0},
        {-0.9L, 0},
        {justBelowFive, 4},
        {justAboveMinusFive, -4},
        {32767.0L, 32767},
        {below, 32767},
        {32768.0L, -32768},
        {32768.5L, -32768},
        {40000.7L, -25536},
        {-32768.0L, -32768},
        {justAboveMinRange, -32768},
        {-32769.0L, 32767},
        {-32769.5L, 32767},
        {65536.0L, 0},
        {-65537.9L, -1},
        {1e30L, 0},
        {std::numeric_limits<long double>::infinity(), 0},
        {-std::numeric_limits<long double>::infinity(), 0},
        {std::numeric_limits<long double>::quiet_NaN(), 0},
    };
    // For example, 40000.7 truncates to 40000, and 40000 - 65536 = -25536.
    for (const Case& c : cases)
        EXPECT_EQ(truncToShortWrapped(c.x), c.expected) << static_cast<double>(c.x);
}
