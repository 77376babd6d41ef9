/*
 * Draws a long ECG as a page of lineCount horizontal lines, each lineLength seconds long, starting
 * at startTime, with every visible channel in its own strip per line. Beats colour the trace by
 * class, the selected beat is framed, pacemaker pulses are marked and each line carries its clock
 * time. A vertical scroll bar counts whole lines. changed() keeps the bar and startTime in step
 * and redraws, while keys, wheel and mouse move startTime, the line length and the selected beat.
 */
#include "displays/CompressedEcgDisplay.h"

#include <QDate>
#include <QFont>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "displays/BeatColors.h"
#include "displays/EcgPaper.h"
#include "signal/TBeatList.h"
#include "signal/TChannel.h"
#include "signal/TSignal.h"

// Geometry computed for each draw. The bitmap height is split evenly into lines, and each line
// into one strip per visible channel; baseline is the middle of a strip. With height 600, 6 lines
// and 3 channels: lineHeight 100, strip 33, baseline(1, 2) = 100 + 16 + 66 = 182.
struct TCompressedEcgDisplay::Layout {
    int width = 0;
    int height = 0;
    int lineHeight = 0;  // LH
    int strip = 0;       // S
    std::vector<int> channels;
    double page = 0;

    int baseline(int line, int k) const { return line * lineHeight + strip / 2 + k * strip; }
};

TCompressedEcgDisplay::TCompressedEcgDisplay(QWidget* parent)
    : TEcgDisplayControl(parent, {{"Signal", 0},
                                  {"Background", 0xFFFFFF},
                                  {"Grid", 0xC0C0C0},
                                  {"WeakSignal", 0x808080},
                                  {"BackSelect", 0xD0D0D0},
                                  {"SignalSelect", 0xF0F0F0},
                                  {"TimeLabel", 0x808080},
                                  {"NameLabel", 0x808080},
                                  {"Highlight", 0xF0F0E0},
                                  {"Normal", 0},
                                  {"Ventricular", 0x800080},
                                  {"Supra ventricular", 0x008080},
                                  {"Indeterminado", 0}})
{
    // With height 2.0, a sample of 2^R, R being the signal resolution, moves the trace two strips
    // from its baseline (see yOf).
    for (double& h : channelHeights)
        h = 2.0;
    scrollBar = new QScrollBar(Qt::Vertical, this);
    scrollBar->setRange(0, lineCount);
    scrollBar->setPageStep(lineCount);
    scrollBar->setFocusPolicy(Qt::NoFocus);
    connect(scrollBar, &QScrollBar::valueChanged, this, &TCompressedEcgDisplay::scrollBarMoved);
}

int TCompressedEcgDisplay::shownChannelCount() const
{
    return signal ? signal->getChannelCount() : 0;
}

bool TCompressedEcgDisplay::hasBeats() const
{
    return beats && beats->getCount() > 0;
}

void TCompressedEcgDisplay::setSignal(TSignal* value)
{
    // A new signal starts from its beginning, with the scroll range recomputed.
    signal = value;
    startTime = 0;
    updateScroll();
    changed();
}

void TCompressedEcgDisplay::setBeatList(TBeatList* value)
{
    beats = value;
    changed();
}

void TCompressedEcgDisplay::setBeatClassification(TBeatClassification* value)
{
    classification = value;
    changed();
}

void TCompressedEcgDisplay::setPacemakerPulses(IPacemakerPulses* pulses)
{
    pacemaker = pulses;
    changed();
}

void TCompressedEcgDisplay::setStartTime(double seconds)
{
    startTime = seconds;
    changed();
}

void TCompressedEcgDisplay::setLineLength(double seconds)
{
    // Lines shorter than 10 seconds are refused.
    if (seconds < 10)
        return;
    lineLength = seconds;
    updateScroll();
    changed();
}

