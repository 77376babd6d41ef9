#pragma once
#include <memory>
#include <string>
#include <vector>

#include "signal/TFilter.h"
#include "signal/TGeneratedSignal.h"

class TBeatList;
class TSignal;

// The offline ECG filter chain over a stored (or frozen) signal: line notch,
// low-pass and baseline stages as generated signals, each computed lazily
// from the stage before. Owns every filter and signal it builds.
class TECGFilter {
public:
    TECGFilter(TSignal* source, TBeatList* beatList);
    TECGFilter(const TECGFilter&) = delete;
    TECGFilter& operator=(const TECGFilter&) = delete;
    ~TECGFilter();

    void setNotchType(const std::string& type) { notchType = type; }
    void setLowpassType(const std::string& type) { lowpassType = type; }
    // Rebuilds the chain for the source's rate; the adaptive low-pass may
    // throw its rate text, leaving the stages built so far in place.
    void setFilters(bool notch, bool lowpass, bool baseline);
    // The last stage's signal, or the source when no stage is built.
    TSignal* getOutput() const { return output; }

    // Number of generated signals the chain holds (the adaptive low-pass's
    // reference stage included).
    int getStageCount() const { return static_cast<int>(signals.size()); }

    void clear();
    void addStage(int taps, const double* kernel);

private:
    // Makes a generated signal over the current output; returns it.
    TGeneratedSignal<short, short>* addSignal(TFilter<short, short>* filter);

    TSignal* source;
    TBeatList* beatList;
    std::vector<std::unique_ptr<TFilter<short, short>>> filters;
    std::vector<std::unique_ptr<TGeneratedSignal<short, short>>> signals;
    TSignal* output;
    std::string notchType = "50hz";
    std::string lowpassType = "40hz";
    bool notchOn = false;
    bool lowpassOn = false;
    bool baselineOn = false;
};
