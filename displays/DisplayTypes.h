#pragma once
#include <QColor>

// A colour as the colour tables store it: 0x00BBGGRR, red in the low byte.
// -1 stands for "no colour".
using TColor = int;

// Days since 30 December 1899, the time of day as the fraction; 0 means unset.
using TDateTime = double;

constexpr TColor clNoColor = -1;

inline QColor toQColor(TColor c)
{
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
