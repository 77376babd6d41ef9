#pragma once
#include <memory>
#include <string>
#include <vector>

#include "signal/TBufferedSignal.h"
#include "signal/TStreamFilter.h"

class TBeatAverager;
class TBeatList;
class TSignal;

// The ECG filter chain on live data: notch, low-pass and baseline stream
// filters, each appending to its own buffered signal. A rebuilt chain first
// catches each FIR stage up with the data its input already holds.
class TECGStreamFilter {
public:
    TECGStreamFilter(TSignal* source, TBeatList* beatList, TBeatAverager* averager);
    TECGStreamFilter(const TECGStreamFilter&) = delete;
    TECGStreamFilter& operator=(const TECGStreamFilter&) = delete;
    ~TECGStreamFilter();

    void setNotchType(const std::string& type) { notchType = type; }
    void setLowpassType(const std::string& type) { lowpassType = type; }
    void setFilters(bool notch, bool lowpass, bool baseline);
    // Runs every stage in chain order over what its input has gained.
    void process();
    TSignal* getOutput() const { return output; }

    int getStageCount() const { return static_cast<int>(stages.size()); }
    // Stage i's output signal (i in chain order).
    TSignal* getStageOutput(int i) const { return stages[static_cast<size_t>(i)].target.get(); }

    void clear();
    void addStage(int taps, const double* kernel, TSignal* input);

private:
    struct Stage {
        std::unique_ptr<TStreamFilter> filter;
        std::unique_ptr<TBufferedSignal<short>> target;
    };
    void addFilter(std::unique_ptr<TStreamFilter> filter, TSignal* input, int start);

    TSignal* source;
    TBeatList* beatList;
    TBeatAverager* averager;
    std::vector<Stage> stages;
    TSignal* output;
    std::string notchType = "50hz";
    std::string lowpassType = "40hz";
    bool notchOn = false;
    bool lowpassOn = false;
    bool baselineOn = false;
    double viewTime = 5.0;
};
