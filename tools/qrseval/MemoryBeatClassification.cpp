/*
 * Keeps the classifier's numbered classes in a map ordered by id that owns them, with the default
 * and excluded classes held as members outside it. getFirstClass and getNextClass walk only the
 * map through one shared cursor, and deleteClass moves that cursor off an entry before erasing it,
 * so a walk can go on while classes are deleted.
 */
#include "tools/qrseval/MemoryBeatClassification.h"

#include <algorithm>

// The cursor starts at the map's end, so getNextClass called before any getFirstClass returns
// null.
MemoryBeatClassification::MemoryBeatClassification(TSignal* signal, TBeatList* beats)
    : TBeatClassification(signal, beats), defaultClass(0, signal, beats),
      excludedClass(-1, signal, beats), cursor(classes.end())
{
}

int MemoryBeatClassification::getClassCount()
{
    // Counts only the map's classes, not the default or the excluded class.
    return static_cast<int>(classes.size());
}

TBeatClass* MemoryBeatClassification::getClass(int id)
{
    if (id == 0)
        return &defaultClass;
    if (id == -1)
        return &excludedClass;
    auto it = classes.find(id);
    return it == classes.end() ? nullptr : it->second.get();
}

TBeatClass* MemoryBeatClassification::createClass(int id)
{
    // highestId never goes down, so createNewClass never reuses an id: after creating classes 1
    // and 2 and deleting 2, the next new class is 3.
    highestId = std::max(highestId, id);
    // operator[] inserts an empty slot for a new id; for an id already present, the old class is
    // replaced and destroyed.
    std::unique_ptr<TBeatClass>& slot = classes[id];
    slot = std::make_unique<TBeatClass>(id, signal, beatList);
    return slot.get();
}

TBeatClass* MemoryBeatClassification::createNewClass()
{
    return createClass(highestId + 1);
}

void MemoryBeatClassification::mergeClasses(int targetId, int sourceId)
{
    TBeatClass* target = getClass(targetId);
    TBeatClass* source = getClass(sourceId);
    if (!target || !source || target == source)
        return;
    target->merge(*source);
    deleteClass(sourceId);
}

void MemoryBeatClassification::deleteClass(int id)
{
    auto it = classes.find(id);
    if (it == classes.end())
        return;
    // Stepping the cursor past the entry before erasing it keeps an ongoing getNextClass walk
    // valid.
    if (cursor == it)
        ++cursor;
    classes.erase(it);
}

TBeatClass* MemoryBeatClassification::getFirstClass()
{
    cursor = classes.begin();
    return getNextClass();
}

TBeatClass* MemoryBeatClassification::getNextClass()
{
    if (cursor == classes.end())
        return nullptr;
    return (cursor++)->second.get();
}

TBeatClass* MemoryBeatClassification::getDefaultClass()
{
    return &defaultClass;
}

TBeatClass* MemoryBeatClassification::getExcludedClass()
{
    return &excludedClass;
}

void MemoryBeatClassification::save()
{
    ++saves;
}
