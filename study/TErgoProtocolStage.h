#pragma once
#include <cstdint>
#include <map>
#include <string>

enum class StagePhase : std::int32_t { REST = 0, EXERCISE = 1, RECOVERY = 2 };

// One stage of an exercise protocol. The parameters the treadmill or cycle
// ergometer is set to ("speed", "incline", "workload") are kept in their
// default units and converted at this interface into the operator's units;
// parameter names and units are compared without regard to letter case.
class TErgoProtocolStage {
public:
    TErgoProtocolStage() = default;

    StagePhase getPhase() const { return phase; }
    void setPhase(StagePhase p) { phase = p; }
    double getDuration() const { return duration; }
    void setDuration(double seconds) { duration = seconds; }
    const std::string& getComment() const { return comment; }
    void setComment(const std::string& text) { comment = text; }
    bool getPrintStage() const { return printStage; }
    void setPrintStage(bool b) { printStage = b; }
    bool getStageVisible() const { return stageVisible; }
    void setStageVisible(bool b) { stageVisible = b; }
    bool getTakeBP() const { return takeBP; }
    void setTakeBP(bool b) { takeBP = b; }

    // The stored value in the given units; 0.0 for a parameter the stage does
    // not have, whatever the units.
    double getParameter(const std::string& name, const std::string& units) const;
    // Stores the value given in units. A parameter the stage lacked is added
    // with 0.0 first and keeps it when the units are refused.
    void setParameter(const std::string& name, double value, const std::string& units);

    static std::string getDefaultUnits(const std::string& name);
    static double convertFromDefaultUnits(const std::string& name, double value, const std::string& units);
    static double convertToDefaultUnits(const std::string& name, double value, const std::string& units);

private:
    struct CaseInsensitiveLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    StagePhase phase = StagePhase::REST;
    double duration = 180.0;
    bool printStage = false;
    bool stageVisible = false;
    bool takeBP = false;
    std::map<std::string, double, CaseInsensitiveLess> parameters;
    std::string comment;
};