void TCompressedEcgDisplay::setLineCount(int count)
{
    if (count <= 0)
        return;
    lineCount = count;
    updateScroll();
    changed();
}

void TCompressedEcgDisplay::setSignalStart(TDateTime start)
{
    signalStart = start;
    changed();
}

void TCompressedEcgDisplay::setColorCode(const QString& name, TColor value)
{
    colors.setColorCode(name, value);
    changed();
}

namespace {

// Rounds up: 95 seconds in 30-second lines takes 4 lines.
int totalLines(TSignal* signal, double lineLength)
{
    return signal ? static_cast<int>(std::ceil(signal->getTotalTime() / lineLength)) : 0;
}

}  // namespace

void TCompressedEcgDisplay::changed()
{
    const int total = totalLines(signal, lineLength);
    const QSignalBlocker blocker(scrollBar);
    scrollBar->setPageStep(lineCount);
    // The bar's maximum is the first line of the last full page. For example, 20 lines at 6 per
    // page gives 14.
    scrollBar->setRange(0, total > lineCount ? total - lineCount : 0);
    // Moving the bar snaps the start time to a whole line, as a move by the
    // user does; a position that does not change leaves the start alone.
    const int position = std::clamp(static_cast<int>(std::floor(startTime / lineLength)),
                                    scrollBar->minimum(), scrollBar->maximum());
    // For example, startTime 95 with 30-second lines gives position 3. If the bar is already at 3,
    // startTime stays at 95.
    if (position != scrollBar->value()) {
        scrollBar->setValue(position);
        startTime = position * lineLength;
    }
    updateGraphic();
}

void TCompressedEcgDisplay::updateScroll()
{
    if (!signal)
        return;
    const int total = totalLines(signal, lineLength);
    const QSignalBlocker blocker(scrollBar);
    // Returns to the top only when the bar is not already there. Signals are blocked, so
    // scrollBarMoved is not re-entered.
    if (scrollBar->value() != 0) {
        scrollBar->setValue(0);
        startTime = 0;
    }
    scrollBar->setRange(0, total > lineCount ? total - lineCount : 0);
}

void TCompressedEcgDisplay::scrollBarMoved(int position)
{
    // Positions from the bar are whole lines, so the start snaps to a line boundary.
    startTime = position * lineLength;
    changed();
}

void TCompressedEcgDisplay::selectionChanged()
{
    emit OnSelectBeat();
}

void TCompressedEcgDisplay::select(const TBeat& beat)
{
    // Only the index is stored. Callers redraw and emit as they need.
    selectedBeat = beat.getIndex();
}

TRect TCompressedEcgDisplay::section2graphic(const TBeat& beat) const
{
    const double page = lineLength * lineCount;
    const double t = beat.getTime();
    const double d = beat.duration;
    // A beat wholly before or after the page gives an empty rectangle.
    if (t + d <= startTime || t >= startTime + page)
        return TRect();
    const int W = bitmap.width();
    const int LH = lineCount > 0 ? bitmap.height() / lineCount : 0;
    // A beat that began before the first line is shown from the line's start.
    const double e = (std::max(t, startTime) - startTime) / lineLength;
    const double f = (t + d - startTime) / lineLength;
    TRect r;
    r.left = static_cast<int>((e - std::floor(e)) * W);
    r.right = static_cast<int>((f - std::floor(f)) * W);
    r.top = static_cast<int>(e) * LH;
    r.bottom = LH * (static_cast<int>(f) + 1);
    return r;
}

TCompressedEcgDisplay::Layout TCompressedEcgDisplay::layout() const
{
    Layout l;
    l.width = bitmap.width();
    l.height = bitmap.height();
    l.lineHeight = l.height / lineCount;
    if (signal) {
        int n = std::min(signal->getChannelCount(), static_cast<int>(maxChannels));
        for (int c = 0; c < n; ++c)
            if (visible[c])
                l.channels.push_back(c);
    }
    // With no visible channels, the strip is the whole line.
    l.strip = l.channels.empty() ? l.lineHeight : l.lineHeight / static_cast<int>(l.channels.size());
    l.page = lineLength * lineCount;
    return l;
}

