#pragma once

class TErgoDriver;

// Told by an acquisition driver, always on the main thread, what happened.
class IErgoDriverObserver {
public:
    virtual ~IErgoDriverObserver() = default;
    // New samples were appended to the driver's signal.
    virtual void onData(TErgoDriver* driver) = 0;
    virtual void onPacemakerPulse(TErgoDriver* driver, int sample) = 0;
    // The source stopped delivering.
    virtual void onCommunicationLost(TErgoDriver* driver) = 0;
    // An error ended the driver's thread.
    virtual void onError(TErgoDriver* driver, const char* text) = 0;
};
