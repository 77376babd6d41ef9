// The online QRS detector as the acquisition engine runs it: 12 leads at
// 250 Hz arriving 1/15 s at a time, a pass whenever the signal is 0.2 s
// beyond what has been processed plus the detector's delay. Throughput is
// reported as a multiple of real time, with the growth of the resident set
// over a long run (it must stay flat: the detector keeps rings, not history).
// A second benchmark runs qrseval's pipeline over a 30-minute MIT-BIH record.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "analysis/IOnlineQRSDetectorObserver.h"
#include "analysis/TBufferedBeatList.h"
#include "analysis/TOnlineWaveletQRSDetector.h"
#include "signal/TBufferedSignal.h"
#include "tools/qrseval/OnlineDetection.h"
#include "tools/qrseval/Wfdb.h"

namespace {

constexpr int kRate = 250;
constexpr int kLeads = 12;

double gauss(double t, double centre, double sigma)
{
    const double d = (t - centre) / sigma;
    return std::exp(-0.5 * d * d);
}

// One minute of 12-lead ECG in 12-bit codes: a rhythm with some variation of
// the RR interval, each lead its own gain and sign, a little noise.
std::vector<std::vector<short>> makeMinute()
{
    const int length = 60 * kRate;
    std::vector<std::vector<short>> leads(kLeads, std::vector<short>(static_cast<size_t>(length)));
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::uniform_real_distribution<double> jitter(-0.08, 0.08);
    std::vector<double> rTimes;
    for (double t = 0.4; t < 60.0; t += 0.8 + jitter(random))
        rTimes.push_back(t);
    const double gains[kLeads] = {0.8, 1.0, 0.5, -0.9, 0.4, 0.7, -0.6, 0.9, 1.3, 1.5, 1.2, 1.0};
    for (int i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0.0;
        for (double r : rTimes)
            if (std::fabs(t - r) < 0.6)
                v += 60 * gauss(t, r - 0.17, 0.025) - 90 * gauss(t, r - 0.03, 0.008) +
                     700 * gauss(t, r, 0.010) - 180 * gauss(t, r + 0.03, 0.009) +
                     180 * gauss(t, r + 0.30, 0.05);
        for (int c = 0; c < kLeads; ++c)
            leads[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                static_cast<short>(std::lround(v * gains[c] + noise(random)));
    }
    return leads;
}

class Counter : public IOnlineQRSDetectorObserver {
public:
    void onBeat(TOnlineQRSDetector*, const TBeat&) override { ++beats; }
    long long beats = 0;
};

long maxResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Streams `minutes` of the minute of ECG through a fresh detector; returns
// the beats emitted. The maximum resident set is sampled after the first
// minute and at the end.
long long stream(const std::vector<std::vector<short>>& minute, int minutes, long* rssAfterFirst,
                 long* rssAtEnd)
{
    const int length = static_cast<int>(minute[0].size());
    TBufferedSignal<short> signal(4096, 81920, kLeads, kRate);
    signal.setResolution(12);
    signal.setAmplitudeRange(-9.09, 9.09);
    // A short beat ring: it wraps within the first minute, so the resident
    // set shows the detector's own memory rather than the list filling up.
    TBufferedBeatList list(&signal, 50);
    Counter counter;
    TOnlineWaveletQRSDetector<short> detector;
    detector.setBeatList(&list);
    detector.addObserver(&counter);
    detector.start(&signal, 0.0, 0.0);
    const void* frames[TSignal::maxChannels] = {};
    long long sent = 0;
    for (int m = 0; m < minutes; ++m) {
        for (int at = 0; at < length;) {
            // 1/15 s of data: 16 or 17 samples, 250 in 15 chunks.
            const int chunk = std::min(length - at, static_cast<int>((sent + 1) * kRate / 15 - sent * kRate / 15));
            ++sent;
            for (int c = 0; c < kLeads; ++c)
                frames[c] = minute[static_cast<size_t>(c)].data() + at;
            signal.appendChannelData(frames, chunk);
            if (signal.getDuration() >= detector.getProcessedTime() + detector.getDelay() + 0.2)
                detector.process();
            at += chunk;
        }
        if (m == 0 && rssAfterFirst)
            *rssAfterFirst = maxResidentKb();
    }
    if (rssAtEnd)
        *rssAtEnd = maxResidentKb();
    detector.finish();
    return counter.beats;
}

void BM_DetectorTwelveLeads(benchmark::State& state)
{
    static const std::vector<std::vector<short>> minute = makeMinute();
    const int minutes = static_cast<int>(state.range(0));
    long long beats = 0;
    long first = 0, last = 0;
    for (auto _ : state)
        beats = stream(minute, minutes, &first, &last);
    // Seconds of signal per second of processing: the multiple of real time.
    state.counters["xRealTime"] =
        benchmark::Counter(60.0 * minutes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["beats"] = static_cast<double>(beats);
    state.counters["rssGrowthKB"] = static_cast<double>(last - first);
}
BENCHMARK(BM_DetectorTwelveLeads)->Arg(1)->Arg(30)->Arg(120)->Unit(benchmark::kMillisecond);

void BM_QrsevalRecord(benchmark::State& state)
{
    static const wfdb::Record record = wfdb::readRecord(std::string(ECG_DATA_DIR) + "/mitdb/101");
    size_t beats = 0;
    for (auto _ : state)
        beats = online_detection::detectBeats(record).size();
    state.counters["beats"] = static_cast<double>(beats);
    state.counters["xRealTime"] = benchmark::Counter(
        static_cast<double>(record.length()) / static_cast<double>(record.rate()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QrsevalRecord)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
