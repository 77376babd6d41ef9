/*
 * Reads one sample, or a run of samples, of type T from a signal's block cache. Each block is
 * fetched with getBlock and released right after copying, so no block stays held between calls.
 * Indices outside 0 .. readableEnd - 1, and blocks the cache does not give, read as zero.
 */
#pragma once
#include <algorithm>

#include "signal/SampleConversion.h"
#include "signal/TSignal.h"

// Reads of a signal whose samples live only in its block cache: each block is
// taken and released at once. Samples from readableEnd on read as zero.

template <typename T>
int sampleFromBlocks(TSignal& signal, int channel, int index, int readableEnd)
{
    if (index < 0 || index >= readableEnd)
        return 0;
    const int size = signal.getBlockSize();
    const int block = index / size;
    const T* data = static_cast<const T*>(signal.getBlock(channel, block));
    if (!data)
        return 0;
    const T value = data[index % size];
    signal.releaseBlock(channel, block);
    return truncToInt(value);
}

template <typename T>
void samplesFromBlocks(TSignal& signal, int channel, int first, int count, double* out,
                       int readableEnd)
{
    const int size = signal.getBlockSize();
    for (int i = 0; i < count;) {
        // Widened to long long so that first + i cannot overflow int before the range check.
        const long long index = static_cast<long long>(first) + i;
        if (index < 0 || index >= readableEnd) {
            out[i++] = 0.0;
            continue;
        }
        const int block = static_cast<int>(index / size);
        const int offset = static_cast<int>(index % size);
        // The run stops at the end of the request, the end of this block or readableEnd, so one
        // getBlock serves it; e.g. block size 256, index 500: offset 244, at most 12 samples.
        const int n = std::min({count - i, size - offset,
                                static_cast<int>(readableEnd - index)});
        const T* data = static_cast<const T*>(signal.getBlock(channel, block));
        if (data) {
            for (int j = 0; j < n; ++j)
                out[i + j] = static_cast<double>(data[offset + j]);
            signal.releaseBlock(channel, block);
        } else {
            // A block the cache cannot give is not released; its run still reads as zeros.
            std::fill_n(out + i, n, 0.0);
        }
        i += n;
    }
}
