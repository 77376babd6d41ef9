#include "platform/MainThreadDispatcher.h"

#include <atomic>
#include <utility>

MainThreadDispatcher::MainThreadDispatcher() : mainThread_(std::this_thread::get_id()) {}

MainThreadDispatcher::~MainThreadDispatcher() = default;

MainThreadDispatcher& MainThreadDispatcher::instance()
{
    static MainThreadDispatcher dispatcher;
    return dispatcher;
}

namespace {
// Build the process-wide dispatcher during static initialisation, that is on
// the thread that runs main(), never lazily on the first worker that posts.
const bool processDispatcherBound = (MainThreadDispatcher::instance(), true);
}

void MainThreadDispatcher::bindToCurrentThread()
{
    std::lock_guard lock(mutex_);
    mainThread_ = std::this_thread::get_id();
}

bool MainThreadDispatcher::isMainThread() const
{
    std::lock_guard lock(mutex_);
    return mainThread_ == std::this_thread::get_id();
}

void MainThreadDispatcher::setWakeUpHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    wakeUp_ = std::move(handler);
}

void MainThreadDispatcher::invoke(const std::function<void()>& function)
{
    if (isMainThread()) {
        function();
        return;
    }
    Call call{&function, nullptr};
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(&call);
        wakeUp = wakeUp_;
    }
    queued_.notify_all();
    if (wakeUp)
        wakeUp();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return call.done; });
    if (call.error)
        std::rethrow_exception(call.error);
}

MainThreadDispatcher::Call* MainThreadDispatcher::takeNext()
{
    std::lock_guard lock(mutex_);
    if (queue_.empty())
        return nullptr;
    Call* call = queue_.front();
    queue_.pop_front();
    return call;
}

void MainThreadDispatcher::finish(Call& call, std::exception_ptr error)
{
    {
        std::lock_guard lock(mutex_);
        call.error = std::move(error);
        call.done = true;
    }
    finished_.notify_all();
}

std::size_t MainThreadDispatcher::processPending()
{
    std::size_t count = 0;
    while (Call* call = takeNext()) {
        std::exception_ptr error;
        try {
            (*call->function)();
        } catch (...) {
            error = std::current_exception();
        }
        finish(*call, std::move(error));
        ++count;
    }
    return count;
}

bool MainThreadDispatcher::pumpUntil(const std::function<bool()>& done,
                                     std::chrono::milliseconds timeout)
{
    const bool forever = timeout == std::chrono::milliseconds::max();
    const auto deadline = forever ? std::chrono::steady_clock::time_point::max()
                                  : std::chrono::steady_clock::now() + timeout;
    for (;;) {
        unsigned seenWakes;
        {
            std::lock_guard lock(mutex_);
            seenWakes = wakeCount_;
        }
        // The condition is checked outside the lock (it may take locks of its
        // own); a wake() after the count was read makes the wait below return.
        if (done())
            return true;
        if (processPending() > 0)
            continue;
        std::unique_lock lock(mutex_);
        auto ready = [&] { return !queue_.empty() || wakeCount_ != seenWakes; };
        if (forever) {
            queued_.wait(lock, ready);
        } else if (!queued_.wait_until(lock, deadline, ready)) {
            lock.unlock();
            return done();
        }
    }
}

void MainThreadDispatcher::wake()
{
    {
        std::lock_guard lock(mutex_);
        ++wakeCount_;
    }
    queued_.notify_all();
}

void MainThreadDispatcher::joinWhilePumping(std::thread& worker)
{
    if (!worker.joinable())
        return;
    if (!isMainThread()) {
        worker.join();
        return;
    }
    // A helper thread does the blocking join and wakes the pump when the worker
    // has ended; meanwhile this thread keeps running the worker's hand-overs.
    std::atomic<bool> ended{false};
    std::thread joiner([&] {
        worker.join();
        ended = true;
        wake();
    });
    pumpUntil([&] { return ended.load(); });
    joiner.join();
}
