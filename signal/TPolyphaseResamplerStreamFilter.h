#pragma once
#include <vector>

#include "signal/TSignal.h"
#include "signal/TStreamFilter.h"
#include "signal/VectorPropio.h"

// Live resampling between two sampling rates whose ratio is not a whole
// number (800 -> 250 Hz): upsampling by L, a Kaiser-windowed sinc low-pass
// and keeping every M-th sample, computed as a polyphase filter. The
// low-pass cuts below the lower Nyquist frequency, so nothing aliases.
//
// The filter is symmetric and its delay is compensated: output sample k
// stands for the instant of input sample k x M / L, and is made once the
// input samples it needs (halfWidth beyond that instant) have arrived.
// Before the first input sample the signal is taken as equal to it. Samples
// are 16-bit; each output is the exact sum truncated toward zero and
// clipped to the 16-bit range.
class TPolyphaseResamplerStreamFilter : public TStreamFilter {
public:
    // Input samples on each side of an output instant that the filter uses.
    static constexpr int halfWidth = 64;

    TPolyphaseResamplerStreamFilter(int inputRate, int outputRate);

    void process() override;
    // As process(), taking only the source samples before sourceEnd.
    void processUntil(int sourceEnd);
    // Makes the outputs whose input lies before end (the input then counts
    // as ending there, held at its last value).
    void finish(int first, int end) override;

    int getUpFactor() const { return up; }
    int getDownFactor() const { return down; }
    // Outputs made so far.
    long long getOutputCount() const { return nextOutput; }

    // The same resampling of a whole vector (a beat template), held at its
    // first and last values beyond its ends; the result has
    // count x outputRate / inputRate values (truncated).
    static VectorPropio resample(const VectorPropio& input, int inputRate, int outputRate);

private:
    // Output k from input x, where x[i] is input sample first + i and the
    // input is held at its ends (last = index of the last valid sample).
    long double output(long long k, const double* x, long long first, long long last) const;
    // Makes outputs nextOutput..outputEnd-1 from the input before inputEnd.
    void produce(long long inputEnd, long long outputEnd);

    int up;
    int down;
    // phases[p][t]: the tap for input sample floor(kM/L) - halfWidth + 1 + t
    // when kM mod L = p; each phase sums to 1.
    std::vector<std::vector<double>> phases;
    long long nextOutput = 0;
    std::vector<double> window;
    std::vector<short> outputs[TSignal::maxChannels];
};
