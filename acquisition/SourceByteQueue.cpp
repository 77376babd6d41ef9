/*
 * Appends bytes at the back and takes them from the front of a deque under the mutex, and stores
 * the new size in the atomic after each change so getSize needs no lock.
 */
#include "acquisition/SourceByteQueue.h"

#include <algorithm>

void SourceByteQueue::push(const char* bytes, std::size_t count)
{
    std::lock_guard guard(lock_);
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    size_.store(static_cast<int>(bytes_.size()));
}

int SourceByteQueue::read(char* destination, int count)
{
    // Zero or negative counts return at once, without taking the lock.
    if (count <= 0)
        return 0;
    std::lock_guard guard(lock_);
    const auto taken = std::min(bytes_.size(), static_cast<std::size_t>(count));
    std::copy_n(bytes_.begin(), taken, destination);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(taken));
    size_.store(static_cast<int>(bytes_.size()));
    return static_cast<int>(taken);
}
