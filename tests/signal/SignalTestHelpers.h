/*
 * Helpers for the signal tests: one appends the same values to every channel of a 16-bit ring, and
 * the others read a range of one channel back, sample by sample as ints or through one getSamples
 * call as doubles.
 */
#pragma once
#include <vector>

#include "signal/TBufferedSignal.h"
#include "signal/TSignal.h"

// Appends one value per frame to every channel of a 16-bit ring.
inline void appendToAll(TBufferedSignal<short>& s, const std::vector<short>& values)
{
    // Each entry points at the same vector, so every channel receives identical frames.
    const void* channels[TSignal::maxChannels];
    for (int c = 0; c < TSignal::maxChannels; ++c)
        channels[c] = values.data();
    s.appendChannelData(channels, static_cast<int>(values.size()));
}

inline std::vector<int> samplesOf(TSignal& s, int channel, int first, int count)
{
    std::vector<int> out;
    for (int i = first; i < first + count; ++i)
        out.push_back(s.getSample(channel, i));
    return out;
}

inline std::vector<double> doublesOf(TSignal& s, int channel, int first, int count)
{
    std::vector<double> out(static_cast<size_t>(count));
    s.getSamples(channel, first, count, out.data());
    return out;
}
