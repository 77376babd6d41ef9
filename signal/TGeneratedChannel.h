#pragma once
#include "signal/TChannel.h"

// The channel type of the generated signals; it adds nothing to TChannel.
template <typename TIn, typename TOut>
class TGeneratedChannel final : public TChannel {
public:
    using TChannel::TChannel;
};
