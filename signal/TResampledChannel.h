#pragma once
#include "signal/TChannel.h"

// The channel type of the resampled signal; it adds nothing to TChannel.
template <typename T>
class TResampledChannel final : public TChannel {
public:
    using TChannel::TChannel;
};
