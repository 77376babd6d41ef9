/*
 * Draws multi-lead ECG traces on report pages and stores them with the report. setSignal picks the
 * leads in the mask and takes, for each one, the last duration seconds before that lead's own stop
 * time from the filtered signal. It flags samples where the raw signal runs out of range and
 * gathers the beats and pacemaker pulses of the window; beginLeads, addLead for each lead and then
 * endLeads must run in that order. SaveToText and LoadFromText write and read the same fields in
 * the same order. DrawContent lays the leads out in one or two columns from the stored fields
 * alone.
 */
#include "reports/TfrxEcgView.h"

#include <QFontMetrics>
#include <QPen>
#include <QPolygon>

#include <algorithm>
#include <cmath>

#include "analysis/TValueArray.h"
#include "displays/EcgPaper.h"
#include "reports/ViewText.h"
#include "signal/TBeatList.h"
#include "signal/TChannel.h"
#include "signal/TSignal.h"

namespace reportview {

std::vector<ReportBeat> collectBeats(TBeatList* list, double startTime, double duration)
{
    std::vector<ReportBeat> out;
    if (!list)
        return out;
    TBeat beat;
    // The walk starts at the beat covering startTime, or else at the first beat after it; when
    // neither exists the result is empty.
    if (!list->findBeatAt(startTime, beat) && !list->findBeatAfter(startTime, beat))
        return out;
    for (;;) {
        // The walk stops at the first beat at or after the window's end, or when there is no next
        // beat; invalid beats are skipped but still lead on to their successors.
        if (beat.getTime() >= startTime + duration)
            break;
        if (beat.isValid())
            out.push_back({beat.getLeadValue(0, 0), beat.getValue(0)});
        TBeat next;
        if (!list->getNextBeat(beat.getIndex(), next))
            break;
        beat = next;
    }
    return out;
}

std::vector<double> collectPulses(TValueArray* pulses, double startTime, double duration)
{
    std::vector<double> out;
    if (!pulses)
        return out;
    const int n = pulses->getCount();
    if (n == 0)
        return out;
    int lo = 0, hi = n - 1;
    // Bisection moves lo towards startTime so the forward scan need not begin at the first pulse.
    // The scan keeps every pulse from index lo up to startTime + duration inclusive, which can
    // include pulses before startTime.
    while (lo < hi - 1) {
        const int mid = (lo + hi) / 2;
        if (pulses->getValue(static_cast<std::uint32_t>(mid)) > startTime)
            hi = mid - 1;
        else
            lo = mid;
    }
    for (int i = lo; i < n; ++i) {
        const double t = pulses->getValue(static_cast<std::uint32_t>(i));
        if (t > startTime + duration)
            break;
        out.push_back(t);
    }
    return out;
}

bool flagClipping(TSignal* raw, int channel, int start, int count, std::vector<bool>& flags)
{
    bool any = false;
    if (!raw || channel >= raw->getChannelCount())
        return false;
    TChannel* c = raw->getChannel(channel);
    const int end = start + count;
    int from = start;
    int first = 0, last = 0;
    // Each run of samples outside -1916..1916 is flagged from first up to, but not including,
    // last, and the search resumes after last. With a window starting at sample 1000, a run over
    // 1200..1210 sets flags 200 to 209.
    while (from < end && c->findOutOfRange(from, end, -1916, 1916, &first, &last)) {
        if (last >= end)
            break;  // a run lasting to the window's end is not flagged
        for (int s = first; s < last; ++s)
            flags[static_cast<std::size_t>(s - start)] = true;
        any = true;
        from = last + 1;
    }
    return any;
}

std::vector<int> LeadWindow::beginLeads(TSignal* filtered, const bool leadMask[16])
{
    samples.clear();
    clipFlags.clear();
    leadNames.clear();
    anyClipped = false;
    std::vector<int> leads;
    // Only the first 16 channels can be shown. A mask with channels 0, 1 and 6 set gives leadCount
    // 3, in channel order.
    for (int ch = 0; ch < 16 && ch < filtered->getChannelCount(); ++ch)
        if (leadMask[ch])
            leads.push_back(ch);
    leadCount = static_cast<int>(leads.size());
    // sampleCount is the window's length in samples, and every lead gets this same count.
    sampleCount = filtered->timeToSample(duration);
    return leads;
}

void LeadWindow::addLead(TSignal* filtered, TSignal* raw, int ch, int start)
{
    std::vector<double> buffer(static_cast<std::size_t>(std::max(sampleCount, 0)));
    filtered->getChannel(ch)->getSamples(start, sampleCount, buffer.data());
    std::vector<std::int16_t> lead(buffer.size());
    for (std::size_t s = 0; s < buffer.size(); ++s)
        lead[s] = static_cast<std::int16_t>(std::clamp(std::trunc(buffer[s]), -32768.0, 32767.0));
    samples.push_back(std::move(lead));
    std::vector<bool> flags(buffer.size(), false);
    // Clipping is only looked for in signals of 12 bits or more; otherwise every flag stays false.
    if (filtered->getResolution() >= 12 && flagClipping(raw, ch, start, sampleCount, flags))
        anyClipped = true;
    clipFlags.push_back(std::move(flags));
    // The 31 matches the length used for each name when the text is written and read.
    leadNames.push_back(cutUtf8(filtered->getChannel(ch)->getName(), 31));
}

void LeadWindow::endLeads(TSignal* filtered, TBeatList* beatList, TValueArray* pulses)
{
    // The signal's scale fields are kept so that a stored report can draw the traces without the
    // signal.
    samplingRate = filtered->getSamplingRate();
    resolution = filtered->getResolution();
    minAmplitude = filtered->getMinAmplitude();
    maxAmplitude = filtered->getMaxAmplitude();
    beats = collectBeats(beatList, startTime, duration);
    pacemakerPulses = collectPulses(pulses, startTime, duration);
}

void LeadWindow::writeWindow(ViewTextWriter& w) const
{
    // Layout: the counts; for each lead, every sample followed by its clip flag; then beats,
    // pulses, scale, names and the window values. readWindow expects exactly this order.
    w.integer(leadCount);
    w.integer(sampleCount);
    for (int i = 0; i < leadCount; ++i)
        for (int s = 0; s < sampleCount; ++s) {
            w.integer(samples[i][s]);
            w.boolean(clipFlags[i][s]);
        }
    w.boolean(anyClipped);
    w.integer(static_cast<long long>(beats.size()));
    for (const ReportBeat& b : beats) {
        w.real(b.time);
        w.real(b.rr);
    }
    w.integer(static_cast<long long>(pacemakerPulses.size()));
    for (double t : pacemakerPulses)
        w.real(t);
    w.integer(samplingRate);
    w.integer(resolution);
    w.real(minAmplitude);
    w.real(maxAmplitude);
    for (const std::string& name : leadNames)
        w.text(name, 31);
    w.real(startTime);
    w.real(duration);
    w.real(verticalOffset);
    w.real(amplitudeScale);
}

bool LeadWindow::readWindow(ViewTextReader& r)
{
    int leads = 0, count = 0;
    // Lead counts outside 0..16, or a negative sample count, reject the text before anything is
    // allocated.
    if (!r.integer(leads) || !r.integer(count) || leads < 0 || leads > 16 || count < 0)
        return false;
    leadCount = leads;
    sampleCount = count;
    samples.assign(static_cast<std::size_t>(leads), std::vector<std::int16_t>(static_cast<std::size_t>(count), 0));
    clipFlags.assign(static_cast<std::size_t>(leads), std::vector<bool>(static_cast<std::size_t>(count), false));
    for (int i = 0; i < leads; ++i)
        for (int s = 0; s < count; ++s) {
            bool flag = false;
            // A short text stops here and returns false, keeping the samples read so far;
            // LoadFromText then reads none of the view's own fields.
            if (!r.sample(samples[i][s]) || !r.boolean(flag))
                return false;
            clipFlags[i][s] = flag;
        }
    r.boolean(anyClipped);
    int n = 0;
    // Beats are replaced only when their count reads as non-negative, and the same holds for
    // pulses below.
    if (r.integer(n) && n >= 0) {
        beats.assign(static_cast<std::size_t>(n), ReportBeat{});
        for (auto& b : beats)
            if (!r.real(b.time) || !r.real(b.rr))
                return false;
    }
    if (r.integer(n) && n >= 0) {
        pacemakerPulses.assign(static_cast<std::size_t>(n), 0.0);
        for (double& t : pacemakerPulses)
            if (!r.real(t))
                return false;
    }
    r.integer(samplingRate);
    r.integer(resolution);
    r.real(minAmplitude);
    r.real(maxAmplitude);
    // One name is read per lead, matching writeWindow, which wrote one name for each added lead.
    leadNames.assign(static_cast<std::size_t>(leads), std::string());
    for (auto& name : leadNames)
        r.text(name, 31);
    r.real(startTime);
    r.real(duration);
    r.real(verticalOffset);
    r.real(amplitudeScale);
    return true;
}

void textAt(QPainter& canvas, int x, int y, const QString& text)
{
    // The painter's own metrics: the device may be a printer or a PDF.
    canvas.drawText(x, y + canvas.fontMetrics().ascent(), text);
}

long long leadMean(const std::vector<std::int16_t>& lead)
{
    if (lead.empty())
        return 0;
    long long sum = 0;
    for (std::int16_t s : lead)
        sum += s;
    // Integer division truncates toward zero: samples 3 and -6 give -1.
    return sum / static_cast<long long>(lead.size());
}

void drawPacemakerMarks(QPainter& canvas, int X, int Y, int W, int H, double widthMM, double T, double startTime,
                        double verticalOffset, double minAmplitude, double maxAmplitude, double amplitudeScale,
                        int resolution, const std::vector<std::vector<std::int16_t>>& samples,
                        const std::vector<double>& pulses)
{
    const int L = static_cast<int>(samples.size());
    if (L == 0 || widthMM <= 0)
        return;
    QPen pen(Qt::gray);
    pen.setWidth(std::max(1, static_cast<int>(W * 0.5 / widthMM)));
    canvas.setPen(pen);
    // k2 is the height of each mark, twice the pixels per 0.2 s of the full width; W 2000 and T 10
    // give 80.
    const long long k2 = static_cast<long long>(2 * W / T * 0.2);
    const long long a = static_cast<long long>((maxAmplitude - minAmplitude) * 256 / amplitudeScale);
    // Here each lead takes one band of H / L pixels from top to bottom, and its mark is centred on
    // the lead's mean level within that band.
    const int P = H / L;
    for (double t : pulses) {
        const int x = static_cast<int>(W * (t - startTime) / T);
        long long centre = static_cast<long long>(k2 * 0.1 * verticalOffset + P / 2.0);
        for (int i = 0; i < L; ++i) {
            const long long mean = leadMean(samples[static_cast<std::size_t>(i)]);
            // The mean is scaled as the traces are: a holds (max - min) / amplitudeScale with 8
            // fraction bits, and the shift by resolution divides by 2^resolution.
            const long long y = Y + centre - ((((a * mean) >> 8) * k2) >> resolution);
            canvas.drawLine(X + x, static_cast<int>(y - k2 / 2), X + x, static_cast<int>(y - k2 / 2 + k2));
            centre += P;
        }
    }
}

}  // namespace reportview

