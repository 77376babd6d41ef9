#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

// The lock that keeps the port finder's probe off a serial port while an
// acquisition has one open. Like the critical section it stands for, the
// thread that holds it may enter again (and must leave as often); unlike a
// plain mutex it may be left by another thread than the one that entered, so
// a device can be closed on another thread than the one that opened it.
class SerialPortLock {
public:
    void enter();
    // Enters when nobody else holds the lock; never waits.
    bool tryEnter();
    void leave();
    bool isHeld() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    int count_ = 0;
};

// The process's one serial-port lock. It lives as long as the process, so it
// exists before any port is opened and after the last is closed.
extern SerialPortLock comLock;
