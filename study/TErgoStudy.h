#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "study/DatabaseRecords.h"

class IErgoAnalyzerObserver;
class IErgoStudyObserver;
class TBeat;
class TErgoAnalysis;
class TErgoEventList;
class TErgoProtocol;
class TErgoReportData;
class TErgoResultSet;
class TRawFileBeatClassification;
class TRawFileBeatList;
template <typename T>
class TRawFileSignal;

enum StudyStatus : std::int32_t { NEW_STUDY = 0, ACQUIRED_STUDY = 1, PROCESSED_STUDY = 2 };

// One open study: identity and status, named text properties (study data and
// the patient's data as it was), the stored objects the database attaches,
// its protocol, results and risk factors, the rhythm analyses registered for
// it and its observers. Beat editing keeps the beat list, the RR intervals
// and the classes consistent with each other.
//
// The database attaches the stored objects and the analyses and deletes them
// when it closes the study; the study owns only its protocol and result set.
class TErgoStudy {
public:
    TErgoStudy();
    ~TErgoStudy();
    TErgoStudy(const TErgoStudy&) = delete;
    TErgoStudy& operator=(const TErgoStudy&) = delete;

    std::int32_t getId() const { return id; }
    void setId(std::int32_t value) { id = value; }
    std::int32_t getPatientId() const { return patientId; }
    void setPatientId(std::int32_t value) { patientId = value; }
    StudyStatus getStatus() const { return status; }
    void setStatus(StudyStatus value) { status = value; }

    // A key that is not set is added with the empty text.
    std::string getProperty(const std::string& key);
    void setProperty(const std::string& key, const std::string& value);
    void removeProperty(const std::string& key);
    const std::map<std::string, std::string>& getProperties() const { return properties; }

    // The 14-digit date buffers themselves ("yyyymmddhhnnss" and a zero).
    char* getStudyDateTime() { return studyDateTime; }
    char* getRecordingDateTime() { return recordingDateTime; }

    std::vector<RiskFactorData>& getRiskFactors() { return riskFactors; }
    TErgoProtocol* getProtocol() { return protocol; }
    TErgoResultSet* getResultSet() { return resultSet; }

    TRawFileSignal<short>* getSignal() const { return signal; }
    void setSignal(TRawFileSignal<short>* value) { signal = value; }
    TRawFileBeatList* getBeatList() const { return beatList; }
    void setBeatList(TRawFileBeatList* value) { beatList = value; }
    TRawFileBeatClassification* getBeatClassification() const { return beatClassification; }
    void setBeatClassification(TRawFileBeatClassification* value) { beatClassification = value; }
    TRawFileSignal<short>* getAverages() const { return averages; }
    void setAverages(TRawFileSignal<short>* value) { averages = value; }
    TErgoEventList* getEventList() const { return eventList; }
    void setEventList(TErgoEventList* value) { eventList = value; }
    TErgoReportData* getReportData() const { return reportData; }
    void setReportData(TErgoReportData* value) { reportData = value; }

    // Throws when the name is taken, keeping the first analysis.
    void registerAnalysis(const std::string& name, TErgoAnalysis* analysis);
    TErgoAnalysis* getAnalysis(const std::string& name) const;
    // Runs every registered analysis, in ascending byte order of the names,
    // over the beat classification.
    void runAnalyses(IErgoAnalyzerObserver* observer);
    bool needsAnalysis() const { return !analysesCurrent; }

    // Beat editing; index names a beat of the beat list.
    void markFalseBeat(int index);
    void recoverBeat(int index);
    void reclassifyBeat(int index, const char* label);
    void reclassifyGroup(int classId, const char* label);

    void addObserver(IErgoStudyObserver* observer);
    void removeObserver(IErgoStudyObserver* observer);
    void notifyChanged();
    void notifyAnalysed();
    void notifyDataChanged();

private:
    bool excludeBeat(TBeat& beat);
    // RR interval of the beat from the nearest valid beat before it.
    void recomputeRR(TBeat& beat);
    bool findNextValidBeat(int index, TBeat& out);
    // Re-measures the next valid beat after index and rewrites it.
    void updateNextValidBeat(int index);
    // Takes the beat out of its class, deleting a numbered class left empty.
    void removeFromClass(const TBeat& beat);

    std::int32_t id = 0;
    std::int32_t patientId = 0;
    StudyStatus status = NEW_STUDY;
    std::map<std::string, std::string> properties;
    std::map<std::string, TErgoAnalysis*> analyses;
    TRawFileSignal<short>* signal = nullptr;
    TRawFileBeatList* beatList = nullptr;
    TRawFileBeatClassification* beatClassification = nullptr;
    TRawFileSignal<short>* averages = nullptr;
    TErgoResultSet* resultSet;
    TErgoEventList* eventList = nullptr;
    TErgoReportData* reportData = nullptr;
    char studyDateTime[16] = "00000000000000";
    char recordingDateTime[16] = "00000000000000";
    bool analysesCurrent = true;
    TErgoProtocol* protocol;
    std::vector<RiskFactorData> riskFactors;
    std::vector<IErgoStudyObserver*> observers;
};
