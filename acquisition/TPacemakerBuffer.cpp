/*
 * Mutex-guarded FIFO of pacemaker pulse sample numbers: push appends, pop removes the oldest or
 * gives 0 when empty.
 */
#include "acquisition/TPacemakerBuffer.h"

void TPacemakerBuffer::push(int sample)
{
    std::lock_guard guard(lock_);
    pulses_.push_back(sample);
}

int TPacemakerBuffer::pop()
{
    std::lock_guard guard(lock_);
    if (pulses_.empty())
        return 0;
    const int pulse = pulses_.front();
    pulses_.pop_front();
    return pulse;
}
