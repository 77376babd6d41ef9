#include "analysis/TBeatDelineator.h"

#include <cmath>

#include "platform/TextError.h"
#include "signal/SampleConversion.h"

// The delineator's positions are computed in plain double, not in extended
// precision: its windows are whole numbers of samples only that way (at 250 Hz
// 0.02 s is 5 samples and 0.4 x 100 samples is 40, where extended precision
// would give 5.0000000000000001 and 40.000000000000002 and truncate one less).

namespace {

const double h[] = {1.0 / 8, 3.0 / 8, 3.0 / 8, 1.0 / 8};
const double g[] = {-2.0, 2.0};

// Positions outside the vector read as 0: callers may pass an R position
// close to an end, and nothing must be read beyond the data.
double at(const VectorPropio& v, int i)
{
    return i >= 0 && i < v.getCount() ? *v.at(i) : 0.0;
}

int truncSeconds(double x)
{
    return truncToInt(x);
}

// Strict local extremum of v at p against the values at distance d.
bool isExtremum(const VectorPropio& v, int p, int d)
{
    const double before = at(v, p - d);
    const double here = at(v, p);
    const double after = at(v, p + d);
    return (before < here && here > after) || (before > here && here < after);
}

bool isQrsExtremum(const VectorPropio& w1, const VectorPropio& w2, int p)
{
    return isExtremum(w2, p, 2) || isExtremum(w1, p, 1);
}

VectorPropio scaleOf(const VectorPropio& kernel, const VectorPropio& beat)
{
    return vectorShift(vectorConvolve(kernel, beat), -(kernel.getCount() / 2));
}

double rmsOf(const VectorPropio& v)
{
    return std::sqrt(vectorSumOfSquares(v) / v.getCount());
}

// Largest positive and smallest negative value of w at the qualifying
// positions of one search; a position of -1 means none was found.
struct Extrema {
    int maxPos = -1;
    int minPos = -1;
    bool found() const { return maxPos >= 0 && minPos >= 0; }
};

} // namespace

TBeatDelineator::TBeatDelineator()
{
    const VectorPropio vh(h, 4);
    const VectorPropio vg(g, 2);
    const VectorPropio h2 = vectorUpsample(vh);
    const VectorPropio h4 = vectorUpsample(h2);
    const VectorPropio h8 = vectorUpsample(h4);
    const VectorPropio g2 = vectorUpsample(vg);
    const VectorPropio g4 = vectorUpsample(g2);
    const VectorPropio g8 = vectorUpsample(g4);
    kernels[0] = vg;
    kernels[1] = vectorConvolve(vh, g2);
    kernels[2] = vectorConvolve(vh, vectorConvolve(h2, g4));
    kernels[3] = vectorConvolve(vh, vectorConvolve(h2, vectorConvolve(h4, g8)));
    approximation = vectorConvolve(vh, vectorConvolve(h2, vectorConvolve(h4, h8)));
}

void TBeatDelineator::pWindow(int qrsOnset, int rPosition, int rrSamples, int rate, int* start,
                              int* end)
{
    int s = truncSeconds(qrsOnset - 0.2 * rate);
    const double earliest = rPosition - 0.4 * rrSamples;
    if (s < earliest)
        s = truncSeconds(earliest);
    if (s < 2)
        s = 2;
    *start = s;
    *end = truncSeconds(qrsOnset - 0.005 * rate);
}

void TBeatDelineator::tWindow(int rPosition, int rrSamples, int beatLength, int rate,
                              int* start, int* end)
{
    *start = truncSeconds(rPosition + 0.1 * rate);
    int e = rrSamples >= 0.7 * rate ? truncSeconds(rPosition + 0.4 * rate)
                                    : truncSeconds(rPosition + 0.5 * rrSamples);
    if (e > beatLength - 3)
        e = beatLength - 3;
    *end = e;
}

