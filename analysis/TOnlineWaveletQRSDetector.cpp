#include "analysis/TOnlineWaveletQRSDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "signal/SampleConversion.h"
#include "signal/TBufferedSignal.h"
#include "signal/TECGWaveletTransform.h"

namespace {

using LD = long double;
constexpr int32_t notFound = TOnlineQRSDetector::notFound;

// Truncation toward zero of a position computed in extended precision.
// Converting extended precision to a whole number directly switches the
// FPU's rounding mode, which stalls it; through a double it does not. The
// rounding to double can carry x across one whole number, which the
// comparison in extended precision then takes back.
int truncate(LD x)
{
    int t = static_cast<int>(static_cast<double>(x));
    if (x >= 0) {
        if (static_cast<LD>(t) > x)
            --t;
    } else if (static_cast<LD>(t) < x) {
        ++t;
    }
    return t;
}

// The last whole position at most x.
int floorOf(LD x)
{
    const int t = truncate(x);
    return static_cast<LD>(t) > x ? t - 1 : t;
}

int sign(int v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

bool found(int32_t position)
{
    return position > notFound;
}

// Output i of an antisymmetric kernel of taps whole taps w over inputs xs:
// the sum over j < taps/2 of w[j] (xs[i-j] - xs[i-(taps-1-j)]), in 32 bits.
using v4si = int __attribute__((vector_size(16)));

v4si load4(const int* p)
{
    v4si v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(int* p, v4si v)
{
    std::memcpy(p, &v, sizeof v);
}

// Scale values of the quadratic-spline cascade, n of them: W = 2 (a[i -
// spacing] - a[i]) divided by 2^shift, as doubles into out and as whole
// numbers truncated toward zero into ring. A power of two divides both ways
// without a division: the double by multiplying with its exact reciprocal,
// the whole number by adding 2^shift - 1 to a negative value before the
// arithmetic shift. Four values at a time; every step is exact.
void cascadeScale(const int* a, int spacing, int shift, int n, double* out, int* ring)
{
    using v4df = double __attribute__((vector_size(32)));
    const int roundUp = (1 << shift) - 1;
    const double reciprocal = 1.0 / (1 << shift);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const v4si w = 2 * (load4(a + i - spacing) - load4(a + i));
        store4(ring + i, (w + ((w >> 31) & roundUp)) >> shift);
        const v4df y = __builtin_convertvector(w, v4df) * reciprocal;
        std::memcpy(out + i, &y, sizeof y);
    }
    for (; i < n; ++i) {
        const int w = 2 * (a[i - spacing] - a[i]);
        out[i] = static_cast<double>(w) * reciprocal;
        ring[i] = (w + ((w >> 31) & roundUp)) >> shift;
    }
}

template <int Taps>
void antisymmetricSumsOf(const int* w, const int* xs, int n, int* out)
{
    int i = 0;
    // Four outputs at a time; integer sums are exact in any order.
    for (; i + 4 <= n; i += 4) {
        v4si sum = {0, 0, 0, 0};
        for (int j = 0; j < Taps / 2; ++j)
            sum += w[j] * (load4(xs + i - j) - load4(xs + i - (Taps - 1 - j)));
        std::memcpy(out + i, &sum, sizeof sum);
    }
    for (; i < n; ++i) {
        int sum = 0;
        for (int j = 0; j < Taps / 2; ++j)
            sum += w[j] * (xs[i - j] - xs[i - (Taps - 1 - j)]);
        out[i] = sum;
    }
}

void antisymmetricSums(const int* w, int taps, const int* xs, int n, int* out)
{
    switch (taps) {
    case 2: return antisymmetricSumsOf<2>(w, xs, n, out);
    case 6: return antisymmetricSumsOf<6>(w, xs, n, out);
    case 14: return antisymmetricSumsOf<14>(w, xs, n, out);
    case 30: return antisymmetricSumsOf<30>(w, xs, n, out);
    default:
        for (int i = 0; i < n; ++i) {
            int sum = 0;
            for (int j = 0; j < taps / 2; ++j)
                sum += w[j] * (xs[i - j] - xs[i - (taps - 1 - j)]);
            out[i] = sum;
        }
    }
}

// The kernel of scale s (0 to 3) of the quadratic-spline filter bank, times
// 256: the high-pass [-2, 2] at spacing 2^s over the low-passes [1 3 3 1] / 8
// at spacings 1 .. 2^(s-1).
std::vector<long long> cascadeKernel(int s)
{
    auto convolve = [](const std::vector<long long>& a, const std::vector<long long>& b) {
        std::vector<long long> r(a.size() + b.size() - 1, 0);
        for (size_t i = 0; i < a.size(); ++i)
            for (size_t j = 0; j < b.size(); ++j)
                r[i + j] += a[i] * b[j];
        return r;
    };
    auto spaced = [](std::vector<long long> taps, int spacing) {
        std::vector<long long> r((taps.size() - 1) * static_cast<size_t>(spacing) + 1, 0);
        for (size_t i = 0; i < taps.size(); ++i)
            r[i * static_cast<size_t>(spacing)] = taps[i];
        return r;
    };
    std::vector<long long> kernel = {256};
    for (int k = 0; k < s; ++k)
        kernel = convolve(kernel, spaced({1, 3, 3, 1}, 1 << k));
    kernel = convolve(kernel, spaced({-2, 2}, 1 << s));
    for (long long& tap : kernel)
        tap /= 1LL << (3 * s);  // the low-passes' 1/8 each
    return kernel;
}

// An input sample as the whole number getSample gives for it.
long long wholeSample(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

// Integer scale values of one channel, read as the signal serves them: from
// the detector's integer rings where they hold the position, else from the
// scale signal itself.
class Scales {
public:
    using View = TOnlineWaveletQRSDetector<short>::ScaleView;

    Scales(const TOnlineWaveletQRSDetector<short>::ScaleChannels& channels, const View* views)
        : channels(channels)
    {
        for (int s = 0; s < 4; ++s)
            this->views[s] = views ? views[s] : View();
    }

    int x(int scale, int p) const
    {
        if (static_cast<unsigned>(p - heldFirst) < static_cast<unsigned>(heldCount))
            return held[scale - 1][p - heldFirst];
        return read(scale, p);
    }

    // Copies the values of positions [first, last] of the four scales, in
    // order, into buffer, so that a stretch read many times over is read
    // from plain arrays: no ring slot to work out, no view to ask. The
    // values are those x gives; the scales must not grow while they are held.
    void hold(int first, int last, std::vector<int>& buffer)
    {
        const int count = last - first + 1;
        heldCount = 0;
        if (count <= 0)
            return;
        if (buffer.size() < 4 * static_cast<size_t>(count))
            buffer.resize(4 * static_cast<size_t>(count));
        for (int s = 0; s < 4; ++s) {
            int* out = buffer.data() + static_cast<size_t>(s) * static_cast<size_t>(count);
            const View& v = views[s];
            if (v.values != nullptr && first >= v.lo && last < v.count) {
                // In the ring: at most two runs of consecutive slots.
                for (int p = first; p <= last;) {
                    const int slot = p & v.mask;
                    const int run = std::min(last - p + 1, v.mask + 1 - slot);
                    std::copy_n(v.values + slot, run, out + (p - first));
                    p += run;
                }
            } else {
                for (int p = first; p <= last; ++p)
                    out[p - first] = read(s + 1, p);
            }
            held[s] = out;
        }
        heldFirst = first;
        heldCount = count;
    }

    // A strict extremum of scale s at p at distance d.
    bool extremum(int scale, int p, int d) const
    {
        const int before = x(scale, p - d);
        const int here = x(scale, p);
        const int after = x(scale, p + d);
        return (before < here && here > after) || (before > here && here < after);
    }

private:
    // Kept out of line, so that x stays small enough to be inlined wherever
    // it is read.
    [[gnu::noinline]] int read(int scale, int p) const
    {
        const View& v = views[scale - 1];
        if (static_cast<unsigned>(p - v.lo) < static_cast<unsigned>(v.count - v.lo))
            return v.values[p & v.mask];
        return channels.scales[scale - 1]->getSample(channels.channel, p);
    }

    const TOnlineWaveletQRSDetector<short>::ScaleChannels& channels;
    View views[4];
    const int* held[4] = {};
    int heldFirst = 0;
    int heldCount = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// Mark window.

namespace {

int powerOfTwoAtLeast(long long n)
{
    int size = 1;
    while (size < n)
        size *= 2;
    return size;
}

} // namespace

template <typename T>
TOnlineWaveletQRSDetector<T>::TMarker::TMarker(int n)
    : N(n > 0 ? n : 1), size(powerOfTwoAtLeast(2LL * N)), mask(size - 1), marks(new int[static_cast<size_t>(size)]())
{
}

template <typename T>
TOnlineWaveletQRSDetector<T>::TMarker::~TMarker()
{
    delete[] marks;
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::TMarker::shift(int k)
{
    if (k <= 0)
        return;
    // The positions gained, offset+N .. offset+N+k-1, take slots that no
    // position of the window holds.
    if (k >= size) {
        std::fill(marks, marks + size, 0);
    } else {
        for (int i = 0; i < k; ++i)
            marks[(offset + N + i) & mask] = 0;
    }
    offset += k;
}

// ---------------------------------------------------------------------------
// Parameters.

template <typename T>
TOnlineWaveletQRSDetector<T>::Parameters::Parameters() : values{0.05, 0.2, 0.2, 0.06, 0.04}
{
}

template <typename T>
double TOnlineWaveletQRSDetector<T>::Parameters::getParameter(int i) const
{
    return i >= 0 && i <= 4 ? values[i] : 0.0;
}

// ---------------------------------------------------------------------------
// Life cycle.

template <typename T>
TOnlineWaveletQRSDetector<T>::TOnlineWaveletQRSDetector() = default;

template <typename T>
TOnlineWaveletQRSDetector<T>::~TOnlineWaveletQRSDetector()
{
    // finish normally ran first; this only covers an owner that skipped it.
    release();
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::release()
{
    for (ChannelState& state : states) {
        delete state.marks;
        state.marks = nullptr;
    }
    for (int s = 0; s < 4; ++s) {
        delete scaleSignals[s];
        scaleSignals[s] = nullptr;
    }
}

template <typename T>
TSignal* TOnlineWaveletQRSDetector<T>::getScale(int index) const
{
    return index >= 0 && index < 4 ? scaleSignals[index] : nullptr;
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::start(TSignal* signal, double startTime, double endTime)
{
    TOnlineQRSDetector::start(signal, startTime, endTime);
    release();
    delay = signal->getSamplingRate();
    const int blockSize = signal->getBlockSize();
    const int channelCount = std::min(signal->getChannelCount(), maxChannels);
    cascade = true;
    for (int s = 0; s < 4; ++s) {
        int taps = 0;
        const double* kernel = TECGWaveletTransform<short>::getKernel(s, &taps);
        ScaleKernel& k = kernels[s];
        k.taps.assign(kernel, kernel + taps);
        k.delay = taps / 2;
        // Every tap a whole number of 1/256: the sums are then exact, in
        // integers as in floating point.
        k.whole.clear();
        k.exact = true;
        for (double tap : k.taps) {
            const long double scaled = static_cast<long double>(tap) * 256;
            k.exact = k.exact && scaled == std::trunc(scaled) && std::fabs(scaled) < 65536;
            k.whole.push_back(static_cast<long long>(scaled));
        }
        k.whole32.assign(k.whole.begin(), k.whole.end());
        k.absSum = 0;
        for (long long w : k.whole)
            k.absSum += w < 0 ? -w : w;
        k.antisymmetric = true;
        for (int j = 0; j < taps; ++j)
            k.antisymmetric = k.antisymmetric && k.whole[static_cast<size_t>(j)] == -k.whole[static_cast<size_t>(taps - 1 - j)];
        k.position = 0;
        cascade = cascade && k.whole == cascadeKernel(s);
        scaleSignals[s] = new TBufferedSignal<double>(blockSize, 10 * blockSize, channelCount,
                                                      signal->getSamplingRate());
    }
    const double rate = signal->getSamplingRate();
    // Truly flat: the limit under which a lead that delineated a QRS is
    // still rejected as flat, held for a whole second, the detector's
    // look-ahead (no ECG lead that carries signal stays within a few codes
    // that long).
    flatLimit = std::max(1, (1 << signal->getResolution()) / 512);
    flatSamples = std::max(1, signal->getSamplingRate());
    for (FlatRun& run : flatRuns)
        run = FlatRun();
    // 16 s of each scale: the marks' 10 s window, a pass and the look-back
    // of the delineation and the search-back.
    ringSize = 1024;
    while (ringSize < 16 * rate)
        ringSize *= 2;
    ringSpan = std::min(ringSize, 10 * blockSize);
    for (int s = 0; s < 4; ++s)
        ringCount[s] = 0;
    for (int c = 0; c < channelCount; ++c)
        for (std::vector<int>& ring : scaleRings[c])
            ring.assign(static_cast<size_t>(ringSize), 0);
    for (int c = 0; c < channelCount; ++c) {
        ChannelState& state = states[c];
        state = ChannelState();
        state.marks = new TMarker(truncate(10 * static_cast<LD>(rate)));
        // The window follows the processed range, wherever the detector starts.
        state.marks->setOffset(processedPosition);
        state.rate = rate;
        state.period = static_cast<double>(1.0L / rate);
        state.bits = signal->getResolution();
        for (int i = 0; i < 5; ++i)
            state.parameters[i] = parameters.getParameter(i);
        state.meanRR = 0.75;
        state.lastMarkPosition = 0;
        state.markedTo = processedPosition;
        for (WindowEnergy& energy : energies[c])
            energy = WindowEnergy();
    }
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::finish()
{
    handOverLastBeats();
    release();
    TOnlineQRSDetector::finish();
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::handOverLastBeats()
{
    if (signal == nullptr || rrAverager == nullptr || scaleSignals[0] == nullptr)
        return;
    const int channelCount = std::min(signal->getChannelCount(), maxChannels);
    if (channelCount <= 0)
        return;

    // The delay kept the last second back for the look-ahead of the marks.
    // What of it every read of a pass can reach is detected now: a pass reads
    // the scales up to the look-ahead past its end, plus twice the
    // cross-scale window and the widest extremum test beyond that.
    updateScales();
    int available = scaleSignals[0]->getSampleCount();
    for (TBufferedSignal<double>* scale : scaleSignals)
        available = std::min(available, scale->getSampleCount());
    const ChannelState& first = states[0];
    const int reach = markLookAhead(first) + 2 * truncate(first.rate * static_cast<LD>(first.parameters[0])) + 8;
    processTo(available - reach);

    // Each channel's last accepted beat, still waiting for its successor.
    BeatData last[maxChannels];
    const BeatData* buffers[maxChannels] = {};
    int counts[maxChannels] = {};
    for (int c = 0; c < channelCount; ++c) {
        ChannelState& state = states[c];
        buffers[c] = &last[c];
        if (!state.hasPreviousR)
            continue;
        const ScaleChannels scales{{scaleSignals[0], scaleSignals[1], scaleSignals[2], scaleSignals[3]}, c};
        double thr[5] = {};
        thresholds(state, scales, processedPosition, thr);
        delineateBeat(state, scales, thr[1], thr[2], thr[3], thr[4], state.previousR, noNextR, state.meanRR,
                      last[c]);
        state.hasPreviousR = false;
        counts[c] = 1;
    }
    fuseChannels(buffers, counts, true);
}

template <typename T>
int TOnlineWaveletQRSDetector<T>::detectChannel(int channel, int from, int to, BeatData* out)
{
    // The first channel of a pass brings the scales up to date.
    updateScales();
    const ScaleChannels scales{{scaleSignals[0], scaleSignals[1], scaleSignals[2], scaleSignals[3]},
                               channel};
    return detectChannelBeats(states[channel], scales, from, to, out);
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::updateScales()
{
    if (ringSize <= 0 || signal == nullptr || scaleSignals[0] == nullptr)
        return;
    const int channelCount = std::min(signal->getChannelCount(), maxChannels);
    const int count = signal->getSampleCount();
    // Output p of scale s is the sum over j of tap j times the input at
    // p + delay - j, inputs before the start reading 0: the stream
    // convolution of the transform. Every scale's new outputs need the
    // inputs from the oldest one's first tap on, read once per channel.
    int from = count;
    bool any = false;
    for (const ScaleKernel& k : kernels) {
        if (count - k.delay > k.position) {
            any = true;
            from = std::min(from, k.position + k.delay - (static_cast<int>(k.taps.size()) - 1));
        }
    }
    if (!any)
        return;
    const int length = count - from;
    if (static_cast<int>(inputs.size()) < length)
        inputs.resize(static_cast<size_t>(length));
    const int mask = ringSize - 1;
    for (int s = 0; s < 4; ++s) {
        ScaleKernel& k = kernels[s];
        const int end = count - k.delay;
        const int n = end - k.position;
        if (n <= 0)
            continue;
        const int taps = static_cast<int>(k.taps.size());
        if (static_cast<int>(outputs[0].size()) < n)
            for (std::vector<double>& o : outputs)
                o.resize(static_cast<size_t>(n));
        const double* rows[maxChannels] = {};
        for (int c = 0; c < channelCount; ++c) {
            // The inputs as whole numbers, the values getSample would give.
            double* x = inputs.data();
            if (!inputsRead[c]) {
                signal->getSamples(c, from, length, x);
                inputsRead[c] = true;
                std::vector<long long>& xi = wholeInputs[c];
                if (static_cast<int>(xi.size()) < length)
                    xi.resize(static_cast<size_t>(length));
                // The 32-bit copy is made alongside; it is used only when
                // every input fits it.
                std::vector<int>& xs = smallInputs[c];
                if (static_cast<int>(xs.size()) < length)
                    xs.resize(static_cast<size_t>(length));
                long long maxAbs = 0;
                for (int i = 0; i < length; ++i) {
                    const long long v = wholeSample(x[i]);
                    xi[static_cast<size_t>(i)] = v;
                    xs[static_cast<size_t>(i)] = static_cast<int>(v);
                    maxAbs = std::max(maxAbs, v < 0 ? -v : v);
                }
                maxAbsInput[c] = maxAbs;
                followFlatRun(c, xi.data(), from, count);
                cascadeInputs[c] = cascade && maxAbs < cascadeLimit;
                if (cascadeInputs[c])
                    smoothInputs(c, length);
            }
            const long long* xi = wholeInputs[c].data();
            double* out = outputs[static_cast<size_t>(c)].data();
            int* ring = scaleRings[c][s].data();
            // Input index of the newest tap of output p: p + delay - from.
            const long long* newest = xi + (k.position + k.delay - from);
            if (cascadeInputs[c]) {
                // Scale s + 1 is the difference of the s-th smoothing 2^s
                // samples apart: W = 2 (A[m - 2^s] - A[m]), A scaled by 8^s,
                // so the value is W / 8^s, exactly.
                const int* a = (s == 0 ? smallInputs[c].data() : smoothed[c][s - 1].data()) +
                               (k.position + k.delay - from);
                // The ring in at most two runs of consecutive slots, so
                // that each run is a plain array.
                for (int i = 0; i < n;) {
                    const int slot = (k.position + i) & mask;
                    const int run = std::min(n - i, ringSize - slot);
                    cascadeScale(a + i, 1 << s, 3 * s, run, out + i, ring + slot);
                    i += run;
                }
            } else if (k.exact && k.antisymmetric && k.absSum * 2 * maxAbsInput[c] <= INT_MAX) {
                // Antisymmetric taps: tap j and tap taps-1-j act on the
                // difference of their two inputs, summed in 32 bits (no
                // product nor sum can reach 2^31 with these inputs) a tap at
                // a time over the whole run, which vectorises.
                const int* xs = smallInputs[c].data() + (k.position + k.delay - from);
                std::vector<int>& acc = sums32;
                if (static_cast<int>(acc.size()) < n)
                    acc.resize(static_cast<size_t>(n));
                int* a = acc.data();
                antisymmetricSums(k.whole32.data(), taps, xs, n, a);
                for (int i = 0; i < n; ++i) {
                    out[i] = static_cast<double>(a[i]) / 256;
                    // Exactly truncToInt of that quotient.
                    ring[(k.position + i) & mask] = a[i] / 256;
                }
            } else if (k.exact) {
                const long long* w = k.whole.data();
                for (int i = 0; i < n; ++i) {
                    long long sum = 0;
                    const long long* at = newest + i;
                    for (int j = 0; j < taps; ++j)
                        sum += w[j] * at[-j];
                    const double y = static_cast<double>(sum) / 256;
                    out[i] = y;
                    ring[(k.position + i) & mask] = truncToInt(y);
                }
            } else {
                // Extended-precision sums from the first tap on.
                const double* w = k.taps.data();
                for (int i = 0; i < n; ++i) {
                    LD sum = 0.0L;
                    const long long* at = newest + i;
                    for (int j = 0; j < taps; ++j)
                        sum += static_cast<LD>(w[j]) * static_cast<LD>(at[-j]);
                    const double y = static_cast<double>(sum);
                    out[i] = y;
                    ring[(k.position + i) & mask] = truncToInt(y);
                }
            }
            rows[c] = out;
        }
        scaleSignals[s]->appendChannelDoubles(rows, n);
        k.position = end;
        ringCount[s] = end;
    }
    for (bool& read : inputsRead)
        read = false;
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::smoothInputs(int channel, int length)
{
    // A_k = [1 3 3 1] at spacing 2^(k-1) over A_(k-1), A_0 the inputs: the
    // low-pass of the transform's filter bank, left unnormalised (A_k is
    // 8^k times the smoothed signal), each from the first position whose
    // taps all fall on known values; positions before it are never read.
    const int* previous = smallInputs[channel].data();
    int start = 0;
    for (int k = 0; k < 3; ++k) {
        std::vector<int>& a = smoothed[channel][k];
        if (static_cast<int>(a.size()) < length)
            a.resize(static_cast<size_t>(length));
        const int d = 1 << k;
        start += 3 * d;
        int* out = a.data();
        int i = start;
        // Four at a time: integer sums are exact in any order.
        for (; i + 4 <= length; i += 4)
            store4(out + i, load4(previous + i) + 3 * (load4(previous + i - d) + load4(previous + i - 2 * d)) +
                                load4(previous + i - 3 * d));
        for (; i < length; ++i)
            out[i] = previous[i] + 3 * (previous[i - d] + previous[i - 2 * d]) + previous[i - 3 * d];
        previous = out;
    }
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::scaleViews(const ScaleChannels& scales, ScaleView views[4]) const
{
    for (int s = 0; s < 4; ++s)
        views[s] = ScaleView();
    const int c = scales.channel;
    if (ringSize <= 0 || c < 0 || c >= maxChannels || signal == nullptr ||
        c >= std::min(signal->getChannelCount(), maxChannels))
        return;
    for (int s = 0; s < 4; ++s) {
        if (scales.scales[s] != scaleSignals[s] || scaleSignals[s] == nullptr ||
            scaleRings[c][s].size() != static_cast<size_t>(ringSize))
            return;
    }
    for (int s = 0; s < 4; ++s) {
        // The signal may have grown since the rings were brought up to date:
        // only what they hold is read from them.
        views[s].values = scaleRings[c][s].data();
        views[s].mask = ringSize - 1;
        views[s].count = ringCount[s];
        views[s].lo = std::max(0, ringCount[s] - ringSpan);
    }
}

// ---------------------------------------------------------------------------
// Detection.

namespace {

// The sum of the squared values of positions [first, end) of a ring view,
// read in runs of consecutive slots.
long long ringSquares(const TOnlineWaveletQRSDetector<short>::ScaleView& view, int first, int end)
{
    long long sum = 0;
    while (first < end) {
        const int slot = first & view.mask;
        const int run = std::min(end - first, view.mask + 1 - slot);
        const int* v = view.values + slot;
        for (int j = 0; j < run; ++j)
            sum += static_cast<long long>(v[j]) * v[j];
        first += run;
    }
    return sum;
}

// The first position of [first, last] whose mark passes test, else last + 1.
// Marks are sparse: the slots are scanned four at a time, test taking a
// vector of four marks as well as a single one.
template <typename Marker, typename Test>
int nextWhere(const Marker& marks, int first, int last, Test test)
{
    const int* slots = marks.slots();
    const int mask = marks.slotMask();
    for (int p = first; p <= last;) {
        const int slot = p & mask;
        const int run = std::min(last - p + 1, mask + 1 - slot);
        const int* v = slots + slot;
        int i = 0;
        for (; i + 4 <= run; i += 4) {
            const v4si hit = test(load4(v + i));
            long long halves[2];
            std::memcpy(halves, &hit, sizeof halves);
            if ((halves[0] | halves[1]) != 0)
                break;
        }
        for (; i < run; ++i)
            if (test(v[i]))
                return p + i;
        p += run;
    }
    return last + 1;
}


// The next marked position after p and below end.
template <typename Marker>
bool nextMarked(const Marker& marks, int p, int end, int& out)
{
    const int last = std::min(end - 1, marks.lastPosition());
    const int q = nextWhere(marks, std::max(p + 1, marks.firstPosition()), last, [](auto m) { return m != 0; });
    if (q > last)
        return false;
    out = q;
    return true;
}

} // namespace

template <typename T>
void TOnlineWaveletQRSDetector<T>::thresholds(const ChannelState& state, const ScaleChannels& scales, int to,
                                              double thr[5])
{
    // The divisor stays 4 s while the window is still filling.
    static constexpr double factors[4] = {1.0, 1.25, 1.25, 0.5};
    const LD rate = state.rate;
    const int first = truncate(to - 4 * rate);
    thr[0] = 0.0;
    ScaleView views[4];
    scaleViews(scales, views);
    for (int s = 1; s <= 4; ++s) {
        const long long energy = windowEnergy(energies[scales.channel][s - 1], views[s - 1],
                                              scales.scales[s - 1], scales.channel, first, to);
        thr[s] = static_cast<double>(factors[s - 1] * std::sqrt(static_cast<LD>(energy) / (4 * rate)));
    }
}

template <typename T>
int TOnlineWaveletQRSDetector<T>::detectChannelBeats(ChannelState& state, const ScaleChannels& scales,
                                                      int from, int to, BeatData* out)
{
    ScaleView views[4];
    scaleViews(scales, views);
    const Scales sc(scales, views);
    const LD rate = state.rate;
    TMarker& marks = *state.marks;

    double thr[5] = {};
    thresholds(state, scales, to, thr);

    // A silent channel: nothing to find, nothing to change but a beat still
    // waiting for a successor that will not come.
    const LD silence = std::ldexp(1.0L, state.bits) * 0.005;
    if (to > 4 * rate && thr[1] <= silence && thr[2] <= silence && thr[3] <= silence &&
        thr[4] <= silence) {
        int count = 0;
        handOverBeforeFlat(state, scales, thr, to, out, count);
        marks.shift(to - from);
        return count;
    }

    // The maxima are marked ahead of the pass, so that a QRS whose two slopes
    // straddle the end of the pass is judged with both of its marks: judged
    // with only the first, that mark would look isolated and be removed, and
    // whether a beat is found would depend on where passes happen to end.
    const int ahead = to + markLookAhead(state);
    markAcrossScales(state, scales, thr[2], thr[3], thr[4], std::max(state.markedTo, from), ahead);
    state.markedTo = std::max(state.markedTo, ahead);
    removeWeakMarks(state, scales, from, to);

    int count = 0;
    if (from - state.lastMarkPosition > 3 * rate) {
        // After more than 3 s without marks the channel starts a new run. The
        // beat still waiting for its successor is a real beat: hand it over
        // with what is known of it rather than lose it.
        if (state.hasPreviousR)
            delineateBeat(state, scales, thr[1], thr[2], thr[3], thr[4], state.previousR, noNextR,
                          state.meanRR, out[count++]);
        state.lastMarkPosition = from;
        state.hasFirstMark = false;
        state.hasPreviousR = false;
        state.hasPreviousEnd = false;
    }

    bool searchBackDone = false;
    if (!state.hasFirstMark) {
        int p = 0;
        if (nextMarked(marks, state.lastMarkPosition, to, p)) {
            state.hasFirstMark = true;
            state.firstMark = p;
        }
    }

    while (state.hasFirstMark) {
        const int J = state.firstMark;
        int i = 0;
        if (!nextMarked(marks, J, to, i))
            break;
        const int markJ = marks.get(J);
        const int markI = marks.get(i);
        if (sign(markJ) == sign(markI) || !(i - J < 0.15 * rate)) {
            marks.set(J, 0);
            state.firstMark = i;
            continue;
        }

        // R at the scale-2 zero crossing between the two maxima.
        int R = (J + i) / 2;
        if (markJ > markI) {
            int W = J;
            while (W <= i && sc.x(2, W) >= 0)
                ++W;
            if (sc.x(2, W) < 0)
                R = W;
        } else if (markJ < markI) {
            int W = J;
            while (W <= i && sc.x(2, W) <= 0)
                ++W;
            if (sc.x(2, W) > 0)
                R = W;
        }

        const LD RR = state.hasPreviousR ? (R - state.previousR) * static_cast<LD>(state.period) : 0.0L;
        if (RR > 0 && RR < 0.15) {
            // Too soon after the accepted complex.
            marks.set(J, 0);
            marks.set(i, 0);
        } else if (!searchBackDone && RR > 1.4 * static_cast<LD>(state.meanRR)) {
            // A long gap: look again between the two complexes with lower
            // thresholds, then pair from just after the previous complex.
            markMaxima(state, scales, thr[2] * 0.7, thr[3] * 0.7, thr[4] * 0.7,
                       truncate(state.previousR + 0.15 * rate), truncate(R - 0.15 * rate));
            searchBackDone = true;
            int p = 0;
            i = nextMarked(marks, state.previousR - 1, to, p) ? p : to;
        } else {
            if (state.hasPreviousR)
                delineateBeat(state, scales, thr[1], thr[2], thr[3], thr[4], state.previousR, R,
                              state.meanRR, out[count++]);
            state.previousR = R;
            state.hasPreviousR = true;
            searchBackDone = false;
            if (RR > 0.15 && RR < 2.0)
                state.meanRR = static_cast<double>(0.8 * static_cast<LD>(state.meanRR) + 0.2 * RR);
        }

        state.lastMarkPosition = i;
        int next = 0;
        if (nextMarked(marks, i, to, next)) {
            state.firstMark = next;
        } else {
            state.hasFirstMark = false;
        }
    }

    handOverBeforeFlat(state, scales, thr, to, out, count);
    marks.shift(to - from);
    return count;
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::followFlatRun(int channel, const long long* inputs, int from, int count)
{
    FlatRun& run = flatRuns[channel];
    if (run.scannedTo < from) {
        // Nothing known before the first read.
        run.scannedTo = from;
        run.start = from;
        run.min = run.max = inputs[0];
    }
    // Whether a sample extends the run follows the signal's noise, which no
    // branch predicts: the run is updated through a mask instead (a plain
    // selection the compiler turns back into a branch).
    int start = run.start;
    long long min = run.min;
    long long max = run.max;
    for (int p = run.scannedTo; p < count; ++p) {
        const long long v = inputs[p - from];
        const long long lo = std::min(min, v);
        const long long hi = std::max(max, v);
        const long long extends = -static_cast<long long>(hi - lo < flatLimit);  // all ones or none
        start = static_cast<int>((start & extends) | (p & ~extends));
        min = (lo & extends) | (v & ~extends);
        max = (hi & extends) | (v & ~extends);
    }
    run.start = start;
    run.min = min;
    run.max = max;
    run.scannedTo = std::max(run.scannedTo, count);
    carriesSignal[channel] = run.scannedTo - run.start < flatSamples;
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::handOverBeforeFlat(ChannelState& state, const ScaleChannels& scales,
                                                      const double thr[5], int to, BeatData* out, int& count)
{
    const FlatRun& run = flatRuns[scales.channel];
    if (!state.hasPreviousR || run.start <= state.previousR || run.start > to ||
        run.scannedTo - run.start < flatSamples)
        return;
    delineateBeat(state, scales, thr[1], thr[2], thr[3], thr[4], state.previousR, noNextR, state.meanRR,
                  out[count++]);
    state.hasPreviousR = false;
}

template <typename T>
int TOnlineWaveletQRSDetector<T>::markLookAhead(const ChannelState& state) const
{
    const LD rate = state.rate;
    const LD reach = 2 * (rate * state.parameters[0]) + std::max(0.15 * rate, rate * state.parameters[1]);
    return truncate(reach) + 2;
}

template <typename T>
long long TOnlineWaveletQRSDetector<T>::windowEnergy(WindowEnergy& energy, const ScaleView& view, TSignal* scale,
                                                     int channel, int first, int to)
{
    const int length = to - first;
    if (length <= 0)
        return 0;
    // Squares of position p at p mod size, a power of two of at least the
    // window's length: the size of the stored squares while the length holds.
    const int size = energy.valid && energy.length == length ? static_cast<int>(energy.squares.size())
                                                             : powerOfTwoAtLeast(length);
    const int mask = size - 1;
    // The squared integer values of [from, from + count) into the window's
    // slots, their sum returned: from the integer ring where it holds them
    // all, else from the scale signal.
    auto addSquares = [&](int from, int count) {
        long long sum = 0;
        long long* squares = energy.squares.data();
        if (from - view.lo >= 0 && from + count <= view.count && view.values != nullptr) {
            for (int j = 0; j < count; ++j) {
                const long long v = view.values[(from + j) & view.mask];
                squares[(from + j) & mask] = v * v;
                sum += v * v;
            }
        } else {
            if (static_cast<int>(scratch.size()) < count)
                scratch.resize(static_cast<size_t>(count));
            scale->getSamples(channel, from, count, scratch.data());
            for (int j = 0; j < count; ++j) {
                const long long v = truncToInt(scratch[static_cast<size_t>(j)]);
                squares[(from + j) & mask] = v * v;
                sum += v * v;
            }
        }
        return sum;
    };
    // The ring of the scale must still hold the values the window dropped
    // since they were summed; otherwise the window is summed afresh, as
    // values the ring no longer holds read as 0.
    const int oldestHeld = scale->getSampleCount() - 10 * scale->getBlockSize();
    const bool slides = energy.valid && energy.length == length &&
                        first >= energy.start && to >= energy.end && first < energy.end &&
                        energy.start >= oldestHeld;
    if (slides && view.values != nullptr && energy.start >= view.lo && to <= view.count) {
        // Both the values leaving and those entering are in the integer
        // ring: square them there, the stored squares left behind.
        energy.sum -= ringSquares(view, energy.start, first);
        energy.sum += ringSquares(view, energy.end, to);
        energy.squaresCurrent = false;
    } else if (!slides || !energy.squaresCurrent) {
        energy.squares.assign(static_cast<size_t>(size), 0);
        energy.length = length;
        energy.sum = addSquares(first, length);
        energy.squaresCurrent = true;
    } else {
        for (int p = energy.start; p < first; ++p)
            energy.sum -= energy.squares[static_cast<size_t>(p & mask)];
        energy.sum += addSquares(energy.end, to - energy.end);
    }
    energy.start = first;
    energy.end = to;
    energy.valid = true;
    return energy.sum;
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::markMaxima(ChannelState& state, const ScaleChannels& scales,
                                              double thr2, double thr3, double thr4, int from, int to)
{
    markAcrossScales(state, scales, thr2, thr3, thr4, from, to);
    removeWeakMarks(state, scales, from, to);
}

template <typename T>
void TOnlineWaveletQRSDetector<T>::markAcrossScales(ChannelState& state, const ScaleChannels& scales,
                                                    double thr2, double thr3, double thr4, int from,
                                                    int to)
{
    ScaleView views[4];
    scaleViews(scales, views);
    Scales sc(scales, views);
    TMarker& marks = *state.marks;
    const LD rate = state.rate;
    const LD crossScale = rate * state.parameters[0];

    // Whether a position of scale 3 or 2 is a maximum above its threshold,
    // and its sign: the windows of neighbouring scale-4 maxima overlap, so
    // each position is judged once, when first asked. 0: not judged yet,
    // 1: no, else 3 + sign.
    const int span = truncate(2 * crossScale) + 3;
    const int lo = from - span;
    const int size = to + span - lo + 1;
    if (size <= 0)
        return;
    // Every read lies within two cross-scale windows and the widest
    // extremum test of the range marked.
    sc.hold(lo - 4, to + span + 4, heldScales);
    if (static_cast<int>(judged3.size()) < size) {
        judged3.resize(static_cast<size_t>(size));
        judged2.resize(static_cast<size_t>(size));
    }
    std::fill(judged3.begin(), judged3.begin() + size, 0);
    std::fill(judged2.begin(), judged2.begin() + size, 0);
    auto judge3 = [&](int f) {
        const int x3 = sc.x(3, f);
        return std::abs(x3) >= thr3 && (sc.extremum(3, f, 2) || sc.extremum(3, f, 3)) ? 3 + sign(x3) : 1;
    };
    auto judge2 = [&](int j) {
        const int x2 = sc.x(2, j);
        return std::abs(x2) >= thr2 && (sc.extremum(2, j, 2) || sc.extremum(2, j, 3) || sc.extremum(2, j, 4))
                   ? 3 + sign(x2)
                   : 1;
    };
    auto cached = [&](std::vector<signed char>& judged, int p, auto judge) {
        const int k = p - lo;
        if (k < 0 || k >= size)
            return judge(p);
        if (judged[static_cast<size_t>(k)] == 0)
            judged[static_cast<size_t>(k)] = static_cast<signed char>(judge(p));
        return static_cast<int>(judged[static_cast<size_t>(k)]);
    };

    // The last whole position within the cross-scale window after p.
    auto windowEnd = [crossScale](int p) { return floorOf(p + crossScale); };

    // Maxima that agree from scale 4 down to scale 2. A scale-3 maximum
    // marks the same scale-2 maxima whichever scale-4 maximum it agrees
    // with, so each is followed down once.
    if (static_cast<int>(followed3.size()) < size)
        followed3.resize(static_cast<size_t>(size));
    std::fill(followed3.begin(), followed3.begin() + size, 0);
    for (int i = from; i < to; ++i) {
        const int x4 = sc.x(4, i);
        if (!(std::abs(x4) >= thr4 && sc.extremum(4, i, 2)))
            continue;
        const int fEnd = windowEnd(i);
        for (int f = truncate(i - crossScale); f <= fEnd; ++f) {
            const int q3 = cached(judged3, f, judge3);
            if (q3 == 1 || q3 - 3 != sign(x4))
                continue;
            const int k = f - lo;
            const bool inCache = k >= 0 && k < size;
            if (inCache && followed3[static_cast<size_t>(k)])
                continue;
            if (inCache)
                followed3[static_cast<size_t>(k)] = 1;
            const int jEnd = windowEnd(f);
            for (int j = truncate(f - crossScale); j <= jEnd; ++j) {
                const int q2 = cached(judged2, j, judge2);
                if (q2 != 1 && q2 == q3)
                    marks.set(j, q2 - 3);
            }
        }
    }

}

namespace {

// removeWeakMarks over a stretch whose every neighbourhood lies in the mark
// window: the same steps, scanning the slots for the marks that matter.
template <typename Marker>
void removeWeakMarksInWindow(Marker& marks, const Scales& sc, LD isolation, LD redundancy, int from, int to)
{
    const auto marked = [](auto m) { return m != 0; };
    const int* slots = marks.slots();
    const int mask = marks.slotMask();
    for (int i = nextWhere(marks, from, to - 1, marked); i < to; i = nextWhere(marks, i + 1, to - 1, marked)) {
        const int mark = slots[i & mask];
        const int last = floorOf(i + isolation);
        const auto opposite = [mark](auto m) { return (m != 0) & (m != mark); };
        if (nextWhere(marks, truncate(i - isolation), last, opposite) > last)
            marks.poke(i, 0);
    }
    for (int p = nextWhere(marks, from, to - 1, marked); p < to; p = nextWhere(marks, p + 1, to - 1, marked)) {
        const int mark = slots[p & mask];
        const int last = floorOf(p + redundancy);
        const auto same = [mark](auto m) { return m == mark; };
        for (int k = nextWhere(marks, truncate(p - redundancy), last, same); k <= last;
             k = nextWhere(marks, k + 1, last, same)) {
            if (k == p)
                continue;
            // Once p has lost its mark nothing more changes around it.
            if (std::abs(sc.x(3, k)) > std::abs(sc.x(3, p))) {
                marks.poke(p, 0);
                break;
            }
            marks.poke(k, 0);
        }
    }
}

} // namespace

template <typename T>
void TOnlineWaveletQRSDetector<T>::removeWeakMarks(ChannelState& state, const ScaleChannels& scales,
                                                   int from, int to)
{
    ScaleView views[4];
    scaleViews(scales, views);
    const Scales sc(scales, views);
    TMarker& marks = *state.marks;
    const LD rate = state.rate;
    const LD redundancy = rate * state.parameters[1];

    // A mark with no opposite-sign mark within 0.15 s is no QRS slope.
    const LD isolation = 0.15 * rate;
    const int reach = truncate(std::max(isolation, redundancy)) + 2;
    if (from < to && marks.covers(from - reach, to + reach)) {
        removeWeakMarksInWindow(marks, sc, isolation, redundancy, from, to);
        return;
    }
    for (int i = from; i < to; ++i) {
        const int mark = marks.get(i);
        if (mark == 0)
            continue;
        bool opposite = false;
        for (int j = truncate(i - isolation); j <= i + isolation && !opposite; ++j) {
            const int other = marks.get(j);
            opposite = other != 0 && other != mark;
        }
        if (!opposite)
            marks.set(i, 0);
    }

    // Of two same-sign marks this close, the one weaker on scale 3 goes.
    for (int p = from; p < to; ++p) {
        if (marks.get(p) == 0)
            continue;
        for (int k = truncate(p - redundancy); k <= p + redundancy; ++k) {
            if (k == p)
                continue;
            const int mark = marks.get(p);
            if (mark == 0 || marks.get(k) != mark)
                continue;
            if (std::abs(sc.x(3, k)) > std::abs(sc.x(3, p)))
                marks.set(p, 0);
            else
                marks.set(k, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Delineation of one beat of one channel.

namespace {

// The extremum tests of the QRS search: distance 2, failing that 3.
bool qrsExtremum(const Scales& sc, int p)
{
    return sc.extremum(2, p, 2) || sc.extremum(2, p, 3);
}

// Largest positive and smallest negative scale-4 extremum in [start, end]
// whose magnitude exceeds the limit; both tests are made at every point.
void waveExtrema(const Scales& sc, int start, int end, LD limit, int& maxPos, bool& hasMax,
                 int& minPos, bool& hasMin)
{
    int largest = 0;
    int smallest = 0;
    hasMax = hasMin = false;
    for (int p = start; p <= end; ++p) {
        const int v = sc.x(4, p);
        if (!(std::abs(v) > limit && sc.extremum(4, p, 2)))
            continue;
        if (v > largest) {
            largest = v;
            maxPos = p;
            hasMax = true;
        }
        if (v < smallest) {
            smallest = v;
            minPos = p;
            hasMin = true;
        }
    }
}

} // namespace

template <typename T>
void TOnlineWaveletQRSDetector<T>::delineateBeat(ChannelState& state, const ScaleChannels& scales,
                                                 double /*thr1*/, double thr2, double /*thr3*/,
                                                 double thr4, int r, int rNext, double meanRR,
                                                 BeatData& out)
{
    ScaleView views[4];
    scaleViews(scales, views);
    Scales sc(scales, views);
    const LD rate = state.rate;
    auto s = [rate](double seconds) { return seconds * rate; };
    out.clear(r);
    // The P window, the isoelectric search and the T window lie within
    // half a second of R; a read beyond still finds its value.
    sc.hold(truncate(r - s(0.5)) - 8, truncate(r + s(0.5)) + 8, heldScales);

    // QRS on scale 2: the largest positive and smallest negative extrema
    // within 0.1 s of R.
    int maxPos = 0, minPos = 0;
    bool hasMax = false, hasMin = false;
    {
        int largest = 0, smallest = 0;
        for (int m = truncate(r - s(0.1)); m <= r + s(0.1); ++m) {
            if (!qrsExtremum(sc, m))
                continue;
            const int v = sc.x(2, m);
            if (v > largest) {
                largest = v;
                maxPos = m;
                hasMax = true;
            } else if (v < smallest) {
                smallest = v;
                minPos = m;
                hasMin = true;
            }
        }
    }
    const LD slopeLimit = 0.1 * static_cast<LD>(thr2);
    // The extremum beyond the limit with the lowest (sign -1) or highest
    // (sign +1) scale-2 value between p and q, stepping by dir.
    auto boundary = [&](int from, int dir, LD limitTo, int wantedSign, int& pos) {
        bool any = false;
        int best = 0;
        for (int m = from; dir > 0 ? m <= limitTo : m >= limitTo; m += dir) {
            if (!qrsExtremum(sc, m))
                continue;
            const int v = sc.x(2, m);
            const bool beyond = wantedSign < 0 ? v < -slopeLimit : v > slopeLimit;
            const bool better = !any || (wantedSign < 0 ? v < best : v > best);
            if (beyond && better) {
                best = v;
                pos = m;
                any = true;
            }
        }
        return any;
    };

    if (hasMax && hasMin && minPos < maxPos) {
        // Upright QRS.
        out.qrsPolarity = 1;
        int k = minPos;
        while (k <= maxPos && sc.x(2, k) <= 0)
            ++k;
        out.rPeak = std::abs(sc.x(2, k)) >= std::abs(sc.x(2, k - 1)) ? k - 1 : k;

        int g = 0;
        if (boundary(maxPos, 1, maxPos + s(0.05), -1, g)) {
            if (g > maxPos) {
                out.qrsEnd = truncate(g + s(0.005));
                int p = maxPos;
                while (p < g && !(sc.x(2, p) < 0))
                    ++p;
                out.sPeak = p - 1;
            }
        } else {
            out.qrsEnd = truncate(maxPos + s(0.05) - s(0.01));
        }

        int t = 0;
        if (boundary(minPos, -1, minPos - s(0.05), 1, t)) {
            if (t < minPos) {
                out.qrsOnset = truncate(t - s(0.005));
                int p = minPos;
                while (p > t && !(sc.x(2, p) > 0))
                    --p;
                out.qPeak = p + 1;
            }
        } else {
            // In plain double, as the onset 0.04 s before the minimum that
            // this fallback is meant to give (extended precision makes it
            // one sample earlier).
            out.qrsOnset = truncate(0.01 * state.rate + (minPos - 0.05 * state.rate));
        }
    } else if (hasMax && hasMin && maxPos < minPos) {
        // Inverted QRS.
        out.qrsPolarity = -1;
        int l = maxPos;
        while (l <= minPos && sc.x(2, l) >= 0)
            ++l;
        if (std::abs(sc.x(2, l)) >= std::abs(sc.x(2, l - 1)))
            l = l - 1;

        bool initialR = false, terminalR = false;
        int initialPos = 0, terminalPos = 0;
        int o = 0;
        if (boundary(maxPos, -1, maxPos - s(0.05), -1, o)) {
            if (o < maxPos) {
                out.qrsOnset = truncate(o - s(0.005));
                int p = maxPos;
                while (p > o && !(sc.x(2, p) < 0))
                    --p;
                initialR = true;
                initialPos = p + 1;
            }
        } else {
            out.qrsOnset = truncate(s(0.01) + maxPos - s(0.05));
        }

        int h = 0;
        if (boundary(minPos, 1, minPos + s(0.05), 1, h)) {
            if (h > minPos) {
                out.qrsEnd = truncate(h + s(0.005));
                int p = minPos;
                while (p < h && !(sc.x(2, p) > 0))
                    ++p;
                terminalR = true;
                terminalPos = p - 1;
            }
        } else {
            out.qrsEnd = truncate(s(0.05) + minPos - s(0.01));
        }

        if (initialR) {
            out.rPeak = initialPos;
            out.sPeak = l;
        } else if (terminalR) {
            out.qPeak = l;
            out.rPeak = terminalPos;
        } else {
            // QS complex.
            out.sPeak = l;
            out.qPeak = l;
        }
    }

    // P wave on scale 4, between the end of the previous beat (or a fixed
    // distance before the QRS) and the QRS onset.
    int pStart;
    if (state.hasPreviousEnd && state.previousEnd > r - s(0.3))
        pStart = truncate(state.previousEnd + s(0.05));
    else if (found(out.qrsOnset))
        pStart = truncate(out.qrsOnset - s(0.25));
    else if (found(out.qPeak))
        pStart = truncate(out.qPeak - s(0.25));
    else if (found(out.rPeak))
        pStart = truncate(out.rPeak - s(0.3));
    else
        pStart = truncate(r - s(0.3));
    int pEndWindow;
    if (found(out.qrsOnset))
        pEndWindow = truncate(out.qrsOnset - s(0.005));
    else if (found(out.qPeak))
        pEndWindow = truncate(out.qPeak - s(0.01));
    else if (found(out.rPeak))
        pEndWindow = truncate(out.rPeak - s(0.05));
    else
        pEndWindow = truncate(r - s(0.05));
    {
        int N = 0, M = 0;
        bool hasN = false, hasM = false;
        waveExtrema(sc, pStart, pEndWindow, 0.3 * static_cast<LD>(thr4), N, hasN, M, hasM);
        if (hasN && hasM) {
            if (M < N) {
                int e = N;
                while (e >= M && sc.x(4, e) >= 0)
                    --e;
                if (e >= M) {
                    out.pPeak = std::abs(sc.x(4, e)) >= std::abs(sc.x(4, e + 1)) ? e + 1 : e;
                    out.pPolarity = 1;
                    out.pOnset = truncate(M - s(0.01));
                    out.pEnd = truncate(N + s(0.01));
                }
            } else if (N < M) {
                int f = M;
                while (f >= N && sc.x(4, f) <= 0)
                    --f;
                if (f >= N) {
                    out.pPeak = std::abs(sc.x(4, f)) >= std::abs(sc.x(4, f + 1)) ? f + 1 : f;
                    out.pPolarity = -1;
                    out.pOnset = truncate(N - s(0.01));
                    out.pEnd = truncate(M + s(0.01));
                }
            }
        }
    }

    // T wave on scale 4, after the QRS and before the next beat.
    const int tStart = truncate(r + s(0.1));
    // The end is computed in plain double: it is what makes the window end
    // exactly 0.1 s before the next R and at R + 0.3 s for a mean RR of
    // 0.6 s; extended precision would end both one sample early.
    const double rate64 = state.rate;
    int tEndWindow;
    const double beforeNext = rNext - 0.1 * rate64;
    if (beforeNext < r + 0.35 * rate64) {
        tEndWindow = truncate(beforeNext);
    } else {
        if (meanRR >= 0.7)
            tEndWindow = truncate(r + 0.4 * rate64);
        else
            tEndWindow = truncate(r + 0.5 * meanRR * rate64);
        if (tEndWindow > beforeNext)
            tEndWindow = truncate(beforeNext);
    }
    {
        int N = 0, M = 0;
        bool hasN = false, hasM = false;
        waveExtrema(sc, tStart, tEndWindow, 0.5 * static_cast<LD>(thr4), N, hasN, M, hasM);
        if (hasN && hasM) {
            if (M < N) {
                int i = M;
                while (i <= N && sc.x(4, i) <= 0)
                    ++i;
                if (i <= N) {
                    out.tPeak = std::abs(sc.x(4, i)) >= std::abs(sc.x(4, i - 1)) ? i - 1 : i;
                    out.tPolarity = 1;
                    out.tOnset = truncate(M - s(0.02));
                    out.tEnd = truncate(N + s(0.02));
                }
            } else if (N < M) {
                int j = N;
                while (j <= M && sc.x(4, j) >= 0)
                    ++j;
                if (j <= M) {
                    out.tPeak = std::abs(sc.x(4, j)) >= std::abs(sc.x(4, j - 1)) ? j - 1 : j;
                    out.tPolarity = -1;
                    out.tOnset = truncate(N - s(0.02));
                    out.tEnd = truncate(M + s(0.02));
                }
            }
        }
    }

    // Isoelectric point: the first flat point going back from the QRS.
    if (found(out.rPeak)) {
        int lower, p;
        if (found(out.qPeak)) {
            lower = truncate(out.qPeak - s(0.1));
            p = truncate(out.qPeak - s(0.01));
        } else {
            lower = truncate(out.rPeak - s(0.2));
            p = truncate(out.rPeak - s(0.02));
        }
        while (p > lower) {
            if (std::abs(sc.x(4, p - 1) - sc.x(4, p + 1)) / 2 == 0 ||
                std::abs(sc.x(3, p - 1) - sc.x(3, p + 1)) / 2 == 0)
                break;
            --p;
        }
        if (p > lower)
            out.isoelectricPoint = p;
    }

    // ST point: the last slow-scale sign change between the QRS and the T wave.
    bool hasStStart = true;
    int stStart = 0;
    if (found(out.sPeak))
        stStart = truncate(out.sPeak + s(0.01));
    else if (found(out.rPeak))
        stStart = truncate(out.rPeak + s(0.05));
    else
        hasStStart = false;
    if (hasStStart) {
        const int stEnd = found(out.tPeak) ? truncate(out.tPeak - s(0.05)) : truncate(stStart + s(0.2));
        for (int p = stStart; p <= stEnd; ++p)
            if (sign(sc.x(4, p - 2)) != sign(sc.x(4, p + 2)))
                out.stPoint = p;
    }

    // End of this beat: it bounds the P window of the channel's next beat.
    if (found(out.tEnd))
        state.previousEnd = out.tEnd;
    else if (found(out.tPeak))
        state.previousEnd = truncate(out.tPeak + s(0.1));
    else if (found(out.tOnset))
        state.previousEnd = truncate(out.tOnset + s(0.2));
    else if (found(out.qrsEnd))
        state.previousEnd = truncate(out.qrsEnd + s(0.3));
    else if (found(out.sPeak))
        state.previousEnd = truncate(out.sPeak + s(0.4));
    else if (found(out.rPeak))
        state.previousEnd = truncate(out.rPeak + s(0.4));
    else
        state.previousEnd = truncate(r + s(0.4));
    state.hasPreviousEnd = true;
}

template class TOnlineWaveletQRSDetector<short>;
