/*
 * Tests SerialPortLock as a lock its holding thread may enter again, which other threads get only
 * after as many leaves as entries, which any thread may leave, and on which a leave too many is
 * ignored.
 */
#include <gtest/gtest.h>

#include <future>

#include "acquisition/SerialPortLock.h"

namespace {

bool tryFromAnotherThread(SerialPortLock& lock)
{
    // std::launch::async puts the attempt on a new thread, and a successful entry is left at once,
    // so the lock ends as it was.
    return std::async(std::launch::async, [&] {
        const bool entered = lock.tryEnter();
        if (entered)
            lock.leave();
        return entered;
    }).get();
}

} // namespace

TEST(SerialPortLock, TheHolderMayEnterAgainAndOthersWaitUntilItHasLeftAsOften)
{
    SerialPortLock lock;
    EXPECT_TRUE(tryFromAnotherThread(lock));
    lock.enter();
    EXPECT_TRUE(lock.tryEnter());  // the same thread
    EXPECT_FALSE(tryFromAnotherThread(lock));
    lock.leave();
    EXPECT_TRUE(lock.isHeld());
    // One leave of two entries still holds it.
    EXPECT_FALSE(tryFromAnotherThread(lock));
    lock.leave();
    EXPECT_FALSE(lock.isHeld());
    EXPECT_TRUE(tryFromAnotherThread(lock));
    lock.leave();  // one leave too many changes nothing
    EXPECT_FALSE(lock.isHeld());
}

TEST(SerialPortLock, AnotherThreadMayLeaveItAndWakesAWaiter)
{
    SerialPortLock lock;
    lock.enter();
    auto waiter = std::async(std::launch::async, [&] {
        lock.enter();  // waits for the release below
        lock.leave();
        return true;
    });
    // A 50 ms time-out shows the waiter is blocked in enter.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    std::async(std::launch::async, [&] { lock.leave(); }).get();
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(lock.isHeld());
}
