/*
 * Draws one window of several leads on a page section and keeps that window as text. setSignal
 * fills the inherited LeadWindow state from a filtered signal through beginLeads, addLead and
 * endLeads. DrawContent then paints the frame in seven layers, and each later layer paints over
 * the earlier ones: the white boxes behind the RR values and the centre bar cover the traces.
 * SaveToText and LoadFromText write and read the same fields in the same order. AssignData copies
 * this state only between two TfrxSignalView objects.
 */
#include "reports/TfrxSignalView.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPen>
#include <QPolygon>

#include <algorithm>
#include <cmath>

#include "reports/ViewText.h"
#include "signal/TChannel.h"
#include "signal/TSignal.h"

using namespace reportview;

TfrxSignalView::TfrxSignalView() : TfrxCustomGraphicView(QStringLiteral("TfrxSignalView")) {}

void TfrxSignalView::setDuration(double seconds)
{
    // A duration below 0.1 s is ignored, so the previous duration stays in place.
    if (seconds >= 0.1)
        duration = seconds;
}

void TfrxSignalView::setSignal(TSignal* filtered, TSignal* raw, TBeatList* beatList, TBeatClassification*,
                               TValueArray* pulses, const bool leadMask[16])
{
    // Every lead shows the same window from the start time.
    const std::vector<int> leads = beginLeads(filtered, leadMask);
    // The start sample is found once from the filtered signal, and every lead uses it.
    const int start = filtered->timeToSample(startTime);
    for (int ch : leads)
        addLead(filtered, raw, ch, start);
    endLeads(filtered, beatList, pulses);
    // EstaVacio is cleared only after endLeads has filled the window.
    EstaVacio = false;
}

std::string TfrxSignalView::SaveToText()
{
    ViewTextWriter w;
    // The order written here must match the order LoadFromText reads in. The note uses the same
    // limit of 49 that the reader passes.
    writeWindow(w);
    w.boolean(twoColumns);
    w.real(signalStart);
    w.boolean(showPacemaker);
    w.text(clippingNote.toUtf8().toStdString(), 49);
    return w.str();
}

void TfrxSignalView::LoadFromText()
{
    ViewTextReader r(Persistidor);
    // If the window part cannot be read, the method stops, and the flags and the note keep their
    // current values.
    if (!readWindow(r))
        return;
    r.boolean(twoColumns);
    r.real(signalStart);
    r.boolean(showPacemaker);
    std::string note;
    // The note is replaced only when the read succeeds, so a short text keeps the old note.
    if (r.text(note, 49))
        clippingNote = QString::fromUtf8(note.c_str());
}

void TfrxSignalView::AssignData(const TfrxCustomGraphicView& source)
{
    const auto* s = dynamic_cast<const TfrxSignalView*>(&source);
    // A source of any other view type is ignored.
    if (!s)
        return;
    // Assigning through the LeadWindow base copies the whole inherited window at once. The four
    // fields below belong to this class alone, so they are copied one by one.
    static_cast<reportview::LeadWindow&>(*this) = *s;
    showPacemaker = s->showPacemaker;
    signalStart = s->signalStart;
    twoColumns = s->twoColumns;
    clippingNote = s->clippingNote;
}

