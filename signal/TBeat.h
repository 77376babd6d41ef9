#pragma once

class TSignal;

// One heartbeat as a plain value: where it lies in time, its RR interval and
// rate, and for each lead the fiducial points and measurements found by the
// QRS detector and the delineator. Lists copy beats in and out by value.
class TBeat {
public:
    static constexpr int MaxLeads = 16;
    static constexpr int BeatValueCount = 3;
    static constexpr int LeadValueCount = 17;

    // Beat values.
    static constexpr int RR = 0;
    static constexpr int ReferenceRR = 1;
    static constexpr int HeartRate = 2;

    // Lead values: times in seconds on the beat's time axis unless noted.
    static constexpr int FusedR = 0;
    static constexpr int PPeak = 1;
    static constexpr int QPoint = 2;
    static constexpr int RPeak = 3;
    static constexpr int SPoint = 4;
    static constexpr int TPeak = 5;
    static constexpr int QRSPolarity = 6;
    static constexpr int PPolarity = 7;
    static constexpr int TPolarity = 8;
    static constexpr int Detected = 9;
    static constexpr int Unassigned = 10;
    static constexpr int STLevel = 11;      // raw amplitude units
    static constexpr int STSlope = 12;      // raw units per second
    static constexpr int QRSWidth = 13;
    static constexpr int QRSAmplitude = 14; // raw amplitude units
    static constexpr int PRInterval = 15;
    static constexpr int QTInterval = 16;

    // Lead values 0 to 5 are positions in time and move with the beat.
    static constexpr int LastTimeLeadValue = TPeak;

    int index;
    TSignal* signal;    // not owned; its channel count bounds the lead index
    double time;        // start of the beat window, seconds
    double duration;    // length of the beat window, seconds
    double values[BeatValueCount];
    bool valueFlags[BeatValueCount];
    double leadValues[MaxLeads][LeadValueCount];
    bool leadValueFlags[MaxLeads][LeadValueCount];
    int classCode;      // -1 excluded, 0 default class, > 0 class id
    bool valid;

    TBeat();
    TBeat(int index, TSignal* signal);

    void clear();

    void setIndex(int index, TSignal* signal);
    int getIndex() const { return index; }
    TSignal* getSignal() const { return signal; }
    double getTime() const { return time; }
    int getClassCode() const { return classCode; }
    bool isValid() const { return valid; }
    void setValid(bool isValid) { valid = isValid; }

    double getValue(int i) const;
    void setValue(int i, double value);

    bool hasLeadValue(int lead, int i) const;
    double getLeadValue(int lead, int i) const;
    void setLeadValue(int lead, int i, double value);

    void shiftTime(double dt);

private:
    bool isLeadValueAddressable(int lead, int i) const;
};
