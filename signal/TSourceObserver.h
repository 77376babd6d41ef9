#pragma once
#include "signal/TSignalObserver.h"

// The observer sub-object of a signal that follows another one: it forwards
// each notification of the source to its owner's sourceUpdated.
template <typename Owner>
class TSourceObserver final : public TSignalObserver {
public:
    explicit TSourceObserver(Owner* owner) : owner(owner) {}
    void signalUpdated() override { owner->sourceUpdated(); }

private:
    Owner* owner;
};
