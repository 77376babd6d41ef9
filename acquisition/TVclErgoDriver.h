#pragma once
#include <memory>

#include "acquisition/TErgoDriver.h"

class TVclErgoDriverThread;

// The acquisition driver over a worker thread that hands every result to the
// main thread. Created, started, stopped and destroyed on the main thread.
class TVclErgoDriver : public TErgoDriver {
public:
    TVclErgoDriver(TSource* source, TSignal* signal);
    ~TVclErgoDriver() override;

    // Starts the thread; once per driver.
    void start() override;
    void startGroup(int group) override;
    // Detaches and stops the source and ends the thread. False (with the
    // observers told of the lost communication) when the source's stop failed.
    bool stop() override;
    void restoreBaseline() override;
    bool isRestoringBaseline(int channel) override;
    // Frames pulled from the source that the main thread has yet to append.
    int getFramesHeld() const;

private:
    void reportCommunicationLost();

    std::unique_ptr<TVclErgoDriverThread> thread;
    // Main thread only: the observers hear of a lost source once.
    bool lostReported = false;
};
