/*
 * Snapshots the parts of a study that a save writes, once at construction and again in made. undo
 * writes the before values back only where they differ from after. Because it compares with after
 * rather than with the study's present state, a field changed by something else since made is left
 * alone unless the change also touched it.
 */
#include "study/StudyChange.h"

#include <cstdio>
#include <set>

#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

namespace {

bool sameRiskFactors(const std::vector<RiskFactorData>& a, const std::vector<RiskFactorData>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].state != b[i].state || a[i].comment != b[i].comment)
            return false;
    return true;
}

} // namespace

// after starts as a copy of before, so an undo without a call to made restores nothing.
StudyChange::StudyChange(TErgoStudy& study) : study(study), before(stateOf()), after(before) {}

StudyChange::State StudyChange::stateOf() const
{
    State state;
    state.properties = study.getProperties();
    state.patientId = study.getPatientId();
    state.studyDateTime = study.getStudyDateTime();
    state.recordingDateTime = study.getRecordingDateTime();
    state.riskFactors = study.getRiskFactors();
    // Without a signal, heartAxis stays empty in both snapshots.
    if (const TRawFileSignal<short>* signal = study.getSignal())
        state.heartAxis = signal->getHeartAxis();
    return state;
}

void StudyChange::made()
{
    after = stateOf();
}

void StudyChange::undo()
{
    // Every property the change touched: one it removed comes back, one it
    // added goes again.
    std::set<std::string> keys;
    for (const auto& [key, value] : before.properties)
        keys.insert(key);
    for (const auto& [key, value] : after.properties)
        keys.insert(key);
    for (const std::string& key : keys) {
        const auto was = before.properties.find(key);
        const auto is = after.properties.find(key);
        const bool had = was != before.properties.end(), has = is != after.properties.end();
        // Skipped when the key is in neither snapshot, or in both with the same value. A key the
        // change added is removed, and one whose value it changed gets its old value back.
        if (had == has && (!had || was->second == is->second))
            continue;
        if (had)
            study.setProperty(key, was->second);
        else
            study.removeProperty(key);
    }
    if (after.patientId != before.patientId)
        study.setPatientId(before.patientId);
    if (after.studyDateTime != before.studyDateTime)
        std::snprintf(study.getStudyDateTime(), 16, "%s", before.studyDateTime.c_str());
    if (after.recordingDateTime != before.recordingDateTime)
        std::snprintf(study.getRecordingDateTime(), 16, "%s", before.recordingDateTime.c_str());
    if (!sameRiskFactors(after.riskFactors, before.riskFactors))
        study.getRiskFactors() = before.riskFactors;
    if (TRawFileSignal<short>* signal = study.getSignal(); signal && after.heartAxis != before.heartAxis)
        signal->setHeartAxis(before.heartAxis);
}
