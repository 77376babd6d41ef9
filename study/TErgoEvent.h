#pragma once
#include <cstdint>
#include <string>

class TSignal;

// A mark on a recording: where, how long, what, and whether the report
// prints it.
class TErgoEvent {
public:
    // index: the number of events the list held when this one was created;
    // it is not renumbered when earlier events are removed.
    TErgoEvent(std::int32_t index, TSignal* signal);

    std::int32_t getIndex() const { return index; }
    TSignal* getSignal() const { return signal; }
    double getPosition() const { return position; }
    void setPosition(double seconds) { position = seconds; }
    double getDuration() const { return duration; }
    void setDuration(double seconds) { duration = seconds; }
    std::string getDescription() const { return description; }
    void setDescription(const std::string& text) { description = text; }
    bool getShowReport() const { return showReport; }
    void setShowReport(bool b) { showReport = b; }

private:
    std::int32_t index;
    TSignal* signal; // not owned
    double position = 0.0; // seconds from the start of the recording
    double duration = 0.0; // seconds
    std::string description; // any length
    bool showReport = true;
};
