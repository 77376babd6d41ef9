// ECG filter chains: the offline chain over a whole stored recording and the
// live chain per acquisition tick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "analysis/TBufferedBeatList.h"
#include "signal/TBeatAverager.h"
#include "signal/TBufferedSignal.h"
#include "signal/TECGFilter.h"
#include "signal/TECGLowpassStreamFilter.h"
#include "signal/TECGStreamFilter.h"

namespace {

constexpr int rate = 800;
constexpr int channels = 13;
constexpr int blockSize = 4096;

// ECG-like test data: a 7 Hz component, 50 Hz mains and a slow drift,
// different on each lead.
short sampleAt(int channel, long long i)
{
    const double t = static_cast<double>(i) / rate;
    return static_cast<short>(std::lround(800 * std::sin(2 * M_PI * 7 * t + channel) +
                                          150 * std::sin(2 * M_PI * 50 * t) +
                                          300 * std::sin(2 * M_PI * 0.25 * t)));
}

// Appends samples first .. first + count - 1 of every lead, made by sample(c, i).
template <typename Sample>
void appendFrames(TBufferedSignal<short>& s, long long first, int count, Sample sample)
{
    std::vector<std::vector<short>> data(channels, std::vector<short>(static_cast<size_t>(count)));
    const void* pointers[TSignal::maxChannels] = {};
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < count; ++i)
            data[static_cast<size_t>(c)][static_cast<size_t>(i)] = sample(c, first + i);
        pointers[c] = data[static_cast<size_t>(c)].data();
    }
    s.appendChannelData(pointers, count);
}

// Notch "50hz", low-pass and baseline over 10 minutes of 13 leads at 800 Hz,
// every block of every lead read once, as a report drawing the whole
// recording does.
void BM_OfflineChainTenMinutes(benchmark::State& state)
{
    const int seconds = 600;
    const int count = seconds * rate;
    const int blocks = count / blockSize + 1;
    TBufferedSignal<short> source(blockSize, blocks * blockSize, channels, rate);
    appendFrames(source, 0, count, sampleAt);
    long long checksum = 0;
    for (auto _ : state) {
        TECGFilter chain(&source, nullptr);
        chain.setFilters(true, true, true);
        TSignal* out = chain.getOutput();
        for (int c = 0; c < channels; ++c) {
            for (int b = 0; b < out->getBlockCount(); ++b) {
                const short* data = static_cast<const short*>(out->getBlock(c, b));
                checksum += data[b % blockSize];
                out->releaseBlock(c, b);
            }
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["recording_s"] = seconds;
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(seconds) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OfflineChainTenMinutes)->Unit(benchmark::kSecond)->Iterations(1);

// One acquisition tick of the live chain: 1/15 s of 13 leads at 800 Hz
// appended, then every stage processed; the chain runs over a signal that
// already holds a minute.
void BM_LiveChainPerTick(benchmark::State& state)
{
    const int tick = rate / 15 + 1;
    TBufferedSignal<short> source(blockSize, 20 * blockSize, channels, rate);
    // The QRS-path low-pass is built over the empty live signal, as the
    // engine does; the display chain is rebuilt a minute later.
    TECGLowpassStreamFilter qrsPath(&source);
    long long written = 60LL * rate;
    appendFrames(source, 0, static_cast<int>(written), sampleAt);
    qrsPath.process();
    TECGStreamFilter chain(&source, nullptr, nullptr);
    chain.setFilters(state.range(0) != 0, state.range(1) != 0, state.range(2) != 0);
    for (auto _ : state) {
        appendFrames(source, written, tick, sampleAt);
        written += tick;
        chain.process();
        qrsPath.process();
    }
    state.counters["samples_per_tick"] = tick;
}
BENCHMARK(BM_LiveChainPerTick)
    ->ArgNames({"notch", "lowpass", "baseline"})
    ->Args({1, 1, 1})
    ->Args({1, 1, 0})
    ->Unit(benchmark::kMicrosecond);

// The 500 Hz live chain with the adaptive Gaussian low-pass: per tick, 1/15 s
// of 13 leads, the beats whose window has ended added to the beat list and
// the averager, then the chain processed. The adaptive stage emits in bursts
// (up to the end of each new beat), so this is the mean cost of a tick.
void BM_LiveAdaptiveChainPerTick(benchmark::State& state)
{
    const int liveRate = 500;
    const int tick = liveRate / 15 + 1;
    const double rr = 0.8;
    TBufferedSignal<short> source(blockSize, 20 * blockSize, channels, liveRate);
    TBufferedBeatList beats(&source, 4096);
    TBeatAverager averager(&source, &beats, 20.0);
    auto ecgAt = [&](int c, long long i) {
        const double t = static_cast<double>(i) / liveRate;
        const double phase = std::fmod(t, rr) - 0.3;
        const double r = std::exp(-0.5 * (phase / 0.012) * (phase / 0.012));
        const double tw = std::exp(-0.5 * ((phase - 0.25) / 0.05) * ((phase - 0.25) / 0.05));
        const double noise = ((i * 7919 + c * 104729) % 61) - 30;
        return static_cast<short>(std::lround(1000 * r + 200 * tw + noise));
    };
    long long written = 0;
    double nextR = 0.3;
    auto advance = [&](int count) {
        appendFrames(source, written, count, ecgAt);
        written += count;
        while (nextR + 0.5 <= static_cast<double>(written) / liveRate) {
            TBeat beat(0, &source);
            beat.time = nextR - 0.3;
            beat.duration = 0.8;
            beat.setValue(TBeat::RR, rr);
            beat.setValue(TBeat::ReferenceRR, rr);
            for (int c = 0; c < channels; ++c) {
                beat.setLeadValue(c, TBeat::FusedR, nextR);
                beat.setLeadValue(c, TBeat::RPeak, nextR);
                beat.setLeadValue(c, TBeat::QRSPolarity, 1.0);
            }
            beat.index = beats.addBeat(beat);
            averager.addBeat(beat);
            nextR += rr;
        }
    };
    advance(30 * liveRate);
    TECGStreamFilter chain(&source, &beats, &averager);
    chain.setLowpassType("AdaptiveGaussian");
    chain.setFilters(true, true, true);
    chain.process(); // fills the history since the start
    for (auto _ : state) {
        advance(tick);
        chain.process();
    }
    state.counters["samples_per_tick"] = tick;
}
BENCHMARK(BM_LiveAdaptiveChainPerTick)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
