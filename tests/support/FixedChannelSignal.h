#pragma once

#include "signal/TSignal.h"

// A signal that only has a channel count: enough for beats and beat lists,
// which use their signal to bound the lead index.
class FixedChannelSignal : public TSignal {
public:
    explicit FixedChannelSignal(int channels)
    {
        channelCount = channels;
        samplingRate = 250;
    }

    int getSample(int, int) override { return 0; }
    void getSamples(int, int, int count, double* out) override
    {
        for (int i = 0; i < count; ++i)
            out[i] = 0.0;
    }
    void* getBlockData(int, int) override { return nullptr; }
    void freeBlockData(void*) override {}
};
