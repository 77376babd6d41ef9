#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/WorkerThread.h"

class TSignal;
class TSource;

// The acquisition driver's worker: starts the source, pulls whole frames when
// more than 1/15 s of them is waiting (at most one second at a time), blanks
// the masked channels, and hands pacemaker pulses, the append to the signal,
// the data notice, the loss of the source and error texts to the main thread,
// each synchronously. Its lock covers every pull from the source and the
// driver's detaching of the source; it is never held during a hand-over.
class TVclErgoDriverThread : public WorkerThread {
public:
    // The hand-over targets, called on the main thread while bound.
    struct Targets {
        std::function<void()> data;
        std::function<void(int)> pacemakerPulse;
        std::function<void()> communicationLost;
        std::function<void(const char*)> error;
    };

    TVclErgoDriverThread(TSource* source, TSignal* signal, std::atomic<std::uint8_t>* masks);
    ~TVclErgoDriverThread() override;

    // Main thread only.
    void bind(Targets targets) { targets_ = std::move(targets); }
    // Unbound from inside one of the hand-overs (a stop on the data path),
    // the target running keeps living until its hand-over returns.
    void unbind() { retired_ = std::exchange(targets_, Targets{}); }
    // Whether the main thread is running one of this thread's hand-overs.
    bool isInHandOver() const { return handOverDepth_ > 0; }
    // Frames pulled from the source and not yet in the signal: the block
    // waiting for the main thread to append it.
    int getFramesHeld() const { return framesHeld_.load(); }

    void requestBaselineRestore() { baselineRestore_.store(true); }

    std::mutex& lock() { return lock_; }
    // Under lock(): takes the source away from the thread, which then pulls no
    // more and leaves the source alone.
    TSource* detachSource();

    std::string getErrorText() const { return errorText_; }

protected:
    void execute() override;

private:
    void run();
    // Runs call on the main thread and waits for it.
    void handOver(const std::function<void()>& call);
    void blankMaskedChannels(int frames, int frameSize);
    bool sourceStillRunning();
    // Whether whole frames still wait in the source (drained after a stop of the reader).
    bool sourceHasFrames(int frameSize);

    std::atomic<int> framesHeld_{0};
    TSource* source_;
    TSignal* signal_;
    std::atomic<std::uint8_t>* masks_;
    std::vector<char> buffer_;
    int got_ = 0;
    std::string errorText_;
    int pulse_ = 0;
    std::atomic<bool> baselineRestore_{false};
    bool lost_ = false;
    Targets targets_;
    Targets retired_;
    int handOverDepth_ = 0;
    std::mutex lock_;
};
