/*
 * Draws a monitor-style ECG view: an optional panel of averaged beat templates at the left, then a
 * page of the live or stored signal, over a grid and with lead names. Each draw builds a Layout
 * from the bitmap size, the span and the visible leads, paints the grid into gridBitmap, copies
 * that into bitmap and then paints the trace, the averages and the names on top. The trace is
 * drawn as a sweep with one point per sample when the page holds fewer samples than the bitmap has
 * pixels, and otherwise as a min/max envelope per column. Most setters store their value and
 * repaint through updateGraphic; setWidthUnit goes through setViewTime so that span follows both
 * values.
 */
#include "displays/SignalMonitorDisplay.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "displays/EcgPaper.h"
#include "signal/TBeatAverager.h"
#include "signal/TChannel.h"
#include "signal/TSignal.h"
#include "signal/VectorPropio.h"

// Geometry and scale for one draw, built by layout() from the current bitmap and settings; the
// page area A is the width left beside the averages panel P.
struct TSignalMonitorDisplay::Layout {
    int width = 0;
    int height = 0;
    int panel = 0;      // P
    int area = 0;       // A
    double averageTime = 0;  // a
    std::vector<int> channels;  // drawn channels, in order
    int strip = 0;      // S
    ecgpaper::Scale scale;
    int gain = 0;       // G
    int resolution = 0; // R
};

// Colour names with their default RGB values for the base control's colour table; gridBitmap
// starts at the bitmap's size, and draw() reallocates it whenever the two sizes differ.
TSignalMonitorDisplay::TSignalMonitorDisplay(QWidget* parent)
    : TEcgDisplayControl(parent, {{"Signal", 0},
                                  {"Background", 0xFFFFFF},
                                  {"Grid", 0xC0C0C0},
                                  {"WeakSignal", 0x808080},
                                  {"ClippedSignal", 0x0000FF},
                                  {"BackSelect", 0xD0D0D0},
                                  {"SignalSelect", 0xF0F0F0},
                                  {"TimeLabel", 0x808080},
                                  {"NameLabel", 0x808080},
                                  {"Normal", 0},
                                  {"Ventricular", 0x800080},
                                  {"Supra ventricular", 0x008080},
                                  {"Indeterminado", 0}})
{
    gridBitmap = QImage(bitmap.size(), QImage::Format_RGB32);
}

void TSignalMonitorDisplay::setSignal(TSignal* value)
{
    signal = value;
    updateGraphic();
}

void TSignalMonitorDisplay::setAverage(TBeatAverager* value)
{
    averager = value;
    updateGraphic();
}

void TSignalMonitorDisplay::setVisibleAverage(bool show)
{
    showAverages = show;
    updateGraphic();
}

void TSignalMonitorDisplay::setPacemakerPulses(IPacemakerPulses* pulses)
{
    pacemaker = pulses;
    updateGraphic();
}

void TSignalMonitorDisplay::setClippingFinder(IClippingFinder* finder)
{
    clipping = finder;
    updateGraphic();
}

void TSignalMonitorDisplay::setStartTime(double seconds)
{
    startTime = seconds;
    updateGraphic();
}

void TSignalMonitorDisplay::startFromCurrentTime()
{
    // Sets the start to the signal's current end without repainting, so the change shows at the
    // next draw; in drawWindow an active display then fills its page from this sample onward.
    if (signal)
        startTime = signal->getTotalTime();
}

void TSignalMonitorDisplay::setViewTime(double seconds)
{
    // Clamped to 2–60 s before scaling: asking for 90 s with widthUnit 0.5 gives viewTime 60 and
    // span 30.
    viewTime = std::clamp(seconds, 2.0, 60.0);
    span = viewTime * widthUnit;
    updateGraphic();
}

void TSignalMonitorDisplay::setHeightUnit(double unit)
{
    heightUnit = unit;
    updateGraphic();
}

void TSignalMonitorDisplay::setWidthUnit(double unit)
{
    widthUnit = unit;
    // Re-running setViewTime recomputes span from the stored view time with the new unit.
    setViewTime(viewTime);
}

void TSignalMonitorDisplay::setSampleMarks(bool on)
{
    sampleMarks = on;
    updateGraphic();
}

void TSignalMonitorDisplay::setSignalStart(TDateTime start)
{
    signalStart = start;
    updateGraphic();
}

