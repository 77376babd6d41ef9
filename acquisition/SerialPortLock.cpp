/*
 * Keeps an owner thread and an entry count under one mutex: enter waits on the condition variable
 * until the count is zero or the caller already owns the lock, and every leave wakes the waiters.
 */
#include "acquisition/SerialPortLock.h"

SerialPortLock comLock;

void SerialPortLock::enter()
{
    std::unique_lock guard(mutex_);
    const auto self = std::this_thread::get_id();
    released_.wait(guard, [&] { return count_ == 0 || owner_ == self; });
    owner_ = self;
    ++count_;
}

bool SerialPortLock::tryEnter()
{
    std::lock_guard guard(mutex_);
    const auto self = std::this_thread::get_id();
    if (count_ != 0 && owner_ != self)
        return false;
    owner_ = self;
    ++count_;
    return true;
}

void SerialPortLock::leave()
{
    {
        std::lock_guard guard(mutex_);
        // A leave with no matching enter is ignored, so the count never drops below zero.
        if (count_ == 0)
            return;
        // The owner is cleared only when the last entry is left.
        if (--count_ == 0)
            owner_ = std::thread::id();
    }
    released_.notify_all();
}

bool SerialPortLock::isHeld() const
{
    std::lock_guard guard(mutex_);
    return count_ != 0;
}
