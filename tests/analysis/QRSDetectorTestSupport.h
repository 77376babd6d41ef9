#pragma once
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/IOnlineQRSDetectorObserver.h"
#include "analysis/TOnlineQRSDetector.h"
#include "signal/TBeat.h"
#include "signal/TBufferedSignal.h"

// A live 12-bit signal like the detector's 250 Hz input.
inline std::unique_ptr<TBufferedSignal<short>> makeSignal(int channels, int rate = 250)
{
    auto signal = std::make_unique<TBufferedSignal<short>>(256, 256 * 64, channels, rate);
    signal->setResolution(12);
    signal->setAmplitudeRange(-9.09, 9.09);
    return signal;
}

// Appends frames whose value on channel c is value(c, sample index).
template <typename F>
void appendFrames(TBufferedSignal<short>& signal, int count, F value)
{
    const int channels = signal.getChannelCount();
    std::vector<std::vector<short>> data(static_cast<size_t>(channels), std::vector<short>(static_cast<size_t>(count)));
    const int first = signal.getSampleCount();
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < count; ++i)
            data[static_cast<size_t>(c)][static_cast<size_t>(i)] = static_cast<short>(value(c, first + i));
    const void* pointers[TSignal::maxChannels] = {};
    for (int c = 0; c < channels; ++c)
        pointers[c] = data[static_cast<size_t>(c)].data();
    signal.appendChannelData(pointers, count);
}

// Keeps a copy of every beat it is told of.
class BeatRecorder : public IOnlineQRSDetectorObserver {
public:
    void onBeat(TOnlineQRSDetector*, const TBeat& beat) override { beats.push_back(beat); }
    std::vector<TBeat> beats;
};

// A candidate at r with every other point not found and the given QRS polarity.
inline TOnlineQRSDetector::BeatData candidate(int r, int16_t qrsPolarity = 1)
{
    TOnlineQRSDetector::BeatData d;
    d.clear(r);
    d.qrsPolarity = qrsPolarity;
    return d;
}

inline double fusedTime(const TBeat& beat)
{
    return beat.getLeadValue(0, TBeat::FusedR);
}