void TSignalMonitorDisplay::setShowAnnotations(bool show)
{
    showAnnotations = show;
    updateGraphic();
}

int TSignalMonitorDisplay::shownChannelCount() const
{
    return signal ? signal->getChannelCount() : 0;
}

QSize TSignalMonitorDisplay::bitmapSize(int w, int h) const
{
    // Never smaller than 40×40 pixels, whatever size the widget is given.
    return {std::max(w, 40), std::max(h, 40)};
}

double TSignalMonitorDisplay::averageSeconds() const
{
    // Zero, and so no averages panel, unless averages are shown and the averager has a signal; a
    // template of 200 samples at 250 Hz gives 0.8 s.
    if (!signal || !showAverages || !averager || !averager->getSignal())
        return 0.0;
    const int rate = averager->getSignal()->getSamplingRate();
    return rate > 0 ? static_cast<double>(averager->getTemplateLength()) / rate : 0.0;
}

QString TSignalMonitorDisplay::stLabel(double level)
{
    // Levels strictly between −0.1 and 0.1 read as dashes; any other level gets a sign and one
    // decimal, so 1.23 becomes "+1.2".
    if (level > -0.1 && level < 0.1)
        return QStringLiteral("---");
    return QString::asprintf("%+0.1f", level);
}

TSignalMonitorDisplay::Layout TSignalMonitorDisplay::layout() const
{
    // Dereferences signal without a check, so it must only be called after draw() has confirmed
    // that a signal is set.
    Layout l;
    l.width = bitmap.width();
    l.height = bitmap.height();
    l.averageTime = averageSeconds();
    // A panel as wide as the span or wider leaves no room for a page: it
    // takes the whole width and nothing is drawn past the bitmap.
    l.panel = span > 0 ? static_cast<int>(std::min<double>(l.width, l.width * l.averageTime / span)) : 0;
    l.area = l.width - l.panel;
    // Leads past maxChannels are never drawn, and hidden leads leave no gap: strip k belongs to
    // the k-th visible lead.
    int n = std::min(signal->getChannelCount(), static_cast<int>(maxChannels));
    for (int c = 0; c < n; ++c)
        if (visible[c])
            l.channels.push_back(c);
    l.strip = ecgpaper::stripHeight(l.height, static_cast<int>(l.channels.size()));
    l.scale = ecgpaper::scaleForWidth(l.width);
    l.gain = ecgpaper::gainOf(*signal, heightUnit);
    l.resolution = signal->getResolution();
    return l;
}

void TSignalMonitorDisplay::draw()
{
    // Without a signal the bitmap keeps what it showed.
    if (!signal)
        return;
    if (gridBitmap.size() != bitmap.size())
        gridBitmap = QImage(bitmap.size(), QImage::Format_RGB32);
    Layout l = layout();
    panelWidth = l.panel;
    areaWidth = l.area;

    gridBitmap.fill(cachedColor(paper.background, "Background"));
    if (span > 0) {
        double shown = 0;
        // A running display measures the shown time over the whole signal; a stored one uses the
        // first drawn lead's recorded stretch.
        if (active) {
            shown = signal->getTotalTime();
        } else if (!l.channels.empty()) {
            TChannel* first = signal->getChannel(l.channels.front());
            shown = static_cast<double>(first->stopTime) - first->startTime;
        }
        // When the shown time exceeds the span, the grid moves left by the fractional second so
        // its lines stay on whole seconds: 12.3 s shown over a 10 s span on 1000 pixels gives x0 =
        // −30.
        double x0 = span < shown ? -(shown - std::floor(shown)) * l.width / span : 0.0;
        QPainter gridPainter(&gridBitmap);
        ecgpaper::drawGrid(gridPainter, l.width, l.height, x0, ecgpaper::GridStyle::Monitor,
                           cachedColor(paper.grid, "Grid"));
    }
    {
        // The grid copy uses its own scoped painter, because Qt allows only one active QPainter
        // per device and the layers painter opens next on the same bitmap.
        QPainter copy(&bitmap);
        copy.drawImage(0, 0, gridBitmap);
    }
    QPainter painter(&bitmap);
    drawSignal(painter, l);
    drawAverages(painter, l);
    drawLeadNames(painter, l);
}