void TCompressedEcgDisplay::draw()
{
    // Without a signal the bitmap keeps what it showed.
    if (!signal)
        return;
    Layout l = layout();
    bitmap.fill(color(QStringLiteral("Background")));
    QPainter painter(&bitmap);
    // The selection is drawn first so the trace paints over it; the labels are drawn last, on top.
    drawSelection(painter, l);
    drawSignal(painter, l);
    drawPacemaker(painter, l);
    drawTimeLabels(painter, l);
}

// Gives one colour per pixel column for each line, clNoColor where no valid beat covers it. The
// walk starts at the beat under startTime, or the next one, and stops at the first beat past the
// page.
std::vector<std::vector<TColor>> TCompressedEcgDisplay::lineColors(const Layout& l)
{
    std::vector<std::vector<TColor>> lines(static_cast<size_t>(lineCount),
                                           std::vector<TColor>(static_cast<size_t>(l.width), clNoColor));
    if (!beats)
        return lines;
    const TColor trace = colors.getColor(QStringLiteral("Signal"));
    auto paint = [&](int line, int from, int to, TColor colour) {
        if (line < 0 || line >= lineCount)
            return;
        std::vector<TColor>& columns = lines[static_cast<size_t>(line)];
        for (int x = std::max(0, from); x < to && x < l.width; ++x)
            columns[static_cast<size_t>(x)] = colour;
    };
    TBeat beat;
    bool have = beats->findBeatAt(startTime, beat) || beats->findBeatAfter(startTime, beat);
    while (have && startTime + l.page > beat.getTime()) {
        // Invalid beats leave their columns uncovered.
        if (beat.isValid()) {
            const TColor colour = classColorOfBeat(beat, classification, colors, trace);
            const TRect r = section2graphic(beat);
            if (!r.isEmpty() && l.lineHeight > 0) {
                if (r.right >= r.left) {
                    paint(r.top / l.lineHeight, r.left, r.right, colour);
                } else {
                    paint(r.top / l.lineHeight, r.left, l.width, colour);
                    paint(((r.top + r.bottom) / 2) / l.lineHeight, 0, r.right, colour);
                }
            }
        }
        have = beats->findBeatAfter(beat.getTime(), beat);
    }
    return lines;
}

