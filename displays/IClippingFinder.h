#pragma once
#include <vector>

// Finds runs of clipped samples of a channel. Implemented by the display's
// user; the display never deletes it.
class IClippingFinder {
public:
    // The first clipped run in samples [from, to): true with start its first
    // sample and end the first sample after it (to when it lasts to the end).
    virtual bool findClipping(int channel, int from, int to, int& start, int& end) = 0;

protected:
    ~IClippingFinder() = default;
};

// Calls mark(start, end) for each clipped run of samples [from, to) that the
// finder reports, in order, stopping at a run that ends past the range.
template <typename Mark>
void forEachClippedRun(IClippingFinder& finder, int channel, int from, int to, Mark mark)
{
    int position = from;
    while (position < to) {
        int start = 0;
        int end = 0;
        if (!finder.findClipping(channel, position, to, start, end) || end > to)
            return;
        mark(start, end);
        // A finder that reports an empty or backward run must not stall us.
        position = (end + 1 > position) ? end + 1 : position + 1;
    }
}

// One flag per sample of [from, to), set inside clipped runs.
std::vector<char> clippedSampleFlags(IClippingFinder* finder, int channel, int from, int to);