void TSignalMonitorDisplay::drawSignal(QPainter& painter, const Layout& l)
{
    if (span <= 0 || l.channels.empty())
        return;
    int n = signal->timeToSample(span);
    // Sweep mode applies when the span holds fewer samples than the bitmap is wide, so each sample
    // gets at least a pixel; otherwise columns get envelopes.
    if (n < l.width)
        drawSweep(painter, l, n);
    else
        drawWindow(painter, l);
}

void TSignalMonitorDisplay::drawSweep(QPainter& painter, const Layout& l, int)
{
    // The page is what the span leaves beside the averages panel; a panel as
    // wide as the span leaves no page to draw.
    const double page = span - l.averageTime;
    if (page <= 0 || l.area <= 0)
        return;
    const int s = signal->timeToSample(page);
    if (s <= 0)
        return;
    const int count = signal->getSampleCount();
    const double duration = signal->getTotalTime();
    // The newest page starts at the last whole multiple of page: with 8 s pages, 20 s recorded and
    // 250 Hz, s = 2000 and r = 4000, and with 5000 samples e = 4999.
    const int pageIndex = static_cast<int>(std::floor(duration / page));
    const int r = signal->timeToSample(pageIndex * page);
    const int e = count - 1;
    const double d = static_cast<double>(l.area) / s;
    const QColor traceColor = cachedColor(paper.signal, "Signal");
    const QColor clipColor = cachedColor(paper.clipped, "ClippedSignal");
    const int J = l.scale.pixelsPerMillivolt;

    for (size_t k = 0; k < l.channels.size(); ++k) {
        const int c = l.channels[k];
        const int y0 = ecgpaper::baselineOf(static_cast<int>(k), l.strip);
        auto yOf = [&](int index) {
            return ecgpaper::mapAmplitude(y0, signal->getSample(c, index), l.gain, J, l.resolution);
        };
        // Clip flags for the current page from r onward, and for the older samples from e − s up
        // to r.
        std::vector<char> current = clippedSampleFlags(clipping, c, r, std::max(r, count));
        std::vector<char> older;
        if (e - s > 0)
            older = clippedSampleFlags(clipping, c, e - s, std::max(e - s, r));

        double accumulated = 0;
        bool havePoint = false;
        QPoint last;
        bool lastClipped = false;
        auto addPoint = [&](int index, bool clipped) {
            QPoint point(l.panel + static_cast<int>(accumulated), yOf(index));
            accumulated += d;
            if (havePoint) {
                painter.setPen(QPen(lastClipped ? clipColor : traceColor, 0));
                painter.drawLine(last, point);
            }
            last = point;
            lastClipped = clipped;
            havePoint = true;
        };
        // Each point advances d pixels, so the current page runs from the panel edge to the newest
        // sample and the previous page's tail, e − s up to r − 1, carries on to the right;
        // together the two loops give s + 1 points that fill the area.
        for (int j = r; j <= e; ++j) {
            size_t at = static_cast<size_t>(j - r);
            addPoint(j, j - r < s && at < current.size() && current[at]);
        }
        // The rest of the previous page, to the right of the newest sample.
        if (e - s > 0) {
            for (int j = e - s; j < r; ++j) {
                size_t at = static_cast<size_t>(j - (e - s));
                addPoint(j, at < older.size() && older[at]);
            }
        }

        // Marks appear only when samples are at least 4 pixels apart, and only at the current
        // page's s positions.
        if (sampleMarks && d >= 4) {
            double x = 0;
            painter.setPen(Qt::NoPen);
            for (int j = r; j < r + s; ++j) {
                int px = l.panel + static_cast<int>(x);
                int py = yOf(j);
                painter.fillRect(px - 1, py - 1, 3, 3, traceColor);
                x += d;
            }
        }
    }

    if (e >= r) {
        // The cursor sits on the newest sample: with the numbers above, x = panel + 999·area/2000,
        // about mid-page; it is skipped if it would fall past the bitmap.
        int x = l.panel + static_cast<int>(static_cast<std::int64_t>(e - r) * l.area / s);
        if (x < l.width) {
            painter.setPen(QPen(traceColor, 0));
            painter.drawLine(x, 0, x, l.height - 1);
        }
    }
}

