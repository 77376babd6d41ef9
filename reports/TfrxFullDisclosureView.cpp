/*
 * Copies one channel for a long window of rowCount rows of secondsPerRow each and draws it as
 * stacked rows on a report page. setSignal fills the copy from a TSignal and a pulse array.
 * SaveToText and LoadFromText move the same fields through ViewTextWriter and ViewTextReader in
 * one fixed order, and AssignData copies them from another view of this type. DrawContent reads
 * only the copy: clock and date labels first, then each row as a polyline through its samples or,
 * when a row has at least as many samples as pixel columns, as one vertical minimum-to-maximum
 * stroke per column from envelope. Set start time, row length and row count before setSignal,
 * since they size the copy.
 */
#include "reports/TfrxFullDisclosureView.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "analysis/TValueArray.h"
#include "reports/ViewText.h"
#include "signal/TChannel.h"
#include "signal/TSignal.h"

TfrxFullDisclosureView::TfrxFullDisclosureView() : TfrxCustomGraphicView(QStringLiteral("TfrxFullDisclosureView")) {}

// Row lengths under 10 s are ignored, so the previous value (30 s unless changed) stays.
void TfrxFullDisclosureView::setSecondsPerRow(double seconds)
{
    if (seconds >= 10)
        secondsPerRow = seconds;
}

// Zero or negative counts are ignored, keeping the previous row count.
void TfrxFullDisclosureView::setRowCount(int rows)
{
    if (rows > 0)
        rowCount = rows;
}

