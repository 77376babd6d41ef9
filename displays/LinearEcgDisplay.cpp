/*
 * Draws the visible leads of a signal as a horizontally scrolling ECG strip, with beat colours,
 * clipped samples, pacemaker ticks, annotations and time labels. Setters store a source or view
 * value and call updateGraphic. draw() computes per-channel means and a Layout snapshot, then
 * paints each layer into bitmap in a fixed order; paintEvent copies bitmap and overlays the
 * caliper. The window runs from startTime to startTime + span seconds. The scroll bar counts
 * tenths of a second offset by 50, so position 50 is time 0, and moveStartTime keeps the thumb in
 * step without feeding back through scrollBarMoved.
 */
#include "displays/LinearEcgDisplay.h"

#include <QDate>
#include <QFont>
#include <QFontMetrics>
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

// Geometry and data ranges for one drawing pass, built by layout() from the current bitmap, signal
// and view, so each layer reads the same values.
struct TLinearEcgDisplay::Layout {
    int width = 0;
    int height = 0;
    // Indices of the visible channels, up to maxChannels, in drawing order; the k that baseline
    // and recorded take is a position in this list, not a channel number.
    std::vector<int> channels;
    int strip = 0;
    ecgpaper::Scale scale;
    int gain = 0;
    int resolution = 0;
    int r = 0;  // first sample shown
    int n = 0;  // samples per span
    // Pixels per millivolt derived from the span; equals the scale's at 5 s.
    int timeDerivedMv = 0;
    // Per drawn channel, the ranges of samples of the window (counted from
    // r) that its lead recorded; the rest is not drawn as trace.
    std::vector<ecgpaper::SampleRanges> recorded;

    // Uses 64-bit arithmetic so sample * width cannot overflow: with width 1000 and n 2500, sample
    // 1250 lands on column 500. Without samples every column is 0.
    int column(int sample) const { return n > 0 ? static_cast<int>(static_cast<std::int64_t>(sample) * width / n) : 0; }

    // The columns [from, to) of each range of samples drawn channel k
    // recorded; a range that runs to the window's end runs to `right`.
    std::vector<std::pair<int, int>> recordedColumns(std::size_t k, int right) const
    {
        std::vector<std::pair<int, int>> spans;
        for (const auto& [first, last] : recorded[k])
            spans.push_back({column(first), last >= n ? right : column(last)});
        return spans;
    }

    // Centre of strip k, moved by offset tenths of a millivolt at the scale's pixels per
    // millivolt: strip 100, k 1 and 40 px/mV give 150 at offset 0 and 158 at offset 2.
    int baseline(int k, double offset) const
    {
        return static_cast<int>(scale.pixelsPerMillivolt * 0.1 * offset + strip / 2 + k * strip);
    }
};

// Each colour name goes to the base class with its default value; the drawing code looks colours
// up by these exact names.
TLinearEcgDisplay::TLinearEcgDisplay(QWidget* parent)
    : TEcgDisplayControl(parent, {{"Signal", 0},
                                  {"Background", 0xFFFFFF},
                                  {"Grid", 0xC0C0C0},
                                  {"ClippedSignal", 0x0000FF},
                                  {"BackSelect", 0xD0D0D0},
                                  {"SignalSelect", 0xF0F0F0},
                                  {"TimeLabel", 0x808080},
                                  {"NameLabel", 0x808080},
                                  {"Highlight", 0xF0F0E0},
                                  {"Normal", 0},
                                  {"Ventricular", 0x800080},
                                  {"Supra ventricular", 0x008080},
                                  {"Indeterminado", 0},
                                  {"PLabel", 0x0000FF},
                                  {"QLabel", 0x008000},
                                  {"RLabel", 0xFF0000},
                                  {"SLabel", 0x000080},
                                  {"TLabel", 0x800080}})
{
    // The bar starts with an empty range until a signal sets its bounds, and it takes no focus so
    // that arrow and page keys reach keyPressEvent.
    scrollBar = new QScrollBar(Qt::Horizontal, this);
    scrollBar->setRange(0, 0);
    scrollBar->setFocusPolicy(Qt::NoFocus);
    // A user move of the thumb goes through scrollBarMoved, which applies the position and emits
    // OnScrollChange; the display's own moves block this signal.
    connect(scrollBar, &QScrollBar::valueChanged, this, &TLinearEcgDisplay::scrollBarMoved);
    updateSmallChange();
}

// ---- setters ---------------------------------------------------------------

void TLinearEcgDisplay::setSignal(TSignal* value)
{
    // setScrollBounds recomputes the bar's range from the visible leads and moves the window to
    // the recording's last page, or to its start when the recording is shorter than the window.
    signal = value;
    setScrollBounds();
    updateGraphic();
}

void TLinearEcgDisplay::setBeatList(TBeatList* value)
{
    beats = value;
    updateGraphic();
}

void TLinearEcgDisplay::setBeatClassification(TBeatClassification* value)
{
    classification = value;
    updateGraphic();
}

void TLinearEcgDisplay::setPacemakerPulses(IPacemakerPulses* pulses)
{
    pacemaker = pulses;
    updateGraphic();
}

void TLinearEcgDisplay::setClippingFinder(IClippingFinder* finder)
{
    clipping = finder;
    updateGraphic();
}

void TLinearEcgDisplay::setSelectedBeatId(int index)
{
    // A repeated index is ignored, so OnSelectBeat fires only on a change.
    if (index == selectedBeat)
        return;
    selectedBeat = index;
    updateGraphic();
    emit OnSelectBeat();
}

void TLinearEcgDisplay::setStartTime(double seconds)
{
    // moveStartTime alone leaves the bitmap as it is, so that key handlers can move several times
    // and draw once.
    moveStartTime(seconds);
    updateGraphic();
}

void TLinearEcgDisplay::moveStartTime(double seconds)
{
    startTime = seconds;
    // The thumb shows where the window is, whoever moved it, so that the bar
    // scrolls on from there; a start outside the leads' range puts it at
    // the nearer end.
    const QSignalBlocker blocker(scrollBar);
    // For example, startTime 12.34 gives round(123.4) + 50 = 173; the blocker stops the change
    // from re-entering applyScrollPosition.
    scrollBar->setValue(static_cast<int>(std::lround(10 * startTime)) + 50);
}

void TLinearEcgDisplay::setViewTime(double seconds)
{
    // span follows as viewTime scaled by widthUnit and the bar's steps are recomputed, but its
    // bounds are not; the zoom keys call setScrollBounds afterwards.
    viewTime = std::clamp(seconds, 1.0, 60.0);
    span = viewTime * widthUnit;
    updateSmallChange();
    updateGraphic();
}

