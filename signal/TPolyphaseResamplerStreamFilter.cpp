#include "signal/TPolyphaseResamplerStreamFilter.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "signal/SampleConversion.h"

namespace {

// Kaiser window parameter: about 70 dB of stop-band attenuation.
constexpr double kaiserBeta = 7.0;
// Cut-off as a share of the lower of the two rates: 105 Hz for 250 Hz, so
// the transition band ends below the output's Nyquist frequency.
constexpr double cutoffShare = 0.42;
constexpr double pi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0 (series).
double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

long long floorDiv(long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

TPolyphaseResamplerStreamFilter::TPolyphaseResamplerStreamFilter(int inputRate, int outputRate)
{
    if (inputRate <= 0 || outputRate <= 0)
        throw std::invalid_argument("TPolyphaseResamplerStreamFilter: rates must be positive");
    const int g = std::gcd(inputRate, outputRate);
    up = outputRate / g;
    down = inputRate / g;

    // The prototype low-pass at the upsampled rate L x input, centred on
    // D = halfWidth x L, length 2D + 1.
    const long long d = static_cast<long long>(halfWidth) * up;
    const double upRate = static_cast<double>(up) * inputRate;
    const double cutoff = cutoffShare * std::min(inputRate, outputRate);
    const double i0Beta = besselI0(kaiserBeta);
    auto tap = [&](long long m) {
        if (m < 0 || m > 2 * d)
            return 0.0;
        const double x = static_cast<double>(m - d);
        const double arg = 2.0 * cutoff / upRate * x;
        const double sinc = x == 0.0 ? 1.0 : std::sin(pi * arg) / (pi * arg);
        const double r = x / static_cast<double>(d);
        const double w = besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
        return sinc * w;
    };

    // Phase p (k x M mod L) uses input samples q - K + t, t = 0..2K, where
    // q = floor(k x M / L); the prototype index is p + (2K - t) x L.
    phases.assign(static_cast<size_t>(up), std::vector<double>(2 * halfWidth + 1, 0.0));
    for (int p = 0; p < up; ++p) {
        auto& taps = phases[static_cast<size_t>(p)];
        for (int t = 0; t <= 2 * halfWidth; ++t)
            taps[static_cast<size_t>(t)] = tap(p + static_cast<long long>(2 * halfWidth - t) * up);
        // Unity gain at 0 Hz in every phase: a flat input stays exactly flat.
        const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
        for (double& v : taps)
            v /= sum;
    }
}

long double TPolyphaseResamplerStreamFilter::output(long long k, const double* x, long long first,
                                                    long long last) const
{
    const long long kM = k * down;
    const long long q = floorDiv(kM, up);
    const int p = static_cast<int>(kM - q * up);
    const auto& taps = phases[static_cast<size_t>(p)];
    long double sum = 0.0L;
    for (int t = 0; t <= 2 * halfWidth; ++t) {
        // Held at the first and last samples beyond the ends.
        const long long i = std::clamp<long long>(q - halfWidth + t, 0, last);
        sum += static_cast<long double>(taps[static_cast<size_t>(t)]) * x[i - first];
    }
    return sum;
}

void TPolyphaseResamplerStreamFilter::produce(long long inputEnd, long long outputEnd)
{
    if (!source || !target || inputEnd <= 0 || outputEnd <= nextOutput)
        return;
    // Every output needs input from floor(kM / L) - K on.
    const long long first = std::max<long long>(0, floorDiv(nextOutput * down, up) - halfWidth);
    const int count = static_cast<int>(inputEnd - first);
    const int channels = std::min(source->getChannelCount(), target->getChannelCount());
    const int n = static_cast<int>(outputEnd - nextOutput);
    window.resize(static_cast<size_t>(count));
    const void* pointers[TSignal::maxChannels] = {};
    for (int c = 0; c < channels; ++c) {
        source->getSamples(c, static_cast<int>(first), count, window.data());
        std::vector<short>& out = outputs[c];
        out.resize(static_cast<size_t>(n));
        for (long long k = nextOutput; k < outputEnd; ++k)
            out[static_cast<size_t>(k - nextOutput)] =
                truncToShortClipped(output(k, window.data(), first, inputEnd - 1));
        pointers[c] = out.data();
    }
    target->appendChannelData(pointers, n);
    nextOutput = outputEnd;
}

void TPolyphaseResamplerStreamFilter::process()
{
    if (source)
        processUntil(source->getSampleCount());
}

void TPolyphaseResamplerStreamFilter::processUntil(int sourceEnd)
{
    if (!source)
        return;
    const long long inputEnd = std::min(sourceEnd, source->getSampleCount());
    // Outputs k whose last input sample floor(kM / L) + K has arrived.
    long long end = nextOutput;
    while (floorDiv(end * down, up) + halfWidth < inputEnd)
        ++end;
    produce(inputEnd, end);
}

void TPolyphaseResamplerStreamFilter::finish(int, int end)
{
    if (!source)
        return;
    const long long inputEnd = std::min(end, source->getSampleCount());
    if (inputEnd > 0)
        produce(inputEnd, inputEnd * up / down);
}

VectorPropio TPolyphaseResamplerStreamFilter::resample(const VectorPropio& input, int inputRate,
                                                       int outputRate)
{
    const TPolyphaseResamplerStreamFilter r(inputRate, outputRate);
    const long long count = input.getCount();
    const long long n = count * r.up / r.down;
    VectorPropio result(static_cast<int>(n));
    for (long long k = 0; k < n; ++k)
        *result.at(static_cast<int>(k)) = static_cast<double>(r.output(k, input.at(0), 0, count - 1));
    return result;
}
