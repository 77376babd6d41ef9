#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/IBeatClassificatorObserver.h"
#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "analysis/TBeatClusterizer.h"
#include "signal/TBeat.h"
#include "signal/TBeatList.h"
#include "signal/TBufferedSignal.h"
#include "signal/TECGWaveletTransform.h"
#include "tools/qrseval/MemoryBeatClassification.h"

// Beats kept in a vector; updateBeat writes the class code back like the
// stored beat file does.
class VectorBeatList : public TBeatList {
public:
    explicit VectorBeatList(TSignal* signal) : signal(signal) {}

    TSignal* getSignal() override { return signal; }
    int getCount() override { return static_cast<int>(beats.size()); }
    bool getBeat(int i, TBeat& out) override
    {
        if (i < 0 || i >= getCount())
            return false;
        out = beats[static_cast<size_t>(i)];
        out.index = i;
        out.valid = out.classCode != -1;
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
    void updateBeat(const TBeat& beat) override
    {
        ++updates;
        if (beat.index >= 0 && beat.index < getCount())
            beats[static_cast<size_t>(beat.index)] = beat;
    }
    void excludeBeat(int i) override { beats.at(static_cast<size_t>(i)).classCode = -1; }
    void includeBeat(int i) override { beats.at(static_cast<size_t>(i)).classCode = 0; }

    std::vector<TBeat> beats;
    int updates = 0;

private:
    TSignal* signal;
};

// The progress reports of a classification run, in order.
struct ProgressLog : IBeatClassificatorObserver {
    void classificationProgress(TBeatClassificator*, const char* step, double percent) override
    {
        reports.emplace_back(step, percent);
    }
    std::vector<std::pair<std::string, double>> reports;
};

// A started clusterizer over a signal made of the given channels, with an
// empty beat list for the test to fill and an in-memory classification.
struct ClassifierRig {
    ClassifierRig(int rate, const std::vector<std::vector<short>>& channels, bool online);

    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<TECGWaveletTransform<short>> transform;
    std::unique_ptr<VectorBeatList> beats;
    std::unique_ptr<MemoryBeatClassification> classification;
    std::unique_ptr<TBeatClusterizer> clusterizer;
    ProgressLog progress;
};

// The labels the program assigns at start, from the Spanish catalogue.
void assignTypeLabels();

// A 16-bit signal of the given channels, every channel the same length.
std::unique_ptr<TBufferedSignal<short>> makeSignal(int rate,
                                                   const std::vector<std::vector<short>>& channels);

// A beat whose every lead has its fused R at t, with the given RR values, QRS
// polarity and (when above 0) QRS width.
TBeat makeBeat(TSignal* signal, double t, double rr, double referenceRR, int polarity = 1,
               double qrsWidth = 0.08);
