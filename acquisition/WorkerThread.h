#pragma once
#include <atomic>
#include <thread>

// A worker thread created suspended, as the acquisition's readers and driver
// need it: resume() starts execute() once, terminate() asks it to end (it
// polls isTerminated()), waitFor() waits until it has ended.
//
// A derived class must end the thread (terminate() and waitFor()) in its own
// destructor, before its members go away.
class WorkerThread {
public:
    WorkerThread() = default;
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void resume();
    void terminate() { terminated_.store(true); }
    bool isTerminated() const { return terminated_.load(); }
    bool hasStarted() const { return thread_.joinable(); }

    enum class Wait { Join, RunHandOvers };
    // Waits until execute() has returned. With RunHandOvers, a main thread
    // that waits keeps running the calls workers hand over to it, so a worker
    // blocked on a hand-over can end.
    void waitFor(Wait how = Wait::Join);

protected:
    virtual void execute() = 0;
    // Asks the scheduler for one step above normal priority for the calling
    // thread; left as it is where the system does not allow it.
    static void raisePriority();

private:
    std::thread thread_;
    std::atomic<bool> terminated_{false};
};
