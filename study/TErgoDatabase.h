#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "signal/TChannel.h"
#include "study/DatabaseRecords.h"
#include "study/FixedText.h"

class TErgoProtocol;
class TErgoStudy;
struct ListedStudy;
class TRawFileBeatClassification;
class TRawFileBeatList;
template <typename T>
class TRawFileSignal;

// The storage of the station: patients and studies with their file sets,
// temporary ECG files, protocols, reference lists, colour groups, settings,
// default report options and archives. One instance lives for the whole
// run; every caller reaches it through this interface on the main thread.
//
// The first/next pairs of an enumeration share one cursor per list inside
// the database, and operations that walk the same list move it too: finish
// an enumeration before changing that list. Studies handed out stay open
// until closeStudy; signals, beat lists and classifications handed out by the
// open... operations belong to the caller.
class TErgoDatabase {
public:
    // Every text field is zero-terminated inside its width: a char field of
    // width n holds at most n - 1 bytes, a TextField<n> the n - 1 characters
    // its files store (see FixedText.h).
    struct StudyData {
        std::int32_t id = 0;
        std::int32_t patientId = 0;
        std::int32_t status = 0;
        char studyDateTime[16] = {};
        char recordingDateTime[16] = {};
        char ECGSampleFormat[50] = {};
        char ECGSamplingRate[10] = {};
        char ECGChannels[10] = {};
        char ECGResolution[10] = {};
        char ECGGainMin[10] = {};
        char ECGGainMax[10] = {};
        char HeartAxis[4] = {};
        char patientAge[10] = {};
        char patientWeight[10] = {};
        char patientHeight[10] = {};
        char patientTrainingZoneMax[10] = {};
        char patientTrainingZoneSubMax[10] = {};
        TextField<50> institutionName;
        TextField<50> doctorName;
        TextField<50> referringDoctorName;
        TextField<100> treatment;
        TextField<100> indication;
        TextField<100> comments;
        char conclusion[2000] = {};
        char protocolType[20] = {};
        // Given when the study is created (or imported) and never changed:
        // what tells it from a study given the same id later. Empty for a
        // study written by a build that gave none.
        char creationToken[40] = {};
    };

    struct PatientData {
        std::int32_t id = 0;
        TextField<50> name;
        TextField<50> surname;
        char gender[10] = {};
        char birthDate[16] = {};
        TextField<50> personID;
        TextField<50> hospitalID;
        TextField<50> socialSecurity;
        TextField<50> address;
        TextField<50> city;
        TextField<50> state;
        TextField<50> phoneNumber;
    };

    // The channel list of a stored signal as its file header gives it.
    struct EcgChannelsData {
        static constexpr int maxChannels = 13;
        std::int16_t count = 0;
        std::int16_t id[maxChannels] = {};
        std::string name[maxChannels];
        float started[maxChannels] = {};
        float stopped[maxChannels] = {};
        // The windows of a lead recorded in more than one, oldest first, as
        // many of its latest as the header holds (the .study file keeps
        // every one); empty for a lead of one window (its started and
        // stopped). Beside them, started is the first listed window's start
        // and stopped the last one's stop, so a reader of one window still
        // finds the lead's span.
        std::vector<TLeadWindow> windows[maxChannels];
    };

    TErgoDatabase() = default;
    TErgoDatabase(const TErgoDatabase&) = delete;
    TErgoDatabase& operator=(const TErgoDatabase&) = delete;
    virtual ~TErgoDatabase() = default;

    // Studies.
    virtual TErgoStudy* createStudy(StudyData& data) = 0;
    virtual TErgoStudy* openStudy(int studyId) = 0;
    virtual void saveStudy(TErgoStudy* study) = 0;
    // The same save, for a caller that must stay responsive while another
    // process holds the folder: whileWaiting is called again and again for
    // as long as the save waits for it.
    virtual void saveStudyWaiting(TErgoStudy* study, const std::function<void()>& whileWaiting)
    {
        (void)whileWaiting;
        saveStudy(study);
    }
    virtual void closeStudy(TErgoStudy* study) = 0;
    // Closes the study and opens it again from its files (null when it is no
    // longer listed). This default lets the study go in between; a database
    // shared with other processes keeps what this one may do with it.
    virtual TErgoStudy* reopenStudy(TErgoStudy* study);
    virtual void deleteStudy(int studyId) = 0;
    // The study of a record, as a list keeps it to act on it later.
    virtual ListedStudy listedStudy(const StudyData& record) const = 0;
    // A study a list showed (see ListedStudy), opened or deleted only while
    // the study of its id is still that one: an open answers null and a
    // delete false, doing nothing, once the listed study is gone, even when
    // another study has its id now.
    virtual TErgoStudy* openListedStudy(const ListedStudy& listed) = 0;
    virtual bool deleteListedStudy(const ListedStudy& listed) = 0;
    virtual bool isStudyOpen(int studyId) = 0;
    // Another process has the study open (recording, processing or
    // reviewing it): this process may show it as it is, but neither delete,
    // process nor change it. For a study open here: this process may not
    // write it, for another process owns it or changed it since it was read
    // here (a study no one owns, unchanged since, is this one's at its next
    // change). A question: it takes nothing.
    virtual bool isStudyHeldElsewhere(int) { return false; }
    // Throws, naming the study and why, when the study is held elsewhere in
    // the sense above: what this process changed of it cannot be saved.
    virtual void refuseWhenHeldElsewhere(const TErgoStudy*) const {}
    // What this process read of the open study, or of its patient's
    // record, is no longer what is stored: another program changed it
    // since. A question: it takes nothing.
    virtual bool isStudyChangedElsewhere(TErgoStudy*) { return false; }
    // Brings the open study to what is stored now, where that loses nothing
    // of this process's: its patient's fields as the patient's record holds
    // them (a field this process changed and did not save stays). Throws
    // TextError, naming the study, when another program changed the study's
    // own files since this process read them: those are read again only by
    // opening the study again.
    virtual void readStudyAgain(TErgoStudy*) {}
    // Studies can be read but no change can be saved.
    virtual bool isReadOnly() const { return false; }
    virtual void resetDefaultReportOptions() {}
    virtual void rebuildStudyTable() {}
    virtual void rebuildPatientTable() {}
    virtual bool getFirstStudy(StudyData& out) = 0;
    virtual bool getNextStudy(StudyData& out) = 0;

