#pragma once
#include <memory>

#include "signal/TBufferedSignal.h"

// The output signal of a live filter stage: 100 blocks of the source's block
// size, with the source's geometry, range, channel names and lead times.
std::unique_ptr<TBufferedSignal<short>> makeLiveStageSignal(TSignal* source);

// Where a stage built over a signal that already holds data starts: the
// whole seconds of (duration - view time), used as a sample position.
int liveStageStart(const TSignal* source, double viewTime);
