/*
 * Gives access to a protocol's stages, lets callers edit them, and derives timing by adding up
 * stage durations in order. Start times and the stage running at a given time are both measured
 * from the start of stage 0. The sums are kept in long double while they build up.
 */
#include "study/TErgoProtocol.h"

#include <algorithm>

TErgoProtocolStage& TErgoProtocol::getStage(std::int32_t index)
{
    // Only a negative index is clamped. at() throws for an index at or past the count.
    return stages.at(static_cast<std::size_t>(std::max(index, 0)));
}

const TErgoProtocolStage& TErgoProtocol::getStage(std::int32_t index) const
{
    return stages.at(static_cast<std::size_t>(std::max(index, 0)));
}

TErgoProtocolStage& TErgoProtocol::insertStage(std::int32_t index)
{
    std::size_t at = static_cast<std::size_t>(std::clamp(index, 0, getStageCount()));
    if (at == stages.size()) {
        stages.emplace_back();
    } else {
        // A local copy, so the inserted value does not refer into the vector being changed. For
        // example, inserting at 1 in [A,B] gives [A,B,B], with the new B at index 1.
        TErgoProtocolStage copy = stages[at];
        stages.insert(stages.begin() + static_cast<std::ptrdiff_t>(at), copy);
    }
    return stages[at];
}

void TErgoProtocol::removeStage(std::int32_t index)
{
    if (index < 0 || index >= getStageCount())
        return;
    stages.erase(stages.begin() + index);
}

std::int32_t TErgoProtocol::countStagesOfPhase(StagePhase phase) const
{
    return static_cast<std::int32_t>(
        std::count_if(stages.begin(), stages.end(), [&](const TErgoProtocolStage& s) { return s.getPhase() == phase; }));
}

std::int32_t TErgoProtocol::getStageIndexAt(double t) const
{
    if (t < 0.0)
        return -1;
    long double sum = 0.0L;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        // With durations 60 and 120, t=60 gives stage 1 and t=180 gives -1.
        long double end = sum + stages[i].getDuration();
        if (t < end)
            return static_cast<std::int32_t>(i);
        sum = end;
    }
    return -1;
}

double TErgoProtocol::getStageStartTime(std::int32_t index) const
{
    if (index < 0 || index >= getStageCount())
        return 0.0;
    long double sum = 0.0L;
    // Index 2 with durations 60 and 120 gives 180.
    for (std::int32_t i = 0; i < index; ++i)
        sum += stages[static_cast<std::size_t>(i)].getDuration();
    return static_cast<double>(sum);
}
