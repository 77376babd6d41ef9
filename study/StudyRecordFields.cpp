/*
 * Mirrors a study's fields in its STUDIES record, and its patient's fields in PATIENTS, into the
 * study's properties and back. Two tables drive this: each entry pairs a property name with
 * capture-free lambdas that read or write one record member. setStudyProperties and
 * setPatientProperties copy record text into the study, while studyRecordOf and patientRecordOf
 * build records from it. The three merge functions compare each patient field with the record as
 * last read and as stored now, so a stored field is overwritten only by a change made here.
 */
#include "study/StudyRecordFields.h"

#include <cstring>
#include <string>

#include "platform/CNumber.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"

namespace {

using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// The properties of a study that mirror a text field of its record.
struct StudyProperty {
    const char* property;
    std::string (*get)(const StudyData&);
    void (*set)(StudyData&, const std::string&);
};
// Both lambdas capture nothing, so they convert to the plain function pointers the struct holds.
#define STUDY_FIELD(property, member)                                                                          \
    StudyProperty                                                                                              \
    {                                                                                                          \
        property, [](const StudyData& d) { return fieldText(d.member); },                                      \
            [](StudyData& d, const std::string& text) { setField(d.member, text); }                            \
    }
// The "patient/" properties here live in the study's own record, not in PATIENTS, so
// patientRecordOf and the merges never touch them.
const StudyProperty studyProperties[] = {
    STUDY_FIELD("institutionName", institutionName),
    STUDY_FIELD("doctorName", doctorName),
    STUDY_FIELD("referringDoctorName", referringDoctorName),
    STUDY_FIELD("treatment", treatment),
    STUDY_FIELD("indication", indication),
    STUDY_FIELD("comments", comments),
    STUDY_FIELD("conclusion", conclusion),
    STUDY_FIELD("protocolType", protocolType),
    STUDY_FIELD("patient/age", patientAge),
    STUDY_FIELD("patient/weight", patientWeight),
    STUDY_FIELD("patient/height", patientHeight),
    STUDY_FIELD("patient/trainingZoneMax", patientTrainingZoneMax),
    STUDY_FIELD("patient/trainingZoneSubMax", patientTrainingZoneSubMax),
};
#undef STUDY_FIELD

// The patient's properties with their record field and the characters a
// saved study keeps of them: never less than the study data dialog lets the
// operator type, so that no text typed there is cut by the save.
struct PatientProperty {
    const char* property;
    std::string (*get)(const PatientData&);
    void (*set)(PatientData&, const std::string&);
    // The number of characters cutCharacters leaves of the text when a record is built; a
    // 60-character name, for example, is saved as its first 49.
    std::size_t kept;
};
#define PATIENT_FIELD(property, member, kept)                                                                  \
    PatientProperty                                                                                            \
    {                                                                                                          \
        property, [](const PatientData& d) { return fieldText(d.member); },                                    \
            [](PatientData& d, const std::string& text) { setField(d.member, text); }, kept                    \
    }
const PatientProperty patientProperties[] = {
    PATIENT_FIELD("patient/name", name, 49),
    PATIENT_FIELD("patient/surname", surname, 49),
    PATIENT_FIELD("patient/gender", gender, 9),
    PATIENT_FIELD("patient/birthDate", birthDate, 15),
    PATIENT_FIELD("patient/personID", personID, 19),
    PATIENT_FIELD("patient/hospitalID", hospitalID, 19),
    PATIENT_FIELD("patient/socialSecurity", socialSecurity, 30),
    PATIENT_FIELD("patient/address", address, 49),
    PATIENT_FIELD("patient/city", city, 49),
    PATIENT_FIELD("patient/state", state, 49),
    PATIENT_FIELD("patient/phoneNumber", phoneNumber, 49),
};
#undef PATIENT_FIELD

} // namespace

void setStudyProperties(TErgoStudy* study, const StudyData& data, const PatientData* patient, bool withHeartAxis)
{
    // The whole fixed-size date arrays are copied, then the last byte is set to '\0', so the
    // study's dates end within that size even when a record's field fills it.
    std::memcpy(study->getStudyDateTime(), data.studyDateTime, sizeof data.studyDateTime);
    std::memcpy(study->getRecordingDateTime(), data.recordingDateTime, sizeof data.recordingDateTime);
    study->getStudyDateTime()[sizeof data.studyDateTime - 1] = '\0';
    study->getRecordingDateTime()[sizeof data.recordingDateTime - 1] = '\0';
    for (const StudyProperty& p : studyProperties)
        study->setProperty(p.property, p.get(data));
    // The record's heart axis reaches the study only when asked; studyRecordOf takes HeartAxis
    // from the signal, not from this property.
    if (withHeartAxis)
        study->setProperty("heartAxis", fieldText(data.HeartAxis));
    if (patient)
        setPatientProperties(study, *patient);
}