void TCompressedEcgDisplay::drawSignal(QPainter& painter, const Layout& l)
{
    if (l.channels.empty() || l.width <= 0)
        return;
    // n is the number of samples in one line. When it is below the pixel width, each sample is
    // joined by a segment; otherwise each column draws a min-max envelope.
    const int n = signal->timeToSample(lineLength);
    if (n <= 0)
        return;
    const int W = l.width;
    const int R = signal->getResolution();
    const int first = signal->timeToSample(startTime);
    const QColor trace = color(QStringLiteral("Signal"));
    const QColor weak = color(QStringLiteral("WeakSignal"));
    const QColor silver = toQColor(0xC0C0C0);
    std::vector<std::vector<TColor>> colours = lineColors(l);
    const bool expanded = n < W;
    std::vector<int> minima(static_cast<size_t>(W));
    std::vector<int> maxima(static_cast<size_t>(W));
    // n + 1 samples let the last segment reach the first sample of the next line.
    std::vector<double> values(expanded ? static_cast<size_t>(n + 1) : 0);

    painter.save();
    for (int j = 0; j < lineCount; ++j) {
        const int w = first + j * n;
        const std::vector<TColor>& lineColumns = colours[static_cast<size_t>(j)];
        auto columnColour = [&](int x, const QColor& uncovered) {
            // Without a beat list the whole trace uses the signal colour. With one, uncovered
            // columns take the fallback given by the caller.
            if (!beats)
                return trace;
            if (x < 0 || x >= W || lineColumns[static_cast<size_t>(x)] == clNoColor)
                return uncovered;
            return toQColor(lineColumns[static_cast<size_t>(x)]);
        };
        for (size_t k = 0; k < l.channels.size(); ++k) {
            const int c = l.channels[k];
            const int base = l.baseline(j, static_cast<int>(k));
            // 64 bits: v x g passes 32 bits for tall strips and wide ranges.
            const std::int64_t g = static_cast<std::int64_t>(256.0 * l.strip * channelHeights[c]);
            // The shift by R + 8 undoes the 256 scale and divides by 2^R.
            auto yOf = [&](std::int64_t v) { return base - static_cast<int>((v * g) >> (R + 8)); };
            if (expanded) {
                signal->getSamples(c, w, n + 1, values.data());
                std::int64_t sum = 0;
                for (int i = 0; i < n; ++i)
                    sum += static_cast<std::int64_t>(values[static_cast<size_t>(i)]);
                // Subtracting the line's mean centres each line on its baseline. The mean is taken
                // over n samples, leaving out the extra one.
                const std::int64_t u = sum / n;
                // Pixels per sample: 400 samples over 800 columns gives 2.
                const double d = static_cast<double>(W) / n;
                double x = 0;
                QPoint last(0, yOf(static_cast<std::int64_t>(values[0]) - u));
                for (int i = 1; i <= n; ++i) {
                    x += d;
                    QPoint point(static_cast<int>(x), yOf(static_cast<std::int64_t>(values[static_cast<size_t>(i)]) - u));
                    painter.setPen(QPen(columnColour(last.x(), silver), 0));
                    painter.drawLine(last, point);
                    last = point;
                }
            } else {
                std::fill(minima.begin(), minima.end(), 0);
                std::fill(maxima.begin(), maxima.end(), 0);
                // Fills minima and maxima for the W columns from the line's n samples, starting at
                // sample w.
                signal->getChannel(c)->getEnvelope(w, n, minima.data(), maxima.data(), 0, W, false);
                std::int64_t sum = 0;
                for (int x = 0; x < W; ++x)
                    sum += (static_cast<std::int64_t>(minima[static_cast<size_t>(x)]) + maxima[static_cast<size_t>(x)]) >> 1;
                const std::int64_t u = sum / W;
                for (int x = 0; x < W; ++x)
                    ecgpaper::columnSegment(painter, x, yOf(minima[static_cast<size_t>(x)] - u),
                                            yOf(maxima[static_cast<size_t>(x)] - u), columnColour(x, weak));
            }
        }
    }
    painter.restore();
}

