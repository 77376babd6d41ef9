/*
 * Stores a study's beats as fixed-size packed records laid end to end, so beat i sits at byte i ×
 * recordSize and no index is kept. Every read and write moves one record through the shared buffer
 * record. The count comes from the file's length when opened in mode 0, starts at zero otherwise,
 * and only addBeat raises it.
 */
#include "study/TRawFileBeatList.h"

#include <algorithm>
#include <climits>

#include "analysis/PackedBeatRecord.h"
#include "study/TRawFileSignal.h"

TRawFileBeatList::TRawFileBeatList(TRawFileSignal<short>* signal, const FolderFile& fileName, int mode,
                                   StudyFileAccess* access)
    : signal(signal),
      file(fileName, mode, access),
      channelCount(signal ? std::clamp(signal->getChannelCount(), 0, TBeat::MaxLeads) : 0)
{
    // With no signal there are no channels, and a count above TBeat::MaxLeads is cut to it; the
    // record size follows that clamped count.
    recordSize = PackedBeatRecord::size(channelCount);
    record.assign(static_cast<std::size_t>(recordSize), 0);
    if (mode == 0)
        // A partial record at the end is not a beat.
        count = static_cast<int>(std::min<long long>(file.length() / recordSize, INT_MAX));
}

TSignal* TRawFileBeatList::getSignal()
{
    return signal;
}

int TRawFileBeatList::getCount()
{
    return count;
}

bool TRawFileBeatList::getBeat(int i, TBeat& out)
{
    if (i < 0 || i >= count)
        return false;
    // A short read, as for a record cut off by the end of the file, reports no beat instead of
    // unpacking stale buffer bytes.
    if (file.readAt(recordOffset(i), record.data(), record.size()) != record.size())
        return false;
    PackedBeatRecord::unpack(record.data(), channelCount, PackedBeatRecord::FileAbsentSTSlope, i, signal,
                             out);
    return true;
}

bool TRawFileBeatList::getNextBeat(int i, TBeat& out)
{
    // The guard keeps i + 1 from overflowing: beat INT_MAX has no next beat.
    return i < INT_MAX && getBeat(i + 1, out);
}

bool TRawFileBeatList::getPreviousBeat(int i, TBeat& out)
{
    return i > INT_MIN && getBeat(i - 1, out);
}

bool TRawFileBeatList::getFirstBeat(TBeat& out)
{
    return getBeat(0, out);
}

bool TRawFileBeatList::getLastBeat(TBeat& out)
{
    // On an empty list this asks for beat -1, which getBeat refuses.
    return getBeat(count - 1, out);
}

int TRawFileBeatList::addBeat(const TBeat& beat)
{
    PackedBeatRecord::pack(beat, channelCount, PackedBeatRecord::FileAbsentSTSlope, record.data());
    // Right after the last whole record: a partial record left at the end of
    // the file is overwritten rather than shifting every later beat.
    file.writeAt(recordOffset(count), record.data(), record.size());
    // The new beat's index is the count before the increment: 0 for the first beat.
    return count++;
}

void TRawFileBeatList::updateBeat(const TBeat& beat)
{
    const int i = beat.getIndex();
    // The beat's own index picks the record, so updateBeat never appends; an index outside the
    // list is ignored.
    if (i < 0 || i >= count)
        return;
    PackedBeatRecord::pack(beat, channelCount, PackedBeatRecord::FileAbsentSTSlope, record.data());
    file.writeAt(recordOffset(i), record.data(), record.size());
}

void TRawFileBeatList::setClassCode(int i, int classCode)
{
    if (i < 0 || i >= count)
        return;
    // The record is read whole so it can be written back whole; one that cannot be read is left as
    // it is.
    if (file.readAt(recordOffset(i), record.data(), record.size()) != record.size())
        return;
    // Only the class code changes; every other stored byte stays as it is.
    PackedBeatRecord::storeClassCode(record.data(), classCode);
    file.writeAt(recordOffset(i), record.data(), record.size());
}

void TRawFileBeatList::excludeBeat(int i)
{
    // Code -1 marks an excluded beat and code 0 the default class.
    setClassCode(i, -1);
}

void TRawFileBeatList::includeBeat(int i)
{
    setClassCode(i, 0);
}