void TLinearEcgDisplay::setHeightUnit(double unit)
{
    heightUnit = unit;
    updateGraphic();
}

void TLinearEcgDisplay::setWidthUnit(double unit)
{
    widthUnit = unit;
    // Unlike setScrollBounds, updateScroll keeps the thumb where it is whenever the window still
    // fits.
    viewTime = std::clamp(viewTime, 1.0, 60.0);
    span = viewTime * widthUnit;
    updateSmallChange();
    updateScroll();
    updateGraphic();
}

void TLinearEcgDisplay::setInterpolateMode(TInterpolateMode mode)
{
    interpolateMode = mode;
    updateGraphic();
}

void TLinearEcgDisplay::setSampleMarks(bool on)
{
    sampleMarks = on;
    updateGraphic();
}

void TLinearEcgDisplay::setShowAnnotations(bool show)
{
    showAnnotations = show;
    updateGraphic();
}

void TLinearEcgDisplay::setShowCalibrator(bool show)
{
    showCalibrator = show;
    updateGraphic();
}

void TLinearEcgDisplay::setHighlight(double from, double to)
{
    highlightFrom = from;
    highlightTo = to;
    updateGraphic();
}

void TLinearEcgDisplay::setSignalStart(TDateTime start)
{
    signalStart = start;
    updateGraphic();
}

int TLinearEcgDisplay::shownChannelCount() const
{
    // All channels of the signal are counted, hidden ones included.
    return signal ? signal->getChannelCount() : 0;
}

bool TLinearEcgDisplay::hasBeats() const
{
    return beats && beats->getCount() > 0;
}

// ---- scrolling -------------------------------------------------------------

void TLinearEcgDisplay::updateSmallChange()
{
    // One bar step is span tenths, a tenth of the window, and a page is the whole window: span 5
    // gives steps of 5 (0.5 s) and 50 (5 s).
    scrollBar->setSingleStep(span <= 1 ? 1 : static_cast<int>(span));
    scrollBar->setPageStep(std::max(1, static_cast<int>(10 * span)));
}

void TLinearEcgDisplay::setScrollRange(int minimum, int maximum, int position)
{
    scrollMin = minimum;
    scrollMax = maximum;
    // The window's length in scroll positions.
    pageSize = static_cast<int>(10 * span);
    // The bar's own maximum is the last position whose page still fits.
    const QSignalBlocker blocker(scrollBar);
    // Stop 30 s and span 5 give maximum 351 and page 50, so the bar runs to 302; the minimum is
    // kept when the window is wider than the recording.
    scrollBar->setRange(minimum, std::max(minimum, maximum - pageSize + 1));
    scrollBar->setValue(position);
}

namespace {

struct AcquiredRange {
    double stop = 0;   // the latest stop time of the visible leads
    double first = 0;  // the latest start time of the visible leads
};

// A lead recorded in several windows counts from its first start to its
// last stop: the strip scrolls over every stretch it recorded.
AcquiredRange acquiredRange(TSignal& signal, const bool* visible, int maxChannels)
{
    // Both fields start at 0, so with no visible lead the range is 0 to 0 and negative times count
    // as 0.
    AcquiredRange range;
    int n = std::min(signal.getChannelCount(), maxChannels);
    for (int c = 0; c < n; ++c) {
        if (!visible[c])
            continue;
        const std::vector<ecgpaper::RecordedStretch> windows = ecgpaper::leadWindows(signal, c);
        TChannel* channel = signal.getChannel(c);
        // A lead without recorded windows falls back to its channel's start and stop times.
        const double from = windows.empty() ? channel->startTime : windows.front().from;
        const double to = windows.empty() ? channel->stopTime : windows.back().to;
        range.stop = std::max(range.stop, to);
        range.first = std::max(range.first, from);
    }
    return range;
}

}  // namespace

bool TLinearEcgDisplay::getRecordedSpan(double& from, double& to) const
{
    // Without a signal, from and to are left untouched; otherwise they are set even when the span
    // is empty and the result is false.
    if (!signal)
        return false;
    const AcquiredRange range = acquiredRange(*signal, visible, maxChannels);
    from = range.first;
    to = range.stop;
    return to > from;
}

void TLinearEcgDisplay::placeAround(double centre)
{
    // With a recorded span of 0 to 30 s and span 5, centre 1 gives start 0 and centre 29 gives 25;
    // a span shorter than the window starts at its beginning.
    double start = centre - 0.5 * span;
    double from = 0, to = 0;
    // Leads that hold no recording of their own are held inside the signal.
    if (!getRecordedSpan(from, to) && signal) {
        from = 0;
        to = signal->getDuration();
    }
    if (signal)
        start = to - from >= span ? std::clamp(start, from, to - span) : from;
    setStartTime(start);
}

void TLinearEcgDisplay::setScrollBounds()
{
    updateSmallChange();
    if (!signal)
        return;
    AcquiredRange range = acquiredRange(*signal, visible, maxChannels);
    // The +1 rounds the stop up to the next tenth, and both ends carry the 50 offset; minimum
    // falls back to maximum when 10 * first is not below it.
    int maximum = static_cast<int>(10 * range.stop + 1) + 50;
    int minimum = 10 * range.first < maximum ? static_cast<int>(10 * range.first + 50) : maximum;
    int position = minimum;
    // Long recordings open on the last page: stop 30 s and span 5 give position 351 - 50 + 1 =
    // 302, that is start 25.2 s; shorter ones open at their first start.
    if (range.stop - range.first >= span)
        position = static_cast<int>(maximum - 10 * span + 1);
    setScrollRange(minimum, maximum, position);
    // setStartTime also redraws and sets the thumb from the new start.
    setStartTime((position - 50) * 0.1);
}

void TLinearEcgDisplay::updateScroll()
{
    updateSmallChange();
    if (!signal)
        return;
    AcquiredRange range = acquiredRange(*signal, visible, maxChannels);
    int maximum = static_cast<int>(10 * range.stop + 1) + 50;
    int minimum = 10 * range.first < maximum ? static_cast<int>(10 * range.first + 50) : maximum;
    // The current thumb is kept, except that it moves to the start when the recording is shorter
    // than the window, and to the last page when the window would run past the stop.
    int position = scrollBar->value();
    if (range.stop - range.first < span)
        position = minimum;
    else if (10 * range.stop < position + 10 * span - 50)
        position = static_cast<int>(maximum - 10 * span + 1);
    setScrollRange(minimum, maximum, position);
    // moveStartTime does not redraw; setWidthUnit calls updateGraphic right after.
    moveStartTime((position - 50) * 0.1);
}

