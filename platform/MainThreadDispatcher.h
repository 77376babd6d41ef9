#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Synchronous hand-over of calls from worker threads to the main thread.
//
// A worker calls invoke(): the call is queued, the wake-up hook (if any) is
// told, and the worker waits until the main thread has run it; an exception
// thrown by the call is rethrown in the worker. Called on the main thread,
// invoke() runs the call at once.
//
// The main thread runs queued calls with processPending() (from its event
// loop, after the wake-up hook fired) or with pumpUntil() in headless code.
// A main thread that stops a worker must not simply join it: the worker may be
// waiting on a hand-over, so joinWhilePumping() keeps running queued calls
// until the worker has ended.
class MainThreadDispatcher {
public:
    // Binds the dispatcher to the thread that constructs it.
    MainThreadDispatcher();
    ~MainThreadDispatcher();

    MainThreadDispatcher(const MainThreadDispatcher&) = delete;
    MainThreadDispatcher& operator=(const MainThreadDispatcher&) = delete;

    // The process-wide dispatcher, bound to the thread that runs main().
    static MainThreadDispatcher& instance();

    // Makes the calling thread the main thread (for a program whose event loop
    // runs on another thread than the one that started the process).
    void bindToCurrentThread();
    bool isMainThread() const;

    // Runs `call` on the main thread and returns when it has run; rethrows
    // whatever it threw.
    void invoke(const std::function<void()>& call);

    // Called on the posting thread each time a call is queued, so that an
    // event loop can schedule processPending(); a Qt program posts a queued
    // call to its application object that runs processPending(). Set it
    // before workers start.
    void setWakeUpHandler(std::function<void()> handler);

    // Runs every queued call, including calls queued meanwhile; returns how
    // many ran. Main thread only.
    std::size_t processPending();

    // Runs queued calls until `done` answers true or the time-out passes;
    // returns whether `done` answered true. `done` is checked after each call
    // and whenever wake() is called. Main thread only.
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

    // Makes a waiting pumpUntil() check its condition again.
    void wake();

    // Joins `worker`, running queued calls while it has not ended. On another
    // thread than the main thread this is a plain join.
    void joinWhilePumping(std::thread& worker);

private:
    struct Call {
        const std::function<void()>* function;
        std::exception_ptr error;
        bool done = false;
    };

    Call* takeNext();
    void finish(Call& call, std::exception_ptr error);

    mutable std::mutex mutex_;
    std::condition_variable queued_;    // a call was queued or wake() was called
    std::condition_variable finished_;  // a call has run
    std::deque<Call*> queue_;
    std::thread::id mainThread_;
    std::function<void()> wakeUp_;
    unsigned wakeCount_ = 0;
};
