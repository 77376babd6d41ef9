/*
 * Keeps the driver's observer list and one mask byte per signal channel, and passes each driver
 * event to every registered observer in the order they were added. The constructor sizes the mask
 * array from the signal's channel count and stores 0 in each byte, so every channel starts
 * unmasked.
 */
#include "acquisition/TErgoDriver.h"

#include "acquisition/IErgoDriverObserver.h"
#include "signal/TSignal.h"

TErgoDriver::TErgoDriver(TSource* source, TSignal* signal)
    : source(source), signal(signal),
      masks(std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(signal->getChannelCount())))
{
    for (int c = 0; c < signal->getChannelCount(); ++c)
        masks[static_cast<std::size_t>(c)].store(0);
}

TErgoDriver::~TErgoDriver() = default;

void TErgoDriver::addObserver(IErgoDriverObserver* observer)
{
    // There is no check for duplicates or null, so an observer added twice is called twice for
    // each event.
    observers.push_back(observer);
}

void TErgoDriver::setChannelMask(int channel, std::uint8_t value)
{
    // A channel outside 0 to channelCount − 1 is ignored, because the array holds exactly one byte
    // per channel.
    if (channel >= 0 && channel < signal->getChannelCount())
        masks[static_cast<std::size_t>(channel)].store(value);
}

void TErgoDriver::notifyData()
{
    for (IErgoDriverObserver* observer : observers)
        observer->onData(this);
}

void TErgoDriver::notifyPacemakerPulse(int sample)
{
    for (IErgoDriverObserver* observer : observers)
        observer->onPacemakerPulse(this, sample);
}

void TErgoDriver::notifyCommunicationLost()
{
    for (IErgoDriverObserver* observer : observers)
        observer->onCommunicationLost(this);
}

void TErgoDriver::notifyError(const char* text)
{
    for (IErgoDriverObserver* observer : observers)
        observer->onError(this, text);
}
