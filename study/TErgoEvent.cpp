/*
 * Builds an event from its creation index and an unowned signal pointer.
 */
#include "study/TErgoEvent.h"

TErgoEvent::TErgoEvent(std::int32_t index, TSignal* signal) : index(index), signal(signal) {}
