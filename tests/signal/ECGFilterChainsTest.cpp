/*
 * Tests the offline ECG filter chain TECGFilter and the live chain TECGStreamFilter. It checks
 * which FIR kernel stages setFilters builds for each sampling rate, notch type and low-pass type.
 * Offline outputs must equal the same catalogue kernels chained by hand through TConvolutionFilter
 * and TGeneratedSignal. Live stage outputs are checked against direct long-double sums truncated
 * to int and then short, and their sample counts against the kernel delays. Other cases check that
 * a rebuilt live chain matches one that ran from the start, and cover the rate errors of the
 * adaptive and fixed low-pass stages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BeatTestHelpers.h"
#include "platform/TextError.h"
#include "signal/FirKernelCatalogue.h"
#include "signal/TBeatAverager.h"
#include "signal/TChannel.h"
#include "signal/TConvolutionFilter.h"
#include "signal/TConvolutionStreamFilter.h"
#include "signal/TECGFilter.h"
#include "signal/TECGLowpassStreamFilter.h"
#include "signal/TECGStreamFilter.h"
#include "signal/TGeneratedSignal.h"

namespace {

// The exact text that setFilters throws when the adaptive low-pass is asked for at an unsupported
// rate.
const char* const adaptiveRateText =
    "TAdaptiveGaussianFilter : unsupported input signal sampling rate (should be 250 or 1000 hz)";

// Throws with the label when the catalogue lacks it, so a mistyped label fails the test instead of
// dereferencing null.
const FirKernelCatalogue::Kernel& kernel(const char* label)
{
    const FirKernelCatalogue::Kernel* k = FirKernelCatalogue::find(label);
    if (!k)
        throw std::runtime_error(label);
    return *k;
}

// A mixture of sines and a slow drift, different on each channel.
std::vector<short> testSignal(int rate, int count, int channel = 0)
{
    // Gives 7 Hz with a phase of channel radians, 50 Hz mains, a 0.3 Hz drift and 33 Hz. Their
    // peaks add up to at most 1400, which fits in a short.
    std::vector<short> x(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        x[static_cast<size_t>(i)] = static_cast<short>(std::lround(
            800 * std::sin(2 * M_PI * 7 * t + channel) + 300 * std::sin(2 * M_PI * 50 * t) +
            200 * std::sin(2 * M_PI * 0.3 * t) + 100 * std::cos(2 * M_PI * 33 * t)));
    }
    return x;
}

std::unique_ptr<TBufferedSignal<short>> liveSource(int rate, int channels, int blockSize = 1024)
{
    // Starts empty with room for 400 blocks. The resolution, range and channel names set here let
    // later checks confirm that the stage outputs copy them.
    auto s = std::make_unique<TBufferedSignal<short>>(blockSize, 400 * blockSize, channels, rate);
    s->setResolution(12);
    s->setAmplitudeRange(-5.0, 5.0);
    for (int c = 0; c < channels; ++c) {
        // Names are "L" plus one digit, so they stay distinct only up to ten channels.
        const char name[] = {'L', static_cast<char>('0' + c), 0};
        s->getChannel(c)->setName(name);
    }
    return s;
}

void appendTest(TBufferedSignal<short>& s, int first, int count)
{
    std::vector<std::vector<short>> data;
    const void* pointers[TSignal::maxChannels] = {};
    for (int c = 0; c < s.getChannelCount(); ++c) {
        // Regenerates the whole prefix and keeps samples first to first + count - 1, so successive
        // appends continue one waveform. For example, appendTest(s, 400, 400) appends samples 400
        // to 799.
        std::vector<short> all = testSignal(s.getSamplingRate(), first + count, c);
        data.emplace_back(all.begin() + first, all.end());
        pointers[c] = data.back().data();
    }
    s.appendChannelData(pointers, count);
}

// The same kernels chained by hand with plain generated signals.
struct HandChain {
    // Each label adds a convolution with delay taps / 2 over the previous output, and output ends
    // at the last wrapper. With no labels, output stays the source.
    HandChain(TSignal* source, const std::vector<const char*>& labels) : output(source)
    {
        for (const char* label : labels) {
            const auto& k = kernel(label);
            filters.push_back(std::make_unique<TConvolutionFilter<short, short>>(
                k.coefficients, k.taps, k.taps / 2));
            signals.push_back(
                std::make_unique<TGeneratedSignal<short, short>>(output, filters.back().get()));
            output = signals.back().get();
        }
    }
    std::vector<std::unique_ptr<TConvolutionFilter<short, short>>> filters;
    // Members are destroyed in reverse order of declaration, so these wrappers go before the
    // filters they point to.
    std::vector<std::unique_ptr<TGeneratedSignal<short, short>>> signals;
    TSignal* output;
};

} // namespace

TEST(TECGFilter, ChainsTheKernelsOfEachRateAndType)
{
    struct Case {
        int rate;
        const char* notchType;
        const char* lowpassType;
        bool notch, lowpass, baseline;
        std::vector<const char*> labels;
    };
    // Each labels list gives the stages expected in order. An empty list means setFilters builds
    // none and the output stays the source, as at 500 Hz or with the notch off and an unknown
    // low-pass type.
    const std::vector<Case> cases = {
        {250, "50hz", "40hz", true, true, true, {"notch50-250", "lowpass-250", "baseline-250"}},
        {250, "60hz", "25hz", true, true, false, {"notch60-250", "lowpass-250"}},
        {800, "50hz", "40hz", true, true, true, {"notch50-800", "lowpass-800", "baseline-800"}},
        {800, "60hz", "40hz", true, false, false, {"notch60-800a", "notch60-800b", "notch60-800c"}},
        {1000, "50hz", "25hz", true, true, false, {"notch50-1000", "lowpass25-1000"}},
        {1000, "60hz", "40hz", true, true, true,
         {"notch60-1000", "lowpass40-1000", "baseline-1000"}},
        {1000, "60Hz", "30hz", true, true, true, {"baseline-1000"}},
        {1000, "50hz", "other", false, true, false, {}},
        {500, "50hz", "40hz", true, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " " << c.notchType << " " << c.lowpassType);
        auto source = signalOf(c.rate, 2, testSignal(c.rate, 6 * 1024), 1024);
        MemoryBeatList list(source.get());
        TECGFilter chain(source.get(), &list);
        // Before setFilters there are no stages and the source itself is the output.
        EXPECT_EQ(chain.getOutput(), source.get());
        chain.setNotchType(c.notchType);
        chain.setLowpassType(c.lowpassType);
        chain.setFilters(c.notch, c.lowpass, c.baseline);
        ASSERT_EQ(chain.getStageCount(), static_cast<int>(c.labels.size()));
        if (c.labels.empty()) {
            EXPECT_EQ(chain.getOutput(), source.get());
            continue;
        }
        HandChain expected(source.get(), c.labels);
        TSignal* out = chain.getOutput();
        ASSERT_NE(out, source.get());
        EXPECT_EQ(out->getSamplingRate(), c.rate);
        EXPECT_EQ(out->getSampleCount(), source->getSampleCount());
        // Every seventh sample is compared, which keeps the loop short.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out->getSampleCount(); i += 7)
                ASSERT_EQ(out->getSample(ch, i), expected.output->getSample(ch, i))
                    << "channel " << ch << " sample " << i;
    }
}

TEST(TECGFilter, RebuildReplacesEveryStage)
{
    auto source = signalOf(800, 1, testSignal(800, 4096), 1024);
    MemoryBeatList list(source.get());
    TECGFilter chain(source.get(), &list);
    chain.setNotchType("60hz");
    chain.setFilters(true, false, false);
    ASSERT_EQ(chain.getStageCount(), 3);
    // The sample taken here lets the check below show that the second setFilters call replaced the
    // three stages instead of adding three more.
    const int before = chain.getOutput()->getSample(0, 1500);
    chain.setFilters(true, false, false);
    EXPECT_EQ(chain.getStageCount(), 3);
    EXPECT_EQ(chain.getOutput()->getSample(0, 1500), before);
    chain.setFilters(false, false, false);
    EXPECT_EQ(chain.getStageCount(), 0);
    EXPECT_EQ(chain.getOutput(), source.get());
}

TEST(TECGFilter, AdaptiveLowpassOnlyAt250And1000Hz)
{
    {
        auto source = signalOf(800, 1, testSignal(800, 4096), 1024);
        MemoryBeatList list(source.get());
        TECGFilter chain(source.get(), &list);
        chain.setLowpassType("AdaptiveGaussian");
        try {
            chain.setFilters(true, true, true);
            FAIL() << "no exception";
        } catch (const TextError& e) {
            // setFilters fails on the adaptive stage after the notch was built.
            EXPECT_STREQ(e.what(), adaptiveRateText);
        }
        // The chain ends after the notch and stays usable.
        HandChain expected(source.get(), {"notch50-800"});
        EXPECT_EQ(chain.getOutput()->getSample(0, 2000), expected.output->getSample(0, 2000));
    }
    {
        // Beats every 0.8 s from 0.5 s up to 10.9 s, each annotated by regularBeat.
        auto source = signalOf(250, 1, syntheticEcg(250, 12, 0.5, 0.8), 250);
        MemoryBeatList list(source.get());
        for (double r = 0.5; r < 11.5; r += 0.8)
            list.addBeat(regularBeat(source.get(), r));
        TECGFilter chain(source.get(), &list);
        chain.setLowpassType("AdaptiveGaussian");
        chain.setFilters(true, true, false);
        // Notch, the parabola reference and the adaptive low-pass over the notch.
        EXPECT_EQ(chain.getStageCount(), 3);
        EXPECT_EQ(chain.getOutput()->getSampleCount(), source->getSampleCount());
    }
}

TEST(TECGFilter, RemovesMainsAndPassesTheEcgBand)
{
    struct Case {
        int rate;
        const char* type;
        double mains;
    };
    for (const Case& c : {Case{250, "50hz", 50}, Case{250, "60hz", 60}, Case{800, "50hz", 50},
                          Case{800, "60hz", 60}, Case{1000, "50hz", 50}, Case{1000, "60hz", 60}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " " << c.type);
        // Eight seconds of a 2000-count sine.
        const int n = 8 * c.rate;
        auto sine = [&](double f) {
            std::vector<short> x(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                x[static_cast<size_t>(i)] =
                    static_cast<short>(std::lround(2000 * std::sin(2 * M_PI * f * i / c.rate)));
            return x;
        };
        auto amplitudeAfterNotch = [&](double f) {
            auto source = signalOf(c.rate, 1, sine(f), c.rate);
            TECGFilter chain(source.get(), nullptr);
            chain.setNotchType(c.type);
            chain.setFilters(true, false, false);
            double peak = 0.0;
            // The peak is taken over seconds 3 to 5 only, away from the edges where the kernel
            // runs past the data.
            for (int i = 3 * c.rate; i < 5 * c.rate; ++i)
                peak = std::max(peak, std::fabs(chain.getOutput()->getSample(0, i)));
            return peak;
        };
        // 1% of 2000 is -40 dB; the extra count allows for rounding, giving a limit of 21.
        EXPECT_LE(amplitudeAfterNotch(c.mains), 2000 * 0.01 + 1) << "at least 40 dB down";
        // The 3% tolerance allows 10 Hz to move by up to 60 counts.
        EXPECT_NEAR(amplitudeAfterNotch(10), 2000, 2000 * 0.03) << "10 Hz passes";
    }
}

TEST(TECGStreamFilter, StageCountsAfterTheCatchUp)
{
    // 10000 samples at 250 Hz with "50hz": each stage alone holds the input
    // count less its delay; chained, each holds what its own input allows.
    struct Case {
        bool notch, lowpass, baseline;
        std::vector<int> counts;
    };
    // With 10000 inputs, the counts give delays of 54 for the notch, 31 for the low-pass and 191
    // for the baseline. Chained, these become 10000 - 54 = 9946, then 9946 - 31 = 9915, then 9915
    // - 191 = 9724.
    for (const Case& c : {Case{true, false, false, {9946}}, Case{false, true, false, {9969}},
                          Case{false, false, true, {9809}},
                          Case{true, true, true, {9946, 9915, 9724}}}) {
        auto source = liveSource(250, 2);
        // The data are appended before the chain exists, so setFilters must catch each stage up on
        // them.
        appendTest(*source, 0, 10000);
        MemoryBeatList list(source.get());
        TECGStreamFilter chain(source.get(), &list, nullptr);
        chain.setFilters(c.notch, c.lowpass, c.baseline);
        ASSERT_EQ(chain.getStageCount(), static_cast<int>(c.counts.size()));
        for (size_t i = 0; i < c.counts.size(); ++i)
            EXPECT_EQ(chain.getStageOutput(static_cast<int>(i))->getSampleCount(), c.counts[i])
                << "stage " << i;
        EXPECT_EQ(chain.getOutput(), chain.getStageOutput(chain.getStageCount() - 1));
        TSignal* out = chain.getOutput();
        EXPECT_EQ(out->getResolution(), 12);
        EXPECT_EQ(out->getMaxAmplitude(), 5.0);
        EXPECT_STREQ(out->getChannel(1)->getName(), "L1");
    }
}

TEST(TECGStreamFilter, RebuiltChainMatchesAChainThatRanFromTheStart)
{
    // A chain rebuilt over 10 s of data at 800 Hz (notch "50hz" and baseline)
    // gives, once more data has arrived, the same samples as a chain that
    // followed the signal from its first sample: no stage keeps outputs
    // computed from zeros past its input's end.
    auto source = liveSource(800, 2);
    MemoryBeatList list(source.get());
    TECGStreamFilter running(source.get(), &list, nullptr);
    running.setFilters(true, false, true);
    // The running chain follows the source in 400-sample appends, processing after each.
    for (int first = 0; first < 8000; first += 400) {
        appendTest(*source, first, 400);
        running.process();
    }
    TECGStreamFilter rebuilt(source.get(), &list, nullptr);
    rebuilt.setFilters(true, false, true);
    ASSERT_EQ(rebuilt.getStageCount(), 2);
    // 147 and 551 are the notch and baseline delays at 800 Hz. The baseline stage holds only what
    // the notch output allows.
    EXPECT_EQ(rebuilt.getStageOutput(0)->getSampleCount(), 8000 - 147);
    EXPECT_EQ(rebuilt.getStageOutput(1)->getSampleCount(), 8000 - 147 - 551);

    for (int first = 8000; first < 9600; first += 400) {
        appendTest(*source, first, 400);
        running.process();
        rebuilt.process();
    }
    TSignal* a = running.getOutput();
    TSignal* b = rebuilt.getOutput();
    ASSERT_EQ(b->getSampleCount(), a->getSampleCount());
    // 9600 inputs less both delays leaves 8902 samples.
    ASSERT_EQ(b->getSampleCount(), 9600 - 147 - 551);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b->getSampleCount(); ++i)
            ASSERT_EQ(b->getSample(c, i), a->getSample(c, i)) << "channel " << c << " sample " << i;
}

TEST(TECGStreamFilter, KernelsByRate)
{
    struct Case {
        int rate;
        const char* notchType;
        const char* lowpassType;
        std::vector<const char*> labels;
    };
    // Unlike TECGFilter, the stream chain has kernels at 500 Hz, uses one notch60-800 stage at 800
    // Hz, and builds nothing at 400 Hz.
    for (const Case& c :
         {Case{500, "50hz", "40hz", {"notch50-500", "lowpass40-500", "baseline-500"}},
          Case{500, "60hz", "25hz", {"notch60-500", "lowpass25-500", "baseline-500"}},
          Case{500, "60hz", "30hz", {"notch60-500", "baseline-500"}},
          Case{800, "60hz", "40hz", {"notch60-800", "lowpass-800", "baseline-800"}},
          Case{1000, "50hz", "25hz", {"notch50-1000", "lowpass25-1000", "baseline-1000"}},
          Case{400, "50hz", "40hz", {}}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " " << c.notchType << " " << c.lowpassType);
        auto source = liveSource(c.rate, 1);
        appendTest(*source, 0, 3000);
        MemoryBeatList list(source.get());
        TECGStreamFilter chain(source.get(), &list, nullptr);
        chain.setNotchType(c.notchType);
        chain.setLowpassType(c.lowpassType);
        chain.setFilters(true, true, true);
        ASSERT_EQ(chain.getStageCount(), static_cast<int>(c.labels.size()));
        int expectedCount = 3000;
        for (size_t i = 0; i < c.labels.size(); ++i) {
            const auto& k = kernel(c.labels[i]);
            // Each stage loses half its taps on top of the earlier stages' losses.
            expectedCount -= k.taps / 2;
            TSignal* input = i == 0 ? source.get() : chain.getStageOutput(static_cast<int>(i) - 1);
            TSignal* stage = chain.getStageOutput(static_cast<int>(i));
            ASSERT_EQ(stage->getSampleCount(), expectedCount) << c.labels[i];
            // Spot checks of y[p] = sum k[j] x[p + d - j] over the stage's input.
            for (int p : {0, expectedCount / 2, expectedCount - 1}) {
                long double y = 0.0L;
                for (int j = 0; j < k.taps; ++j)
                    y += static_cast<long double>(k.coefficients[j]) *
                         input->getSample(0, p + k.taps / 2 - j);
                // Truncates toward zero through int before narrowing to short.
                EXPECT_EQ(stage->getSample(0, p), static_cast<short>(static_cast<int>(y)))
                    << c.labels[i] << " at " << p;
            }
        }
    }
}

TEST(TECGStreamFilter, EverySwitchOffLeavesTheSource)
{
    auto source = liveSource(800, 1);
    appendTest(*source, 0, 2000);
    // Both the beat list and the averager are null, which these switched-off stages accept.
    TECGStreamFilter chain(source.get(), nullptr, nullptr);
    EXPECT_EQ(chain.getOutput(), source.get());
    chain.process();
    EXPECT_EQ(chain.getStageCount(), 0);
    // process with no stages leaves the source's 2000 samples as they were.
    EXPECT_EQ(source->getSampleCount(), 2000);
}

TEST(TECGStreamFilter, AdaptiveStageThrowsItsRateTextFromProcess)
{
    auto source = liveSource(800, 1);
    appendTest(*source, 0, 2000);
    MemoryBeatList list(source.get());
    TBeatAverager averager(source.get(), &list, 20.0);
    TECGStreamFilter chain(source.get(), &list, &averager);
    chain.setLowpassType("AdaptiveGaussian");
    chain.setFilters(false, true, false);
    // The 800 Hz stage is built without an error; the rate is only checked when processing.
    ASSERT_EQ(chain.getStageCount(), 1);
    EXPECT_THROW(
        {
            try {
                chain.process();
            } catch (const TextError& e) {
                EXPECT_STREQ(e.what(), "TAdaptiveGaussianStreamFilter : unsupported input "
                                       "signal sampling rate (should be 500 hz)");
                throw;
            }
        },
        TextError);
}

TEST(TECGLowpassStreamFilter, RatesAndKernel)
{
    // Both 500 and 400 Hz are refused by the constructor.
    for (int rate : {500, 400}) {
        auto source = liveSource(rate, 1);
        try {
            TECGLowpassStreamFilter f(source.get());
            FAIL() << rate;
        } catch (const TextError& e) {
            EXPECT_STREQ(e.what(), "TECGLowpassStreamFilter::TECGLowpassStreamFilter : "
                                   "unsupported signal sampling rate (should be 250 or 1000)");
        }
    }
    struct Case {
        int rate;
        const char* label;
    };
    // The rates the constructor accepts, each with the catalogue kernel its output is checked
    // against.
    for (const Case& c : {Case{250, "lowpass-250"}, Case{800, "lowpass-800"},
                          Case{1000, "lowpass40-1000"}}) {
        auto source = liveSource(c.rate, 1);
        TECGLowpassStreamFilter f(source.get());
        // The filter is built before any data arrive, so this process call does all the work: 100
        // inputs give 100 - taps / 2 outputs.
        appendTest(*source, 0, 100);
        f.process();
        const auto& k = kernel(c.label);
        EXPECT_EQ(f.getOutput()->getSampleCount(), 100 - k.taps / 2) << c.label;
        EXPECT_EQ(f.getOutput()->getSamplingRate(), c.rate);
        for (int i = 0; i < 40; ++i) {
            long double y = 0.0L;
            for (int j = 0; j < k.taps; ++j)
                y += static_cast<long double>(k.coefficients[j]) *
                     source->getSample(0, i + k.taps / 2 - j);
            ASSERT_EQ(f.getOutput()->getSample(0, i), static_cast<short>(static_cast<int>(y)))
                << c.label << " " << i;
        }
    }
}

TEST(TECGStreamFilter, AdaptiveStageOutputIsAlignedWithItsInput)
{
    // Rebuilt over 12 s of 500 Hz data: the adaptive stage starts at sample 0,
    // so its output sample k is input sample k (its first 50 are copies).
    const std::vector<short> x = syntheticEcg(500, 12, 0.1, 0.8);
    auto source = liveSource(500, 1, 500);
    const void* pointers[1] = {x.data()};
    source->appendChannelData(pointers, static_cast<int>(x.size()));
    MemoryBeatList list(source.get());
    TBeatAverager averager(source.get(), &list, 20.0);
    // Adds a beat only while its window, which ends 0.5 s after R, lies inside the 12 s signal.
    // Each beat goes to both the list and the averager.
    for (double r = 0.1; r + 0.5 <= 12.0; r += 0.8) {
        list.addBeat(regularBeat(source.get(), r));
        averager.addBeat(regularBeat(source.get(), r));
    }
    TECGStreamFilter chain(source.get(), &list, &averager);
    chain.setLowpassType("AdaptiveGaussian");
    chain.setFilters(false, true, false);
    chain.process();
    TSignal* out = chain.getOutput();
    ASSERT_GT(out->getSampleCount(), 50);
    // Output sample i is compared with input sample i, with no delay shift.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(out->getSample(0, i), x[static_cast<size_t>(i)]) << i;
}
