#pragma once
#include <optional>
#include <string>

#include "study/TErgoDatabase.h"

class TErgoStudy;

// How a study's properties and dates mirror the text fields of its record
// in STUDIES and of its patient's record in PATIENTS.

// Copies the record's texts (with its heart axis, when asked), and the
// patient's when there is one, into the study's properties and dates.
void setStudyProperties(TErgoStudy* study, const TErgoDatabase::StudyData& data,
                        const TErgoDatabase::PatientData* patient, bool withHeartAxis);
// The text the property would take from these records (as
// setStudyProperties sets it); nothing for a property they do not hold.
std::optional<std::string> recordProperty(const TErgoDatabase::StudyData& data,
                                          const TErgoDatabase::PatientData& patient, const std::string& property);
// Copies the patient's texts into the study's patient properties.
void setPatientProperties(TErgoStudy* study, const TErgoDatabase::PatientData& patient);

// The record of the open study as STUDIES lists it, from its properties
// and its signal.
TErgoDatabase::StudyData studyRecordOf(TErgoStudy* study);
// The record of the study's own patient, each text cut to the length a
// saved study keeps of it.
TErgoDatabase::PatientData patientRecordOf(TErgoStudy* study);
// Lays the patient fields that the study changed since `read` (its patient
// as this process last read it, as patientRecordOf gave it then) over
// `stored`, the patient's record as stored now. Every other field the study
// and `read` take from `stored`: a change made elsewhere is neither undone
// nor taken later for one made here. True when `stored` changed.
bool mergePatientRecord(TErgoStudy* study, TErgoDatabase::PatientData& read, TErgoDatabase::PatientData& stored);
// Whether `stored`, the patient's record as stored now, holds a field other
// than `read` (its patient as this process last read it, as patientRecordOf
// gave it then): another program changed the patient since.
bool patientRecordDiffers(const TErgoDatabase::PatientData& read, const TErgoDatabase::PatientData& stored);
// Lays the fields that `changed` holds otherwise than `read` (the patient
// as the one who changed it read it) over `stored`, the patient's record as
// stored now; every other field stays as stored. True when `stored` changed.
bool layPatientChanges(const TErgoDatabase::PatientData& read, const TErgoDatabase::PatientData& changed,
                       TErgoDatabase::PatientData& stored);
