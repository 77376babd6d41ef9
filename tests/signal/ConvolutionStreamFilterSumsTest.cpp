/*
 * Checks that TConvolutionStreamFilter gives outputs bit-identical to a reference sum taken one
 * output sample at a time in long double. The short result of that sum is wrapped through
 * truncToShortWrapped, and the double result is rounded once. Six stress channels are fed in
 * irregular chunks with a process call after each one. The streamed result is then compared with a
 * second filter that catches up over the whole source in one finish call. Both output types run
 * over every kernel from kernels(), and each output holds the input length less the delay of taps
 * / 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "signal/SampleConversion.h"
#include "signal/TBufferedSignal.h"
#include "signal/TConvolutionStreamFilter.h"
#include "signal/TECGWaveletTransform.h"

// The stream filter's outputs must be exactly the extended-precision sums a
// sample at a time, whichever way it forms them.

namespace {

constexpr int kChannels = 6;
// Stays below the 4096 passed to every buffered signal here, so all samples of a channel fit in
// one signal.
constexpr int kLength = 3000;

// Channels that stress the sums: full-range noise, a flat line, silence with
// a lone spike, a full-scale square wave, a slow ramp through many integers,
// and small noise.
std::vector<std::vector<short>> stressData()
{
    std::vector<std::vector<short>> data(kChannels, std::vector<short>(kLength));
    // A fixed seed, so a failing position is the same on every run.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::uniform_int_distribution<int> small(-20, 20);
    for (int i = 0; i < kLength; ++i) {
        const size_t u = static_cast<size_t>(i);
        data[0][u] = static_cast<short>(any(random));
        data[1][u] = 1234;
        // A single spike at sample 1500 on an otherwise zero channel.
        data[2][u] = i == kLength / 2 ? 1000 : 0;
        // Switches between the two extremes every 37 samples.
        data[3][u] = (i / 37) % 2 ? 32767 : -32768;
        // Because kLength is below 4000, the modulo never wraps: i = 0 gives -2000 and i = 2999
        // gives 999, one integer per step.
        data[4][u] = static_cast<short>(i % 4000 - 2000);
        data[5][u] = static_cast<short>(small(random));
    }
    return data;
}

// Computes y[p] = sum of kernel[j] * x[p + delay - j]. For the last output p = kLength - delay -
// 1, the j = 0 term reads sample kLength - 1, the last one appended.
template <typename TOut>
TOut reference(TSignal& source, const std::vector<double>& kernel, int delay, int c, int p)
{
    long double y = 0.0L;
    for (int j = 0; j < static_cast<int>(kernel.size()); ++j)
        y += static_cast<long double>(kernel[static_cast<size_t>(j)]) *
             source.getSample(c, p + delay - j);
    // A short output goes through truncToShortWrapped, and a double output is the long double sum
    // rounded once to double.
    if constexpr (std::is_same_v<TOut, short>)
        return truncToShortWrapped(y);
    else
        return static_cast<double>(y);
}

// Compares bit patterns instead of using ==, so outputs of 0.0 and -0.0 count as different.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads one sample converted to double, so short and double targets are compared the same way.
double doubleOf(TSignal& s, int channel, int index)
{
    double v = 0.0;
    s.getSamples(channel, index, 1, &v);
    return v;
}

template <typename TOut>
void expectReferenceOutputs(const std::vector<double>& kernel, const std::string& name)
{
    const auto data = stressData();
    const int taps = static_cast<int>(kernel.size());
    const int delay = taps / 2;
    TBufferedSignal<short> source(64, 4096, kChannels, 250);
    TBufferedSignal<TOut> target(64, 4096, kChannels, 250);
    TConvolutionStreamFilter<short, TOut> filter(kernel.data(), taps, delay);
    filter.setSource(&source, 0);
    filter.setTarget(&target);
    // Irregular chunks, some longer than the filter's own runs.
    std::mt19937 random(9);
    // Chunks of up to 700 samples, some longer than the filter's own runs.
    std::uniform_int_distribution<int> chunk(1, 700);
    const void* frames[kChannels];
    for (int at = 0; at < kLength;) {
        // Clips the last chunk so the total appended is exactly kLength.
        const int n = std::min(kLength - at, chunk(random));
        for (int c = 0; c < kChannels; ++c)
            frames[c] = data[static_cast<size_t>(c)].data() + at;
        source.appendChannelData(frames, n);
        filter.process();
        at += n;
    }
    // The last delay outputs would need samples past the end, so only kLength - delay outputs can
    // exist.
    ASSERT_EQ(target.getSampleCount(), kLength - delay) << name;
    for (int c = 0; c < kChannels; ++c) {
        std::vector<double> got(static_cast<size_t>(kLength - delay));
        target.getSamples(c, 0, kLength - delay, got.data());
        for (int p = 0; p < kLength - delay; ++p) {
            const double want = reference<TOut>(source, kernel, delay, c, p);
            ASSERT_TRUE(sameBits(got[static_cast<size_t>(p)], want))
                << name << " channel " << c << " position " << p << ": " << got[static_cast<size_t>(p)]
                << " instead of " << want;
        }
    }

    // The catch-up gives the same outputs.
    TBufferedSignal<TOut> again(64, 4096, kChannels, 250);
    TConvolutionStreamFilter<short, TOut> catchUp(kernel.data(), taps, delay);
    catchUp.setSource(&source, 0);
    catchUp.setTarget(&again);
    // Builds the same outputs in one call over the already complete source. Every seventh position
    // is compared against the streamed target.
    catchUp.finish(0, kLength);
    ASSERT_EQ(again.getSampleCount(), kLength - delay) << name;
    for (int c = 0; c < kChannels; ++c)
        for (int p = 0; p < kLength - delay; p += 7)
            ASSERT_TRUE(sameBits(doubleOf(again, c, p), doubleOf(target, c, p)))
                << name << " catch-up, channel " << c << " position " << p;
}

// Scale indexes are zero-based: index 0 is the kernel labelled "wavelet scale 1" below.
std::vector<double> waveletKernel(int scale)
{
    int taps = 0;
    const double* k = TECGWaveletTransform<short>::getKernel(scale, &taps);
    return std::vector<double>(k, k + taps);
}

std::vector<std::pair<std::string, std::vector<double>>> kernels()
{
    std::mt19937 random(11);
    std::normal_distribution<double> coefficient(0.0, 0.1);
    std::vector<double> symmetric(61), antisymmetric(30), skewed(25);
    // Mirrors around tap 30, which j = 30 sets onto itself.
    for (int j = 0; j < 31; ++j)
        symmetric[static_cast<size_t>(j)] = symmetric[static_cast<size_t>(60 - j)] = coefficient(random);
    for (int j = 0; j < 15; ++j) {
        antisymmetric[static_cast<size_t>(j)] = coefficient(random);
        // Tap 29 - j is the negative of tap j, so the taps sum to zero.
        antisymmetric[static_cast<size_t>(29 - j)] = -antisymmetric[static_cast<size_t>(j)];
    }
    for (double& k : skewed)
        k = coefficient(random);
    return {
        {"wavelet scale 1", waveletKernel(0)},
        {"wavelet scale 4", waveletKernel(3)},
        {"identity", {1.0}},
        {"binomial", {0.25, 0.5, 0.25}},
        {"moving average", std::vector<double>(12, 1.0 / 12)},
        // Dyadic, but too fine for exact double sums of large samples.
        {"fine dyadic", {std::ldexp(1.0, -40), 1.0, 0.5}},
        {"gain 3", {1.0, 1.0, 1.0}},
        {"symmetric", symmetric},
        {"antisymmetric", antisymmetric},
        {"skewed", skewed},
    };
}

} // namespace

TEST(ConvolutionStreamFilterSums, SixteenBitOutputsAreTheTruncatedExtendedSums)
{
    for (const auto& [name, kernel] : kernels())
        expectReferenceOutputs<short>(kernel, name);
}

TEST(ConvolutionStreamFilterSums, DoubleOutputsAreTheRoundedExtendedSums)
{
    for (const auto& [name, kernel] : kernels())
        expectReferenceOutputs<double>(kernel, name);
}