void TLinearEcgDisplay::scrollBarMoved(int position)
{
    // A user move of the bar raises OnScrollChange.
    applyScrollPosition(position, true);
}

void TLinearEcgDisplay::applyScrollPosition(int position, bool raise)
{
    // The last page starts at scrollMax - 10 span + 1, the position the
    // bounds themselves give; only a window past it is refused.
    if (position == static_cast<int>(10 * startTime) + 50 || scrollMax + 1 < position + 10 * span)
        return;
    moveStartTime((position - 50) * 0.1);
    updateGraphic();
    if (raise)
        emit OnScrollChange();
}

void TLinearEcgDisplay::wheelEvent(QWheelEvent* event)
{
    // Accepting first keeps the event from going on to the parent, even without a signal.
    event->accept();
    if (!signal)
        return;
    const int delta = event->angleDelta().y();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int small = scrollBar->singleStep();
    int position = scrollBar->value();
    // Turning the wheel away from the user moves forward one bar step, and turning it back moves
    // back; with Ctrl held, forward works only while span exceeds 1 and back only while it is
    // below 60.
    if (delta > 0 && (!ctrl || span > 1))
        position += small;
    else if (delta < 0 && (!ctrl || span < 60))
        position -= small;
    if (position != scrollBar->value()) {
        {
            // The blocker keeps scrollBarMoved from raising. The value read back is the bar's
            // clamped one, and OnScrollChange is emitted once below, whether or not the window
            // moved.
            const QSignalBlocker blocker(scrollBar);
            scrollBar->setValue(position);
        }
        applyScrollPosition(scrollBar->value(), false);
    }
    emit OnScrollChange();
}

// ---- keys and mouse --------------------------------------------------------

void TLinearEcgDisplay::selectAndRaise(int index)
{
    // Selects without redrawing; the key handlers that call this redraw afterwards.
    selectedBeat = index;
    emit OnSelectBeat();
}

void TLinearEcgDisplay::keyPressEvent(QKeyEvent* event)
{
    if (!signal) {
        QWidget::keyPressEvent(event);
        return;
    }
    // In mouse mode 1, page, Home, End and arrow keys also move the beat selection, and clicks
    // select beats instead of starting the caliper.
    const bool selecting = mouseMode == 1;
    const double duration = signal->getTotalTime();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    TBeat beat;
    switch (event->key()) {
    case Qt::Key_Plus:
        // Only the keypad's plus and minus zoom; the others fall through to QWidget below.
        if (!keypad)
            break;
        if (span > 1) {
            // Each press cuts the view by a quarter (10 s to 7.5 s), and keypad minus scales it
            // back by 4/3; setScrollBounds then jumps to the last page.
            setViewTime(viewTime * 0.75);
            setScrollBounds();
        }
        break;
    case Qt::Key_Minus:
        if (!keypad)
            break;
        if (span < 60) {
            setViewTime(viewTime * 4.0 / 3.0);
            setScrollBounds();
        }
        break;
    case Qt::Key_PageDown:
        if (selecting && hasBeats() && beats->findBeatBefore(startTime + 2 * span, beat))
            selectAndRaise(beat.getIndex());
        // Five steps of a fifth of the window move one span forward, stopping early once the
        // window's end passes the total time; PageUp mirrors this, stopping once the start is no
        // longer positive.
        for (int i = 0; i < 5 && duration >= startTime + span; ++i)
            moveStartTime(startTime + 0.2 * span);
        updateGraphic();
        break;
    case Qt::Key_PageUp:
        if (selecting && hasBeats() && beats->findBeatAfter(startTime - span, beat))
            selectAndRaise(beat.getIndex());
        for (int i = 0; i < 5 && startTime > 0; ++i)
            moveStartTime(startTime - 0.2 * span);
        updateGraphic();
        break;
    case Qt::Key_Home:
        moveStartTime(0);
        if (selecting && hasBeats())
            selectAndRaise(0);
        updateGraphic();
        break;
    case Qt::Key_End:
        // Puts the window's end at the total time; in selecting mode the last beat is selected.
        moveStartTime(duration - span);
        if (selecting && hasBeats())
            selectAndRaise(beats->getCount() - 1);
        updateGraphic();
        break;
    case Qt::Key_Up:
        verticalOffset -= 1;
        updateGraphic();
        break;
    case Qt::Key_Down:
        verticalOffset += 1;
        updateGraphic();
        break;
    case Qt::Key_Right:
    case Qt::Key_Left: {
        const bool right = event->key() == Qt::Key_Right;
        if (!selecting || !hasBeats()) {
            // Without beat selection, arrows move a tenth of the window (1 s when span is at most
            // 1), held within 0 and the total time: span 5 from start 0 moves to 0.5.
            const double step = span <= 1 ? 1.0 : 0.1 * span;
            if (right)
                moveStartTime(startTime + span < duration - step ? startTime + step : duration - span);
            else
                moveStartTime(startTime > step ? startTime - step : 0.0);
            updateGraphic();
        } else if (selectedBeat >= 0) {
            int index = selectedBeat;
            bool found = false;
            // Walks from the selected beat past invalid beats to the next valid one; when none is
            // found, the selection and window stay as they are.
            while (right ? beats->getNextBeat(index, beat) : beats->getPreviousBeat(index, beat)) {
                index = beat.getIndex();
                if (beat.isValid()) {
                    found = true;
                    break;
                }
            }
            if (found) {
                selectedBeat = beat.getIndex();
                // The window scrolls just far enough to show the whole beat: to its end when
                // moving right, to its start when moving left.
                if (right && startTime + span < beat.getTime() + beat.duration)
                    moveStartTime(beat.getTime() + beat.duration - span);
                if (!right && beat.getTime() < startTime)
                    moveStartTime(beat.getTime());
                updateGraphic();
                emit OnSelectBeat();
            }
        }
        break;
    }
    default:
        break;
    }
    // Every key, handled or not, also reaches QWidget's handler.
    QWidget::keyPressEvent(event);
}