void TCompressedEcgDisplay::drawSelection(QPainter& painter, const Layout& l)
{
    if (!beats || selectedBeat < 0)
        return;
    TBeat beat;
    if (!beats->getBeat(selectedBeat, beat))
        return;
    const TRect r = section2graphic(beat);
    if (r.isEmpty())
        return;
    std::vector<QRect> parts;
    // A wrapping selection is framed in two parts split at the vertical middle. The part on the
    // first line runs past the right edge, and the part on the next line starts before the left
    // edge, so neither shows a side edge at the wrap.
    if (r.right >= r.left) {
        parts.emplace_back(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    } else {
        const int m = (r.top + r.bottom) / 2;
        parts.emplace_back(QPoint(r.left, r.top), QPoint(l.width + 2, m - 1));
        parts.emplace_back(QPoint(-3, m), QPoint(r.right - 1, r.bottom - 1));
    }
    drawSelectionFrames(painter, parts, beat.isValid());
}

void TCompressedEcgDisplay::drawPacemaker(QPainter& painter, const Layout& l)
{
    if (l.channels.empty() || !pacemaker || pacemaker->getCount() <= 0 || !pacemaker->isVisible())
        return;
    painter.save();
    painter.setPen(QPen(toQColor(0x000080), 2));
    const int count = pacemaker->getCount();
    // The last pulse at or before the start time.
    int i = std::max(0, firstPulseAtOrAfter(*pacemaker, std::nextafter(startTime, 1e300)) - 1);
    for (int j = 0; j < lineCount; ++j) {
        const double lineStart = startTime + j * lineLength;
        for (; i < count; ++i) {
            const double t = pacemaker->getTime(i);
            if (t > lineStart + lineLength)
                break;
            // For example, width 1000, 10-second lines and a pulse 2.5 seconds into the line give
            // x = 250.
            const int x = static_cast<int>(l.width * (t - lineStart) / lineLength);
            for (size_t k = 0; k < l.channels.size(); ++k) {
                const int c = l.baseline(j, static_cast<int>(k));
                painter.drawLine(x, c - l.strip / 4, x, c + l.strip / 4);
            }
        }
    }
    painter.restore();
}

void TCompressedEcgDisplay::drawTimeLabels(QPainter& painter, const Layout& l)
{
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(color(QStringLiteral("TimeLabel")));
    if (signalStart > 0) {
        // TDateTime counts days, so seconds are divided by 86400. The date is shown only when a
        // start is set.
        ecgpaper::textOut(painter, 70, 0, ecgpaper::shortDate(signalStart + startTime / 86400.0));
    }
    long long label = firstTimeLabel(signalStart, startTime);
    for (int j = 0; j < lineCount; ++j) {
        ecgpaper::textOut(painter, 5, j * l.lineHeight,
                          QString::asprintf("%2.2lli:%2.2lli:%2.2lli", (label / 3600) % 24,
                                            (label / 60) % 60, label % 60));
        // Each label advances by a whole number of seconds, since lineLength is added and then
        // truncated.
        label = static_cast<long long>(label + lineLength);
    }
}

// Seconds since midnight of the start day, plus the offset, rounded up to a multiple of 10. For
// example, a start at 10:00:03.5 with offset 0 gives 36003.5, floored to 36003, then 36010, which
// prints as 10:00:10.
long long TCompressedEcgDisplay::firstTimeLabel(TDateTime start, double seconds)
{
    const double t0 = (start - std::floor(start)) * 86400.0 + seconds;
    return static_cast<long long>(std::ceil(std::floor(t0) / 10.0)) * 10;
}

QSize TCompressedEcgDisplay::bitmapSize(int w, int h) const
{
    return {w < 40 ? 20 : w - scrollBarWidth, std::max(h, 40)};
}

void TCompressedEcgDisplay::sizeChanged()
{
    // Only the bar moves here; the line geometry comes from the bitmap at each draw.
    scrollBar->setGeometry(width() - scrollBarWidth, 0, scrollBarWidth, height());
}

void TCompressedEcgDisplay::focusInEvent(QFocusEvent* event)
{
    updateGraphic();
    QWidget::focusInEvent(event);
}

void TCompressedEcgDisplay::focusOutEvent(QFocusEvent* event)
{
    updateGraphic();
    QWidget::focusOutEvent(event);
}

void TCompressedEcgDisplay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    const int LH = lineCount > 0 ? bitmap.height() / lineCount : 0;
    if (mouseMode == 1 && beats && LH > 0 && bitmap.width() > 0) {
        const int line = p.y() / LH;
        const double t = (line + static_cast<double>(p.x()) / bitmap.width()) * lineLength + startTime;
        TBeat beat;
        if (beats->findBeatAt(t, beat)) {
            select(beat);
            updateGraphic();
            selectionChanged();
        }
    }
    QWidget::mousePressEvent(event);
}

void TCompressedEcgDisplay::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (!signal)
        return;
    const int delta = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        // Wheel up shortens lines by 10 seconds down to 10, and wheel down lengthens them up to
        // 30. changed() recomputes the scroll range for the new length.
        if (delta > 0 && lineLength > 10)
            lineLength -= 10;
        else if (delta < 0 && lineLength < 30)
            lineLength += 10;
        changed();
    } else if (delta > 0) {
        scrollBar->setValue(scrollBar->value() - 1);
    } else if (delta < 0) {
        scrollBar->setValue(scrollBar->value() + 1);
    }
}

