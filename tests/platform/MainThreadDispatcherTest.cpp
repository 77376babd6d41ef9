#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainThreadDispatcher.h"
#include "platform/TextError.h"

using namespace std::chrono_literals;

namespace {

// Runs queued calls until `count` posts have been seen by the wake-up hook,
// without running any: lets a test hold workers at their hand-over.
void waitForPosts(const std::atomic<int>& posts, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (posts.load() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(posts.load(), count);
}

} // namespace

TEST(MainThreadDispatcher, WorkerWaitsUntilTheMainThreadHasRunItsCall)
{
    MainThreadDispatcher dispatcher;
    std::atomic<int> posts{0};
    dispatcher.setWakeUpHandler([&] { ++posts; });
    std::thread::id ranOn;
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    bool returnedBeforeTheCall = false;
    bool ranWhenReturned = false;

    std::thread worker([&] {
        dispatcher.invoke([&] {
            returnedBeforeTheCall = returned.load();
            ranOn = std::this_thread::get_id();
            ran = true;
        });
        // Seen from both sides: the call had run when invoke returned, and
        // invoke had not returned when the call ran.
        ranWhenReturned = ran.load();
        returned = true;
    });
    waitForPosts(posts, 1);
    EXPECT_EQ(dispatcher.processPending(), 1u);
    worker.join();
    EXPECT_TRUE(ranWhenReturned) << "invoke returned before the main thread ran the call";
    EXPECT_FALSE(returnedBeforeTheCall) << "invoke returned before the main thread ran the call";
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainThreadDispatcher, CallsRunInTheOrderTheyWereQueued)
{
    MainThreadDispatcher dispatcher;
    std::atomic<int> posts{0};
    dispatcher.setWakeUpHandler([&] { ++posts; });
    std::vector<std::string> order;

    std::thread first([&] { dispatcher.invoke([&] { order.push_back("first"); }); });
    waitForPosts(posts, 1);
    std::thread second([&] { dispatcher.invoke([&] { order.push_back("second"); }); });
    waitForPosts(posts, 2);
    std::thread third([&] { dispatcher.invoke([&] { order.push_back("third"); }); });
    waitForPosts(posts, 3);

    EXPECT_EQ(dispatcher.processPending(), 3u);
    first.join();
    second.join();
    third.join();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(MainThreadDispatcher, InvokeOnTheMainThreadRunsAtOnce)
{
    MainThreadDispatcher dispatcher;
    bool ran = false;
    dispatcher.invoke([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(dispatcher.processPending(), 0u);
}

TEST(MainThreadDispatcher, ExceptionsOfTheCallReachTheWorker)
{
    MainThreadDispatcher dispatcher;
    std::string caught;
    bool wrongType = false;
    std::thread worker([&] {
        try {
            dispatcher.invoke([] { throw TextError("Sincronizacion de datos perdida"); });
        } catch (const TextError& e) {
            caught = e.what();
        } catch (...) {
            wrongType = true;
        }
    });
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return !caught.empty() || wrongType; }, 5000ms));
    worker.join();
    EXPECT_FALSE(wrongType);
    EXPECT_EQ(caught, "Sincronizacion de datos perdida");

    // The dispatcher keeps working after a failed call.
    bool ranAgain = false;
    std::thread next([&] { dispatcher.invoke([&] { ranAgain = true; }); });
    dispatcher.joinWhilePumping(next);
    EXPECT_TRUE(ranAgain);
}

TEST(MainThreadDispatcher, PumpUntilTimesOutAndWakeMakesItCheckAgain)
{
    MainThreadDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.pumpUntil([] { return false; }, 30ms));

    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        flag = true;
        dispatcher.wake();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(dispatcher.pumpUntil([&] { return flag.load(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    setter.join();
}

// The stop of a worker from the main thread while the worker is waiting on a
// hand-over: a plain join would wait for ever; joinWhilePumping runs the call,
// the worker sees the stop request and ends.
TEST(MainThreadDispatcher, JoinWhilePumpingRunsTheHandOverOfAnEndingWorker)
{
    MainThreadDispatcher dispatcher;
    std::atomic<int> posts{0};
    dispatcher.setWakeUpHandler([&] { ++posts; });
    std::atomic<bool> stopRequested{false};
    int delivered = 0;

    std::thread worker([&] {
        while (!stopRequested)
            dispatcher.invoke([&] { ++delivered; });
        // One last hand-over after the stop was seen, as a driver reports its end.
        dispatcher.invoke([&] { delivered += 1000; });
    });
    waitForPosts(posts, 1);  // the worker is now blocked in a hand-over
    stopRequested = true;
    dispatcher.joinWhilePumping(worker);

    EXPECT_FALSE(worker.joinable());
    EXPECT_GE(delivered, 1001);
    EXPECT_EQ(dispatcher.processPending(), 0u);
}

TEST(MainThreadDispatcher, JoinWhilePumpingOfAnEndedOrMissingWorkerReturns)
{
    MainThreadDispatcher dispatcher;
    std::atomic<bool> over{false};
    std::thread ended([&] { over = true; });
    while (!over)
        std::this_thread::yield();
    dispatcher.joinWhilePumping(ended);
    EXPECT_FALSE(ended.joinable());

    std::thread none;
    dispatcher.joinWhilePumping(none);
}

// Off the main thread there is nothing to pump: the join is a plain join and
// the worker's hand-over is run by the main thread as usual.
TEST(MainThreadDispatcher, JoinWhilePumpingOffTheMainThreadLeavesCallsToTheMainThread)
{
    MainThreadDispatcher dispatcher;
    std::thread::id ranOn;
    std::atomic<bool> joined{false};
    std::thread stopper([&] {
        std::thread worker([&] { dispatcher.invoke([&] { ranOn = std::this_thread::get_id(); }); });
        dispatcher.joinWhilePumping(worker);
        joined = true;
        dispatcher.wake();
    });
    EXPECT_TRUE(dispatcher.pumpUntil([&] { return joined.load(); }, 5000ms));
    stopper.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainThreadDispatcher, ProcessWideDispatcherBelongsToTheThreadThatRunsMain)
{
    // The test runner's main() runs the tests on the thread that started the process.
    EXPECT_TRUE(MainThreadDispatcher::instance().isMainThread());
    bool onMain = true;
    std::thread other([&] { onMain = MainThreadDispatcher::instance().isMainThread(); });
    other.join();
    EXPECT_FALSE(onMain);
}

TEST(MainThreadDispatcher, BindToCurrentThreadMovesTheMainThread)
{
    MainThreadDispatcher dispatcher;
    std::atomic<bool> bound{false};
    std::atomic<bool> quit{false};
    std::thread::id ranOn;
    std::thread loop([&] {
        dispatcher.bindToCurrentThread();
        bound = true;
        dispatcher.pumpUntil([&] { return quit.load(); });
    });
    while (!bound)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(dispatcher.isMainThread());
    dispatcher.invoke([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, loop.get_id());
    quit = true;
    dispatcher.wake();
    loop.join();
}
