#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "signal/TBeat.h"

class IOnlineQRSDetectorObserver;
class TBeatList;
class TSignal;
class VectorPropio;

// Finds heartbeats in a multi-channel signal that keeps growing while it is
// recorded. Each pass asks the derived class for the QRS candidates of every
// channel in the samples that arrived since the previous pass, fuses the
// channels' candidates into beats, measures each fused beat and emits it to the
// beat list and the observers, holds it back as possibly premature, or drops it.
class TOnlineQRSDetector {
public:
    static constexpr int maxChannels = 16;
    // Position of a point that was not found; anything greater counts as found.
    static constexpr int32_t notFound = -999999999;

    // One channel's candidate beat. Positions are sample indexes of the
    // detector's signal.
    struct BeatData {
        int32_t rPosition;  // the candidate's R; in a fused set, the fused R
        int32_t pPeak;
        int32_t qPeak;
        int32_t rPeak;
        int32_t sPeak;
        int32_t tPeak;
        int32_t isoelectricPoint;  // flat point before the QRS: amplitude reference
        int32_t stPoint;
        int32_t qrsOnset;
        int32_t qrsEnd;
        int32_t pOnset;
        int32_t pEnd;
        int32_t tOnset;
        int32_t tEnd;
        int16_t pPolarity;  // +1, -1, or 0 when not found
        int16_t qrsPolarity;
        int16_t tPolarity;

        // Every point not found and no polarity, at R position r.
        void clear(int32_t r);
        static bool found(int32_t position) { return position > notFound; }
    };

    // A ring of the last n RR intervals whose mean is taken before each new
    // value is stored.
    class TAverager {
    public:
        explicit TAverager(int n);
        TAverager(const TAverager&) = delete;
        TAverager& operator=(const TAverager&) = delete;
        ~TAverager();

        // Returns the mean of the positive values held before x is stored
        // (0.0 when none is), stores x and keeps that mean.
        double add(double x);
        void reset();
        int getPositiveCount() const;

        double* values;
        double mean;
        int n;
        int next;
    };

    TOnlineQRSDetector();
    TOnlineQRSDetector(const TOnlineQRSDetector&) = delete;
    TOnlineQRSDetector& operator=(const TOnlineQRSDetector&) = delete;

    // Examines samples [from, to) of one channel and writes the candidates it
    // completes there, in position order, into out; returns their number. A
    // candidate may lie before from.
    virtual int detectChannel(int channel, int from, int to, BeatData* out) = 0;
    virtual ~TOnlineQRSDetector();
    virtual void start(TSignal* signal, double startTime, double endTime);
    // Hands over the candidates still queued (nothing more will come for
    // them to wait for), then drops a held-back beat.
    virtual void finish();

    void setBeatList(TBeatList* list) { beatList = list; }
    void addObserver(IOnlineQRSDetectorObserver* observer);
    void removeObserver(IOnlineQRSDetectorObserver* observer);
    void notifyBeat(const TBeat& beat);

    void process();
    double getProcessedTime() const;
    double getDelay() const;

    // Turns one fused set of channel candidates into a beat and decides its
    // fate. Clears the records of channels it finds unusable.
    void measureBeat(BeatData records[maxChannels], const bool present[maxChannels]);

    static bool isClipped(const VectorPropio& window, int rate, int bits);
    static void findMinMax(const VectorPropio& v, double& min, double& max);

protected:
    // atEnd: nothing more will arrive, so every queued candidate is fused
    // and no step waits for more channels.
    void fuseChannels(const BeatData* const buffers[], const int counts[], bool atEnd = false);
    // One pass over the samples before end.
    void processTo(int end);

    TBeatList* beatList = nullptr;
    TSignal* signal = nullptr;
    int processedPosition = 0;
    int delay = 0;
    int beatCount = 0;
    int waitCount = 0;
    double startTime = 0.0;
    double endTime = 0.0;
    std::deque<BeatData> queues[maxChannels];
    TBeat lastBeat;
    TBeat pendingBeat;
    TAverager* rrAverager = nullptr;
    int averagerUpdateCount = 0;
    std::vector<IOnlineQRSDetectorObserver*> observers;
    // Whether each channel still carries signal: a channel that went flat
    // (a lead group change, a disconnected lead) will bring no further
    // candidate, so the fusion does not wait for it. The derived class keeps
    // it current; every channel counts until it says otherwise.
    bool carriesSignal[maxChannels] = {};

private:
    // Whether channel c is usable around time t; clears its record when not.
    bool checkUsable(int channel, double t, BeatData& record);
    void emit(TBeat& beat);

    std::vector<BeatData> recordBuffers[maxChannels];
    std::vector<double> windowBuffer;
};
