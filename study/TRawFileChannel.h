#pragma once
#include "signal/TChannel.h"

// The channel type of the file-backed signals; it adds nothing to TChannel.
template <typename T>
class TRawFileChannel final : public TChannel {
public:
    using TChannel::TChannel;
};
