/*
 * A view of one channel of its owning signal. Sample reads and block requests are forwarded with
 * the channel's index. It keeps time windows: the current one in startTime and stopTime, and the
 * closed ones in earlierWindows. getWindows and setWindows treat the current window as the last
 * list entry. It can also find the first run of samples outside a range and compute the minimum
 * and maximum of each column.
 */
#include "signal/TChannel.h"

#include <algorithm>
#include <vector>

#include "signal/TSignal.h"

TChannel::TChannel(int index, TSignal* owner) : index(index), owner(owner)
{
}

std::vector<TLeadWindow> TChannel::getWindows() const
{
    // The current window is always included, even when it is 0 to 0.
    std::vector<TLeadWindow> all = earlierWindows;
    all.push_back({startTime, stopTime});
    return all;
}

void TChannel::setWindows(const std::vector<TLeadWindow>& windows)
{
    earlierWindows.clear();
    startTime = stopTime = 0.0f;
    if (windows.empty())
        return;
    // All but the last window become earlier windows; the last becomes current.
    earlierWindows.assign(windows.begin(), windows.end() - 1);
    startTime = windows.back().start;
    stopTime = windows.back().stop;
}

void TChannel::copyWindowsFrom(const TChannel& other)
{
    startTime = other.startTime;
    stopTime = other.stopTime;
    earlierWindows = other.earlierWindows;
}

void TChannel::startWindow(float at, bool markOpen)
{
    // A stop of -1 marks an open window, and 0 to 0 counts as not closed.
    const bool closed = stopTime > startTime;
    // Starting again at the time the window stopped reopens it instead of beginning a new one. Its
    // stop becomes -1, except for a window starting at 0 without markOpen, which gets 0.
    if (closed && stopTime == at) {
        stopTime = startTime > 0.0f || markOpen ? -1.0f : 0.0f;
        return;
    }
    // A closed window is archived before the current one is replaced.
    if (closed)
        earlierWindows.push_back({startTime, stopTime});
    startTime = at;
    // A stop left from an earlier window lies before the new start: open.
    if (markOpen && at == 0.0f && stopTime == 0.0f)
        stopTime = -1.0f;
}

void TChannel::getSamples(int first, int count, double* out)
{
    owner->getSamples(index, first, count, out);
}

void* TChannel::getBlock(int block)
{
    return owner->getBlock(index, block);
}

void TChannel::releaseBlock(int block)
{
    owner->releaseBlock(index, block);
}

bool TChannel::findOutOfRange(int start, int end, double low, double high, int* firstOut,
                              int* endOut)
{
    if (start >= end)
        return false;
    // Read in chunks so a long range needs no buffer of its own length.
    constexpr int chunk = 4096;
    // The buffer is no longer than the range: a range of 100 needs 100 doubles.
    std::vector<double> values(static_cast<size_t>(std::min(chunk, end - start)));
    bool inRun = false;
    for (int pos = start; pos < end;) {
        int n = std::min(chunk, end - pos);
        owner->getSamples(index, pos, n, values.data());
        for (int i = 0; i < n; ++i) {
            double v = values[static_cast<size_t>(i)];
            bool outside = v < low || v > high;
            // Only the first run is reported: firstOut is its first outside sample, and endOut is
            // the first sample inside again. Example: low 0, high 10 and values 5, 12, 15, 3 from
            // index 20 give 21 and 23.
            if (!inRun && outside) {
                inRun = true;
                *firstOut = pos + i;
            } else if (inRun && !outside) {
                *endOut = pos + i;
                return true;
            }
        }
        pos += n;
    }
    // A run that reaches the end of the range ends at end.
    if (inRun) {
        *endOut = end;
        return true;
    }
    return false;
}

void TChannel::getEnvelope(int start, int n, int* minimum, int* maximum, int firstColumn,
                           int columnCount, bool circular)
{
    envelope(start, n, minimum, maximum, firstColumn, columnCount, circular);
}

void TChannel::getEnvelopeLinear(int start, int n, int* minimum, int* maximum, int firstColumn,
                                 int columnCount)
{
    // The same as getEnvelope with circular false.
    envelope(start, n, minimum, maximum, firstColumn, columnCount, false);
}

void TChannel::envelope(int start, int n, int* minimum, int* maximum, int firstColumn,
                        int columnCount, bool circular)
{
    const int m = columnCount;
    if (n <= 0 || m <= 0 || n < m)
        return;
    // Columns are width or width + 1 samples wide, with the remainder spread evenly. Example: n 10
    // over 4 columns gives widths 2, 3, 2, 3.
    const int width = n / m;
    const int remainder = n % m;
    // About 16 probes per column, whatever its width.
    const int step = ((width - 1) >> 4) + 1;
    int spread = 0;
    int columnEnd = start;
    int p = start + 1;
    int v = owner->getSample(index, p);
    for (int i = 0; i < m; ++i) {
        columnEnd += width;
        spread += remainder;
        if (spread >= m) {
            spread -= m;
            ++columnEnd;
        }
        // Each column starts from the last value read, and the next column starts at columnEnd -
        // 1. Adjacent columns therefore share one sample, and their ranges meet.
        int lo = v;
        int hi = v;
        while (p < columnEnd) {
            v = owner->getSample(index, p);
            if (v > hi)
                hi = v;
            else if (v < lo)
                lo = v;
            p += step;
        }
        // A ring window continues n samples earlier once it reaches the newest one.
        if (circular && columnEnd >= owner->getSampleCount())
            columnEnd -= n;
        minimum[firstColumn + i] = lo;
        maximum[firstColumn + i] = hi;
        p = columnEnd - 1;
    }
}