void TLinearEcgDisplay::mousePressEvent(QMouseEvent* event)
{
    // Taking focus on a click lets the keys act on this display afterwards.
    setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    if (mouseMode == 1) {
        if (hasBeats() && signal && width() > 0) {
            // Maps the column to a time: width 1000, span 5, start 10 and x 200 give 11 s. A click
            // inside a different beat selects it and raises OnSelectBeat.
            double t = p.x() * span / width() + startTime;
            TBeat beat;
            if (beats->findBeatAt(t, beat) && beat.getIndex() != selectedBeat) {
                selectedBeat = beat.getIndex();
                updateGraphic();
                emit OnSelectBeat();
            }
        }
    } else {
        // A press starts the caliper at the click point; moves stretch its end, and update()
        // repaints over the bitmap without redrawing it.
        caliperActive = true;
        x0 = x1 = p.x();
        y0 = y1 = p.y();
        update();
    }
    QWidget::mousePressEvent(event);
}

void TLinearEcgDisplay::mouseMoveEvent(QMouseEvent* event)
{
    if (mouseMode != 1 && caliperActive) {
        const QPoint p = event->position().toPoint();
        x1 = p.x();
        y1 = p.y();
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void TLinearEcgDisplay::mouseReleaseEvent(QMouseEvent* event)
{
    // The last measurement stays on screen until the next repaint.
    if (mouseMode != 1)
        caliperActive = false;
    QWidget::mouseReleaseEvent(event);
}

void TLinearEcgDisplay::focusInEvent(QFocusEvent* event)
{
    updateGraphic();
    QWidget::focusInEvent(event);
}

void TLinearEcgDisplay::focusOutEvent(QFocusEvent* event)
{
    updateGraphic();
    QWidget::focusOutEvent(event);
}

QSize TLinearEcgDisplay::bitmapSize(int w, int h) const
{
    // The width is at least 40. The scroll bar's height comes off the height, except below 40
    // pixels, where the bitmap is 20 high.
    return {std::max(w, 40), h < 40 ? 20 : h - scrollBarHeight};
}

void TLinearEcgDisplay::sizeChanged()
{
    // Keeps the bar along the bottom at full width, in the strip that bitmapSize leaves free.
    scrollBar->setGeometry(0, height() - scrollBarHeight, width(), scrollBarHeight);
}

void TLinearEcgDisplay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // bitmap holds every layer; the caliper is drawn on top at each paint, so dragging never
    // redraws the bitmap.
    painter.drawImage(0, 0, bitmap);
    if (caliperActive)
        drawCaliper(painter);
}

void TLinearEcgDisplay::drawCaliper(QPainter& painter)
{
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::white);
    painter.drawLine(x0, y0, x1, y1);
    // The reading box lies beyond the caliper's end, in the direction it was dragged: 10 to 90
    // pixels out horizontally, and from 10 past to 50 behind the end vertically.
    const int sx = x1 >= x0 ? 1 : -1;
    const int sy = y1 >= y0 ? 1 : -1;
    QRect box = QRect(QPoint(x1 + 10 * sx, y1 + 10 * sy), QPoint(x1 + 90 * sx, y1 - 50 * sy)).normalized();
    painter.drawRect(box);
    const int W = bitmap.width();
    // The line and the empty box are drawn even when no reading can be computed.
    if (!signal || span == 0 || W == 0)
        return;
    const QStringList texts = caliperTexts(x1 - x0, y1 - y0, W, span);
    ecgpaper::textOut(painter, box.left() + 5, box.top() + 5, texts[0]);
    ecgpaper::textOut(painter, box.left() + 5, box.top() + 20, texts[1]);
}

QStringList TLinearEcgDisplay::caliperTexts(int dx, int dy, int width, double span)
{
    // Amplitude takes 0.4 times the pixels per second as pixels per millivolt, as
    // Layout::timeDerivedMv does: width 1000 and span 5 give 200 px/s, so dx 50 reads 250 ms and
    // dy 80 reads 1 mV.
    const double pixelsPerSecond = width / span;
    // The true differences, two decimals.
    const double ms = std::abs(dx) / (pixelsPerSecond * 0.001);
    const double mv = std::abs(dy) / (pixelsPerSecond * 0.4);
    return {QString::asprintf("%.2f ms.", ms), QString::asprintf("%.2f mV.", mv)};
}

int TLinearEcgDisplay::timeLabelInterval(int textWidth, double span, int width)
{
    // The seconds a label needs, including a 10-pixel gap; the smallest of 1, 5, 10 or 30 that
    // covers it wins, else 60. Text 40 wide, span 60 and width 500 need 6 s and get 10.
    const double needed = (textWidth + 10) * span / width;
    for (int candidate : {1, 5, 10, 30})
        if (candidate >= needed)
            return candidate;
    return 60;
}

// ---- geometry --------------------------------------------------------------

TRect TLinearEcgDisplay::section2graphic(const TBeat& beat) const
{
    // The beat covers [t, t + d). With start 10, span 5 and width 1000, a beat from 9.8 to 10.6 s
    // maps to columns 0 to 120; a beat wholly outside the window, or span 0, gives an empty rect.
    const double t = beat.getTime();
    const double d = beat.duration;
    if (t + d <= startTime || t >= startTime + span || span == 0)
        return TRect();
    const int W = bitmap.width();
    const int left = static_cast<int>((std::max(t, startTime) - startTime) * W / span);
    const int right = static_cast<int>((std::min(t + d, startTime + span) - startTime) * W / span);
    return TRect{left, 0, right, bitmap.height()};
}

void TLinearEcgDisplay::computeChannelDataMean()
{
    // All means are reset first, so hidden channels get 0, as does every channel when there is no
    // signal or the window holds no sample.
    for (int& mean : channelMeans)
        mean = 0;
    if (!signal)
        return;
    const int r = signal->timeToSample(startTime);
    // span is converted as a duration, giving the window's sample count as layout() does.
    const int n = signal->timeToSample(span);
    if (n <= 0)
        return;
    std::vector<double> values(static_cast<size_t>(n));
    const int count = std::min(signal->getChannelCount(), static_cast<int>(maxChannels));
    for (int c = 0; c < count; ++c) {
        if (!visible[c])
            continue;
        signal->getSamples(c, r, n, values.data());
        std::int64_t sum = 0;
        // Each sample is truncated to an integer before the 64-bit sum; traces and annotation
        // points subtract this mean so that each lead sits on its baseline.
        for (double v : values)
            sum += static_cast<std::int64_t>(v);
        channelMeans[c] = static_cast<int>(sum / n);
    }
}