void TSignalMonitorDisplay::drawWindow(QPainter& painter, const Layout& l)
{
    const double page = span - l.averageTime;
    if (page <= 0 || l.area <= 0)
        return;
    const int perWindow = signal->timeToSample(page);  // n'
    if (perWindow <= 0)
        return;
    const int count = signal->getSampleCount();
    const int rate = signal->getSamplingRate();
    const double duration = signal->getTotalTime();
    // b0 is where an active display began: at its start time, or at the first sample when no start
    // time is set.
    const int b0 = startTime > 0 ? signal->timeToSample(startTime) : 0;
    const double pixelsPerSecond = l.width / span;
    // filling means fewer than a page of samples has been recorded since b0.
    const bool filling = count - b0 < perWindow;
    const QColor traceColor = cachedColor(paper.signal, "Signal");
    const QColor clipColor = cachedColor(paper.clipped, "ClippedSignal");
    const int J = l.scale.pixelsPerMillivolt;
    const int A = l.area;

    std::vector<int> minima(static_cast<size_t>(A));
    std::vector<int> maxima(static_cast<size_t>(A));
    std::vector<char> clippedColumns(static_cast<size_t>(A));
    int cursor = -1;

    for (size_t k = 0; k < l.channels.size(); ++k) {
        const int c = l.channels[k];
        TChannel* channel = signal->getChannel(c);
        const double t1 = channel->startTime;
        const double t2 = channel->stopTime;
        const bool shortLead = perWindow > (t2 - t1) * rate;
        // w is the window's first sample. An active display starts at b0 while filling and then
        // shows the last page. A stored lead shorter than the page starts at its start time; any
        // other stored lead ends at its stop time.
        int w;
        if (active)
            w = filling ? b0 : count - perWindow;
        else
            w = shortLead ? static_cast<int>(rate * t1) : static_cast<int>(rate * t2 - perWindow);

        std::fill(minima.begin(), minima.end(), 0);
        std::fill(maxima.begin(), maxima.end(), 0);
        channel->getEnvelopeLinear(w, perWindow, minima.data(), maxima.data(), 0, A);

        // Only columns that hold data are drawn: while filling, up to the time elapsed since
        // startTime; for a short lead, its recorded length.
        int columns = A;
        if (pixelsPerSecond > 0) {
            if (active && filling)
                columns = static_cast<int>((duration - startTime) * pixelsPerSecond);
            else if (!active && shortLead)
                columns = static_cast<int>((t2 - t1) * pixelsPerSecond);
        }
        columns = std::clamp(columns, 0, A);

        std::fill(clippedColumns.begin(), clippedColumns.end(), 0);
        if (clipping) {
            // Clipped runs are mapped from samples to page columns: with A = 800, perWindow = 2000
            // and w = 2000, a run over samples 2500–2600 marks columns 200 to 239.
            forEachClippedRun(*clipping, c, w, w + perWindow, [&](int s1, int s2) {
                std::int64_t from = static_cast<std::int64_t>(s1 - w) * A / perWindow;
                std::int64_t to = static_cast<std::int64_t>(s2 - w) * A / perWindow;
                for (std::int64_t x = std::max<std::int64_t>(from, 0); x < std::min<std::int64_t>(to, A); ++x)
                    clippedColumns[static_cast<size_t>(x)] = 1;
            });
        }

        const int y0 = ecgpaper::baselineOf(static_cast<int>(k), l.strip);
        for (int x = 0; x < columns; ++x) {
            int ya = ecgpaper::mapAmplitude(y0, minima[static_cast<size_t>(x)], l.gain, J, l.resolution);
            int yb = ecgpaper::mapAmplitude(y0, maxima[static_cast<size_t>(x)], l.gain, J, l.resolution);
            ecgpaper::columnSegment(painter, l.panel + x, ya, yb,
                                    clippedColumns[static_cast<size_t>(x)] ? clipColor : traceColor);
        }

        // The cursor comes from the first drawn lead only: for an active display it is the newest
        // sample's column, and for a stored one it is the end of the recorded stretch.
        if (k == 0) {
            if (active)
                cursor = static_cast<int>(static_cast<std::int64_t>(count - 1 - w) * A / perWindow);
            else
                cursor = static_cast<int>(A * (t2 - t1) * rate / perWindow);
        }
    }

    // The cursor is drawn only strictly inside the area, so no line appears at either edge, for
    // instance when a live page is exactly full.
    if (cursor > 0 && cursor < A - 1) {
        painter.setPen(QPen(traceColor, 0));
        painter.drawLine(l.panel + cursor, 0, l.panel + cursor, l.height - 1);
    }
}

