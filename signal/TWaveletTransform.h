#pragma once

class TSignal;

// A wavelet transform of a signal: its detail scales and, where the
// transform keeps one, its approximation, each presented as a signal.
class TWaveletTransform {
public:
    virtual ~TWaveletTransform() = default;
    virtual TSignal* getScale(int index) = 0;
    virtual TSignal* getApproximation() = 0;
};
