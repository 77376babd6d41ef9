#pragma once
#include "signal/TSignal.h"

// The previous, current and next block of one channel of a source signal,
// taken from its block cache for the life of the window. Missing blocks
// (before block 0, not yet complete) are null and read as zeros.
template <typename T>
class TFilterWindow {
public:
    TFilterWindow(TSignal* source, int channel, int block)
        : blockLength(source->getBlockSize()),
          previous(static_cast<const T*>(source->getBlock(channel, block - 1))),
          current(static_cast<const T*>(source->getBlock(channel, block))),
          next(static_cast<const T*>(source->getBlock(channel, block + 1))),
          source(source), channel(channel), block(block)
    {
    }
    TFilterWindow(const TFilterWindow&) = delete;
    TFilterWindow& operator=(const TFilterWindow&) = delete;
    ~TFilterWindow()
    {
        if (previous)
            source->releaseBlock(channel, block - 1);
        if (current)
            source->releaseBlock(channel, block);
        if (next)
            source->releaseBlock(channel, block + 1);
    }

    // Sample at position j relative to the current block's start, for
    // -blockLength <= j < 2 * blockLength; zero elsewhere or where missing.
    T getSample(int j) const
    {
        const T* data;
        if (j < 0) {
            data = previous;
            j += blockLength;
        } else if (j < blockLength) {
            data = current;
        } else {
            data = next;
            j -= blockLength;
        }
        return data && j >= 0 && j < blockLength ? data[j] : T();
    }

    int blockLength;
    const T* previous;
    const T* current;
    const T* next;
    TSignal* source;
    int channel;
    int block;
};