// Everything from an earlier feed is dropped first, so a null signal or an out-of-range channel
// leaves an empty view that DrawContent paints with clock labels only.
void TfrxFullDisclosureView::setSignal(TSignal* signal, TValueArray* pulses, int channel)
{
    samples.clear();
    pacemakerPulses.clear();
    laneCount = 0;
    sampleCount = 0;
    recordedCount = 0;
    EstaVacio = false;
    if (!signal || channel < 0 || channel >= signal->getChannelCount())
        return;
    laneCount = 1;
    // The window covers every row whether or not the recording reaches that far; the part past the
    // end stays zero and is marked off by recordedCount.
    sampleCount = signal->timeToSample(rowCount * secondsPerRow);
    const int first = signal->timeToSample(startTime);
    // Past the recording's end the page stays flat.
    const int available = std::clamp(signal->getSampleCount() - first, 0, sampleCount);
    // available is the number of samples the recording holds from the window start, clamped to 0
    // when the start lies past its end and to sampleCount at most.
    std::vector<double> values(static_cast<std::size_t>(available));
    if (available > 0)
        signal->getChannel(channel)->getSamples(first, available, values.data());
    recordedCount = available;
    // Each value is truncated to an int and then cast to 16 bits; the remaining entries of the
    // lane stay 0.
    std::vector<std::int16_t> lane(static_cast<std::size_t>(sampleCount), 0);
    for (int i = 0; i < available; ++i)
        lane[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(static_cast<int>(values[static_cast<std::size_t>(i)]));
    samples.push_back(std::move(lane));
    // Pulses keep the array's order and are taken inclusively at both ends of the window;
    // DrawContent walks them forward row by row, so it relies on that order being ascending.
    if (pulses) {
        const double end = startTime + rowCount * secondsPerRow;
        for (int i = 0; i < pulses->getCount(); ++i) {
            const double t = pulses->getValue(static_cast<std::uint32_t>(i));
            if (t >= startTime && t <= end)
                pacemakerPulses.push_back(t);
        }
    }
    // The scale fields are copied so the view can be stored and drawn without the signal.
    samplingRate = signal->getSamplingRate();
    resolution = signal->getResolution();
    minAmplitude = signal->getMinAmplitude();
    maxAmplitude = signal->getMaxAmplitude();
}

// Requires n >= m, as the header states, so every column gets at least one sample.
void TfrxFullDisclosureView::envelope(const std::vector<int>& values, int m, std::vector<int>& minimum,
                                      std::vector<int>& maximum)
{
    const int n = static_cast<int>(values.size());
    minimum.assign(static_cast<std::size_t>(m), 0);
    maximum.assign(static_cast<std::size_t>(m), 0);
    if (n == 0 || m <= 0)
        return;
    // The n samples are shared out like a line drawn across m columns: each column gets q samples
    // and the remainder is carried so some columns get one more. For n = 10, m = 4 (q = 2, rem =
    // 2) the columns end at samples 2, 5, 7 and 10.
    const int q = n / m, rem = n % m;
    // Only every probe-th sample of a column is read, which keeps reads to about 16 per column
    // however long it is: q = 100 gives probe 7.
    const int probe = ((q - 1) >> 4) + 1;
    int end = 0, carried = 0, from = 0;
    // Each column's range starts from the last value read in the previous column (values[0] for
    // the first), so neighbouring strokes share a value and the trace shows no gaps.
    int last = values[0];
    for (int c = 0; c < m; ++c) {
        end += q;
        carried += rem;
        if (carried >= m) {
            carried -= m;
            ++end;
        }
        int lo = last, hi = last;
        for (int k = std::max(0, from); k < end && k < n; k += probe) {
            last = values[static_cast<std::size_t>(k)];
            lo = std::min(lo, last);
            hi = std::max(hi, last);
        }
        minimum[static_cast<std::size_t>(c)] = lo;
        maximum[static_cast<std::size_t>(c)] = hi;
        // The next column starts one sample back, at this column's last sample.
        from = end - 1;
    }
}

void TfrxFullDisclosureView::DrawContent(QPainter& canvas)
{
    const int X = frameX, Y = frameY, W = frameW, H = frameH;
    canvas.fillRect(QRect(X, Y, W, H), Qt::white);
    setViewFont(canvas, true, false);
    const QFontMetrics fm = canvas.fontMetrics();
    canvas.setPen(QColor(192, 192, 192));
    canvas.setBrush(Qt::NoBrush);
    // signalStart counts days from 30 December 1899, as the QDateTime below shows; its fraction is
    // the time of day at the signal's start, to which startTime is added for the row labels.
    const double dayFraction = signalStart - std::floor(signalStart);
    if (signalStart > 0) {
        const QDateTime when = QDateTime(QDate(1899, 12, 30), QTime(0, 0))
                                   .addMSecs(static_cast<qint64>(std::llround((signalStart * 86400.0 + startTime) * 1000.0)));
        // The date sits to the right of the clock-label column, 1.3 times the width of a time
        // label from the left edge.
        canvas.drawText(X + static_cast<int>(1.3 * fm.horizontalAdvance(QStringLiteral("00:00:00"))), Y + fm.ascent(),
                        QLocale().toString(when.date(), QLocale::ShortFormat));
    }
    {
        const double t0 = std::round(dayFraction * 86400.0 * 1000.0) / 1000.0 + startTime;
        long long label = static_cast<long long>(std::floor(t0));
        // Rounded up to the next multiple of 10 s: t0 = 3725.4 floors to 3725 and becomes 3730,
        // drawn as 01:02:10.
        label = ((label + 9) / 10) * 10;
        for (int i = 0; i < rowCount; ++i) {
            // Wrapped into 0..86399, so labels past midnight restart at 00:00:00.
            const long long clock = ((label % 86400) + 86400) % 86400;
            canvas.drawText(X + 5, Y + static_cast<int>(static_cast<double>(i) * H / rowCount) + fm.ascent(),
                            QString::asprintf("%2.2i:%2.2i:%2.2i", static_cast<int>(clock / 3600 % 24),
                                              static_cast<int>(clock / 60 % 60), static_cast<int>(clock % 60)));
            // Each following row's label is secondsPerRow later, truncated to whole seconds.
            label = static_cast<long long>(std::trunc(label + secondsPerRow));
        }
    }
    // Labels are drawn even for an empty view; traces need rows, a lane and samples.
    if (rowCount <= 0 || laneCount <= 0 || sampleCount <= 0)
        return;
    QPen pen(Qt::black);
    // The trace is 0.1 mm wide: a 3600 px frame 180 mm wide gives 2 px, and never less than 1.
    pen.setWidth(widthMM > 0 ? std::max(1, static_cast<int>(W * 0.1 / widthMM)) : 1);
    canvas.setPen(pen);
    // s is samples per row (integer division drops any leftover), p the row height and e the lane
    // height in pixels.
    const int s = sampleCount / rowCount;
    const double p = static_cast<double>(H) / rowCount;
    const int e = static_cast<int>(p / laneCount);
    // height(v) works out to v * e * heightFactor / 2^resolution, so a swing of 2^resolution units
    // spans heightFactor lane heights; the factor 256 keeps a fractional heightFactor through the
    // integer truncation.
    const long long k = static_cast<long long>(e * 256 * heightFactor);
    const int shift = resolution + 8;
    auto height = [&](long long v) { return static_cast<int>((v * k) >> shift); };
    // On paper the envelope has one column per 0.1 mm: finer columns add
    // nothing the eye sees and make the page's drawing heavy.
    const int columns = printing && widthMM > 0 ? std::min(W, static_cast<int>(widthMM * 10)) : W;
    std::vector<double> laneMeans(static_cast<std::size_t>(rowCount * laneCount), 0.0);
    for (int i = 0; i < rowCount; ++i) {
        for (int lane = 0; lane < laneCount; ++lane) {
            const auto& data = samples[static_cast<std::size_t>(lane)];
            const int centre = Y + static_cast<int>(i * p) + e / 2 + lane * e;
            const int firstSample = i * s;
            // Rows that start past the recording's end draw nothing and keep a mean of 0.
            if (firstSample >= recordedCount)
                continue;
            // The row where the recording ends stops there.
            const int rowSamples = std::min(s, recordedCount - firstSample);
            if (s < columns) {
                long long sum = 0;
                for (int j = 0; j < s; ++j)
                    sum += data[static_cast<std::size_t>(firstSample + j)];
                // The row's integer mean is subtracted from each sample, so the row's average
                // level sits on its lane centre.
                const long long mean = s > 0 ? sum / s : 0;
                laneMeans[static_cast<std::size_t>(i * laneCount + lane)] = static_cast<double>(mean);
                QPolygon line;
                // Every row but the last also takes sample s, the first of the next row, so its
                // line reaches the right edge at X + W; the last row has no next sample.
                const int last = i == rowCount - 1 ? s - 1 : s;
                for (int j = 0; j <= last && j <= rowSamples && firstSample + j < recordedCount; ++j)
                    line.append(QPoint(X + static_cast<int>(static_cast<double>(W) / s * j),
                                       centre - height(data[static_cast<std::size_t>(firstSample + j)] - mean)));
                canvas.drawPolyline(line);
            } else {
                // The row is copied into ints because envelope works on int values.
                std::vector<int> row(static_cast<std::size_t>(s));
                for (int j = 0; j < s; ++j)
                    row[static_cast<std::size_t>(j)] = data[static_cast<std::size_t>(firstSample + j)];
                std::vector<int> lo, hi;
                envelope(row, columns, lo, hi);
                long long sum = 0;
                for (int c = 0; c < columns; ++c)
                    sum += (lo[static_cast<std::size_t>(c)] + hi[static_cast<std::size_t>(c)]) >> 1;
                // The row's level is the mean of the column midpoints.
                const long long mean = sum / columns;
                laneMeans[static_cast<std::size_t>(i * laneCount + lane)] = static_cast<double>(mean);
                // Only the columns that cover recorded samples are drawn: 1800 columns with half a
                // row recorded draw 900.
                const int drawn = static_cast<int>(static_cast<long long>(columns) * rowSamples / s);
                for (int c = 0; c < drawn; ++c) {
                    const int x = X + static_cast<int>(static_cast<double>(c) * W / columns);
                    const int a = centre - height(lo[static_cast<std::size_t>(c)] - mean);
                    const int b = centre - height(hi[static_cast<std::size_t>(c)] - mean);
                    // A column whose minimum and maximum land on the same pixel becomes a single
                    // point.
                    if (a == b)
                        canvas.drawPoint(x, a);
                    else
                        canvas.drawLine(x, a, x, b);
                }
            }
        }
    }
    if (!showPacemaker)
        return;
    QPen marks(Qt::gray);
    marks.setWidth(3 * pen.width());
    canvas.setPen(marks);
    // next walks the pulses once across all rows; a pulse before the current row's start is
    // skipped, and one exactly on a row boundary goes to the earlier row, at its right edge.
    std::size_t next = 0;
    for (int i = 0; i < rowCount; ++i) {
        const double rowStart = startTime + i * secondsPerRow;
        while (next < pacemakerPulses.size() && pacemakerPulses[next] <= rowStart + secondsPerRow) {
            const double pulse = pacemakerPulses[next++];
            if (pulse < rowStart)
                continue;
            const int x = X + static_cast<int>(W * (pulse - rowStart) / secondsPerRow);
            for (int lane = 0; lane < laneCount; ++lane) {
                // Each mark is half a lane high, centred at the lane centre moved by the height of
                // the row's stored mean.
                const int centre = Y + e / 2 + static_cast<int>(i * p) + lane * e -
                                   height(static_cast<long long>(laneMeans[static_cast<std::size_t>(i * laneCount + lane)]));
                canvas.drawLine(x, centre - e / 4, x, centre + e / 4);
            }
        }
    }
}

// LoadFromText reads these fields back in exactly this order; recordedCount is not written.
std::string TfrxFullDisclosureView::SaveToText()
{
    ViewTextWriter out;
    out.integer(laneCount);
    out.integer(sampleCount);
    for (const auto& lane : samples)
        for (std::int16_t v : lane)
            out.integer(v);
    out.integer(static_cast<long long>(pacemakerPulses.size()));
    for (double t : pacemakerPulses)
        out.real(t);
    out.integer(samplingRate);
    out.integer(resolution);
    out.real(minAmplitude), out.real(maxAmplitude), out.real(startTime), out.real(secondsPerRow);
    out.integer(rowCount);
    out.real(heightFactor);
    out.boolean(showPacemaker);
    out.real(signalStart);
    return out.str();
}

void TfrxFullDisclosureView::LoadFromText()
{
    // Empty stored text leaves the view as it is.
    if (Persistidor.empty())
        return;
    ViewTextReader in(Persistidor);
    int lanes = 0, count = 0;
    // A missing or negative lane or sample count leaves the view unchanged.
    if (!in.integer(lanes) || !in.integer(count) || lanes < 0 || count < 0)
        return;
    laneCount = lanes;
    sampleCount = count;
    // The whole loaded window counts as recorded, since recordedCount is not in the text.
    recordedCount = count;
    samples.assign(static_cast<std::size_t>(lanes), std::vector<std::int16_t>(static_cast<std::size_t>(count), 0));
    for (auto& lane : samples)
        for (std::int16_t& v : lane)
            in.sample(v);
    int pulses = 0;
    in.integer(pulses);
    // A negative pulse count reads as no pulses.
    pacemakerPulses.assign(static_cast<std::size_t>(std::max(0, pulses)), 0.0);
    for (double& t : pacemakerPulses)
        in.real(t);
    in.integer(samplingRate);
    in.integer(resolution);
    in.real(minAmplitude), in.real(maxAmplitude), in.real(startTime), in.real(secondsPerRow);
    in.integer(rowCount);
    in.real(heightFactor);
    in.boolean(showPacemaker);
    in.real(signalStart);
}

void TfrxFullDisclosureView::AssignData(const TfrxCustomGraphicView& source)
{
    // A source of another type is ignored; the copy includes recordedCount, which the stored text
    // lacks.
    if (const auto* o = dynamic_cast<const TfrxFullDisclosureView*>(&source)) {
        laneCount = o->laneCount;
        sampleCount = o->sampleCount;
        recordedCount = o->recordedCount;
        samples = o->samples;
        pacemakerPulses = o->pacemakerPulses;
        samplingRate = o->samplingRate;
        resolution = o->resolution;
        minAmplitude = o->minAmplitude;
        maxAmplitude = o->maxAmplitude;
        startTime = o->startTime;
        secondsPerRow = o->secondsPerRow;
        rowCount = o->rowCount;
        heightFactor = o->heightFactor;
        signalStart = o->signalStart;
        showPacemaker = o->showPacemaker;
    }
}