TLinearEcgDisplay::Layout TLinearEcgDisplay::layout() const
{
    // Dereferences signal; draw and paintLayer check for one before calling this.
    Layout l;
    l.width = bitmap.width();
    l.height = bitmap.height();
    int n = std::min(signal->getChannelCount(), static_cast<int>(maxChannels));
    for (int c = 0; c < n; ++c)
        if (visible[c])
            l.channels.push_back(c);
    l.strip = ecgpaper::stripHeight(l.height, static_cast<int>(l.channels.size()));
    l.scale = ecgpaper::scaleForWidth(l.width);
    l.gain = ecgpaper::gainOf(*signal, heightUnit);
    l.resolution = signal->getResolution();
    l.r = signal->timeToSample(startTime);
    l.n = signal->timeToSample(span);
    // Width 1000 and span 5 give 200 px/s and so 80 pixels per millivolt.
    l.timeDerivedMv = span > 0 ? static_cast<int>((l.width / span) * 0.2 * 2) : 0;
    for (int c : l.channels)
        l.recorded.push_back(ecgpaper::recordedSamples(*signal, c, l.r, l.n));
    return l;
}

// ---- drawing ---------------------------------------------------------------

void TLinearEcgDisplay::draw()
{
    // Without a signal the bitmap keeps what it showed.
    if (!signal)
        return;
    // The means come first, because the trace and annotation layers subtract them.
    computeChannelDataMean();
    Layout l = layout();
    bitmap.fill(cachedColor(paper.background, "Background"));
    QPainter painter(&bitmap);
    // Each layer paints over the earlier ones, so highlight and selection lie under the grid and
    // trace, and labels lie on top.
    drawHighlight(painter, l);
    drawSelection(painter, l);
    drawGrid(painter, l);
    drawSignal(painter, l);
    drawNotRecorded(painter, l);
    drawPacemaker(painter, l);
    if (showAnnotations)
        drawAnnotation(painter, l);
    drawTimeLabels(painter, l);
    drawNameLabels(painter, l);
    drawFC(painter);
}

void TLinearEcgDisplay::drawGrid(QPainter& painter, const Layout& l)
{
    if (span <= 0)
        return;
    // Shifts the grid left by the start's fraction of a second so that lines stay on whole
    // seconds: start 12.25, width 1000 and span 5 give -50.
    double x0 = startTime > 0 ? -(startTime - std::floor(startTime)) * l.width / span : 0.0;
    ecgpaper::drawGrid(painter, l.width, l.height, x0, ecgpaper::GridStyle::Strip,
                       cachedColor(paper.grid, "Grid"));
}

TColor TLinearEcgDisplay::beatColor(const TBeat& beat) const
{
    TColor trace = colors.getColor(QStringLiteral("Signal"));
    return classColorOfBeat(beat, classification, colors, trace);
}

std::vector<TColor> TLinearEcgDisplay::beatColumnColors(const Layout& l)
{
    // clNoColor marks columns that no valid beat covers; where beats overlap, the later beat
    // overwrites the earlier one's columns.
    std::vector<TColor> columns(static_cast<size_t>(l.width), clNoColor);
    if (!beats || span <= 0)
        return columns;
    TBeat beat;
    // Starts at the beat covering startTime, or else the next one, and stops at the first beat
    // starting at or after the window's end.
    bool have = beats->findBeatAt(startTime, beat) || beats->findBeatAfter(startTime, beat);
    while (have && startTime + span > beat.getTime()) {
        if (beat.isValid()) {
            TColor colour = beatColor(beat);
            TRect r = section2graphic(beat);
            for (int x = std::max(0, r.left); x < r.right && x < l.width; ++x)
                    columns[static_cast<size_t>(x)] = colour;
        }
        have = beats->getNextBeat(beat.getIndex(), beat);
    }
    return columns;
}

void TLinearEcgDisplay::drawSignal(QPainter& painter, const Layout& l)
{
    if (l.channels.empty() || l.n <= 0)
        return;
    std::vector<TColor> columns = beatColumnColors(l);
    painter.save();
    // With fewer samples than columns, the trace is drawn sample by sample (interpolate mode 1) or
    // through a cubic per column; otherwise each column draws the range of its samples. save and
    // restore keep the trace's pens from reaching later layers.
    if (l.n < l.width) {
        if (interpolateMode == 1)
            drawExpanded(painter, l, columns);
        else
            drawCubic(painter, l, columns);
    } else {
        drawCompressed(painter, l, columns);
    }
    painter.restore();
}

void TLinearEcgDisplay::drawExpanded(QPainter& painter, const Layout& l,
                                     const std::vector<TColor>& columns)
{
    const QColor trace = cachedColor(paper.signal, "Signal");
    const QColor clipped = cachedColor(paper.clipped, "ClippedSignal");
    const QColor background = cachedColor(paper.background, "Background");
    // d is at least 1 here, because drawSignal calls this only when n is below width.
    const double d = static_cast<double>(l.width) / l.n;
    const int J = l.scale.pixelsPerMillivolt;
    std::vector<double> values(static_cast<size_t>(l.n));
    std::vector<QPoint> points(static_cast<size_t>(l.n));
    for (size_t k = 0; k < l.channels.size(); ++k) {
        const int c = l.channels[k];
        const int base = l.baseline(static_cast<int>(k), verticalOffset);
        const int mean = channelMeans[c];
        signal->getSamples(c, l.r, l.n, values.data());
        // Flags for samples r to r + n, indexed like points.
        std::vector<char> flags = clippedSampleFlags(clipping, c, l.r, l.r + l.n);
        double x = 0;
        for (int i = 0; i < l.n; ++i) {
            int v = static_cast<int>(values[static_cast<size_t>(i)]) - mean;
            points[static_cast<size_t>(i)] =
                QPoint(static_cast<int>(x), ecgpaper::mapAmplitude(base, v, l.gain, J, l.resolution));
            x += d;
        }
        // Only segments between two samples of the same recorded range are drawn. A clipped
        // sample's segment takes the clipped colour before any beat colour, which is read at the
        // segment's first column.
        for (const auto& [first, last] : l.recorded[k]) {
            for (int i = first; i + 1 < last; ++i) {
                const QPoint& a = points[static_cast<size_t>(i)];
                QColor colour = trace;
                if (flags[static_cast<size_t>(i)])
                    colour = clipped;
                else if (a.x() >= 0 && a.x() < l.width && columns[static_cast<size_t>(a.x())] != clNoColor)
                    colour = toQColor(columns[static_cast<size_t>(a.x())]);
                painter.setPen(QPen(colour, 0));
                painter.drawLine(a, points[static_cast<size_t>(i + 1)]);
            }
            // Marks appear only at 4 or more pixels per sample, where the 2-pixel boxes stay
            // apart.
            if (sampleMarks && d >= 4) {
                painter.setPen(QPen(trace, 0));
                painter.setBrush(background);
                for (int i = first; i < last; ++i)
                    painter.drawRect(points[static_cast<size_t>(i)].x() - 1, points[static_cast<size_t>(i)].y() - 1, 2,
                                     2);
            }
        }
    }
}

