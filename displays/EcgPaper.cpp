/*
 * Implements the shared ECG paper rules: the scale derived from the drawing width, the fixed-point
 * gain, the grid, small painter helpers, date and class-name formatting, and which parts of a lead
 * were recorded. Recording data takes one path: leadWindows turns a channel's stored windows into
 * seconds, recordedStretches clips them to a time span, and recordedSamples turns those into
 * sample ranges of a window. A view puts those ranges into NotRecordedRow values;
 * drawNotRecordedNotes finds each row's unrecorded gaps through blanksOf and chooses for each gap
 * the note, the mark or nothing.
 */
#include "displays/EcgPaper.h"

#include <QApplication>
#include <QDate>
#include <QLocale>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPolygon>

#include <algorithm>
#include <cmath>

#include "signal/TChannel.h"
#include "signal/TSignal.h"

namespace ecgpaper {

Scale scaleForWidth(int width)
{
    Scale s;
    // The width is divided into 25 major squares: a width of 1000 gives major 40, minor 8 and 80
    // pixels per millivolt, since 10 mm is two major squares.
    s.major = width * 0.2 * 0.2;
    s.minor = s.major * 0.2;
    s.pixelsPerMillivolt = static_cast<int>(2 * s.major);
    return s;
}

int gainOf(const TSignal& signal, double heightUnit)
{
    // A zero or negative height unit gives gain 0 instead of dividing by it.
    if (heightUnit <= 0)
        return 0;
    long double range = static_cast<long double>(signal.getMaxAmplitude()) - signal.getMinAmplitude();
    // The division is done in long double before truncation: a range of 1000 over a height unit of
    // 500 gives 256 * 1000 / 500 = 512.
    return static_cast<int>(256.0L * range / heightUnit);
}

namespace {

int pixelOf(double p)
{
    // Rounds half up for non-negative p; a negative p truncates toward zero, so -0.7 becomes 0.
    return static_cast<int>(p + 0.5);
}

void dots(QPainter& painter, int width, int height, double x0, double spacing)
{
    QPolygon points;
    for (double y = 0; y < height; y += spacing) {
        int py = pixelOf(y);
        // Columns start at x0 so the dots stay in line with the major lines drawn from the same
        // x0.
        for (double x = x0; x < width; x += spacing) {
            int px = pixelOf(x);
            // x0 may be negative; points left of the drawing are dropped.
            if (px >= 0)
                points << QPoint(px, py);
        }
    }
    painter.drawPoints(points);
}

void lines(QPainter& painter, int width, int height, double x0, double spacing)
{
    // Vertical lines run from x0 and horizontal ones from 0, matching dots().
    for (double x = x0; x < width; x += spacing) {
        int px = pixelOf(x);
        if (px >= 0)
            painter.drawLine(px, 0, px, height - 1);
    }
    for (double y = 0; y < height; y += spacing) {
        int py = pixelOf(y);
        painter.drawLine(0, py, width - 1, py);
    }
}

}  // namespace

void drawGrid(QPainter& painter, int width, int height, double x0, GridStyle style,
              const QColor& color)
{
    Scale s = scaleForWidth(width);
    // Below 10 pixels per major square (a width under 250) no grid is drawn.
    if (s.major < 10 || s.minor <= 0)
        return;
    painter.save();
    // Antialiasing is off so that each line falls on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Width 0 is a cosmetic pen: one pixel wide whatever the transform.
    QPen pen(color, 0);
    // The minor grid appears only from 20 pixels per major square (width 500). Strip style from 50
    // pixels (width 1250) draws it as dotted lines; otherwise it is dots.
    if (s.major >= 20) {
        if (style == GridStyle::Strip && s.major >= 50) {
            pen.setStyle(Qt::DotLine);
            painter.setPen(pen);
            lines(painter, width, height, x0, s.minor);
            // The pen goes back to solid so that the major lines drawn next are never dotted.
            pen.setStyle(Qt::SolidLine);
        } else {
            painter.setPen(pen);
            dots(painter, width, height, x0, s.minor);
        }
    }
    painter.setPen(pen);
    lines(painter, width, height, x0, s.major);
    painter.restore();
}

void columnSegment(QPainter& painter, int x, int y1, int y2, const QColor& color)
{
    int top = std::min(y1, y2);
    int bottom = std::max(y1, y2);
    // The height includes both ends, so equal y values fill one pixel.
    painter.fillRect(x, top, 1, bottom - top + 1, color);
}

void textOut(QPainter& painter, int x, int y, const QString& text)
{
    QFontMetrics metrics(painter.font());
    // drawText places the baseline at y; adding the ascent puts the text's top there.
    painter.drawText(x, y + metrics.ascent(), text);
}

void focusFrame(QPainter& painter, const QRect& rect)
{
    QPalette palette = QApplication::palette();
    QColor light = palette.color(QPalette::Light);
    QColor dark = palette.color(QPalette::Dark);
    QRect r = rect;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // Up to three nested outlines, each inset by one pixel, stopping when the rectangle gets too
    // small. Light top and left with dark right and bottom make the frame look raised.
    for (int i = 0; i < 3 && r.width() > 1 && r.height() > 1; ++i) {
        painter.setPen(QPen(light, 0));
        painter.drawLine(r.left(), r.bottom(), r.left(), r.top());
        painter.drawLine(r.left(), r.top(), r.right(), r.top());
        painter.setPen(QPen(dark, 0));
        painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
        painter.drawLine(r.right(), r.bottom(), r.left(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
    painter.restore();
}

QString shortDate(double days)
{
    // The day count is floored so the time-of-day fraction is dropped: 2.75 gives 1 January 1900.
    QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(days)));
    return QLocale().toString(date, QLocale::ShortFormat);
}

QString classColorName(const char* label)
{
    // A null label is treated as empty; text with no slash is returned whole, and "A/B" gives "A".
    QString text = QString::fromUtf8(label ? label : "");
    int slash = text.indexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.left(slash);
}

bool leadWindow(const TSignal& signal, int channel, double& from, double& to)
{
    const TChannel* lead = channel >= 0 && channel < signal.getChannelCount() ? signal.getChannel(channel) : nullptr;
    // Equal start and stop times mean the lead has no window.
    if (!lead || lead->startTime == lead->stopTime)
        return false;
    from = lead->startTime;
    // A stop that is not after the start marks a lead still recording, so its window runs to the
    // signal's duration.
    to = lead->stopTime > lead->startTime ? static_cast<double>(lead->stopTime) : signal.getDuration();
    return to > from;
}

std::vector<RecordedStretch> leadWindows(const TSignal& signal, int channel)
{
    std::vector<RecordedStretch> windows;
    const TChannel* lead = channel >= 0 && channel < signal.getChannelCount() ? signal.getChannel(channel) : nullptr;
    if (!lead)
        return windows;
    for (const TLeadWindow& w : lead->getWindows()) {
        // Zero-length windows are skipped.
        if (w.start == w.stop)
            continue;
        const double to = w.open() ? signal.getDuration() : static_cast<double>(w.stop);
        if (to > w.start)
            windows.push_back({w.start, to});
    }
    return windows;
}

std::vector<RecordedStretch> recordedStretches(const TSignal& signal, int channel, double t0, double t1)
{
    if (channel < 0 || channel >= signal.getChannelCount() || t1 <= t0)
        return {};
    bool anyWindow = false;
    // Leads are recorded group by group only if at least one channel stores a window. Otherwise
    // every lead counts as recorded over the whole span, and a lead without windows in such a
    // signal gets none.
    for (int c = 0; c < signal.getChannelCount() && !anyWindow; ++c)
        anyWindow = !leadWindows(signal, c).empty();
    if (!anyWindow)
        return {{t0, t1}};
    std::vector<RecordedStretch> stretches;
    for (const RecordedStretch& w : leadWindows(signal, channel)) {
        // Each window is clipped to [t0, t1], and windows that do not reach into it are dropped.
        const RecordedStretch part{std::max(t0, w.from), std::min(t1, w.to)};
        if (!part.empty())
            stretches.push_back(part);
    }
    return stretches;
}

SampleRanges recordedSamples(const TSignal& signal, int channel, int start, int count)
{
    const double t0 = signal.sampleToTime(start);
    const double t1 = signal.sampleToTime(start + count);
    SampleRanges ranges;
    for (const RecordedStretch& stretch : recordedStretches(signal, channel, t0, t1)) {
        // A stretch that begins at or before t0 starts at offset 0 without converting through
        // timeToSample. Otherwise the offset comes from the window's start sample and is clamped
        // to [0, count]: with start 1000, count 500 and a stretch from sample 1200's time, first
        // is 200.
        const int first = std::clamp(stretch.from <= t0 ? 0 : signal.timeToSample(stretch.from) - start, 0, count);
        const int last = std::clamp(stretch.to >= t1 ? count : signal.timeToSample(stretch.to) - start, 0, count);
        if (first >= last)
            continue;
        // Windows that meet at a sample make one range.
        if (!ranges.empty() && first <= ranges.back().second)
            ranges.back().second = std::max(ranges.back().second, last);
        else
            ranges.push_back({first, last});
    }
    return ranges;
}

NotRecordedTexts notRecordedTexts(const std::function<QString(const char*)>& translate)
{
    // The three source texts, in the order note, mark, explained.
    return {translate("No registrada"), translate("N/R"), translate("No registrada (N/R)")};
}

namespace {

// The columns [left, right) of a row that its lead did not record, clear of
// the lead's name.
struct Blank {
    int left = 0;
    int right = 0;
    int baseline = 0;
};

std::vector<Blank> blanksOf(const NotRecordedRow& row, int textTop, int textBottom)
{
    std::vector<std::pair<int, int>> gaps;
    int gapStart = 0;
    // Gaps lie between the recorded ranges, mapped to columns. With count 100 and recorded {(20,
    // 50)}, the gaps are [column(0), column(20)) and [column(50), end).
    for (const auto& [first, last] : row.recorded) {
        if (first > gapStart)
            gaps.push_back({row.column(gapStart), row.column(first)});
        gapStart = last;
    }
    if (gapStart < row.count)
        gaps.push_back({row.column(gapStart), row.end});
    // The name stands at the row's top left: a low row (the report's card)
    // puts it beside the note's line.
    const bool nameOnTheLine = !row.name.isEmpty() && row.name.top() < textBottom && row.name.bottom() > textTop;
    std::vector<Blank> blanks;
    for (auto [left, right] : gaps) {
        // QRect's right edge is inclusive, hence the + 1 when a gap's left edge is pushed past the
        // name.
        if (nameOnTheLine && left < row.name.right() + 1 && right > row.name.left())
            left = std::max(left, row.name.right() + 1);
        if (right > left)
            blanks.push_back({left, right, row.baseline});
    }
    return blanks;
}

}  // namespace

void drawNotRecordedNotes(QPainter& painter, const std::vector<NotRecordedRow>& rows, const NotRecordedTexts& texts)
{
    if (texts.note.isEmpty())
        return;
    const QFontMetrics metrics(painter.fontMetrics());
    // The text's baseline stands this far above the row's.
    const int lift = metrics.descent() + 2;
    std::vector<Blank> blanks;
    for (const NotRecordedRow& row : rows) {
        // The text's vertical extent is passed to blanksOf so that the gaps can avoid the lead's
        // name.
        const int textBaseline = row.baseline - lift;
        for (const Blank& b : blanksOf(row, textBaseline - metrics.ascent(), textBaseline + metrics.descent()))
            blanks.push_back(b);
    }

    enum class Fill { Nothing, Mark, Note, Explained };
    const int noteMargin = metrics.averageCharWidth();
    // The note keeps one average character width of margin on each side, the mark half of that but
    // at least one pixel.
    const int markMargin = std::max(1, noteMargin / 2);
    auto fits = [&](const Blank& b, const QString& text, int margin) {
        return !text.isEmpty() && b.right - b.left >= metrics.horizontalAdvance(text) + 2 * margin;
    };
    std::vector<Fill> fills;
    bool marked = false;
    for (const Blank& b : blanks) {
        // Each blank first tries the note, then the mark.
        fills.push_back(fits(b, texts.note, noteMargin) ? Fill::Note
                        : fits(b, texts.mark, markMargin) ? Fill::Mark
                                                          : Fill::Nothing);
        marked = marked || fills.back() == Fill::Mark;
    }
    // A mark nothing explains could be read as anything: then none.
    if (marked) {
        std::size_t k = 0;
        // The first blank wide enough for the explained text gets it, whatever that blank held
        // before. If no blank fits it, every mark is removed.
        while (k < blanks.size() && !fits(blanks[k], texts.explained, noteMargin))
            ++k;
        if (k < blanks.size())
            fills[k] = Fill::Explained;
        else
            std::replace(fills.begin(), fills.end(), Fill::Mark, Fill::Nothing);
    }
    for (std::size_t k = 0; k < blanks.size(); ++k) {
        const Blank& b = blanks[k];
        const int y = b.baseline - lift;
        switch (fills[k]) {
        case Fill::Note:
            // drawText takes the baseline; the note starts one margin inside the blank.
            painter.drawText(b.left + noteMargin, y, texts.note);
            break;
        case Fill::Explained:
            painter.drawText(b.left + noteMargin, y, texts.explained);
            break;
        case Fill::Mark:
            // The mark is centred in its blank.
            painter.drawText(b.left + (b.right - b.left - metrics.horizontalAdvance(texts.mark)) / 2, y, texts.mark);
            break;
        case Fill::Nothing:
            break;
        }
    }
}

}  // namespace ecgpaper