void TfrxSignalView::DrawContent(QPainter& canvas)
{
    const int X = frameX, Y = frameY, W = frameW, H = frameH;
    const double T = duration;
    const int N = sampleCount;
    const int n = leadCount;
    canvas.setRenderHint(QPainter::Antialiasing, false);

    // 1. Background.
    canvas.fillRect(X, Y, W, H, Qt::white);
    if (T == 0 || widthMM <= 0)
        return;
    // f is the width in pixels of 0.2 s. For example, W=1000 and T=10 give f=20. Then g=40, o is
    // pixels per sample (N=5000 gives 0.2), and r is the samples in 0.2 s (100). a holds the
    // amplitude range over the scale as a fixed-point number with 8 fraction bits.
    const double f = (W / T) * 0.2;
    const long long g = static_cast<long long>(2 * f);
    const long long a = static_cast<long long>((maxAmplitude - minAmplitude) * 256 / amplitudeScale);
    const double o = N > 0 ? static_cast<double>(W) / N : 0;
    const double r = o > 0 ? f / o : 0;

    // 2. Grid.
    {
        const double G = (W / T) * 0.2;
        // p is the pixel width of 0.1 mm, and it is never below 1. The 0.2 mm dots appear only
        // when the 0.2 s squares are at least 20 px wide. The dotted lines need at least 10 px, so
        // on smaller scales the grid is left out.
        const int p = std::max(1, static_cast<int>(W * 0.1 / widthMM));
        if (G >= 20) {
            QVector<QRect> dots;
            for (double x = 0; x < W; x += G / 5)
                for (double y = 0; y < H; y += G / 5)
                    dots.append(QRect(X + static_cast<int>(x + 0.5), Y + static_cast<int>(y + 0.5), p + 1, p + 1));
            canvas.setPen(Qt::NoPen);
            canvas.setBrush(Qt::black);
            canvas.drawRects(dots);
            canvas.setBrush(Qt::NoBrush);
        }
        if (G >= 10) {
            QPen pen(Qt::black);
            pen.setWidth(p);
            pen.setStyle(Qt::DotLine);
            canvas.setPen(pen);
            for (double x = 0; x < W; x += G)
                canvas.drawLine(X + static_cast<int>(x + 0.5), Y, X + static_cast<int>(x + 0.5), Y + H);
            for (double y = 0; y < H; y += G)
                canvas.drawLine(X, Y + static_cast<int>(y + 0.5), X + W, Y + static_cast<int>(y + 0.5));
        }
    }

    // 3. Traces and calibration pulses.
    const int c = twoColumns ? 2 : 1;
    if (N > 0 && n > 0) {
        QPen black(Qt::black);
        black.setWidth(std::max(1, static_cast<int>(W * 0.2 / widthMM)));
        black.setJoinStyle(Qt::RoundJoin);
        QPen silver = black;
        silver.setColor(QColor(192, 192, 192));
        // In one column each lead gets H/n pixels. In two columns the rows are ceil(n/2) and u
        // pixels apart. The column is 2i/n, so with n=12 leads 0 to 5 go left and leads 6 to 11 go
        // right.
        const int d = H / n;
        const int u = (H / (n + 1)) * 2 + 2;
        const int rows = static_cast<int>(n * 0.5 + 0.5);
        for (int i = 0; i < n; ++i) {
            const auto& lead = samples[static_cast<std::size_t>(i)];
            const auto& flags = clipFlags[static_cast<std::size_t>(i)];
            const long long m = leadMean(lead);
            int baseline = 0;
            double x = 0;
            int limit = 0;
            if (!twoColumns) {
                baseline = Y + static_cast<int>(g * 0.1 * verticalOffset + d / 2) + i * d;
                x = X;
                // The trace stops r+5 samples before its end. This leaves room for the calibration
                // pulse, which is r samples wide. In two columns each lead draws only the first
                // N/2 samples, in half the width.
                limit = static_cast<int>(std::ceil(N - r - 5));
            } else {
                const int column = 2 * i / n;
                baseline = Y + static_cast<int>(g * 0.1 * verticalOffset + u / 2) + (i % rows) * u;
                x = X + static_cast<int>(o * N * 0.5 * column);
                limit = static_cast<int>(std::ceil(N / 2 - r - 5));
            }
            // A sample is taken as its offset from the lead's mean. A full raw range of
            // 2^resolution units spans g times range/scale pixels, and higher values are drawn
            // upward.
            auto yOf = [&](long long s) { return baseline - static_cast<int>((g * ((a * (s - m)) >> 8)) >> resolution); };
            QPolygon run;
            bool runSilver = false;
            auto flush = [&] {
                if (run.size() > 1) {
                    canvas.setPen(runSilver ? silver : black);
                    canvas.drawPolyline(run);
                }
                run.clear();
            };
            run.append(QPoint(static_cast<int>(x), yOf(lead[0])));
            for (int k = 0; k < limit && k + 1 < N; ++k) {
                const bool clipped = flags[static_cast<std::size_t>(k)];
                // When the clip flag changes, the current run is drawn and a new one begins from
                // its last point. This keeps the black and silver pieces joined. Clipped segments
                // are drawn in silver.
                if (clipped != runSilver) {
                    const QPoint last = run.last();
                    flush();
                    run.append(last);
                }
                runSilver = clipped;
                x += o;
                run.append(QPoint(static_cast<int>(x), yOf(lead[static_cast<std::size_t>(k) + 1])));
            }
            flush();
            // 0.2 s wide and 1 mV high at the trace's gain.
            const int q = static_cast<int>(f / amplitudeScale);
            int level = baseline + q;
            QPolygon pulse;
            pulse.append(QPoint(static_cast<int>(x), level));
            // The pulse rises after a quarter of its width and falls after three quarters. For
            // example, with r=100 it goes up at sample 25 and down at 75, both measured from the
            // end of the trace.
            const int up = static_cast<int>(f * 0.25 / o);
            const int down = static_cast<int>(f * 3 * 0.25 / o);
            for (int k = 0; k < r; ++k) {
                x += o;
                pulse.append(QPoint(static_cast<int>(x), level));
                if (k == up) {
                    level = baseline - q;
                    pulse.append(QPoint(static_cast<int>(x), level));
                }
                if (k == down) {
                    level = baseline + q;
                    pulse.append(QPoint(static_cast<int>(x), level));
                }
            }
            canvas.setPen(black);
            canvas.drawPolyline(pulse);
        }
        if (twoColumns) {
            canvas.setBrush(Qt::white);
            // A white bar 6 px wide covers the place where the two columns meet.
            canvas.drawRect(X + W / 2 - 3, Y, 6, H);
            canvas.setBrush(Qt::NoBrush);
        }
    }

    // 4. Pacemaker marks.
    if (showPacemaker)
        drawPacemakerMarks(canvas, X, Y, W, H, widthMM, T, startTime, verticalOffset, minAmplitude, maxAmplitude,
                           amplitudeScale, resolution, samples, pacemakerPulses);

    // 5. Time marks.
    setViewFont(canvas, true, false);
    canvas.setPen(Qt::gray);
    {
        const QFontMetrics fm = canvas.fontMetrics();
        const int w = fm.horizontalAdvance(QStringLiteral("00:00:00")) + 10;
        const double s = w * T / W;
        // The step in seconds is the smallest of 1, 5, 10 or 30 that fits one label width, and
        // otherwise 60. For example, a 90 px label on W=1000 and T=10 gives s=0.9 and a step of 1.
        const int step = s <= 1 ? 1 : s <= 5 ? 5 : s <= 10 ? 10 : s <= 30 ? 30 : 60;
        const double dayFraction = signalStart - std::floor(signalStart);
        // t0 is the clock second at the left edge. It is the day fraction of signalStart in
        // seconds, rounded to milliseconds, plus startTime.
        const double t0 = std::round(dayFraction * 86400.0 * 1000.0) / 1000.0 + startTime;
        const long long first = static_cast<long long>(std::floor(t0));
        const long long last = static_cast<long long>(std::floor(T / c + t0));
        // The first mark rounds up to a multiple of the step. For a negative first, division
        // truncates toward zero, which also rounds up: -7 with a step of 5 gives -5.
        long long second = ((first + step - 1) / step) * step;
        if (first < 0)
            second = (first / step) * step;
        for (; second <= last; second += step) {
            const int x = X + static_cast<int>(W * (second - t0) / T);
            // The second is wrapped into 0 to 86399, so a window that crosses midnight prints
            // 23:59:59 and then 00:00:00.
            const long long clock = ((second % 86400) + 86400) % 86400;
            const QString label = QString::asprintf("%2.2i:%2.2i:%2.2i", static_cast<int>(clock / 3600 % 24),
                                                    static_cast<int>(clock / 60 % 60), static_cast<int>(clock % 60));
            textAt(canvas, x, Y + H - fm.height() - 5, label);
            if (twoColumns)
                textAt(canvas, x + W / 2, Y + H - fm.height() - 5, label);
        }
    }

    // 6. Lead labels.
    setViewFont(canvas, true, false);
    canvas.setPen(Qt::black);
    if (n > 0) {
        // U is twice the 0.2 s width, and the labels are set U/3 in from each lead's corner.
        const int U = static_cast<int>(2 * W / T * 0.2);
        const int u = (H / (n + 1)) * 2 + 2;
        const int rows = static_cast<int>(n * 0.5 + 0.5);
        for (int i = 0; i < n; ++i) {
            const std::string& name = leadNames[static_cast<std::size_t>(i)];
            if (name.empty())
                continue;
            const QString text = QString::fromUtf8(name.c_str());
            if (!twoColumns)
                textAt(canvas, X + U / 3, Y + U / 3 + static_cast<int>(U * 0.1 * verticalOffset) + i * (H / n), text);
            else
                textAt(canvas, X + (2 * i / n) * (W / 2) + U / 3,
                       Y + static_cast<int>(U * 0.1 * verticalOffset + 9) + (i % rows) * u + U / 3, text);
        }
    }

    // 7. Beats, heart rate and note.
    setViewFont(canvas, false, false);
    const QFontMetrics fm = canvas.fontMetrics();
    const int r0 = fm.horizontalAdvance(QStringLiteral("0")) / 2;
    const int h0 = fm.height() / 2;
    const int e = Y + 2;
    // In two columns only the first half of the beats is placed, and each beat is drawn in both
    // columns.
    const int shown = static_cast<int>(beats.size()) / c;
    double sum = 0;
    for (const ReportBeat& b : beats)
        sum += b.rr;
    for (int i = 0; i < shown; ++i) {
        const ReportBeat& b = beats[static_cast<std::size_t>(i)];
        const int x = static_cast<int>((b.time - startTime) * W / T);
        // Beats whose offset falls outside the frame width are skipped.
        if (x < 0 || x >= W)
            continue;
        const QString rr = QLocale::c().toString(b.rr, 'f', 2);
        for (int column = 0; column < c; ++column) {
            const int cx = X + x + column * (W / 2);
            QPolygon triangle;
            triangle << QPoint(cx - r0, e) << QPoint(cx, e + h0) << QPoint(cx + r0, e);
            canvas.setPen(QPen(Qt::black, 1));
            canvas.setBrush(Qt::black);
            canvas.drawPolygon(triangle);
            canvas.setBrush(Qt::NoBrush);
            const int tw = fm.horizontalAdvance(rr);
            // In the left column the RR value sits to the right of the downward triangle. In the
            // right column it is centred below the triangle, on a white box.
            const QRect box = column == 0 ? QRect(cx + r0 + 1, e, tw, fm.height())
                                          : QRect(cx - tw / 2, e + h0, tw, fm.height());
            canvas.fillRect(box, Qt::white);
            textAt(canvas, box.left(), box.top(), rr);
        }
    }
    if (sum > 0) {
        setViewFont(canvas, true, false);
        // The rate uses all beats and the sum of their RR values. For example, 10 beats whose RR
        // values add up to 8 give 75 bpm.
        const QString bpm = QString::number(static_cast<long long>(std::lround(beats.size() * 60.0 / sum))) +
                            QStringLiteral(" bpm");
        textAt(canvas, X + W - 20 * r0, e + 3 * h0, bpm);
    }
    // The note is drawn at the bottom right only when some sample was clipped and the note is not
    // empty.
    if (anyClipped && !clippingNote.isEmpty()) {
        setViewFont(canvas, false, true);
        const QFontMetrics nm = canvas.fontMetrics();
        textAt(canvas, X + W - 10 - nm.horizontalAdvance(clippingNote), Y + H - 2 * nm.height() - 10, clippingNote);
    }
}
