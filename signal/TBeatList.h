#pragma once

#include "signal/TBeat.h"

class TSignal;

// The ordered beats of a recording, copied in and out by value. Beats are held
// in detection order, which is time order; the searches by time rely on it.
// Reads take no const: an implementation may move a file cursor or reuse a
// record buffer on every read.
class TBeatList {
public:
    virtual ~TBeatList() = default;

    virtual TSignal* getSignal() = 0;
    virtual int getCount() = 0;
    virtual bool getBeat(int i, TBeat& out) = 0;
    virtual bool getNextBeat(int i, TBeat& out) = 0;
    virtual bool getPreviousBeat(int i, TBeat& out) = 0;
    virtual bool getFirstBeat(TBeat& out) = 0;
    virtual bool getLastBeat(TBeat& out) = 0;
    virtual int addBeat(const TBeat& beat) = 0;
    virtual void updateBeat(const TBeat& beat) = 0;
    virtual void excludeBeat(int i) = 0;
    virtual void includeBeat(int i) = 0;

    // A beat whose window holds t: time <= t < time + duration.
    bool findBeatAt(double t, TBeat& out);
    // The first beat whose time is strictly after t.
    bool findBeatAfter(double t, TBeat& out);
    // The last beat whose time is strictly before t.
    bool findBeatBefore(double t, TBeat& out);

protected:
    TBeatList() = default;
    TBeatList(const TBeatList&) = default;
    TBeatList& operator=(const TBeatList&) = default;
};
