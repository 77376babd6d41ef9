#pragma once

#include <map>
#include <memory>
#include <vector>

#include "analysis/TBeatClass.h"
#include "analysis/TBeatClassification.h"
#include "signal/TBeat.h"
#include "signal/TBeatList.h"
#include "signal/TBufferedSignal.h"

// Beats kept in a vector; updateBeat writes the class code back like the
// stored beat file does.
class VectorBeatList : public TBeatList {
public:
    explicit VectorBeatList(TSignal* signal) : signal(signal) {}

    TSignal* getSignal() override { return signal; }
    int getCount() override { return static_cast<int>(beats.size()); }
    bool getBeat(int i, TBeat& out) override
    {
        if (i < 0 || i >= getCount())
            return false;
        out = beats[static_cast<size_t>(i)];
        out.index = i;
        out.valid = out.classCode != -1;
        return true;
    }
    bool getNextBeat(int i, TBeat& out) override { return getBeat(i + 1, out); }
    bool getPreviousBeat(int i, TBeat& out) override { return getBeat(i - 1, out); }
    bool getFirstBeat(TBeat& out) override { return getBeat(0, out); }
    bool getLastBeat(TBeat& out) override { return getBeat(getCount() - 1, out); }
    int addBeat(const TBeat& beat) override
    {
        beats.push_back(beat);
        beats.back().index = getCount() - 1;
        return getCount() - 1;
    }
    void updateBeat(const TBeat& beat) override
    {
        ++updates;
        if (beat.index >= 0 && beat.index < getCount())
            beats[static_cast<size_t>(beat.index)] = beat;
    }
    void excludeBeat(int i) override { beats.at(static_cast<size_t>(i)).classCode = -1; }
    void includeBeat(int i) override { beats.at(static_cast<size_t>(i)).classCode = 0; }

    std::vector<TBeat> beats;
    int updates = 0;

private:
    TSignal* signal;
};

// The classes of one run kept in memory: numbered classes by ascending id,
// plus the default and the excluded class.
class MemoryBeatClassification : public TBeatClassification {
public:
    MemoryBeatClassification(TSignal* signal, TBeatList* beats)
        : TBeatClassification(signal, beats), defaultClass(0, signal, beats),
          excludedClass(-1, signal, beats)
    {
    }

    int getClassCount() override { return static_cast<int>(classes.size()); }
    TBeatClass* getClass(int id) override
    {
        if (id == 0)
            return &defaultClass;
        if (id == -1)
            return &excludedClass;
        auto it = classes.find(id);
        return it == classes.end() ? nullptr : it->second.get();
    }
    TBeatClass* createClass(int id) override
    {
        highestId = std::max(highestId, id);
        auto& slot = classes[id];
        slot = std::make_unique<TBeatClass>(id, signal, beatList);
        return slot.get();
    }
    TBeatClass* createNewClass() override { return createClass(highestId + 1); }
    void mergeClasses(int targetId, int sourceId) override
    {
        getClass(targetId)->merge(*getClass(sourceId));
        deleteClass(sourceId);
    }
    void deleteClass(int id) override { classes.erase(id); }
    TBeatClass* getFirstClass() override
    {
        cursor = classes.begin();
        return getNextClass();
    }
    TBeatClass* getNextClass() override
    {
        if (cursor == classes.end())
            return nullptr;
        return (cursor++)->second.get();
    }
    TBeatClass* getDefaultClass() override { return &defaultClass; }
    TBeatClass* getExcludedClass() override { return &excludedClass; }
    void save() override { ++saves; }

    int saves = 0;

private:
    TBeatClass defaultClass;
    TBeatClass excludedClass;
    std::map<int, std::unique_ptr<TBeatClass>> classes;
    std::map<int, std::unique_ptr<TBeatClass>>::iterator cursor = classes.end();
    int highestId = 0;
};

// The labels the program assigns at start, from the Spanish catalogue.
void assignTypeLabels();

// A 16-bit signal of the given channels, every channel the same length.
std::unique_ptr<TBufferedSignal<short>> makeSignal(int rate,
                                                   const std::vector<std::vector<short>>& channels);

// A beat whose every lead has its fused R at t, with the given RR values, QRS
// polarity and (when above 0) QRS width.
TBeat makeBeat(TSignal* signal, double t, double rr, double referenceRR, int polarity = 1,
               double qrsWidth = 0.08);
