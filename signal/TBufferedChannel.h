#pragma once
#include "signal/TChannel.h"

// The channel type of the buffered signals; it adds nothing to TChannel.
template <typename T>
class TBufferedChannel final : public TChannel {
public:
    using TChannel::TChannel;
};
