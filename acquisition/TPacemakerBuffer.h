#pragma once
#include <deque>
#include <mutex>

// Pacemaker pulses (sample numbers) waiting for the driver.
class TPacemakerBuffer {
public:
    void push(int sample);
    // The oldest pulse, removed; 0 when there is none.
    int pop();

private:
    std::mutex lock_;
    std::deque<int> pulses_;
};