using namespace reportview;

TfrxEcgView::TfrxEcgView() : TfrxCustomGraphicView(QStringLiteral("TfrxEcgView")) {}

void TfrxEcgView::setDuration(double seconds)
{
    // Values under 0.1 s are ignored, and the previous duration is kept.
    if (seconds >= 0.1)
        duration = seconds;
}

void TfrxEcgView::setSignal(TSignal* filtered, TSignal* raw, TBeatList* beatList, TBeatClassification*,
                            TValueArray* pulses, const bool leadMask[16])
{
    // recordedSamples is rebuilt in lead order, with one range list for each added lead.
    recordedSamples.clear();
    for (int ch : beginLeads(filtered, leadMask)) {
        // Every lead shows the last seconds of its own acquisition. The
        // window ends at the lead's stop time: samples after it are not of
        // that lead's acquisition.
        int start = 0;
        if (raw && ch < raw->getChannelCount()) {
            double from = 0, stop = raw->getChannel(ch)->stopTime;
            ecgpaper::leadWindow(*raw, ch, from, stop);
            // With duration 10, a lead stopping at 125 s starts at the sample of 115 s; a lead
            // shorter than the window starts at sample 0.
            if (stop > duration)
                start = filtered->timeToSample(stop - duration);
        }
        addLead(filtered, raw, ch, start);
        // The filtered signal carries the raw one's lead windows.
        recordedSamples.push_back(ecgpaper::recordedSamples(*filtered, ch, start, sampleCount));
    }
    endLeads(filtered, beatList, pulses);
    // The data set now is the fed one; no older text is to be read.
    EstaVacio = false;
}

