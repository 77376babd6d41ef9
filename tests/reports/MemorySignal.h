#pragma once
#include <memory>
#include <string>
#include <vector>

#include "signal/TChannel.h"
#include "signal/TSignal.h"

// A signal held in memory, at the acquisition unit's scale (12 bits over
// +-9.09 mV): enough for the report views, which read samples and names.
class MemorySignal : public TSignal {
public:
    MemorySignal(std::vector<std::vector<short>> leads, const std::vector<std::string>& names, int rate)
        : data(std::move(leads))
    {
        channelCount = static_cast<int>(data.size());
        samplingRate = rate;
        sampleCount = data.empty() ? 0 : static_cast<int>(data[0].size());
        for (int c = 0; c < channelCount; ++c) {
            owned.push_back(std::make_unique<TChannel>(c, this));
            channels[c] = owned.back().get();
            channels[c]->setName(c < static_cast<int>(names.size()) ? names[c].c_str() : "");
        }
        setResolution(12);
        setAmplitudeRange(-9.09, 9.09);
    }

    int getSample(int channel, int index) override
    {
        const auto& lead = data[static_cast<std::size_t>(channel)];
        return index >= 0 && index < static_cast<int>(lead.size()) ? lead[static_cast<std::size_t>(index)] : 0;
    }
    void getSamples(int channel, int first, int count, double* out) override
    {
        for (int i = 0; i < count; ++i)
            out[i] = getSample(channel, first + i);
    }
    void* getBlockData(int, int) override { return nullptr; }
    void freeBlockData(void*) override {}

    std::vector<std::vector<short>> data;

private:
    std::vector<std::unique_ptr<TChannel>> owned;
};

// Codes of one millivolt at the unit's scale.
inline short millivolts(double mv) { return static_cast<short>(mv * 4096.0 / 18.18); }
