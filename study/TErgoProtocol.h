#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "study/TErgoProtocolStage.h"

enum class ProtocolType : std::int32_t { TREADMILL = 0, ERGOMETER = 1, ECG = 2, GENERIC = 3 };
enum class ProtocolMode : std::int32_t { STAGE = 0, RAMP = 1 };

// An exercise protocol: the device it drives, stages or ramp, automatic
// printing, its name and its ordered stages, held by value.
class TErgoProtocol {
public:
    TErgoProtocol() = default;

    ProtocolType getType() const { return type; }
    void setType(ProtocolType t) { type = t; }
    ProtocolMode getMode() const { return mode; }
    void setMode(ProtocolMode m) { mode = m; }
    bool getAutoPrint() const { return autoPrint; }
    void setAutoPrint(bool b) { autoPrint = b; }
    const std::string& getName() const { return name; }
    void setName(const std::string& n) { name = n; }

    std::int32_t getStageCount() const { return static_cast<std::int32_t>(stages.size()); }
    // The stage itself, for callers to change in place. A negative index
    // gives stage 0; an index past the end throws std::out_of_range.
    TErgoProtocolStage& getStage(std::int32_t index);
    const TErgoProtocolStage& getStage(std::int32_t index) const;
    // Makes room at the index (clamped to 0..count) and returns the stage
    // there: a copy of the stage that moved up, or a default stage at the end.
    TErgoProtocolStage& insertStage(std::int32_t index);
    void removeStage(std::int32_t index); // an index outside is ignored
    void clearStages() { stages.clear(); }
    std::int32_t countStagesOfPhase(StagePhase phase) const;
    // The stage running t seconds after the start, or -1 before the start and
    // from the end of the last stage on; a stage's end belongs to the next.
    std::int32_t getStageIndexAt(double t) const;
    // Seconds from the start of the protocol; 0.0 for an index outside.
    double getStageStartTime(std::int32_t index) const;

private:
    ProtocolType type = ProtocolType::TREADMILL;
    ProtocolMode mode = ProtocolMode::STAGE;
    bool autoPrint = false;
    std::string name;
    std::vector<TErgoProtocolStage> stages;
};