void TSignalMonitorDisplay::drawAverages(QPainter& painter, const Layout& l)
{
    const int P = l.panel;
    if (!showAverages || !averager || P <= 0 || l.channels.empty() || span <= 0)
        return;
    const int J = static_cast<int>((l.width / span) * 0.2 * 2);  // from the span, as the caliper
    const std::int64_t G = l.gain;
    const int R = l.resolution;
    const int L = averager->getTemplateLength();
    painter.save();
    // Before the first averaged beat the panel shows only its separator.
    if (averager->getAveragedBeatCount() > 0 && L > 0) {
        const QColor trace = cachedColor(paper.signal, "Signal");
        painter.setPen(QPen(trace, 0));
        QFont font = painter.font();
        font.setBold(true);
        for (size_t k = 0; k < l.channels.size(); ++k) {
            const int c = l.channels[k];
            const int y0 = ecgpaper::baselineOf(static_cast<int>(k), l.strip);
            VectorPropio average = averager->getAverage(c);
            const int m = average.getCount();
            // Template values are scaled like the page: multiplied by the gain, shifted down 8
            // bits, multiplied by J, then shifted down by the resolution.
            auto yOf = [&](std::int64_t v) { return y0 - static_cast<int>((((v * G) >> 8) * J) >> R); };
            if (m > 0 && P < m) {
                // Column c covers indices e(c-1) - 1 .. e(c) - 1, e(c) = floor((c + 1) m / P)
                // in integer steps, so neighbouring columns share one value.
                const int step = m / P;
                const int extra = m % P;
                int accumulated = 0;
                int end = 0;
                int previousEnd = 0;
                // With m = 300 and P = 120, step is 2 and extra is 60, so end runs 2, 5, 7, 10 and
                // so on; column 1 takes indices 1–4 and shares index 1 with column 0.
                for (int x = 0; x < P; ++x) {
                    end += step;
                    accumulated += extra;
                    if (accumulated >= P) {
                        accumulated -= P;
                        ++end;
                    }
                    const int from = x == 0 ? 0 : previousEnd - 1;
                    int lo = static_cast<int>(*average.at(from));
                    int hi = lo;
                    for (int i = from; i <= end - 1 && i < m; ++i) {
                        const int v = static_cast<int>(*average.at(i));
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                    ecgpaper::columnSegment(painter, x, yOf(lo), yOf(hi), trace);
                    previousEnd = end;
                }
            } else if (m > 0) {
                std::vector<QPoint> points;
                for (int j = 0; j < m; ++j) {
                    const std::int64_t v = static_cast<std::int64_t>(G * *average.at(j));
                    points.emplace_back(static_cast<int>(static_cast<std::int64_t>(j) * P / L),
                                        y0 - static_cast<int>((((v >> 8)) * J) >> R));
                }
                painter.drawPolyline(points.data(), static_cast<int>(points.size()));
            }
            // ST levels are written only when the panel is wider than 40 pixels, 30 pixels left of
            // its right edge and 10 pixels below the middle of the lead's strip.
            if (P > 40) {
                painter.save();
                painter.setFont(font);
                painter.setPen(color(QStringLiteral("NameLabel")));
                ecgpaper::textOut(painter, P - 30, y0 - l.strip / 2 + 10, stLabel(stLevels[c]));
                painter.restore();
            }
        }
    }
    // A 3-pixel line in the grid colour at x = P divides the panel from the page.
    painter.setPen(QPen(cachedColor(paper.grid, "Grid"), 3));
    painter.drawLine(P, 0, P, l.height - 1);
    painter.restore();
}

void TSignalMonitorDisplay::drawLeadNames(QPainter& painter, const Layout& l)
{
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color(QStringLiteral("NameLabel")));
    for (size_t k = 0; k < l.channels.size(); ++k) {
        // Unnamed leads are skipped but keep their strip; each name sits 5 pixels in from the left
        // and 10 pixels below its strip's top.
        const char* name = signal->getChannel(l.channels[k])->getName();
        if (name && *name)
            ecgpaper::textOut(painter, 5, static_cast<int>(k) * l.strip + 10, QString::fromUtf8(name));
    }
}