std::string TfrxEcgView::SaveToText()
{
    ViewTextWriter w;
    writeWindow(w);
    // The view's own fields follow the window part, and LoadFromText reads them back in the same
    // order.
    w.real(signalStart);
    w.boolean(singleColumn);
    w.boolean(showTimeMarks);
    w.boolean(showGrid);
    w.boolean(showCalibration);
    w.boolean(showPacemaker);
    return w.str();
}

void TfrxEcgView::LoadFromText()
{
    ViewTextReader r(Persistidor);
    recordedSamples.clear();
    // If the window part does not read, the display flags keep their current values.
    if (!readWindow(r))
        return;
    r.real(signalStart);
    r.boolean(singleColumn);
    r.boolean(showTimeMarks);
    r.boolean(showGrid);
    r.boolean(showCalibration);
    r.boolean(showPacemaker);
}

void TfrxEcgView::AssignData(const TfrxCustomGraphicView& source)
{
    const auto* s = dynamic_cast<const TfrxEcgView*>(&source);
    if (!s)
        return;
    // The whole LeadWindow part (samples, flags, beats, pulses, scale, names) is copied in one
    // assignment.
    static_cast<reportview::LeadWindow&>(*this) = *s;
    signalStart = s->signalStart;
    singleColumn = s->singleColumn;
    showTimeMarks = s->showTimeMarks;
    showGrid = s->showGrid;
    showCalibration = s->showCalibration;
    showPacemaker = s->showPacemaker;
    clippingNote = s->clippingNote;
    clipToRows = s->clipToRows;
    notRecorded = s->notRecorded;
    recordedSamples = s->recordedSamples;
}