namespace {

// The cubic through the samples at j-1, j, j+1 and j+2, evaluated at j + f.
double cubicAt(double pm1, double p0, double p1, double p2, double f)
{
    // Lagrange weights for nodes -1, 0, 1 and 2, so f = 0 returns p0 and f = 1 returns p1 exactly.
    const double a = (f) * (f - 1) * (f - 2) / -6.0;
    const double b = (f + 1) * (f - 1) * (f - 2) / 2.0;
    const double c = (f + 1) * (f) * (f - 2) / -2.0;
    const double e = (f + 1) * (f) * (f - 1) / 6.0;
    return a * pm1 + b * p0 + c * p1 + e * p2;
}

}  // namespace

void TLinearEcgDisplay::drawCubic(QPainter& painter, const Layout& l,
                                  const std::vector<TColor>& columns)
{
    const QColor trace = cachedColor(paper.signal, "Signal");
    const int J = l.scale.pixelsPerMillivolt;
    // One sample either side of the window for the curve's ends.
    std::vector<double> values(static_cast<size_t>(l.n + 3));
    for (size_t k = 0; k < l.channels.size(); ++k) {
        const int c = l.channels[k];
        const int base = l.baseline(static_cast<int>(k), verticalOffset);
        const double mean = channelMeans[c];
        // Reading from r - 1 puts the sample before the window at values[0] and the two after it
        // at the end.
        signal->getSamples(c, l.r - 1, l.n + 3, values.data());
        QPoint last;
        const std::vector<std::pair<int, int>> spans = l.recordedColumns(k, l.width);
        auto drawn = [&spans](int col) {
            return std::any_of(spans.begin(), spans.end(), [col](const auto& s) { return col > s.first && col <= s.second; });
        };
        for (int col = 0; col < l.width; ++col) {
            // u lies in [0, n), j is the sample at or before the column and u - j its fraction:
            // with n 500 and width 1000, column 3 gives u 1.5, j 1, at 2 and f 0.5.
            const double u = static_cast<double>(col) * l.n / l.width;
            const int j = static_cast<int>(u);
            const size_t at = static_cast<size_t>(j + 1);  // values[at] is sample r + j
            const double value =
                cubicAt(values[at - 1], values[at], values[at + 1], values[at + 2], u - j) - mean;
            const std::int64_t scaled = static_cast<std::int64_t>(J * static_cast<double>(l.gain) * value / 256);
            const QPoint point(col, base - static_cast<int>(scaled >> l.resolution));
            // Each column draws a line from the previous column's point, only inside a recorded
            // span, coloured by the beat at the line's left column; no line ends on a span's own
            // first column.
            if (drawn(col)) {
                TColor colour = columns[static_cast<size_t>(col - 1)];
                painter.setPen(QPen(colour == clNoColor ? trace : toQColor(colour), 0));
                painter.drawLine(last, point);
            }
            last = point;
        }
    }
}

void TLinearEcgDisplay::drawCompressed(QPainter& painter, const Layout& l,
                                       const std::vector<TColor>& columns)
{
    const QColor trace = cachedColor(paper.signal, "Signal");
    const QColor clipped = cachedColor(paper.clipped, "ClippedSignal");
    const int W = l.width;
    const int J = l.scale.pixelsPerMillivolt;
    std::vector<int> minima(static_cast<size_t>(W));
    std::vector<int> maxima(static_cast<size_t>(W));
    std::vector<char> clippedColumns(static_cast<size_t>(W));
    // Columns kept at the right for the calibration pulse: the scale's major step divided by
    // widthUnit, or none when the calibrator is off.
    const double reserved = showCalibrator && widthUnit > 0 ? l.scale.major / widthUnit : 0.0;
    for (size_t k = 0; k < l.channels.size(); ++k) {
        const int c = l.channels[k];
        const int base = l.baseline(static_cast<int>(k), verticalOffset);
        const int mean = channelMeans[c];
        // Cleared first, so that any column getEnvelope leaves unset reads 0.
        std::fill(minima.begin(), minima.end(), 0);
        std::fill(maxima.begin(), maxima.end(), 0);
        signal->getChannel(c)->getEnvelope(l.r, l.n, minima.data(), maxima.data(), 0, W, false);
        for (int x = 0; x < W; ++x) {
            int& lo = minima[static_cast<size_t>(x)];
            int& hi = maxima[static_cast<size_t>(x)];
            lo -= mean;
            hi -= mean;
            // A jump this large within one column is an artefact, not ECG.
            if (hi - lo > 1024)
                lo = hi = 0;
        }
        std::fill(clippedColumns.begin(), clippedColumns.end(), 0);
        if (clipping) {
            forEachClippedRun(*clipping, c, l.r, l.r + l.n, [&](int s1, int s2) {
                // r 1000, n 5000 and width 1000 map a run from 1500 to 1600 onto columns 100 to
                // 119.
                std::int64_t from = static_cast<std::int64_t>(s1 - l.r) * W / l.n;
                std::int64_t to = static_cast<std::int64_t>(s2 - l.r) * W / l.n;
                for (std::int64_t x = std::max<std::int64_t>(from, 0); x < std::min<std::int64_t>(to, W); ++x)
                    clippedColumns[static_cast<size_t>(x)] = 1;
            });
        }
        for (const auto& [from, to] : l.recordedColumns(k, W)) {
            // The reserved columns are skipped for the pulse drawn below; the colour is the
            // clipped one first, then the beat's, then the trace's.
            for (int x = from; x < W - reserved && x < to; ++x) {
                QColor colour = trace;
                if (clippedColumns[static_cast<size_t>(x)])
                    colour = clipped;
                else if (columns[static_cast<size_t>(x)] != clNoColor)
                    colour = toQColor(columns[static_cast<size_t>(x)]);
                ecgpaper::columnSegment(
                    painter, x, ecgpaper::mapAmplitude(base, minima[static_cast<size_t>(x)], l.gain, J, l.resolution),
                    ecgpaper::mapAmplitude(base, maxima[static_cast<size_t>(x)], l.gain, J, l.resolution), colour);
            }
        }
        if (reserved > 0) {
            // 1 mV on the displayed scale, half the reserved width wide.
            const int h = static_cast<int>(l.scale.major / heightUnit);
            // With reserved 40 and width 1000, the pulse runs flat from 960, rises at 970, falls
            // at 990 and ends at 1000, h pixels either side of the baseline.
            const int from = static_cast<int>(W - reserved);
            const int up = W - static_cast<int>(0.75 * reserved);
            const int down = W - static_cast<int>(0.25 * reserved);
            const QPoint pulse[] = {{from, base + h}, {up, base + h}, {up, base - h},
                                    {down, base - h}, {down, base + h}, {W, base + h}};
            painter.setPen(QPen(trace, 0));
            painter.drawPolyline(pulse, 6);
        }
    }
}

