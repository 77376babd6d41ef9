#pragma once

class TSignal;

// Moves what a source signal has gained since the last call through a
// computation and appends the results to a target signal. Neither signal is
// owned; the owner sets the target's rate, geometry and range.
class TStreamFilter {
public:
    TStreamFilter() = default;
    TStreamFilter(const TStreamFilter&) = delete;
    TStreamFilter& operator=(const TStreamFilter&) = delete;
    virtual ~TStreamFilter();

    virtual void process() = 0;
    // Recomputes source samples first..end-1 into the target without telling
    // its observers (the catch-up over data that already exists).
    virtual void finish(int first, int end) = 0;

    void setSource(TSignal* signal, int start);
    void setTarget(TSignal* signal);

protected:
    TSignal* source = nullptr;
    TSignal* target = nullptr;
    // Index of the next source sample to process.
    int position = 0;
};