    // Temporary ECG files.
    virtual int createTemporaryEcg(TErgoStudy* study) = 0;
    virtual TRawFileSignal<short>* openTemporaryEcg(int id) = 0;
    virtual void closeTemporaryEcg(TRawFileSignal<short>* signal) = 0;
    virtual void deleteTemporaryEcg(int id) = 0;
    virtual void replaceEcg(int sourceId, int targetId) = 0;

    // Patients.
    virtual void addPatient(PatientData& data) = 0;
    // Lays the fields that `data` holds otherwise than `read` (the patient
    // as the caller read it) over the patient as stored now; false, changing
    // nothing, when no patient of that id is stored any longer.
    virtual bool updatePatient(const PatientData& read, const PatientData& data) = 0;
    virtual void deletePatient(int patientId) = 0;
    virtual bool findPatient(int patientId, PatientData& out) = 0;
    virtual bool getFirstPatient(PatientData& out) = 0;
    virtual bool getNextPatient(PatientData& out) = 0;

    // A study's stored objects, handed to the caller.
    virtual TRawFileSignal<short>* openStudySignal(const std::string& fileName, StudyData& data) = 0;
    virtual TRawFileBeatList* openStudyBeatList(TRawFileSignal<short>* signal, const std::string& fileName) = 0;
    virtual TRawFileBeatClassification* openStudyClassification(TRawFileSignal<short>* signal,
                                                                 TRawFileBeatList* beatList,
                                                                 const std::string& fileName) = 0;

    // Protocol library. Names are compared byte for byte.
    virtual bool getProtocol(const std::string& name, TErgoProtocol& out) = 0;
    virtual void setProtocol(const std::string& name, const TErgoProtocol& protocol) = 0;
    virtual void deleteProtocol(const std::string& name) = 0;
    virtual const char* getFirstProtocolName(int protocolType) = 0;
    virtual const char* getNextProtocolName(int protocolType) = 0;

    // Reference lists.
    virtual void saveHeadings() {}
    virtual void saveAcqTemplates() {}
    virtual const char* getFirstAcqTemplateName() = 0;
    virtual const char* getNextAcqTemplateName() = 0;
    virtual void saveAuxTables() {}
    virtual void savePlans() {}
    virtual void saveDoctors() {}
    virtual void saveRefers() {}
    virtual void saveTreatments() {}
    virtual void saveMedications() {}
    virtual void saveComments() {}
    // A shared list read again when another process replaced its file since
    // this one last read or wrote it, what this process changed and did not
    // save yet kept; a window showing the list calls it as it opens.
    virtual void readHeadingsIfChanged() {}
    virtual void readAcqTemplatesIfChanged() {}
    virtual void readAuxTablesIfChanged() {}
    virtual void readColorGroupsIfChanged() {}

    // Colour groups.
    virtual EcgColorData* findColorGroup(const std::string&) { return nullptr; }
    virtual bool copyColorGroup(const std::string&, const std::string&) { return true; }
    virtual bool deleteColorGroup(const std::string&) { return true; }
    virtual void saveColorGroups() {}

    // Settings store.
    virtual std::string getConfigDefault(const std::string& key) = 0;
    virtual void getConfigString(const std::string& key, std::string& out) = 0;
    virtual void setConfigString(const std::string& key, const std::string& value) = 0;
    // Sets them all in one write of the store: all are stored, or none.
    virtual void setConfigStrings(const std::vector<std::pair<std::string, std::string>>& values) = 0;
    virtual void getConfigBool(const std::string& key, bool& out) = 0;
    virtual void setConfigBool(const std::string& key, const bool& value) = 0;

    // Default report options.
    virtual void setDefaultReportOption(const std::string& key, const std::string& value) = 0;
    virtual std::string getDefaultReportOption(const std::string& key) = 0;

    // Archives. Study ids travel as decimal texts.
    virtual void exportArchive(const std::vector<std::string>& studyIds, const std::string& archiveName) = 0;
    // Archives the listed studies that are still the ones listed, and
    // answers the ids of those that are not, which it leaves out; with none
    // left it writes no archive.
    virtual std::vector<int> exportListedStudies(const std::vector<ListedStudy>& listed,
                                                 const std::string& archiveName) = 0;
    virtual int importArchive(const std::string& archiveName) = 0;
    virtual int importStudyFiles(const std::string& filePattern) = 0;

    // Lists the database owns, edited in place by the caller.
    std::vector<RiskFactorData>& getRiskFactors() { return riskFactors; }
    std::vector<HeadingData>& getHeadings() { return headings; }
    std::vector<AcqTemplateData>& getAcqTemplates() { return acqTemplates; }

protected:
    std::vector<RiskFactorData> riskFactors;
    std::vector<HeadingData> headings;
    std::vector<AcqTemplateData> acqTemplates;
};
