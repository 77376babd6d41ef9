#include "study/TErgoEvent.h"

namespace {

// Room for the usual description; longer ones are kept in full.
constexpr std::size_t DESCRIPTION_ROOM = 160;

} // namespace

TErgoEvent::TErgoEvent(std::int32_t index, TSignal* signal) : index(index), signal(signal)
{
    description.reserve(DESCRIPTION_ROOM);
}