ecgpaper::SampleRanges TfrxEcgView::recordedRanges(int lead) const
{
    // Leads without stored ranges, such as after LoadFromText, which clears them, count as
    // recorded over the whole window.
    if (lead < 0 || static_cast<std::size_t>(lead) >= recordedSamples.size())
        return ecgpaper::wholeWindow(sampleCount);
    return recordedSamples[static_cast<std::size_t>(lead)];
}

int TfrxEcgView::firstColumnLeadCount(int leads, bool oneColumn)
{
    // 12 leads in two columns give 6 and 6, 7 give 3 and 4, and 1 gives 1 and 0.
    return oneColumn ? leads : std::max(1, leads / 2);
}

int TfrxEcgView::rowCount(int leads, bool oneColumn)
{
    const int first = firstColumnLeadCount(leads, oneColumn);
    // The fuller column sets the row count, which is never 0, so H / R below stays defined even
    // with no leads.
    return std::max(1, std::max(first, leads - first));
}

void TfrxEcgView::DrawContent(QPainter& canvas)
{
    const int X = frameX, Y = frameY, W = frameW, H = frameH;
    const int C = singleColumn ? 1 : 2;
    const double T = duration;
    const int N = sampleCount;
    const int L = leadCount;
    // The first column holds half the leads, rounded down (but one lead at
    // least), the second the rest: an odd count in two columns puts its extra
    // lead at the foot of the second column (the chest leads stay together
    // beside the limb leads), never in a column beyond the frame. R is the
    // rows of the fuller column.
    const int firstColumnLeads = firstColumnLeadCount(L, singleColumn);
    const int R = rowCount(L, singleColumn);
    // Leads fill the first column from the top down, then the second.
    auto columnOf = [&](int i) { return i < firstColumnLeads ? 0 : 1; };
    auto rowOf = [&](int i) { return i < firstColumnLeads ? i : i - firstColumnLeads; };
    // h is the height of each row in pixels.
    const int h = H / R;
    canvas.setRenderHint(QPainter::Antialiasing, false);

    // 1. Grid.
    if (showGrid && T != 0 && widthMM > 0) {
        // G is pixels per 0.2 s on a column that shows T over half the width; W 2000 and T 10 give
        // 20. Dots every G / 5 appear only at 20 px or more, and dotted lines every G only at 10
        // px or more. p is a pen of about 0.1 mm.
        const double G = (W * 0.5 / T) * 0.2;
        int p = std::max(1, static_cast<int>(W * 0.1 / widthMM));
        if (G >= 20) {
            QVector<QRect> dots;
            const double step = G / 5;
            for (double x = 0; x < W; x += step)
                for (double y = 0; y < H; y += step)
                    dots.append(QRect(X + static_cast<int>(x + 0.5), Y + static_cast<int>(y + 0.5), p + 1, p + 1));
            canvas.setPen(Qt::NoPen);
            canvas.setBrush(Qt::black);
            canvas.drawRects(dots);
            canvas.setBrush(Qt::NoBrush);
        }
        QPen pen(Qt::gray);
        pen.setWidth(p);
        if (G >= 10) {
            pen.setStyle(Qt::DotLine);
            canvas.setPen(pen);
            for (double x = 0; x < W; x += G)
                canvas.drawLine(X + static_cast<int>(x + 0.5), Y, X + static_cast<int>(x + 0.5), Y + H);
            for (double y = 0; y < H; y += G)
                canvas.drawLine(X, Y + static_cast<int>(y + 0.5), X + W, Y + static_cast<int>(y + 0.5));
        }
        pen.setWidth(2 * p);
        pen.setStyle(Qt::SolidLine);
        canvas.setPen(pen);
        // The column separator is drawn at double width, and only while the grid is on.
        if (C == 2)
            canvas.drawLine(X + W / 2, Y, X + W / 2, Y + H);
    }

    // 2. Traces and calibration pulses.
    if (T != 0 && N > 0 && L > 0 && widthMM > 0) {
        QPen black(Qt::black);
        black.setWidth(std::max(1, static_cast<int>(W * 0.2 / widthMM)));
        black.setStyle(Qt::SolidLine);
        black.setJoinStyle(Qt::RoundJoin);
        QPen silver = black;
        silver.setColor(QColor(192, 192, 192));
        // g is pixels per 0.2 s over the full width and k is twice that. With W 2000 and T 10, g
        // is 40, k is 80, and the calibration pulse c is 20 px wide with a 4 px margin.
        const double g = (W / T) * 0.2;
        const long long k = static_cast<long long>(2 * g);
        const long long a = static_cast<long long>((maxAmplitude - minAmplitude) * 256 / amplitudeScale);
        // v is pixels per sample within a column: W 2000, two columns and N 2500 give 0.4.
        const double v = static_cast<double>(W) / C / N;
        const double c = showCalibration ? g * 0.5 : 0;
        // Paper left between the pulse and the column's edge (a fifth of the
        // pulse's width: 1 mm on the two columns of the resting-ECG page), so
        // that the pulse never runs into the frame or the column separator.
        const double pulseMargin = c * 0.2;
        for (int i = 0; i < L; ++i) {
            const auto& lead = samples[static_cast<std::size_t>(i)];
            const auto& flags = clipFlags[static_cast<std::size_t>(i)];
            // b is the row's centre, moved by verticalOffset tenths of k.
            const int b = static_cast<int>(verticalOffset * k * 0.1 + h / 2 + rowOf(i) * h);
            const int e = columnOf(i) * (W / C);
            const long long m = leadMean(lead);
            // u maps a sample's distance from the lead mean to pixels. With resolution 12, a 2560
            // and k 80, a distance of 4096 gives 800 px before the division by C.
            auto u = [&](long long s) { return static_cast<int>(((k * ((a * (s - m)) >> 8)) >> resolution) / C); };
            canvas.save();
            if (clipToRows)
                canvas.setClipRect(QRect(X + e, Y + rowOf(i) * h, W / C, h), Qt::IntersectClip);
            // The first 10 samples are left out, so each trace starts 10 samples into its column.
            double x = e + 10 * v;
            QPolygon run;
            bool runSilver = false;
            auto flush = [&] {
                if (run.size() > 1) {
                    canvas.setPen(runSilver ? silver : black);
                    canvas.drawPolyline(run);
                }
                run.clear();
            };
            const ecgpaper::SampleRanges recorded = recordedRanges(i);
            // Both ends of a segment inside one recorded range.
            auto segmentRecorded = [&recorded](int j) {
                return std::any_of(recorded.begin(), recorded.end(),
                                   [j](const auto& r) { return j >= r.first && j + 1 < r.second; });
            };
            auto at = [&](int j, double px) { return QPoint(X + static_cast<int>(px), Y + b - u(lead[static_cast<std::size_t>(j)])); };
            // The trace stops short of the calibration pulse, its margin and 5 more samples. With
            // the numbers above, (20 + 4) / 0.4 = 60, so j runs while it is under 2435.
            for (int j = 10; j < N - (c + pulseMargin) / v - 5 && j + 1 < N; ++j) {
                // No trace where the lead was not recorded.
                if (!segmentRecorded(j)) {
                    flush();
                    x += v;
                    continue;
                }
                if (run.isEmpty())
                    run.append(at(j, x));
                const bool clipped = flags[static_cast<std::size_t>(j)];
                // When the clip state changes, the current run is drawn in its colour and the new
                // run starts from its last point, so the two colours join without a gap.
                if (clipped != runSilver && run.size() > 0) {
                    const QPoint last = run.last();
                    flush();
                    run.append(last);
                }
                runSilver = clipped;
                x += v;
                run.append(at(j + 1, x));
            }
            flush();
            // The calibration pulse continues to the right of the trace: 1 mV
            // high at the trace's gain, 0.2 s wide. Its flat parts are drawn
            // with the trace's pen (a single device pixel would not show on
            // paper).
            if (c > 0) {
                // q is half the pulse's height, rounded: g 40 with amplitudeScale 1 gives 20, so
                // the pulse rises 40 px, from b + q to b - q.
                const int q = static_cast<int>(std::floor(g / amplitudeScale * 0.5 + 0.5));
                int level = Y + b + q;
                QPolygon pulse;
                pulse.append(QPoint(X + static_cast<int>(x), level));
                const int up = static_cast<int>(c * 0.25 / v);
                const int down = static_cast<int>(c * 0.75 / v);
                // The pulse steps across c / v samples, rising after a quarter of them and falling
                // after three quarters: 50 steps rise at 12 and fall at 37.
                for (int j = 0; j < c / v; ++j) {
                    x += v;
                    pulse.append(QPoint(X + static_cast<int>(x), level));
                    if (j == up) {
                        level = Y + b - q;
                        pulse.append(QPoint(X + static_cast<int>(x), level));
                    }
                    if (j == down) {
                        level = Y + b + q;
                        pulse.append(QPoint(X + static_cast<int>(x), level));
                    }
                }
                canvas.setPen(black);
                canvas.drawPolyline(pulse);
            }
            canvas.restore();
        }
    }

    // 3. Pacemaker marks.
    if (T != 0 && showPacemaker)
        drawPacemakerMarks(canvas, X, Y, W, H, widthMM, T, startTime, verticalOffset, minAmplitude, maxAmplitude,
                           amplitudeScale, resolution, samples, pacemakerPulses);

    // 4. Time marks.
    if (showTimeMarks && T != 0 && W > 0) {
        setViewFont(canvas, true, false);
        canvas.setPen(Qt::gray);
        const QFontMetrics fm = canvas.fontMetrics();
        const int w = fm.horizontalAdvance(QStringLiteral("00:00:00"));
        const int t = fm.height();
        // s is the seconds that one label plus 10 px covers, and step is the first of 1, 5, 10, 30
        // or 60 seconds not below s; s of 3 gives 5.
        const double s = (w + 10) * T / W / C;
        const int step = s <= 1 ? 1 : s <= 5 ? 5 : s <= 10 ? 10 : s <= 30 ? 30 : 60;
        if (signalStart > 0)
            reportview::textAt(canvas, X + 5, Y + H - 2 * t - 5, ecgpaper::shortDate(signalStart + startTime / 86400.0));
        const double dayFraction = signalStart - std::floor(signalStart);
        // t0 is the clock second at the window's start: signalStart's fraction of a day in
        // seconds, rounded to milliseconds, plus startTime.
        const double t0 = std::round(dayFraction * 86400.0 * 1000.0) / 1000.0 + startTime;
        const long long firstSecond = static_cast<long long>(std::floor(t0));
        const long long lastSecond = static_cast<long long>(std::floor(t0 + T));
        // The first mark is firstSecond rounded up to a multiple of step. Division truncates
        // toward zero, so negative values are handled separately: -7 with step 5 gives -5.
        long long second = ((firstSecond + step - 1) / step) * step;
        if (firstSecond < 0 && firstSecond % step != 0)
            second = (firstSecond / step) * step;
        for (; second <= lastSecond; second += step) {
            const int x = static_cast<int>(W * 0.5 * (second - t0) / T) - w / 2;
            if (x < -20)
                continue;
            // Seconds wrap into one day, so 86405 prints 00:00:05 and -5 prints 23:59:55.
            const long long clock = ((second % 86400) + 86400) % 86400;
            const QString label = QString::asprintf("%2.2i:%2.2i:%2.2i", static_cast<int>(clock / 3600 % 24),
                                                    static_cast<int>(clock / 60 % 60), static_cast<int>(clock % 60));
            reportview::textAt(canvas, X + x, Y + H - t - 5, label);
            // Each label is drawn in both halves at the same offset.
            reportview::textAt(canvas, X + W / 2 + x, Y + H - t - 5, label);
        }
    }

    // 5. Lead labels, their top left corners U/6 and U/12 in from their
    // row's.
    const int U = T != 0 ? static_cast<int>(C * W / T * 0.2) : 0;
    // U is pixels per 0.2 s on a column's own time scale, and it places each label inside its
    // row's corner.
    auto labelAt = [&](int i) {
        return QPoint(X + columnOf(i) * (W / C) + U / 6,
                      Y + U / 12 + static_cast<int>(U * 0.1 * verticalOffset + rowOf(i) * h));
    };
    if (T != 0) {
        setViewFont(canvas, true, false);
        canvas.setPen(Qt::black);
        for (int i = 0; i < L; ++i) {
            const std::string& name = leadNames[static_cast<std::size_t>(i)];
            if (!name.empty())
                reportview::textAt(canvas, labelAt(i).x(), labelAt(i).y(), QString::fromUtf8(name.c_str()));
        }
    }

    // Where a lead was not recorded, its row says so.
    if (T != 0 && N > 0 && L > 0 && !notRecorded.note.isEmpty()) {
        const double v = static_cast<double>(W) / C / N;
        const double c = showCalibration ? (W / T) * 0.2 * 0.5 : 0;
        const int k = static_cast<int>(2 * (W / T) * 0.2);
        setViewFont(canvas, true, false);
        const QFontMetrics names = canvas.fontMetrics();
        std::vector<ecgpaper::NotRecordedRow> rows;
        for (int i = 0; i < L; ++i) {
            ecgpaper::SampleRanges recorded = recordedRanges(i);
            // A lead recorded over the whole window gets no note.
            if (recorded.size() == 1 && recorded[0].first == 0 && recorded[0].second >= N)
                continue;
            const int e = X + columnOf(i) * (W / C);
            const QString name = QString::fromUtf8(leadNames[static_cast<std::size_t>(i)].c_str());
            const QRect label =
                name.isEmpty() ? QRect() : QRect(labelAt(i), QSize(names.horizontalAdvance(name), names.height()));
            // Each row gives ecgpaper::drawNotRecordedNotes the x where the trace ends before the
            // calibration pulse, the row's baseline, the label's box, the recorded ranges, the
            // sample count and a sample-to-x map.
            rows.push_back({e + static_cast<int>((N - c / v - 5) * v),
                            Y + static_cast<int>(verticalOffset * k * 0.1 + h / 2 + rowOf(i) * h), label,
                            std::move(recorded), N, [e, v](int s) { return e + static_cast<int>(s * v); }});
        }
        setViewFont(canvas, false, true);
        canvas.setPen(Qt::black);
        ecgpaper::drawNotRecordedNotes(canvas, rows, notRecorded);
    }

    // 6. Clipping note.
    if (anyClipped && !clippingNote.isEmpty()) {
        setViewFont(canvas, false, true);
        canvas.setPen(Qt::black);
        const QFontMetrics fm = canvas.fontMetrics();
        const int tw = fm.horizontalAdvance(clippingNote);
        // The note sits at the frame's bottom right, 10 px in from the right edge and two text
        // lines up.
        reportview::textAt(canvas, X + W - 10 - tw, Y + H - 2 * fm.height(), clippingNote);
    }
}
