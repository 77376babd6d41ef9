#pragma once
#include <string>
#include <vector>

class TSignal;

// A stretch of time, in seconds, over which a lead recorded. A stop before
// the start marks a window still open: the lead records on to the signal's
// end (a recording cut before the window was closed).
struct TLeadWindow {
    float start = 0.0f;
    float stop = 0.0f;
    bool open() const { return stop < start; }
    bool operator==(const TLeadWindow&) const = default;
};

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

    // The acquisition window of the lead, in seconds: its latest one when
    // its group was recorded more than once.
    float startTime = 0.0f;
    float stopTime = 0.0f;
    // The windows the lead recorded before its latest one, oldest first: a
    // group chosen again later records its leads in another stretch, and the
    // earlier one stays recorded.
    std::vector<TLeadWindow> earlierWindows;

    // Every window of the lead, oldest first: the earlier ones and the
    // latest one as it stands (possibly open, possibly empty).
    std::vector<TLeadWindow> getWindows() const;
    // The windows as getWindows gives them; none clears the lead's times.
    void setWindows(const std::vector<TLeadWindow>& windows);
    void copyWindowsFrom(const TChannel& other);
    // The lead's group starts recording at `at`. A window closed exactly then
    // goes on instead (the group chosen again while it records); another
    // closed window becomes an earlier one. A window opened at 0 is marked
    // open when markOpen, or it would read as no window at all.
    void startWindow(float at, bool markOpen);

private:
    void envelope(int start, int n, int* minimum, int* maximum, int firstColumn,
                  int columnCount, bool circular);

    int index;
    TSignal* owner;
    std::string name;
};
