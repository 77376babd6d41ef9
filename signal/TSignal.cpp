/*
 * Base signal: keeps the geometry, time and amplitude conversions, channel windows, a short
 * heart-axis text, the observers and a cache of whole blocks. getBlock returns a cached block or
 * asks the derived getBlockData for it, counting holders until releaseBlock. Unheld blocks are
 * freed in load order once the cache passes its limit, or singly through discardBlock. The base
 * append methods store nothing and only notify observers. allocBlockTables reads channelCount, so
 * channels are counted before it runs.
 */
#include "signal/TSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "signal/SampleConversion.h"
#include "signal/TChannel.h"
#include "signal/TSignalObserver.h"

TSignal::TSignal() = default;

// Deletes the tables and the list nodes only; the block data they point to is not passed to
// freeBlockData here.
TSignal::~TSignal()
{
    freeBlockTables();
    loadedBlocks.clear();
    observers.clear();
}

void TSignal::appendData(const void*, int)
{
    notifyObservers();
}

void TSignal::appendChannelData(const void* const*, int)
{
    notifyObservers();
}

void TSignal::appendChannelDoubles(const double* const*, int)
{
    notifyObservers();
}

void TSignal::writeChannelData(const void* const*, int, int)
{
}

double TSignal::getDuration() const
{
    return static_cast<double>(static_cast<long double>(sampleCount) / samplingRate);
}

double TSignal::getTotalTime() const
{
    return getDuration();
}

double TSignal::sampleToTime(int index) const
{
    return static_cast<double>(static_cast<long double>(index) / samplingRate);
}

int TSignal::timeToSample(double seconds) const
{
    // Extended precision, then truncation toward zero: -0.02 s at 250 Hz is -4.
    return truncToInt(static_cast<long double>(samplingRate) * seconds + 0.5L);
}

// The step is the range divided by 2^bits in extended precision: a range of -5..5 at 16 bits gives
// 10/65536, about 0.000153.
void TSignal::recomputeAmplitudeStep()
{
    long double range = static_cast<long double>(maxAmplitude) - minAmplitude;
    amplitudeStep = static_cast<double>(std::ldexp(range, -resolutionBits));
}

void TSignal::setResolution(int bits)
{
    resolutionBits = bits;
    recomputeAmplitudeStep();
}

void TSignal::setAmplitudeRange(double minimum, double maximum)
{
    minAmplitude = minimum;
    maxAmplitude = maximum;
    recomputeAmplitudeStep();
}

void TSignal::setChannelTimes(const float start[13], const float stop[13])
{
    // Only the first min(13, channelCount) channels get the single start-stop window; the rest
    // keep theirs.
    int n = std::min(13, channelCount);
    for (int i = 0; i < n; ++i)
        channels[i]->setWindows({{start[i], stop[i]}});
}

void TSignal::clearChannelTimes()
{
    for (int i = 0; i < channelCount; ++i)
        channels[i]->setWindows({});
}

TChannel* TSignal::findChannel(const std::string& name) const
{
    for (int i = 0; i < channelCount; ++i)
        if (channels[i] && name == channels[i]->getName())
            return channels[i];
    return nullptr;
}

void TSignal::setHeartAxis(const std::string& text)
{
    // Three bytes at most, never ending inside a UTF-8 sequence.
    size_t n = std::min<size_t>(text.size(), 3);
    // Example: "ab" followed by a two-byte character is four bytes; the cut at 3 lands on a
    // continuation byte, so n backs off to 2. The zeroed fourth byte keeps the buffer terminated
    // for getHeartAxis.
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memset(heartAxis, 0, sizeof heartAxis);
    std::memcpy(heartAxis, text.data(), n);
}

std::string TSignal::getHeartAxis() const
{
    return std::string(heartAxis);
}

void* TSignal::getBlock(int channel, int block)
{
    if (block < 0 || block >= blockCount || block >= blockTableSize || channel < 0 ||
        channel >= channelCount || !blockTables[channel])
        return nullptr;
    blockStruct& entry = blockTables[channel][block];
    if (!entry.data) {
        // Eviction is tried before loading, only when more than maxUnreferencedLoads blocks are
        // loaded, and frees at most one; if every loaded block is held, the list just grows.
        if (static_cast<int>(loadedBlocks.size()) > maxUnreferencedLoads)
            evictBlock();
        void* data = getBlockData(channel, block);
        // A block the signal could not make is neither cached nor counted:
        // the caller gets null and has nothing to release.
        if (!data)
            return nullptr;
        entry.data = data;
        entry.refCount = 0;
        // The new block starts at count 0 and is raised to 1 for this caller below; the stored
        // iterator lets discardBlock unlink it directly.
        entry.loaded = loadedBlocks.insert(loadedBlocks.end(), &entry);
    }
    ++entry.refCount;
    return entry.data;
}

void TSignal::releaseBlock(int channel, int block)
{
    if (block < 0 || block >= blockCount || block >= blockTableSize || channel < 0 ||
        channel >= channelCount || !blockTables[channel])
        return;
    blockStruct& entry = blockTables[channel][block];
    // The count never goes below zero; at zero the block stays cached until it is evicted or
    // discarded.
    if (entry.refCount > 0)
        --entry.refCount;
}

void TSignal::evictBlock()
{
    // The list is in load order and reuse does not reorder it, so the first unheld block is the
    // one loaded longest ago.
    for (auto it = loadedBlocks.begin(); it != loadedBlocks.end(); ++it) {
        blockStruct* entry = *it;
        if (entry->refCount == 0 && entry->data) {
            freeBlockData(entry->data);
            entry->data = nullptr;
            loadedBlocks.erase(it);
            return;
        }
    }
}

bool TSignal::discardBlock(int channel, int block)
{
    if (block < 0 || block >= blockTableSize || channel < 0 || channel >= channelCount ||
        !blockTables[channel])
        return false;
    blockStruct* entry = &blockTables[channel][block];
    if (!entry->data || entry->refCount > 0)
        return false;
    freeBlockData(entry->data);
    entry->data = nullptr;
    loadedBlocks.erase(entry->loaded);
    return true;
}

void TSignal::freeLoadedBlocks()
{
    for (blockStruct* entry : loadedBlocks) {
        if (entry->data) {
            freeBlockData(entry->data);
            entry->data = nullptr;
            entry->refCount = 0;
        }
    }
    loadedBlocks.clear();
}

void TSignal::allocBlockTables()
{
    freeBlockTables();
    for (int c = 0; c < channelCount && c < maxChannels; ++c)
        blockTables[c] = new blockStruct[blockTableSize]();
}

void TSignal::freeBlockTables()
{
    for (blockStruct*& table : blockTables) {
        delete[] table;
        table = nullptr;
    }
}

void TSignal::addObserver(TSignalObserver* observer)
{
    // Duplicates are kept and each copy is notified; removeObserver drops every copy at once.
    observers.push_back(observer);
}

void TSignal::removeObserver(TSignalObserver* observer)
{
    std::erase(observers, observer);
}

void TSignal::notifyObservers()
{
    // By index: an observer may register another one while being told.
    for (size_t i = 0; i < observers.size(); ++i)
        observers[i]->signalUpdated();
}
