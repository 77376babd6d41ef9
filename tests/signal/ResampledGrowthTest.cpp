#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "signal/TBufferedSignal.h"
#include "signal/TResampledSignal.h"

// A resampled signal read while its source grows must show, after every
// growth, exactly what a resampled signal made afresh over the same source
// data shows: its newest block is resumed, never left behind.

namespace {

std::vector<short> stressChannel(int n, int kind)
{
    std::vector<short> v(static_cast<size_t>(n));
    std::mt19937 random(static_cast<unsigned>(kind + 1));
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int i = 0; i < n; ++i) {
        short x = 0;
        switch (kind) {
        case 0: x = static_cast<short>(any(random)); break;                // full-range noise
        case 1: x = (i / 23) % 2 ? 32767 : -32768; break;                  // full-scale square
        default: x = static_cast<short>((i * 37) % 2001 - 1000); break;    // ramps
        }
        v[static_cast<size_t>(i)] = x;
    }
    return v;
}

void expectFreshAfterEveryGrowth(int from, int to, int blockSize, int chunk)
{
    const std::string name = std::to_string(from) + "->" + std::to_string(to) + " block " +
                              std::to_string(blockSize) + " chunk " + std::to_string(chunk);
    const int total = 40 * blockSize;
    const int ring = 64 * blockSize;
    std::vector<std::vector<short>> data;
    for (int c = 0; c < 3; ++c)
        data.push_back(stressChannel(total, c));

    TBufferedSignal<short> growing(blockSize, ring, 3, from);
    TResampledSignal<short> live(&growing, to);
    const void* frames[3];
    for (int at = 0; at < total; at += chunk) {
        const int n = std::min(chunk, total - at);
        for (int c = 0; c < 3; ++c)
            frames[c] = data[static_cast<size_t>(c)].data() + at;
        growing.appendChannelData(frames, n);

        TBufferedSignal<short> same(blockSize, ring, 3, from);
        for (int c = 0; c < 3; ++c)
            frames[c] = data[static_cast<size_t>(c)].data();
        same.appendChannelData(frames, at + n);
        TResampledSignal<short> fresh(&same, to);

        ASSERT_EQ(live.getSampleCount(), fresh.getSampleCount()) << name;
        // The newest two blocks, and one sample past the count. Upsampled,
        // the last sample still waits for the source sample after it, and
        // only a partial block is made again when it comes: just that one.
        const int count = fresh.getSampleCount();
        int first = std::max(0, count - 2 * blockSize);
        if (to > from) {
            if (count % blockSize == 0)
                continue;
            first = count - count % blockSize;
        }
        for (int c = 0; c < 3; ++c)
            for (int i = first; i <= count; ++i)
                ASSERT_EQ(live.getSample(c, i), fresh.getSample(c, i))
                    << name << " after " << at + n << " samples, channel " << c << " sample " << i;
    }
}

} // namespace

TEST(ResampledGrowth, ResumedBlocksMatchFreshOnes)
{
    struct Case {
        int from, to, blockSize, chunk;
    } cases[] = {
        {360, 250, 16, 1},  {360, 250, 16, 5},  {360, 250, 256, 24}, {360, 250, 16, 40},
        {1000, 360, 16, 7}, {1000, 999, 16, 9}, {250, 500, 16, 3},   {250, 360, 16, 5},
        {500, 250, 16, 3},  {750, 250, 16, 10},
        {250, 250, 16, 3},  {250, 250, 16, 33},
    };
    for (const Case& c : cases)
        expectFreshAfterEveryGrowth(c.from, c.to, c.blockSize, c.chunk);
}