void TCompressedEcgDisplay::keyPressEvent(QKeyEvent* event)
{
    if (!signal) {
        QWidget::keyPressEvent(event);
        return;
    }
    // selecting needs a non-empty beat list; withSelection needs a beat already selected.
    const bool selecting = mouseMode == 1 && hasBeats();
    const bool withSelection = mouseMode == 1 && beats && selectedBeat >= 0;
    const double page = lineLength * lineCount;
    const double duration = signal->getTotalTime();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    TBeat beat;
    switch (event->key()) {
    case Qt::Key_Plus:
        if (keypad) {
            if (lineLength > 10)
                lineLength -= 10;
            changed();
        }
        break;
    case Qt::Key_Minus:
        if (keypad) {
            if (lineLength < 30)
                lineLength += 10;
            changed();
        }
        break;
    case Qt::Key_PageDown:
        if (selecting && beats->findBeatBefore(startTime + 2 * page, beat)) {
            select(beat);
            selectionChanged();
        }
        if (duration <= page)
            startTime = 0;
        else
            startTime = duration - page > startTime ? startTime + page : duration - page;
        changed();
        break;
    case Qt::Key_PageUp:
        // Selects the first beat after the point one page back, then moves back one page, stopping
        // at 0.
        if (selecting && beats->findBeatAfter(startTime - page, beat)) {
            select(beat);
            selectionChanged();
        }
        startTime = startTime > page ? startTime - page : 0;
        changed();
        break;
    case Qt::Key_Home:
        startTime = 0;
        if (selecting && beats->getBeat(0, beat)) {
            select(beat);
            selectionChanged();
        }
        changed();
        break;
    case Qt::Key_End:
        startTime = duration > page ? duration - page : 0;
        if (selecting && beats->getBeat(beats->getCount() - 1, beat)) {
            select(beat);
            selectionChanged();
        }
        changed();
        break;
    case Qt::Key_Right:
    case Qt::Key_Left: {
        if (!withSelection)
            break;
        const bool right = event->key() == Qt::Key_Right;
        int index = selectedBeat;
        bool found = false;
        // Steps over invalid beats to the nearest valid one. When none is found, neither the
        // selection nor the view changes.
        while (right ? beats->getNextBeat(index, beat) : beats->getPreviousBeat(index, beat)) {
            index = beat.getIndex();
            if (beat.isValid()) {
                found = true;
                break;
            }
        }
        if (!found)
            break;
        select(beat);
        // The view moves one line when the new beat leaves the page.
        if (right && startTime + page < beat.getTime())
            startTime += lineLength;
        if (!right && beat.getTime() < startTime)
            startTime -= lineLength;
        changed();
        selectionChanged();
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        TBeat current;
        if (!withSelection || !beats->getBeat(selectedBeat, current))
            break;
        const bool up = event->key() == Qt::Key_Up;
        // Looks one line above or below, from the beat's middle. A beat at 25 seconds lasting 0.8
        // seconds, with 10-second lines, searches up for the beat before 15.4 seconds.
        const bool found =
            up ? beats->findBeatBefore(current.getTime() + current.duration / 2 - lineLength, beat)
               : beats->findBeatAfter(current.getTime() - current.duration / 2 + lineLength, beat);
        if (!found)
            break;
        select(beat);
        if (up && beat.getTime() < startTime)
            startTime -= lineLength;
        if (!up && startTime + page < beat.getTime())
            startTime += lineLength;
        changed();
        selectionChanged();
        break;
    }
    default:
        break;
    }
    // Every key also goes on to QWidget, handled or not.
    QWidget::keyPressEvent(event);
}
