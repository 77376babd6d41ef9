// The offline beat classification of a whole recording, as the program runs
// it after a recording: the signal presented at 250 Hz, its wavelet
// transform, the offline clusterizer over every beat and the labelling.
// Synthetic recordings: a regular rhythm with ventricular (wide, early) and
// supraventricular (narrow, early) beats and a little noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "analysis/TBufferedBeatList.h"
#include "signal/TBeat.h"
#include "signal/TBufferedSignal.h"
#include "tools/qrseval/OfflineClassification.h"

namespace {

// The beat list is made on the signal's pointer; members are destroyed in reverse order, so the
// beats go before the signal they point into.
struct Recording {
    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<TBufferedBeatList> beats;
};

std::unique_ptr<Recording> makeRecording(int rate, int leads, int seconds)
{
    constexpr int blockSize = 1024;
    const int length = rate * seconds;
    // The buffer is the signal's length rounded up to whole blocks, plus one block: at 360 Hz for
    // 1800 s, 648000 / 1024 = 632, so 633 × 1024 = 648192 samples.
    const int bufferSize = (length / blockSize + 1) * blockSize;
    std::vector<std::vector<short>> channels(static_cast<size_t>(leads),
                                             std::vector<short>(static_cast<size_t>(length)));
    // A fixed seed builds the same recording on every run, so timings compare across runs.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 8.0);
    for (auto& channel : channels)
        for (short& x : channel)
            x = static_cast<short>(noise(random));

    auto recording = std::make_unique<Recording>();
    recording->signal = std::make_unique<TBufferedSignal<short>>(blockSize, bufferSize, leads, rate);
    std::vector<TBeat> beats;
    const double normalRR = 0.8;
    double t = 0.6;
    double previous = 0.0;
    while (t < seconds - 1.0) {
        const double kind = unit(random);
        // A draw below 0.08 makes a ventricular beat and one from 0.08 to 0.12 a supraventricular
        // one: about 8% and 4% of the beats.
        const bool ventricular = kind < 0.08;
        const bool supraventricular = !ventricular && kind < 0.12;
        // The first beat has no predecessor, so its RR and its reference RR are both 0.
        const double rr = previous == 0.0 ? 0.0 : t - previous;
        const double sigma = ventricular ? 0.035 : 0.012;
        const double height = (ventricular ? -1400.0 : 1000.0) * (0.9 + 0.2 * unit(random));
        const int centre = static_cast<int>(t * rate);
        // The drawn wave reaches four sigma to each side: at 360 Hz that is 50 samples for a
        // ventricular beat and 17 for the others. Beats start at 0.6 s and stop a second before
        // the end, so the wave stays inside the channel.
        const int reach = static_cast<int>(4 * sigma * rate);
        for (int lead = 0; lead < leads; ++lead) {
            // Lead 1 and every third lead after it carry the wave inverted at 0.6 of its height.
            const double leadHeight = lead % 3 == 1 ? -0.6 * height : height;
            auto& channel = channels[static_cast<size_t>(lead)];
            for (int k = -reach; k <= reach; ++k) {
                const double x = k / (sigma * rate);
                channel[static_cast<size_t>(centre + k)] = static_cast<short>(
                    channel[static_cast<size_t>(centre + k)] + leadHeight * std::exp(-0.5 * x * x));
            }
        }
        TBeat beat(static_cast<int>(beats.size()), recording->signal.get());
        // The beat's window opens 0.25 s before the R peak and spans 0.6 s.
        beat.time = t - 0.25;
        beat.duration = 0.6;
        beat.setValue(TBeat::RR, rr);
        beat.setValue(TBeat::ReferenceRR, previous == 0.0 ? 0.0 : normalRR);
        for (int lead = 0; lead < leads; ++lead) {
            beat.setLeadValue(lead, TBeat::FusedR, t);
            // The polarity follows the drawn sign. A ventricular wave is negative, so it is
            // positive only on the inverted leads. A normal wave is positive on every other lead.
            beat.setLeadValue(lead, TBeat::QRSPolarity,
                              (lead % 3 == 1) == ventricular ? 1.0 : -1.0);
            beat.setLeadValue(lead, TBeat::QRSWidth, ventricular ? 0.14 : 0.08);
        }
        beats.push_back(beat);
        previous = t;
        // Early beats come 0.5 or 0.55 s after the last beat instead of 0.8 s. After a ventricular
        // beat the pause makes the gap 1.0 s.
        t += ventricular ? 0.5 : supraventricular ? 0.55 : normalRR;
        if (ventricular)
            t += 0.5; // compensatory pause
    }

    // The channels are handed over in one append, only after every beat has been drawn into them.
    std::vector<const void*> data;
    for (const auto& channel : channels)
        data.push_back(channel.data());
    recording->signal->appendChannelData(data.data(), length);
    recording->beats = std::make_unique<TBufferedBeatList>(recording->signal.get(),
                                                           static_cast<int>(beats.size()));
    for (const TBeat& beat : beats)
        recording->beats->addBeat(beat);
    return recording;
}

void classify(benchmark::State& state, int rate, int leads, int seconds)
{
    auto recording = makeRecording(rate, leads, seconds);
    // The recording is built once, outside the timed loop, so only the classification is timed.
    for (auto _ : state) {
        std::vector<char> letters =
            offline_classification::classifyBeats(recording->signal.get(), recording->beats.get());
        benchmark::DoNotOptimize(letters.data());
    }
    state.counters["beats"] = recording->beats->getCount();
}

// A 30-minute two-lead Holter-like record at 360 Hz.
void BM_ClassifyHalfHourTwoLeads360Hz(benchmark::State& state)
{
    classify(state, 360, 2, 1800);
}
BENCHMARK(BM_ClassifyHalfHourTwoLeads360Hz)->Unit(benchmark::kMillisecond);

// An hour of 12-lead at 800 Hz.
void BM_ClassifyHourTwelveLeads800Hz(benchmark::State& state)
{
    classify(state, 800, 12, 3600);
}
BENCHMARK(BM_ClassifyHourTwelveLeads800Hz)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
