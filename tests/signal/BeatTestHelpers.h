#pragma once
#include <cmath>
#include <memory>
#include <vector>

#include "signal/TBeat.h"
#include "signal/TBeatList.h"
#include "signal/TBufferedSignal.h"

// An in-memory beat list over a given signal, for the averager and the
// adaptive filters.
class MemoryBeatList : public TBeatList {
public:
    explicit MemoryBeatList(TSignal* signal) : signal(signal) {}

    std::vector<TBeat> beats;

    TSignal* getSignal() override { return signal; }
    int getCount() override { return static_cast<int>(beats.size()); }
    bool getBeat(int i, TBeat& out) override
    {
        if (i < 0 || i >= getCount())
            return false;
        out = beats[static_cast<size_t>(i)];
        return true;
    }
    bool getNextBeat(int i, TBeat& out) override { return getBeat(i + 1, out); }
    bool getPreviousBeat(int i, TBeat& out) override { return getBeat(i - 1, out); }
    bool getFirstBeat(TBeat& out) override { return getBeat(0, out); }
    bool getLastBeat(TBeat& out) override { return getBeat(getCount() - 1, out); }
    int addBeat(const TBeat& beat) override
    {
        beats.push_back(beat);
        beats.back().index = getCount() - 1;
        return getCount() - 1;
    }
    void updateBeat(const TBeat& beat) override { beats[static_cast<size_t>(beat.index)] = beat; }
    void excludeBeat(int i) override { beats[static_cast<size_t>(i)].classCode = -1; }
    void includeBeat(int i) override { beats[static_cast<size_t>(i)].classCode = 0; }

private:
    TSignal* signal;
};

// A regular beat around R time r on every lead of the signal: window from
// r - 0.3 s for 0.8 s, Q and S 0.04 s around R, upright QRS, RR as given.
inline TBeat regularBeat(TSignal* signal, double r, double rr = 0.8)
{
    TBeat beat(0, signal);
    beat.time = r - 0.3;
    beat.duration = 0.8;
    beat.setValue(TBeat::RR, rr);
    beat.setValue(TBeat::ReferenceRR, rr);
    for (int lead = 0; lead < signal->getChannelCount(); ++lead) {
        beat.setLeadValue(lead, TBeat::FusedR, r);
        beat.setLeadValue(lead, TBeat::QPoint, r - 0.04);
        beat.setLeadValue(lead, TBeat::RPeak, r);
        beat.setLeadValue(lead, TBeat::SPoint, r + 0.04);
        beat.setLeadValue(lead, TBeat::QRSPolarity, 1.0);
    }
    return beat;
}

// A signal of the given rate and channels whose every channel holds the same
// samples, in one append.
inline std::unique_ptr<TBufferedSignal<short>> signalOf(int rate, int channels,
                                                        const std::vector<short>& samples,
                                                        int blockSize = 256)
{
    const int blocks = static_cast<int>(samples.size()) / blockSize + 2;
    auto s = std::make_unique<TBufferedSignal<short>>(blockSize, blocks * blockSize, channels,
                                                      rate);
    const void* data[TSignal::maxChannels];
    for (int c = 0; c < TSignal::maxChannels; ++c)
        data[c] = samples.data();
    s->appendChannelData(data, static_cast<int>(samples.size()));
    return s;
}

// A synthetic ECG: a narrow R of the given height every rr seconds from
// first, a T wave 0.25 s after each R, on a zero baseline.
inline std::vector<short> syntheticEcg(int rate, double seconds, double first, double rr,
                                       double rHeight = 1000.0)
{
    std::vector<short> x(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        for (double r = first; r < seconds + 1.0; r += rr) {
            const double dr = (t - r) / 0.012;
            const double dt = (t - r - 0.25) / 0.05;
            v += rHeight * std::exp(-0.5 * dr * dr) + 0.2 * rHeight * std::exp(-0.5 * dt * dt);
        }
        x[i] = static_cast<short>(std::lround(v));
    }
    return x;
}
