#pragma once
#include <map>
#include <string>
#include <vector>

#include "study/DatabaseRecords.h"

class TErgoStudy;

// A change made to an open study before it is saved: what a save writes of
// the study from memory (its properties, dates, patient, risk factors and
// heart axis) as it was before the change and as the change left it. A
// save refused or failed undoes the change, so the study, its windows and
// its report keep showing what is stored and nothing of what was refused.
class StudyChange {
public:
    // Notes the study as it is before the change.
    explicit StudyChange(TErgoStudy& study);
    // Notes the study as the change left it.
    void made();
    // Puts back each value the change altered, a property it added or
    // removed included; what anything else changed since (a save taking the
    // fields another program stored) stays.
    void undo();

private:
    struct State {
        std::map<std::string, std::string> properties;
        int patientId = 0;
        std::string studyDateTime, recordingDateTime;
        std::vector<RiskFactorData> riskFactors;
        std::string heartAxis;
    };
    State stateOf() const;

    TErgoStudy& study;
    State before, after;
};
