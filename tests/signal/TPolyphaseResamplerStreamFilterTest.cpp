#include "signal/TPolyphaseResamplerStreamFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal/TBufferedSignal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Streams n samples of f(i) at 800 Hz through the resampler in passes of
// `pass` samples and returns the 250 Hz output of channel 0.
template <typename F>
std::vector<short> resampled(int n, int pass, F f)
{
    TBufferedSignal<short> in(4096, 81920, 1, 800);
    TBufferedSignal<short> out(4096, 81920, 1, 250);
    TPolyphaseResamplerStreamFilter r(800, 250);
    r.setSource(&in, 0);
    r.setTarget(&out);
    for (int first = 0; first < n; first += pass) {
        std::vector<short> block;
        for (int i = first; i < std::min(n, first + pass); ++i)
            block.push_back(f(i));
        const void* channels[1] = {block.data()};
        in.appendChannelData(channels, static_cast<int>(block.size()));
        r.process();
    }
    std::vector<short> y;
    for (int k = 0; k < out.getSampleCount(); ++k)
        y.push_back(static_cast<short>(out.getSample(0, k)));
    return y;
}

double rms(const std::vector<short>& y, size_t from)
{
    double sum = 0.0;
    for (size_t k = from; k < y.size(); ++k)
        sum += static_cast<double>(y[k]) * y[k];
    return std::sqrt(sum / static_cast<double>(y.size() - from));
}

} // namespace

TEST(TPolyphaseResamplerStreamFilter, RatioInLowestTerms)
{
    TPolyphaseResamplerStreamFilter r(800, 250);
    EXPECT_EQ(r.getUpFactor(), 5);
    EXPECT_EQ(r.getDownFactor(), 16);
}

TEST(TPolyphaseResamplerStreamFilter, PassesTheECGBandAndStopsWhatWouldAlias)
{
    const double amplitude = 8000.0;
    // 20 Hz passes with its phase, whatever the pass sizes.
    for (int pass : {1, 53, 800}) {
        const auto y = resampled(4000, pass, [&](int i) {
            return static_cast<short>(std::lround(amplitude * std::sin(2 * kPi * 20.0 * i / 800.0)));
        });
        // Output k waits for input sample floor(16k / 5) + 64: k < 1230.
        ASSERT_EQ(y.size(), 1230u) << pass;
        // Past the first 64 input samples, which the held start disturbs.
        for (size_t k = 21; k < y.size(); ++k)
            ASSERT_NEAR(y[k], amplitude * std::sin(2 * kPi * 20.0 * static_cast<double>(k) / 250.0), 12.0) << k;
    }
    // 200 Hz would fold onto 50 Hz at 250 Hz: at least 60 dB down.
    const auto stop = resampled(4000, 53, [&](int i) {
        return static_cast<short>(std::lround(amplitude * std::sin(2 * kPi * 200.0 * i / 800.0)));
    });
    EXPECT_LT(rms(stop, 50), amplitude / std::sqrt(2.0) / 1000.0);
}

TEST(TPolyphaseResamplerStreamFilter, AFlatTemplateStaysFlatAndKeepsItsLength)
{
    VectorPropio flat(640);
    for (int i = 0; i < 640; ++i)
        *flat.at(i) = 37.5;
    const VectorPropio t = TPolyphaseResamplerStreamFilter::resample(flat, 800, 250);
    ASSERT_EQ(t.getCount(), 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_NEAR(*t.at(i), 37.5, 1e-9) << i;
}