void TLinearEcgDisplay::drawTimeLabels(QPainter& painter, const Layout& l)
{
    if (l.width < 1 || span <= 0)
        return;
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color(QStringLiteral("TimeLabel")));
    QFontMetrics metrics(font);
    const int tw = metrics.horizontalAdvance(QStringLiteral("00:00"));
    const int th = metrics.height();
    const int interval = timeLabelInterval(tw, span, l.width);
    // signalStart counts in days, so startTime is added as a fraction of 86400 s; the date line
    // sits above the time labels and is printed only for a positive start.
    if (signalStart > 0) {
        ecgpaper::textOut(painter, 5, l.height - 2 * th - 5,
                          ecgpaper::shortDate(signalStart + startTime / 86400.0));
    }
    // Seconds since midnight at the window's start: the start's time of day plus startTime; labels
    // are counted on this clock.
    const double t0 = (signalStart - std::floor(signalStart)) * 86400.0 + startTime;
    for (const auto& [s, text] : timeLabels(t0, span, interval)) {
        // Each label is centred on the column of its second.
        const int x = static_cast<int>(l.width * (s - t0) / span) - tw / 2;
        ecgpaper::textOut(painter, x, l.height - th - 5, text);
    }
}

std::vector<std::pair<long long, QString>> TLinearEcgDisplay::timeLabels(double t0, double span, int interval)
{
    std::vector<std::pair<long long, QString>> labels;
    if (interval <= 0)
        return labels;
    // The first multiple of interval at or after floor(t0), never below 0, up to floor(t0 + span):
    // t0 3597.3, span 10 and interval 5 give 3600 and 3605, shown as 01:00:00 and 01:00:05.
    const long long first = std::max(0LL, static_cast<long long>(std::floor(t0)));
    const long long last = static_cast<long long>(std::floor(t0 + span));
    long long s = first % interval == 0 ? first : first + (interval - first % interval);
    for (; s <= last; s += interval) {
        // Hours wrap at 24, and a zero hour is left out, so 59:59 is followed by 01:00:00.
        const long long hours = (s / 3600) % 24;
        const long long minutes = (s / 60) % 60;
        const long long seconds = s % 60;
        labels.emplace_back(s, hours == 0 ? QString::asprintf("%2.2lli:%2.2lli", minutes, seconds)
                                          : QString::asprintf("%2.2lli:%2.2lli:%2.2lli", hours, minutes, seconds));
    }
    return labels;
}

void TLinearEcgDisplay::drawNotRecorded(QPainter& painter, const Layout& l)
{
    painter.save();
    painter.setPen(color(QStringLiteral("NameLabel")));
    // The compressed drawing keeps its last columns for the calibration pulse.
    const bool pulse = l.n >= l.width && showCalibrator && widthUnit > 0;
    // The reserved width here is the one drawCompressed computes, so the notes stop where the
    // pulse begins.
    const int end = pulse ? l.width - static_cast<int>(l.scale.major / widthUnit) : l.width;
    std::vector<ecgpaper::NotRecordedRow> rows;
    for (size_t k = 0; k < l.channels.size(); ++k)
        rows.push_back({end, l.baseline(static_cast<int>(k), verticalOffset), nameLabelRect(painter, l, k),
                        l.recorded[k], l.n, [&l](int s) { return l.column(s); }});
    ecgpaper::drawNotRecordedNotes(painter, rows,
                                   ecgpaper::notRecordedTexts([](const char* source) { return tr(source); }));
    painter.restore();
}

QRect TLinearEcgDisplay::nameLabelRect(const QPainter& painter, const Layout& l, size_t k) const
{
    const char* name = signal->getChannel(l.channels[k])->getName();
    // A channel without a name gets an empty rect, and drawNameLabels skips it.
    if (!name || !*name)
        return {};
    QFont bold = painter.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // Labels sit 10 pixels below their strip's top and follow verticalOffset at a tenth of
    // timeDerivedMv per step.
    const int shift = static_cast<int>(l.timeDerivedMv * 0.1 * verticalOffset);
    return {5, static_cast<int>(k) * l.strip + 10 + shift, metrics.horizontalAdvance(QString::fromUtf8(name)),
            metrics.height()};
}

void TLinearEcgDisplay::drawNameLabels(QPainter& painter, const Layout& l)
{
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color(QStringLiteral("NameLabel")));
    for (size_t k = 0; k < l.channels.size(); ++k) {
        const QRect label = nameLabelRect(painter, l, k);
        if (!label.isEmpty())
            ecgpaper::textOut(painter, label.left(), label.top(),
                              QString::fromUtf8(signal->getChannel(l.channels[k])->getName()));
    }
}

void TLinearEcgDisplay::drawFC(QPainter& painter)
{
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color(QStringLiteral("NameLabel")));
}

// ---- layers ----------------------------------------------------------------

void TLinearEcgDisplay::paintLayer(void (TLinearEcgDisplay::*layer)(QPainter&, const Layout&))
{
    // Draws one layer over the current bitmap with a fresh layout, without clearing it; without a
    // signal it draws nothing.
    if (!signal)
        return;
    QPainter painter(&bitmap);
    (this->*layer)(painter, layout());
}

void TLinearEcgDisplay::drawHighlight()
{
    // Repaints the highlight over the existing bitmap; the three overloads below do the same for
    // their own layers.
    paintLayer(&TLinearEcgDisplay::drawHighlight);
}

void TLinearEcgDisplay::drawSelection()
{
    paintLayer(&TLinearEcgDisplay::drawSelection);
}

void TLinearEcgDisplay::drawAnnotation()
{
    paintLayer(&TLinearEcgDisplay::drawAnnotation);
}

void TLinearEcgDisplay::drawPacemaker()
{
    paintLayer(&TLinearEcgDisplay::drawPacemaker);
}

void TLinearEcgDisplay::drawHighlight(QPainter& painter, const Layout& l)
{
    // Empty or reversed ranges, and ranges outside the window, draw nothing; the rest is clipped
    // to the window.
    if (span == 0 || highlightTo <= highlightFrom)
        return;
    if (highlightTo <= startTime || highlightFrom >= startTime + span)
        return;
    const int left = static_cast<int>((std::max(highlightFrom, startTime) - startTime) * l.width / span);
    const int right =
        static_cast<int>((std::min(highlightTo, startTime + span) - startTime) * l.width / span);
    // A QRect built from two points includes both corners, hence right - 1 and height - 1.
    painter.fillRect(QRect(QPoint(left, 0), QPoint(right - 1, l.height - 1)), color(QStringLiteral("Highlight")));
}

