#include "acquisition/TVclErgoDriver.h"

#include <mutex>

#include "acquisition/TSource.h"
#include "acquisition/TVclErgoDriverThread.h"

TVclErgoDriver::TVclErgoDriver(TSource* source, TSignal* signal)
    : TErgoDriver(source, signal),
      thread(std::make_unique<TVclErgoDriverThread>(source, signal, getChannelMasks()))
{
    thread->bind({[this] { notifyData(); }, [this](int sample) { notifyPacemakerPulse(sample); },
                  [this] { reportCommunicationLost(); }, [this](const char* text) { notifyError(text); }});
}

TVclErgoDriver::~TVclErgoDriver()
{
    // Nothing reaches the observers from a driver that is going away.
    {
        std::lock_guard guard(thread->lock());
        thread->unbind();
    }
    thread.reset();
}

void TVclErgoDriver::start()
{
    thread->resume();
}

void TVclErgoDriver::startGroup(int group)
{
    if (source != nullptr)
        source->setGroup(group);
}

int TVclErgoDriver::getFramesHeld() const
{
    return thread ? thread->getFramesHeld() : 0;
}

void TVclErgoDriver::restoreBaseline()
{
    thread->requestBaselineRestore();
}

bool TVclErgoDriver::isRestoringBaseline(int channel)
{
    return source != nullptr && source->isRestoringBaseline(channel);
}

void TVclErgoDriver::reportCommunicationLost()
{
    if (lostReported)
        return;
    lostReported = true;
    notifyCommunicationLost();
}

bool TVclErgoDriver::stop()
{
    bool result = true;
    {
        std::lock_guard guard(thread->lock());
        thread->unbind();
        source = nullptr;
        TSource* detached = thread->detachSource();
        if (detached != nullptr && !detached->stop()) {
            reportCommunicationLost();
            result = false;
        }
        thread->terminate();
    }
    // A stop asked for from inside one of the thread's own hand-overs cannot
    // wait for it here (the thread waits for that hand-over to return); the
    // thread ends on its own and the destructor waits for it.
    if (!thread->isInHandOver())
        thread->waitFor(WorkerThread::Wait::RunHandOvers);
    return result;
}
