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

// A rectangle given by its edges, right and bottom excluded. Unlike QRect it
// can hold right < left: a beat that wraps from the end of one line of a
// compressed display to the start of the next.
struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool isEmpty() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool operator==(const TRect&) const = default;
};