void TLinearEcgDisplay::drawSelection(QPainter& painter, const Layout&)
{
    if (!beats || selectedBeat < 0)
        return;
    TBeat beat;
    if (!beats->getBeat(selectedBeat, beat))
        return;
    TRect edges = section2graphic(beat);
    if (edges.isEmpty())
        return;
    // Corners are inclusive, so the rect stops one pixel short of the right and bottom edges.
    QRect r(QPoint(edges.left, edges.top), QPoint(edges.right - 1, edges.bottom - 1));
    drawSelectionFrames(painter, {r}, beat.isValid());
}

void TLinearEcgDisplay::drawPacemaker(QPainter& painter, const Layout& l)
{
    if (!pacemaker || pacemaker->getCount() <= 0 || !pacemaker->isVisible() || span <= 0)
        return;
    painter.save();
    // Ticks are thicker above 150 pixels per second.
    painter.setPen(QPen(toQColor(0x000080), l.width / span > 150 ? 3 : 2));
    const int count = pacemaker->getCount();
    // Because pulse times are sorted, the search skips the pulses before the window and the loop
    // stops at the first one after it. Each tick spans timeDerivedMv, half on each side of every
    // strip's baseline.
    for (int i = firstPulseAtOrAfter(*pacemaker, startTime); i < count; ++i) {
        const double t = pacemaker->getTime(i);
        if (t > startTime + span)
            break;
        const int x = static_cast<int>(l.width * (t - startTime) / span);
        for (size_t k = 0; k < l.channels.size(); ++k) {
            const int base = l.baseline(static_cast<int>(k), verticalOffset);
            painter.drawLine(x, base - l.timeDerivedMv / 2, x, base + l.timeDerivedMv / 2);
        }
    }
    painter.restore();
}

void TLinearEcgDisplay::drawAnnotation(QPainter& painter, const Layout& l)
{
    if (!beats || l.channels.empty() || span <= 0)
        return;
    const double pixelsPerSecond = l.width / span;
    // Wave points and RR lines appear only at 150 pixels per second or more; pointMv is the pixels
    // per millivolt used for point heights.
    const bool detailed = pixelsPerSecond >= 150;
    const int pointMv = static_cast<int>(pixelsPerSecond * 0.4 * widthUnit);
    const double step = signal->getAmplitudeStep();
    static const char* const labelNames[] = {"PLabel", "QLabel", "RLabel", "SLabel", "TLabel"};
    static const char* const letters[] = {"P", "Q", "R", "S", "T"};
    painter.save();
    QFontMetrics metrics(painter.font());
    TBeat beat;
    bool have = beats->findBeatAt(startTime, beat) || beats->findBeatAfter(startTime, beat);
    while (have && startTime + span > beat.getTime()) {
        if (beat.isValid()) {
            const double rr = beat.getValue(0);
            const double rr0 = beat.getValue(1);
            // How much shorter rr is than rr0, capped at 0.5 s. It moves the mark from green (0,
            // 127, 0) on time, through (126, 64, 0) at 0.25 s early, to (254, 0, 0) at 0.5 s or
            // more.
            const double early = std::clamp(rr - rr0, -0.5, 0.0);
            const int v = static_cast<int>(-2 * early * 127);
            const QColor mark(std::min(255, 2 * v), 127 - v, 0);
            // The triangle goes at lead value (0, 0)'s time, at the top of the bitmap.
            const int x = static_cast<int>((beat.getLeadValue(0, 0) - startTime) * pixelsPerSecond);
            if (x >= 0 && x < l.width) {
                painter.setPen(QPen(mark, 0));
                painter.setBrush(mark);
                const QPoint triangle[] = {{x - 3, 2}, {x, 10}, {x + 3, 2}};
                painter.drawPolygon(triangle, 3);
                // Only a beat with a known RR interval gets its RR line and text.
                if (detailed && rr > 0) {
                    painter.setPen(QPen(mark, 2));
                    // The RR line reaches back rr seconds from the mark. The text box is placed by
                    // a template width so that its position does not move with the digits, and
                    // sits left of the mark on a background fill.
                    painter.drawLine(x - static_cast<int>(rr * pixelsPerSecond) + 2, 6, x, 6);
                    const QString text = QString::asprintf(" RR %.2f ", rr);
                    const int tw = metrics.horizontalAdvance(QStringLiteral(" RR 0.00 "));
                    QRect box(x - tw - 5, 8, metrics.horizontalAdvance(text), metrics.height());
                    painter.fillRect(box, cachedColor(paper.background, "Background"));
                    painter.drawText(box.left(), box.top() + metrics.ascent(), text);
                }
            }
            if (detailed) {
                for (size_t k = 0; k < l.channels.size(); ++k) {
                    const int c = l.channels[k];
                    const int base = l.baseline(static_cast<int>(k), verticalOffset);
                    // Five wave points per lead, P to T, stored at lead value indices 1 to 5; a
                    // missing or off-screen point is skipped.
                    for (int p = 0; p < 5; ++p) {
                        if (!beat.hasLeadValue(c, p + 1))
                            continue;
                        const double t = beat.getLeadValue(c, p + 1);
                        const int px = static_cast<int>((t - startTime) * pixelsPerSecond);
                        if (px < 0 || px >= l.width)
                            continue;
                        // The dot sits at the signal's sample at the point's time, minus the
                        // channel mean, scaled by the amplitude step, pointMv and heightUnit; its
                        // letter goes 15 pixels below.
                        const int sample = signal->getSample(c, signal->timeToSample(t)) - channelMeans[c];
                        const int py = base - static_cast<int>(sample * step * pointMv / heightUnit);
                        const QColor colour = color(QLatin1String(labelNames[p]));
                        painter.setPen(QPen(colour, 0));
                        painter.setBrush(colour);
                        painter.drawEllipse(QRect(QPoint(px - 2, py - 2), QPoint(px + 2, py + 2)));
                        ecgpaper::textOut(painter, px - 2, py + 15, QLatin1String(letters[p]));
                    }
                }
            }
        }
        // Stops as beatColumnColors does, at the first beat starting at or past the window's end.
        have = beats->getNextBeat(beat.getIndex(), beat);
    }
    painter.restore();
}
