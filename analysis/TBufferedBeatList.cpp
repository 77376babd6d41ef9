/*
 * Stores beats in one flat byte buffer of fixed-size records, each packed and unpacked by
 * PackedBeatRecord using the signal's channel count. Logical index i maps to ring slot (first + i)
 * % capacity, so index 0 is always the oldest beat kept. addBeat writes to the slot after the
 * newest beat and, once the ring is full, advances first past the record it overwrote.
 */
#include "analysis/TBufferedBeatList.h"

#include "analysis/PackedBeatRecord.h"
#include "platform/TextError.h"
#include "signal/TBeat.h"
#include "signal/TSignal.h"

namespace {

int checkedChannelCount(TSignal* signal)
{
    // This check runs inside the recordSize initializer, which comes before channelCount's, so a
    // null signal throws before channelCount dereferences it; reordering the fields would lose
    // that guarantee.
    if (signal == nullptr || signal->getChannelCount() < 0
        || signal->getChannelCount() > TBeat::MaxLeads)
        throw TextError("TBufferedBeatList::TBufferedBeatList : señal no válida");
    return signal->getChannelCount();
}

int checkedCapacity(int capacity)
{
    // A ring without a slot has nowhere to put a beat.
    if (capacity < 1)
        throw TextError("TBufferedBeatList::TBufferedBeatList : capacidad no válida");
    return capacity;
}

} // namespace

TBufferedBeatList::TBufferedBeatList(TSignal* signal, int capacity)
    : signal(signal),
      count(0),
      recordSize(PackedBeatRecord::size(checkedChannelCount(signal))),
      capacity(checkedCapacity(capacity)),
      first(0),
      channelCount(signal->getChannelCount())
{
    // Every add writes a whole record, so the storage needs no clearing.
    storage = std::make_unique_for_overwrite<unsigned char[]>(
        static_cast<std::size_t>(this->capacity) * static_cast<std::size_t>(recordSize));
}

TBufferedBeatList::~TBufferedBeatList() = default;

unsigned char* TBufferedBeatList::recordAt(int ringPosition)
{
    return storage.get() + static_cast<std::size_t>(ringPosition) * static_cast<std::size_t>(recordSize);
}

TSignal* TBufferedBeatList::getSignal()
{
    return signal;
}

int TBufferedBeatList::getCount()
{
    return count;
}

bool TBufferedBeatList::getBeat(int i, TBeat& out)
{
    if (i < 0 || i >= count)
        return false;
    // The sum is done in long long so first + i cannot overflow; for example, capacity 4, first 3
    // and i 2 give slot 1.
    const int position = static_cast<int>((static_cast<long long>(first) + i) % capacity);
    PackedBeatRecord::unpack(recordAt(position), channelCount, PackedBeatRecord::MemoryAbsentSTSlope,
                             i, signal, out);
    return true;
}

bool TBufferedBeatList::getNextBeat(int i, TBeat& out)
{
    if (i >= count)
        return false; // also keeps i + 1 from overflowing
    return getBeat(i + 1, out);
}

bool TBufferedBeatList::getPreviousBeat(int i, TBeat& out)
{
    if (i <= 0)
        return false;
    return getBeat(i - 1, out);
}

bool TBufferedBeatList::getFirstBeat(TBeat& out)
{
    return getBeat(0, out);
}

bool TBufferedBeatList::getLastBeat(TBeat& out)
{
    return getBeat(count - 1, out);
}

int TBufferedBeatList::addBeat(const TBeat& beat)
{
    // When the ring is full, count equals capacity, so this slot is first itself: with capacity 3,
    // first 0 and three beats, the fourth beat lands in slot 0, first becomes 1 and the call
    // returns 2.
    const int position = static_cast<int>((static_cast<long long>(first) + count) % capacity);
    PackedBeatRecord::pack(beat, channelCount, PackedBeatRecord::MemoryAbsentSTSlope, recordAt(position));
    if (count < capacity)
        ++count;
    else
        first = (first + 1) % capacity; // the new record overwrote the oldest one
    return count - 1;
}

void TBufferedBeatList::updateBeat(const TBeat&)
{
    // Beats of a live session are final once added.
}

// Exclusion and inclusion change nothing, so every stored beat stays visible to getBeat.
void TBufferedBeatList::excludeBeat(int)
{
}

void TBufferedBeatList::includeBeat(int)
{
}
