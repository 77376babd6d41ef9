#pragma once
#include <memory>
#include <vector>

#include "signal/AdaptiveGaussianSmoothing.h"
#include "signal/TBeat.h"
#include "signal/TBufferedSignal.h"
#include "signal/TStreamFilter.h"
#include "signal/VectorPropio.h"

class TBeatAverager;
class TBeatList;
class TSignal;

// The adaptive Gaussian smoothing on live 500 Hz data. It cannot look ahead,
// so it keeps a parabola-smoothed copy of each lead and a signal of QRS flags
// filled from the beat list as beats are detected, and emits output only up to
// the end of the last detected beat, at least 4 s behind the newest input.
template <typename TIn, typename TOut>
class TAdaptiveGaussianStreamFilter : public TStreamFilter {
public:
    static constexpr int outputBufferLength = 10000;

    // startTime: seconds on the beat list's time axis from which beats count.
    TAdaptiveGaussianStreamFilter(TBeatList* beatList, double startTime,
                                  TBeatAverager* averager);
    ~TAdaptiveGaussianStreamFilter() override;

    void process() override;
    void finish(int first, int end) override;

    bool updateQrsFlags();
    bool isInQrsZone(const TBeat& beat, int sample, int lead) const;

    // The QRS flags, one channel per lead; sample i stands for source sample i.
    TSignal* getQrsFlags() const { return flagSignal.get(); }

    class TChannelProcessor {
    public:
        void init(TSignal* source, TBeatList* beatList, double startTime,
                  TBeatAverager* averager, TSignal* flagSignal, int lead);
        void updateQrsPower();
        void smoothTo(int sampleCount);
        void process(int first, int end, TOut* output);
        double getQrsPower() const { return qrsPower; }

    private:
        TSignal* input = nullptr;
        int lead = 0;
        TBeatList* beatList = nullptr;
        double startTime = 0.0;
        TBeatAverager* averager = nullptr;
        TSignal* flags = nullptr;
        std::unique_ptr<TBufferedSignal<short>> reference;
        int rate = 0;
        int fitLength = 0;
        int noiseWindow = 0;
        VectorPropio t;
        VectorPropio t2;
        VectorPropio t4;
        int half = 0;
        int s2 = 0;
        int s4 = 0;
        int determinant = 0;
        // Runs continuously across calls, never reset.
        std::unique_ptr<AdaptiveGaussianSmoother> smoother;
        double qrsPower = 0.0;
    };

    const TChannelProcessor* getProcessor(int lead) const { return processors[lead].get(); }

private:
    void processRange(int end);

    bool firstCall = true;
    TBeatList* beatList;
    TBeatAverager* averager;
    double startTime;
    std::unique_ptr<TChannelProcessor> processors[TSignal::maxChannels];
    std::unique_ptr<TBufferedSignal<short>> flagSignal;
    int lastBeatIndex = -1;
    // Time of the last beat whose zones were flagged.
    double lastBeatTime = 0.0;
    bool powerRequested = false;
    std::vector<TOut> outputs[TSignal::maxChannels];
};

extern template class TAdaptiveGaussianStreamFilter<short, short>;
