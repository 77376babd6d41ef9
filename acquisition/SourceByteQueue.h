#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

// The locked byte queue between a source's reader thread (the one writer) and
// the acquisition driver (the one reader). The size is kept in an atomic so
// that getSize() can be asked without the lock: between two reads it can only
// grow.
class SourceByteQueue {
public:
    void push(const char* bytes, std::size_t count);
    // Takes up to count bytes from the front; returns how many it took.
    int read(char* destination, int count);
    int getSize() const { return size_.load(); }

private:
    std::mutex lock_;
    std::deque<char> bytes_;
    std::atomic<int> size_{0};
};