void TBeatDelineator::delineate(const VectorPropio& beat, int rate, int rPosition,
                                int rrSamples)
{
    if (rate != 250)
        throw TextError("TBeatDelineator::delineate : expecting 250 hz sampling rate");
    pOnset = pPeak = pEnd = 0;
    qrsOnset = qrsCrossing = qPeak = rPeak = sPeak = qrsEnd = 0;
    tOnset = tPeak = tEnd = 0;

    const VectorPropio w1 = scaleOf(kernels[0], beat);
    const VectorPropio w2 = scaleOf(kernels[1], beat);
    const VectorPropio w4 = scaleOf(kernels[3], beat);
    const double thr4 = 0.5 * rmsOf(w4);

    findQrs(w1, w2, rate, rPosition);
    findP(w4, thr4, rate, rPosition, rrSamples);
    findT(w4, thr4, rate, rPosition, rrSamples, beat.getCount());
}

void TBeatDelineator::findQrs(const VectorPropio& w1, const VectorPropio& w2, int rate,
                              int rPosition)
{
    const double thr2 = 1.25 * rmsOf(w2);
    const double reach = 0.1 * rate;
    const double side = 0.05 * rate;

    Extrema e;
    double largest = 0.0;
    double smallest = 0.0;
    for (int m = truncSeconds(rPosition - reach); m <= rPosition + reach; ++m) {
        if (!isQrsExtremum(w1, w2, m))
            continue;
        const double v = at(w2, m);
        if (v > largest) {
            largest = v;
            e.maxPos = m;
        } else if (v < smallest) {
            smallest = v;
            e.minPos = m;
        }
    }
    if (!e.found())
        return;
    const int maxPos = e.maxPos;
    const int minPos = e.minPos;

    // Lowest value below -limit (or highest above +limit) among the
    // qualifying positions from p stepping by dir while within side of p.
    auto search = [&](int p, int dir, bool lowest, double limit) {
        int best = -1;
        double bestValue = lowest ? -limit : limit;
        for (int m = p; dir > 0 ? m <= p + side : m >= p - side; m += dir) {
            if (!isQrsExtremum(w1, w2, m))
                continue;
            const double v = at(w2, m);
            if (lowest ? v < bestValue : v > bestValue) {
                bestValue = v;
                best = m;
            }
        }
        return best;
    };
    // First j from p towards q (inclusive) where w2 has the given sign.
    auto firstWithSign = [&](int p, int q, bool negative) {
        const int dir = q >= p ? 1 : -1;
        for (int j = p;; j += dir) {
            if (negative ? at(w2, j) < 0.0 : at(w2, j) > 0.0)
                return j;
            if (j == q)
                return q;
        }
    };
    // The scale-1 zero crossing between the two main scale-2 extrema.
    auto crossing = [&](int from, int to, bool upright) {
        int b = from;
        while (b <= to && (upright ? at(w1, b) <= 0.0 : at(w1, b) >= 0.0))
            ++b;
        if (std::fabs(at(w1, b - 1)) <= std::fabs(at(w1, b)))
            --b;
        return b;
    };

    if (minPos < maxPos) {
        const int b = crossing(minPos, maxPos, true);
        qrsCrossing = rPeak = b;
        qrsOnset = truncSeconds(minPos - 0.02 * rate);
        qrsEnd = truncSeconds(maxPos + 0.02 * rate);
        const int s = search(maxPos, 1, true, 0.1 * thr2);
        if (s >= 0 && s > maxPos) {
            qrsEnd = truncSeconds(s + 0.01 * rate);
            sPeak = firstWithSign(maxPos, s, true) - 1;
            const double half = 0.5 * at(w2, s);
            int k = s;
            while (k < s + side && at(w2, k) < half)
                ++k;
            if (at(w2, k) >= half)
                qrsEnd = k;
        }
        const int q = search(minPos, -1, false, 0.1 * thr2);
        if (q >= 0 && q < minPos) {
            qrsOnset = truncSeconds(q - 0.01 * rate);
            qPeak = firstWithSign(minPos, q, false) + 1;
        }
    } else {
        const int b = crossing(maxPos, minPos, false);
        qrsCrossing = b;
        qrsOnset = truncSeconds(maxPos - 0.02 * rate);
        qrsEnd = truncSeconds(minPos + 0.02 * rate);
        int initialR = 0;
        int terminalR = 0;
        const int o = search(maxPos, -1, true, 0.1 * thr2);
        const bool hasInitialR = o >= 0 && o < maxPos;
        if (hasInitialR) {
            qrsOnset = truncSeconds(o - 0.01 * rate);
            initialR = firstWithSign(maxPos, o, true) + 1;
        }
        const int t = search(minPos, 1, false, 0.1 * thr2);
        const bool hasTerminalR = t >= 0 && t > minPos;
        if (hasTerminalR) {
            qrsEnd = truncSeconds(t + 0.01 * rate);
            terminalR = firstWithSign(minPos, t, false) - 1;
        }
        if (hasInitialR) {
            rPeak = initialR;
            sPeak = b;
        } else if (hasTerminalR) {
            qPeak = b;
            rPeak = terminalR;
        } else {
            sPeak = qPeak = b;
        }
    }
}

