#pragma once

// Told synchronously after every append to the signal it is registered with.
// Signals hold observers as plain pointers and never own or delete them.
class TSignalObserver {
public:
    virtual void signalUpdated() = 0;

protected:
    // Observers are never deleted through this interface.
    ~TSignalObserver() = default;
};
