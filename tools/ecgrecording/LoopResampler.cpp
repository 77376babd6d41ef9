#include "tools/ecgrecording/LoopResampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>

std::vector<double> resampleLooped(const std::vector<double>& samples, int fromRate, int toRate)
{
    if (fromRate <= 0 || toRate <= 0)
        throw std::invalid_argument("sample rates must be positive");
    if (samples.empty())
        return {};
    const long n = static_cast<long>(samples.size());
    const long from = fromRate / std::gcd(fromRate, toRate);
    const long to = toRate / std::gcd(fromRate, toRate);
    const long outCount = n * to / from;

    // Cut-off at 90 % of the lower Nyquist frequency, in cycles per input sample.
    const long double cutoff = 0.45L * std::min(from, to) / from;
    const long halfWidth = 16 * std::max(1L, (from + to - 1) / to);
    const long double pi = std::numbers::pi_v<long double>;

    // Output m lies at input position m * from / to; its fraction takes one of
    // `to` values, so each kernel is computed once. Every kernel is normalised
    // to a sum of 1, which keeps a constant signal exactly constant.
    std::vector<std::vector<long double>> kernels(static_cast<std::size_t>(to));
    for (long phase = 0; phase < to; ++phase) {
        const long double fraction = static_cast<long double>(phase) / to;
        auto& kernel = kernels[static_cast<std::size_t>(phase)];
        long double sum = 0.0L;
        for (long k = -halfWidth + 1; k <= halfWidth; ++k) {
            const long double x = fraction - k;
            const long double sinc = x == 0.0L ? 2.0L * cutoff : std::sin(2.0L * pi * cutoff * x) / (pi * x);
            const long double hann = 0.5L + 0.5L * std::cos(pi * x / halfWidth);
            kernel.push_back(sinc * hann);
            sum += kernel.back();
        }
        for (auto& w : kernel)
            w /= sum;
    }

    std::vector<double> out(static_cast<std::size_t>(outCount));
    for (long m = 0; m < outCount; ++m) {
        const long centre = m * from / to;
        const auto& kernel = kernels[static_cast<std::size_t>(m * from % to)];
        long double value = 0.0L;
        long k = centre - halfWidth + 1;
        for (long double w : kernel) {
            value += w * samples[static_cast<std::size_t>(((k % n) + n) % n)];
            ++k;
        }
        out[static_cast<std::size_t>(m)] = static_cast<double>(value);
    }
    return out;
}
