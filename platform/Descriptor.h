/*
 * Owns one file descriptor and closes it when destroyed or reset; a move hands the number over and
 * leaves -1 behind, so the moved-from object closes nothing.
 */
#pragma once
#include <utility>

#include <unistd.h>

// A file descriptor closed when it goes out of scope; -1 holds none.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(Descriptor&& other) noexcept : fd(other.release()) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    void reset(int other)
    {
        if (fd >= 0)
            ::close(fd);
        fd = other;
    }
    // Gives up ownership without closing: whoever takes the returned number must close it.
    int release() { return std::exchange(fd, -1); }

    int fd;
};
