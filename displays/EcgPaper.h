#pragma once
#include <QColor>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QPainter;
class TSignal;

// The drawing rules that the ECG displays share: the millimetre scale, the
// fixed-point amplitude mapping, strips and baselines, and the paper grid.
namespace ecgpaper {

// The drawing width always stands for 25 major squares of 5 mm.
struct Scale {
    double major = 0;  // pixels per 5 mm
    double minor = 0;  // pixels per 1 mm
    int pixelsPerMillivolt = 0;  // at 10 mm/mV
};
Scale scaleForWidth(int width);

// Fixed-point gain of a signal's full amplitude range: 256 units per mV.
int gainOf(const TSignal& signal, double heightUnit);

// y of raw value v above baseline; 64-bit products so large gains or
// offsets never wrap.
inline int mapAmplitude(int baseline, std::int64_t v, std::int64_t gain, std::int64_t pixelsPerMv,
                        int resolution)
{
    return baseline - static_cast<int>((((v * gain) >> 8) * pixelsPerMv) >> resolution);
}

inline int stripHeight(int height, int strips) { return strips > 0 ? height / strips : height; }
inline int baselineOf(int k, int strip) { return strip / 2 + k * strip; }

enum class GridStyle { Monitor, Strip };
// Vertical positions from x0 (<= 0), horizontal ones from 0, each drawn at
// trunc(p + 0.5); the style and the square size choose dots or lines.
void drawGrid(QPainter& painter, int width, int height, double x0, GridStyle style,
              const QColor& color);

// A vertical segment between two y values of one column, one pixel when equal.
void columnSegment(QPainter& painter, int x, int y1, int y2, const QColor& color);

// Text whose top-left corner is at (x, y), in the painter's font.
void textOut(QPainter& painter, int x, int y, const QString& text);

// The raised 3-pixel frame of a focused selection.
void focusFrame(QPainter& painter, const QRect& rect);

// The date of a day count (days since 30 December 1899) in the user's short
// date format.
QString shortDate(double days);

// The colour-table name of a beat class label: the part before the first "/".
QString classColorName(const char* label);

// The latest stored window of a lead, from its channel's start and stop
// times: a lead started and never stopped (a recording cut by a kill)
// recorded up to the signal's end. False when the lead has no window.
bool leadWindow(const TSignal& signal, int channel, double& from, double& to);

// The part of the times [t0, t1] over which a lead holds its own recording.
// A study recorded lead group by lead group stores when each lead was
// recorded: outside those windows the lead's samples are flat paper, not
// ECG, and a lead without a window of its own in a signal where other leads
// have one was never recorded. A signal that stores no lead window at all
// was recorded whole.
struct RecordedStretch {
    double from = 0;
    double to = 0;
    bool empty() const { return to <= from; }
};
// Every window of a lead in seconds, oldest first, an open one up to the
// signal's end; none when the lead stores no window.
std::vector<RecordedStretch> leadWindows(const TSignal& signal, int channel);
// The stretches of [t0, t1] the lead recorded, in order; none when it
// recorded nothing there. A group recorded twice gives its leads two.
std::vector<RecordedStretch> recordedStretches(const TSignal& signal, int channel, double t0, double t1);

// Sample ranges [first, last), counted from a window's first sample, in
// order and apart.
using SampleRanges = std::vector<std::pair<int, int>>;
// The same for count samples from sample start: the samples that the lead
// recorded; none when it recorded none of them.
SampleRanges recordedSamples(const TSignal& signal, int channel, int start, int count);
// The whole window of count samples, as a lead that recorded all of it.
inline SampleRanges wholeWindow(int count) { return count > 0 ? SampleRanges{{0, count}} : SampleRanges{}; }

// What a view writes where a lead was not recorded, in one language: the
// note; the short mark that stands in a stretch too narrow for the note;
// and the note that explains the mark, written once in place of a note.
struct NotRecordedTexts {
    QString note;
    QString mark;
    QString explained;
};
// The texts as `translate` gives them from their Spanish source.
NotRecordedTexts notRecordedTexts(const std::function<QString(const char*)>& translate);

// A lead's row over a window of count samples, of which the lead recorded
// the ranges given. column(s) is the x of sample s; the row's stretches
// run from column(0) to end, and name is where the lead's name is written
// (empty when it has none).
struct NotRecordedRow {
    int end = 0;
    int baseline = 0;
    QRect name;
    SampleRanges recorded;
    int count = 0;
    std::function<int(int)> column;
};
// Where the rows of one view were not recorded they have no trace, and the
// blank says so just above the row's baseline, in the painter's font and
// pen, never over ink nor past the blank: the note where it fits; else the
// mark where that fits and the view has a blank wide enough to explain it
// once; else nothing.
void drawNotRecordedNotes(QPainter& painter, const std::vector<NotRecordedRow>& rows, const NotRecordedTexts& texts);

}  // namespace ecgpaper