std::optional<std::string> recordProperty(const StudyData& data, const PatientData& patient,
                                          const std::string& property)
{
    // Study fields are searched before patient fields, and the first match wins. A name in neither
    // table, such as "heartAxis", gives nullopt.
    for (const StudyProperty& p : studyProperties)
        if (property == p.property)
            return p.get(data);
    for (const PatientProperty& p : patientProperties)
        if (property == p.property)
            return p.get(patient);
    return std::nullopt;
}

void setPatientProperties(TErgoStudy* study, const PatientData& patient)
{
    for (const PatientProperty& p : patientProperties)
        study->setProperty(p.property, p.get(patient));
}

StudyData studyRecordOf(TErgoStudy* study)
{
    TRawFileSignal<short>* signal = study->getSignal();
    StudyData data;
    data.id = study->getId();
    data.patientId = study->getPatientId();
    data.status = study->getStatus();
    setField(data.studyDateTime, std::string(study->getStudyDateTime()));
    setField(data.recordingDateTime, std::string(study->getRecordingDateTime()));
    // The format is fixed because the signal's samples are always shorts (TRawFileSignal<short>).
    setField(data.ECGSampleFormat, "signed short");
    setField(data.ECGSamplingRate, std::to_string(signal->getSamplingRate()));
    setField(data.ECGChannels, std::to_string(signal->getChannelCount()));
    setField(data.ECGResolution, std::to_string(signal->getResolution()));
    // Uses two decimals, so an amplitude of 1.5 is stored as "1.50".
    setField(data.ECGGainMin, formatCNumber("%.2f", signal->getMinAmplitude()));
    setField(data.ECGGainMax, formatCNumber("%.2f", signal->getMaxAmplitude()));
    setField(data.HeartAxis, signal->getHeartAxis());
    for (const StudyProperty& p : studyProperties)
        p.set(data, study->getProperty(p.property));
    return data;
}

PatientData patientRecordOf(TErgoStudy* study)
{
    PatientData patient;
    patient.id = study->getPatientId();
    // Cutting here makes this record equal to what a saved study keeps, which the merges below
    // rely on when they compare with it.
    for (const PatientProperty& p : patientProperties)
        p.set(patient, cutCharacters(study->getProperty(p.property), p.kept));
    return patient;
}

bool mergePatientRecord(TErgoStudy* study, PatientData& read, PatientData& stored)
{
    const PatientData own = patientRecordOf(study);
    bool changed = false;
    for (const PatientProperty& p : patientProperties) {
        const std::string mine = p.get(own);
        // A field the study holds otherwise than `read` counts as changed here and goes to
        // `stored`; `changed` turns true only when `stored` held something else.
        if (mine != p.get(read)) {
            changed = changed || mine != p.get(stored);
            p.set(stored, mine);
        } else {
            // The study left this field alone, so both the study and `read` take the stored text.
            // For example, with read "Ann", study "Ann" and stored "Anna", both become "Anna", and
            // a later merge does not mistake that change for one made here.
            const std::string theirs = p.get(stored);
            study->setProperty(p.property, theirs);
            p.set(read, cutCharacters(theirs, p.kept));
        }
    }
    return changed;
}

bool patientRecordDiffers(const PatientData& read, const PatientData& stored)
{
    for (const PatientProperty& p : patientProperties)
        if (p.get(read) != cutCharacters(p.get(stored), p.kept))
            return true;
    return false;
}

bool layPatientChanges(const PatientData& read, const PatientData& changed, PatientData& stored)
{
    bool laid = false;
    for (const PatientProperty& p : patientProperties) {
        const std::string mine = p.get(changed);
        // A field the changer left as read, or one already equal to the stored text, is skipped,
        // so `laid` is true only when a stored value really changes.
        if (mine == p.get(read) || mine == p.get(stored))
            continue;
        p.set(stored, mine);
        laid = true;
    }
    return laid;
}
