#pragma once
#include <string>

class TSignal;

// One channel of a signal: its name and the acquisition window of its lead.
// The owning signal creates and deletes its channels.
class TChannel {
public:
    TChannel(int index, TSignal* owner);
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;
    // Virtual so a signal may delete its channels through this type.
    virtual ~TChannel() = default;

    int getIndex() const { return index; }
    const char* getName() const { return name.c_str(); }
    void setName(const char* text) { name = text ? text : ""; }

    void getSamples(int first, int count, double* out);
    void* getBlock(int block);
    void releaseBlock(int block);

    // Looks for the first run of samples outside [low, high] in start..end-1.
    bool findOutOfRange(int start, int end, double low, double high, int* firstOut,
                        int* endOut);

    // Minimum and maximum per column of n samples from start, into columns
    // firstColumn..firstColumn+columnCount-1; the circular form reads the window
    // as a ring ending at the newest sample.
    virtual void getEnvelope(int start, int n, int* minimum, int* maximum, int firstColumn,
                             int columnCount, bool circular);
    virtual void getEnvelopeLinear(int start, int n, int* minimum, int* maximum,
                                   int firstColumn, int columnCount);

    // The acquisition window of the lead, in seconds.
    float startTime = 0.0f;
    float stopTime = 0.0f;

private:
    void envelope(int start, int n, int* minimum, int* maximum, int firstColumn,
                  int columnCount, bool circular);

    int index;
    TSignal* owner;
    std::string name;
};
