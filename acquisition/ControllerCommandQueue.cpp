/*
 * Runs controller commands one at a time on a worker thread, in the order post() queued them.
 * mutex guards queue, busy, failed and closing, and changed wakes both the worker and
 * waitUntilIdle(). The first command that returns false or throws sets failed, empties the queue
 * and hands onFailure to the main-thread dispatcher once. The destructor sets closing, so the
 * worker drains what is queued before it ends.
 */
#include "acquisition/ControllerCommandQueue.h"

#include <chrono>
#include <exception>

#include "controllers/TErgoController.h"
#include "platform/MainThreadDispatcher.h"

ControllerCommandQueue::ControllerCommandQueue(TErgoController* controller,
                                               std::function<void()> onFailure)
    : controller(controller), onFailure(std::move(onFailure))
{
    // The worker starts here, once controller and onFailure are set.
    worker = std::thread([this] { run(); });
}

ControllerCommandQueue::~ControllerCommandQueue()
{
    {
        std::lock_guard guard(mutex);
        closing = true;
    }
    changed.notify_all();
    // Pumping while joining lets hand-overs the worker makes, such as onFailure through invoke,
    // run on the main thread during the wait.
    MainThreadDispatcher::instance().joinWhilePumping(worker);
}

void ControllerCommandQueue::post(Command command)
{
    {
        std::lock_guard guard(mutex);
        if (failed || closing)
            return;
        queue.push_back(std::move(command));
    }
    changed.notify_all();
}

bool ControllerCommandQueue::hasFailed() const
{
    std::lock_guard guard(mutex);
    return failed;
}

void ControllerCommandQueue::waitUntilIdle()
{
    auto idle = [this] {
        std::lock_guard guard(mutex);
        return queue.empty() && !busy;
    };
    auto& dispatcher = MainThreadDispatcher::instance();
    if (dispatcher.isMainThread()) {
        // On the main thread the wait is done as 20 ms pumping slices that recheck idle, so
        // dispatched work keeps running meanwhile.
        while (!idle())
            dispatcher.pumpUntil(idle, std::chrono::milliseconds(20));
        return;
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return queue.empty() && !busy; });
}

void ControllerCommandQueue::run()
{
    for (;;) {
        Command command;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return !queue.empty() || closing; });
            // When closing, the worker returns only once the queue is empty; commands already
            // queued still run.
            if (queue.empty())
                return;
            command = std::move(queue.front());
            queue.pop_front();
            // busy is set under the same lock as the pop, so waitUntilIdle() never sees an empty
            // queue while a command is still pending.
            busy = true;
        }
        bool ok = false;
        try {
            ok = command(*controller);
        } catch (const std::exception&) {
            ok = false;
        }
        bool report = false;
        {
            std::lock_guard guard(mutex);
            busy = false;
            // Only the first failure clears the queue and reports.
            if (!ok && !failed) {
                failed = true;
                queue.clear();
                report = true;
            }
        }
        changed.notify_all();
        if (report && onFailure) {
            try {
                MainThreadDispatcher::instance().invoke(onFailure);
            } catch (...) {
                // The handler's own failure has nowhere else to go.
            }
        }
    }
}
