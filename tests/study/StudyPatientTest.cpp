#include <gtest/gtest.h>

#include "DatabaseFixture.h"
#include "study/TErgoStudy.h"

namespace {

// A study whose id is not its patient's: a study file left in the folder
// under the next id moves the new study past the patient just added.
TEST_F(DatabaseFixture, AStudyKeepsItsOwnPatientWhenTheIdsDiffer)
{
    TVclErgoDatabase& database = open();
    TErgoDatabase::PatientData other = patientNamed("Otro", "Paciente");
    database.addPatient(other);
    TErgoDatabase::StudyData first = record13x800();
    database.closeStudy(database.createStudy(first));

    TErgoDatabase::PatientData patient = patientNamed("Ana", "Pérez");
    database.addPatient(patient);
    put(std::string(8 - std::to_string(patient.id).size(), '0') + std::to_string(patient.id) + ".study", "x");
    TErgoDatabase::StudyData data = record13x800();
    TErgoStudy* study = database.createStudy(data);
    ASSERT_NE(study->getId(), patient.id);

    database.setStudyPatient(study, patient.id);
    EXPECT_EQ(study->getPatientId(), patient.id);
    EXPECT_EQ(study->getProperty("patient/name"), "Ana");
    study->setProperty("patient/city", "Rosario");
    database.saveStudy(study);
    const int id = study->getId();
    database.closeStudy(study);

    TErgoDatabase::PatientData stored;
    ASSERT_TRUE(database.findPatient(patient.id, stored));
    EXPECT_EQ(fieldText(stored.surname), "Pérez");
    EXPECT_EQ(fieldText(stored.city), "Rosario");
    // No other patient record took the study's data.
    TErgoDatabase::PatientData p;
    for (bool more = database.getFirstPatient(p); more; more = database.getNextPatient(p))
        if (p.id != patient.id) {
            EXPECT_NE(fieldText(p.name), "Ana") << p.id;
        }

    TErgoStudy* reopened = database.openStudy(id);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->getPatientId(), patient.id);
    EXPECT_EQ(reopened->getProperty("patient/surname"), "Pérez");
    database.closeStudy(reopened);
}

} // namespace
