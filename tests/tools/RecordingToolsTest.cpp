#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "tools/ecgrecording/HeartRateTrack.h"
#include "tools/ecgrecording/LoopResampler.h"
#include "tools/ecgrecording/WfdbRecord.h"

namespace {

const std::string kPtb = ECG_DATA_DIR "/ptbdb/s0010_re";

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void writeSamples(const std::string& path, const std::vector<std::int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary);
    for (std::int16_t s : samples) {
        const char bytes[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
        out.write(bytes, 2);
    }
}

} // namespace

TEST(WfdbRecord, GivesThePtbLeadsInMillivoltsByName)
{
    const WfdbRecord record = WfdbRecord::load(kPtb);
    EXPECT_EQ(record.sampleRate(), 1000);
    EXPECT_EQ(record.sampleCount(), 38400u);
    ASSERT_EQ(record.signalNames().size(), 15u);
    EXPECT_EQ(record.signal("i")[0], -489 / 2000.0);  // the header's first value at 2000 per mV
    EXPECT_EQ(&record.signal("AVR"), &record.signal("avr"));
    EXPECT_THROW(record.signal("cm5"), std::runtime_error);

    const auto leads = record.twelveLeads();
    ASSERT_EQ(leads.size(), 12u);
    EXPECT_EQ(leads[0], record.signal("i"));
    EXPECT_EQ(leads[3], record.signal("avr"));
    EXPECT_EQ(leads[6], record.signal("v1"));
    EXPECT_EQ(leads[11], record.signal("v6"));
}

TEST(WfdbRecord, AppliesBaselineAndGainAndNeedsTwelveLeadsForThem)
{
    const std::string dir = ::testing::TempDir();
    writeText(dir + "r.hea", "r 2 500 3\nr.dat 16 100(10)/mV 16 0 110 30 0 a\nr.dat 16 0 16 5 5 615 0 b\n");
    writeSamples(dir + "r.dat", {110, 5, 10, 205, -90, 405});
    const WfdbRecord record = WfdbRecord::load(dir + "r");
    EXPECT_EQ(record.signal("a"), (std::vector<double>{1.0, 0.0, -1.0}));
    EXPECT_EQ(record.signal("b"), (std::vector<double>{0.0, 1.0, 2.0}));  // gain 0 is 200 per mV
    EXPECT_THROW(record.twelveLeads(), std::runtime_error);
    EXPECT_ANY_THROW(WfdbRecord::load(dir + "missing"));
}

namespace {

// Triangular QRS-like spikes at the given positions, positive in one lead and
// negative in the other, over a slow wave that must not count as a beat.
std::vector<std::vector<double>> spikes(std::size_t length, const std::vector<std::size_t>& at, int rate)
{
    std::vector<std::vector<double>> leads(2, std::vector<double>(length, 0.0));
    for (std::size_t i = 0; i < length; ++i)
        leads[0][i] = 0.1 * std::sin(2 * std::numbers::pi * 1.3 * i / rate);
    const int half = rate / 50;  // 20 ms up, 20 ms down
    for (std::size_t b : at)
        for (int k = -half; k <= half; ++k) {
            const std::size_t i = (b + length + static_cast<std::size_t>(k + static_cast<int>(length))) % length;
            const double v = 1.0 - std::abs(k) / static_cast<double>(half);
            leads[0][i] += v;
            leads[1][i] -= 0.8 * v;
        }
    return leads;
}

} // namespace

TEST(HeartRateTrack, RateOfTheLastIntervalHeldUntilTheNextBeat)
{
    // 1000 Hz, 4 s looped; intervals 800, 1000, 750 and back over the seam 1450.
    const std::vector<std::size_t> beats = {300, 1100, 2100, 2850};
    const HeartRateTrack track(spikes(4000, beats, 1000), 1000);
    ASSERT_EQ(track.beats().size(), 4u);
    for (std::size_t b = 0; b < 4; ++b)
        EXPECT_NEAR(static_cast<double>(track.beats()[b]), static_cast<double>(beats[b]), 2.0);

    struct Case { std::size_t sample; int bpm; };
    const Case cases[] = {
        {0, 80},      // before the first beat: the last beat of the loop, 750 ms
        {299, 80},
        {301, 41},    // the first beat's interval crosses the seam: 1450 ms
        {1099, 41},
        {1101, 75},   // 800 ms
        {2000, 75},
        {2101, 60},   // 1000 ms
        {2851, 80},   // 750 ms
        {3999, 80},
        {4000 + 1101, 75},  // the loop repeats
    };
    for (const auto& c : cases)
        EXPECT_EQ(track.bpmAt(c.sample), c.bpm) << "sample " << c.sample;
}

TEST(HeartRateTrack, PtbRecordHasARegularRhythmNear80)
{
    const WfdbRecord record = WfdbRecord::load(kPtb);
    const HeartRateTrack track(record.twelveLeads(), record.sampleRate());
    const auto& beats = track.beats();
    // About 81 beats a minute over 38.4 s.
    ASSERT_GE(beats.size(), 50u);
    ASSERT_LE(beats.size(), 53u);
    for (std::size_t b = 1; b < beats.size(); ++b) {
        const auto rr = beats[b] - beats[b - 1];
        EXPECT_GT(rr, 690u) << "beat " << b;
        EXPECT_LT(rr, 800u) << "beat " << b;
    }
}

TEST(HeartRateTrack, RefusesWhatHoldsNoRhythm)
{
    EXPECT_THROW(HeartRateTrack({}, 1000), std::invalid_argument);
    EXPECT_THROW(HeartRateTrack({{0.0, 1.0, 0.0, 1.0}, {0.0, 1.0}}, 1000), std::invalid_argument);
    // A single beat in the loop gives no interval.
    EXPECT_THROW(HeartRateTrack(spikes(3000, {1500}, 1000), 1000), std::runtime_error);
}

TEST(LoopResampler, KeepsInBandSignalsAndLoopsWithoutASeam)
{
    // 2 s at 1000 Hz holding whole periods of 5 and 40 Hz: the loop is seamless,
    // and the 800 Hz result must be the same waves sampled at 800 Hz, also at
    // its first and last samples, which read across the seam.
    const auto wave = [](double t) {
        return 0.7 * std::sin(2 * std::numbers::pi * 5 * t) + 0.3 * std::cos(2 * std::numbers::pi * 40 * t);
    };
    std::vector<double> in(2000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = wave(i / 1000.0);
    const auto out = resampleLooped(in, 1000, 800);
    ASSERT_EQ(out.size(), 1600u);
    double worst = 0.0;
    for (std::size_t m = 0; m < out.size(); ++m)
        worst = std::max(worst, std::abs(out[m] - wave(m / 800.0)));
    EXPECT_LT(worst, 2e-3);

    const auto constant = resampleLooped(std::vector<double>(1000, 1.25), 1000, 800);
    for (double v : constant)
        ASSERT_DOUBLE_EQ(v, 1.25);

    EXPECT_TRUE(resampleLooped({}, 1000, 800).empty());
    EXPECT_THROW(resampleLooped(in, 0, 800), std::invalid_argument);
}

TEST(LoopResampler, RemovesWhatTheNewRateCannotCarry)
{
    // 450 Hz is above the 400 Hz Nyquist frequency of 800 Hz: it must not fold
    // back as a 350 Hz alias of any size.
    std::vector<double> in(2000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(2 * std::numbers::pi * 450 * i / 1000.0);
    const auto out = resampleLooped(in, 1000, 800);
    double peak = 0.0;
    for (double v : out)
        peak = std::max(peak, std::abs(v));
    EXPECT_LT(peak, 0.05);
}
