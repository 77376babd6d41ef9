#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class IErgoDriverObserver;
class TSignal;
class TSource;

// Moves the frames of a source into a signal and tells its observers. The
// channel masks blank channels (non-zero: the channel arrives as zeros); the
// main thread sets them while the driver's thread reads them, hence atomics.
class TErgoDriver {
public:
    TErgoDriver(TSource* source, TSignal* signal);
    virtual ~TErgoDriver();
    TErgoDriver(const TErgoDriver&) = delete;
    TErgoDriver& operator=(const TErgoDriver&) = delete;

    virtual void start() = 0;
    virtual void startGroup(int group) = 0;
    virtual bool stop() = 0;
    virtual void restoreBaseline() = 0;
    virtual bool isRestoringBaseline(int channel) = 0;

    void addObserver(IErgoDriverObserver* observer);
    TSignal* getSignal() const { return signal; }
    void setChannelMask(int channel, std::uint8_t value);
    // One byte per channel of the signal.
    std::atomic<std::uint8_t>* getChannelMasks() const { return masks.get(); }

    void notifyData();
    void notifyPacemakerPulse(int sample);
    void notifyCommunicationLost();
    void notifyError(const char* text);

protected:
    TSource* source;
    TSignal* signal;
    std::vector<IErgoDriverObserver*> observers;
    std::unique_ptr<std::atomic<std::uint8_t>[]> masks;
};