namespace {

// The P and T search: w4 extrema at distance 2 whose size exceeds the limit.
Extrema waveExtrema(const VectorPropio& w4, int start, int end, double limit)
{
    Extrema e;
    double largest = 0.0;
    double smallest = 0.0;
    for (int j = start; j <= end; ++j) {
        const double v = at(w4, j);
        if (!(std::fabs(v) > limit) || !isExtremum(w4, j, 2))
            continue;
        if (v > largest) {
            largest = v;
            e.maxPos = j;
        }
        if (v < smallest) {
            smallest = v;
            e.minPos = j;
        }
    }
    return e;
}

} // namespace

void TBeatDelineator::findP(const VectorPropio& w4, double thr4, int rate, int rPosition,
                            int rrSamples)
{
    int start;
    int end;
    pWindow(qrsOnset, rPosition, rrSamples, rate, &start, &end);
    const Extrema e = waveExtrema(w4, start, end, 0.15 * thr4);
    if (!e.found())
        return;
    // The peak is the scale-4 zero crossing, walking back from the later extremum.
    const bool upright = e.minPos < e.maxPos;
    const int first = upright ? e.minPos : e.maxPos;
    const int last = upright ? e.maxPos : e.minPos;
    int c = last;
    while (c >= first && (upright ? at(w4, c) >= 0.0 : at(w4, c) <= 0.0))
        --c;
    pPeak = std::fabs(at(w4, c + 1)) <= std::fabs(at(w4, c)) ? c + 1 : c;
    pOnset = truncSeconds(first - 0.02 * rate);
    pEnd = truncSeconds(last + 0.02 * rate);
    if (pOnset < 0)
        pOnset = 0;
    if (pEnd >= qrsOnset)
        pEnd = qrsOnset - 1;
}

void TBeatDelineator::findT(const VectorPropio& w4, double thr4, int rate, int rPosition,
                            int rrSamples, int beatLength)
{
    int start;
    int end;
    tWindow(rPosition, rrSamples, beatLength, rate, &start, &end);
    const Extrema e = waveExtrema(w4, start, end, 0.2 * thr4);
    if (!e.found())
        return;
    // The peak is the scale-4 zero crossing, walking on from the earlier extremum.
    const bool upright = e.minPos < e.maxPos;
    const int first = upright ? e.minPos : e.maxPos;
    const int last = upright ? e.maxPos : e.minPos;
    int d = first;
    while (d <= last && (upright ? at(w4, d) <= 0.0 : at(w4, d) >= 0.0))
        ++d;
    tPeak = std::fabs(at(w4, d - 1)) <= std::fabs(at(w4, d)) ? d - 1 : d;
    tOnset = truncSeconds(first - 0.04 * rate);
    tEnd = truncSeconds(last + 0.04 * rate);
    if (tOnset <= qrsEnd)
        tOnset = qrsEnd + 1;
    if (tEnd >= beatLength)
        tEnd = beatLength - 1;
}
