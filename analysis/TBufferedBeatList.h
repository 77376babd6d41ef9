#pragma once

#include <cstdint>
#include <memory>

#include "signal/TBeatList.h"

class TSignal;

// The in-memory beat list of one acquisition session: a ring of packed beat
// records that keeps the newest `capacity` beats. All memory is taken at
// construction; adding and reading a beat copy one record and allocate
// nothing. Beats cannot be changed or removed once added.
class TBufferedBeatList : public TBeatList {
public:
    TBufferedBeatList(TSignal* signal, int capacity);
    ~TBufferedBeatList() override;

    TBufferedBeatList(const TBufferedBeatList&) = delete;
    TBufferedBeatList& operator=(const TBufferedBeatList&) = delete;

    TSignal* getSignal() override;
    int getCount() override;
    bool getBeat(int i, TBeat& out) override;
    bool getNextBeat(int i, TBeat& out) override;
    bool getPreviousBeat(int i, TBeat& out) override;
    bool getFirstBeat(TBeat& out) override;
    bool getLastBeat(TBeat& out) override;
    // Returns the index given to the beat: count - 1 after the add. Once the
    // ring is full the oldest beat is dropped and every index drops by one.
    int addBeat(const TBeat& beat) override;
    void updateBeat(const TBeat& beat) override;
    void excludeBeat(int i) override;
    void includeBeat(int i) override;

private:
    unsigned char* recordAt(int ringPosition);

    TSignal* signal;
    int count;
    int recordSize;
    std::unique_ptr<unsigned char[]> storage;
    int capacity;
    int first;
    int channelCount;
};
