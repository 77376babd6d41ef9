// Drawing costs of the display controls: the live monitor after one tick of
// the acquisition engine, and a linear strip of 4 leads x 10 s.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QResizeEvent>

#include <cmath>
#include <memory>
#include <vector>

#include "displays/LinearEcgDisplay.h"
#include "displays/SignalMonitorDisplay.h"
#include "signal/TBufferedSignal.h"

namespace {

// An ECG-like wave in 12-bit codes: a sharp complex once a second over a
// slow wave.
short waveAt(int channel, long long i, int rate)
{
    const double t = static_cast<double>(i) / rate;
    const double phase = t - std::floor(t);
    const double spike = std::exp(-std::pow((phase - 0.3) / 0.012, 2)) * 200;
    return static_cast<short>(spike + 20 * std::sin(2 * M_PI * t * 1.3 + channel));
}

void append(TBufferedSignal<short>& signal, long long& written, int count)
{
    const int channels = signal.getChannelCount();
    const int rate = signal.getSamplingRate();
    std::vector<std::vector<short>> data(static_cast<size_t>(channels), std::vector<short>(static_cast<size_t>(count)));
    std::vector<const void*> pointers;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < count; ++i)
            data[static_cast<size_t>(c)][static_cast<size_t>(i)] = waveAt(c, written + i, rate);
        pointers.push_back(data[static_cast<size_t>(c)].data());
    }
    signal.appendChannelData(pointers.data(), count);
    written += count;
}

std::unique_ptr<TBufferedSignal<short>> liveSignal(int channels, int rate, double seconds)
{
    auto signal = std::make_unique<TBufferedSignal<short>>(256, 256 * 400, channels, rate);
    signal->setResolution(12);
    signal->setAmplitudeRange(-9.09, 9.09);
    long long written = 0;
    append(*signal, written, static_cast<int>(seconds * rate));
    return signal;
}

// The engine hands over about 1/15 s of samples per tick; the monitor redraws
// once per tick. Width 1000: a 5 s window of per-column envelopes at 800 Hz,
// a sweep at 160 Hz (fewer samples than columns).
void BM_MonitorTick(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    auto signal = liveSignal(3, rate, 30.0);
    long long written = signal->getSampleCount();
    TSignalMonitorDisplay monitor;
    monitor.resize(1000, 450);
    QResizeEvent resize(QSize(1000, 450), QSize());
    QApplication::sendEvent(&monitor, &resize);
    monitor.setActive(true);
    monitor.setSignal(signal.get());
    const int tick = rate / 15;
    for (auto _ : state) {
        state.PauseTiming();
        append(*signal, written, tick);
        state.ResumeTiming();
        monitor.updateGraphic();
    }
}
BENCHMARK(BM_MonitorTick)->Arg(800)->Arg(160)->Unit(benchmark::kMicrosecond);

// Four leads over 10 s at the review rate (250 Hz) and at the acquisition
// rate (800 Hz), 1000 columns wide: the envelope drawing.
void BM_LinearStrip(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    auto signal = liveSignal(4, rate, 60.0);
    TLinearEcgDisplay strip;
    strip.resize(1000, 620);
    QResizeEvent resize(QSize(1000, 620), QSize());
    QApplication::sendEvent(&strip, &resize);
    strip.setSignal(signal.get());
    strip.setViewTime(10.0);
    strip.setStartTime(20.0);
    for (auto _ : state)
        strip.updateGraphic();
}
BENCHMARK(BM_LinearStrip)->Arg(250)->Arg(800)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
