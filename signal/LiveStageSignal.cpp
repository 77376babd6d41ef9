/*
 * Builds a live stage's output buffer mirroring its source, and works out where such a stage
 * starts reading.
 */
#include "signal/LiveStageSignal.h"

#include "signal/SampleConversion.h"
#include "signal/TChannel.h"

std::unique_ptr<TBufferedSignal<short>> makeLiveStageSignal(TSignal* source)
{
    const int blockSize = source->getBlockSize();
    auto target = std::make_unique<TBufferedSignal<short>>(
        blockSize, 100 * blockSize, source->getChannelCount(), source->getSamplingRate());
    target->setResolution(source->getResolution());
    target->setAmplitudeRange(source->getMinAmplitude(), source->getMaxAmplitude());
    for (int c = 0; c < source->getChannelCount(); ++c) {
        const TChannel* from = source->getChannel(c);
        TChannel* to = target->getChannel(c);
        to->setName(from->getName());
        to->copyWindowsFrom(*from);
    }
    return target;
}

int liveStageStart(const TSignal* source, double viewTime)
{
    const long double duration = source->getDuration();
    // Truncated to whole seconds: duration 12.7 s and view time 10 s give 2; a signal no longer
    // than the view gives 0.
    return duration > viewTime ? truncToInt(duration - viewTime) : 0;
}
