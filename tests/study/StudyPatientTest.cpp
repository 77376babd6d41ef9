#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DatabaseFixture.h"
#include "study/IErgoStudyObserver.h"
#include "study/StudyXml.h"
#include "study/TErgoStudy.h"

namespace {

using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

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

// Two studies of one patient, saved and closed.
struct PatientStudies {
    int patient = 0, first = 0, second = 0;
};

class StudyPatientRecord : public DatabaseFixture {
protected:
    static PatientStudies twoStudiesOfOnePatient(TVclErgoDatabase& base)
    {
        PatientData patient = patientNamed("Ana", "Pérez");
        setField(patient.city, "Córdoba");
        StudyData first = record13x800();
        TErgoStudy* one = base.createPatientStudy(patient, first);
        one->setStatus(PROCESSED_STUDY);
        base.saveStudy(one);
        base.closeStudy(one);
        StudyData second = record13x800();
        TErgoStudy* two = base.createStudy(second);
        base.setStudyPatient(two, patient.id);
        two->setStatus(PROCESSED_STUDY);
        base.saveStudy(two);
        base.closeStudy(two);
        return {patient.id, first.id, second.id};
    }

    // Renames the patient through the patient list's update.
    static std::string rename(TVclErgoDatabase& base, int patientId, const std::string& name)
    {
        PatientData patient;
        if (!base.findPatient(patientId, patient))
            return "no patient";
        const PatientData read = patient;
        setField(patient.name, name);
        base.updatePatient(read, patient);
        return "ok";
    }

    // The same in a process of its own.
    std::string renameElsewhere(int patientId, const std::string& name)
    {
        Child other([&] {
            TVclErgoDatabase base(folder().string());
            ergoDatabase = &base;
            return rename(base, patientId, name);
        });
        other.start();
        return other.answer();
    }
};

// A study open here is saved after another process changed its patient:
// the save writes only what was changed here, so the change made elsewhere
// stays in PATIENTS, in every study opened afresh and in the study's own
// files, and the study open here shows it too. A second change elsewhere
// after that save stays as well.
TEST_F(StudyPatientRecord, ASaveNeverUndoesAChangeOfThePatientMadeElsewhere)
{
    struct Case {
        const char* what;
        // Changes the patient in another process, which keeps running
        // (owning what it opened) until the study here is saved.
        std::function<std::string(TVclErgoDatabase&, const PatientStudies&)> elsewhere;
        // What the study open here changes before it is saved.
        std::function<void(TErgoStudy*)> here;
        const char* city;
    };
    const std::vector<Case> cases = {
        {"renamed through the patient list, the study saved unchanged",
         [](TVclErgoDatabase& base, const PatientStudies& s) { return rename(base, s.patient, "Beatriz"); },
         [](TErgoStudy* study) { study->setProperty("conclusion", "Ritmo sinusal"); }, "Córdoba"},
        {"renamed through the other study of the patient, which that process owns",
         [](TVclErgoDatabase& base, const PatientStudies& s) {
             TErgoStudy* first = base.openStudy(s.first);
             first->setProperty("patient/name", "Beatriz");
             base.saveStudy(first);
             return std::string(base.isStudyHeldElsewhere(s.first) ? "not owned" : "ok");
         },
         [](TErgoStudy* study) { study->setProperty("conclusion", "Ritmo sinusal"); }, "Córdoba"},
        {"renamed elsewhere while the city is changed here",
         [](TVclErgoDatabase& base, const PatientStudies& s) { return rename(base, s.patient, "Beatriz"); },
         [](TErgoStudy* study) { study->setProperty("patient/city", "Rosario"); }, "Rosario"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVclErgoDatabase& base = open();
        const PatientStudies s = twoStudiesOfOnePatient(base);
        TErgoStudy* study = base.openStudy(s.second);
        ASSERT_NE(study, nullptr);

        Child other(
            [&] {
                TVclErgoDatabase own(folder().string());
                ergoDatabase = &own;
                return c.elsewhere(own, s);
            },
            true);
        other.start();
        ASSERT_EQ(other.answer(), "ok");
        c.here(study);
        base.saveStudy(study);
        other.end();
        EXPECT_EQ(study->getProperty("patient/name"), "Beatriz");
        EXPECT_EQ(study->getProperty("patient/city"), c.city);

        // Renamed once more elsewhere, the study saved again unchanged.
        ASSERT_EQ(renameElsewhere(s.patient, "Carla"), "ok");
        base.saveStudy(study);
        EXPECT_EQ(study->getProperty("patient/name"), "Carla");
        base.closeStudy(study);

        TVclErgoDatabase& fresh = open();
        PatientData stored;
        ASSERT_TRUE(fresh.findPatient(s.patient, stored));
        EXPECT_EQ(fieldText(stored.name), "Carla");
        EXPECT_EQ(fieldText(stored.surname), "Pérez");
        EXPECT_EQ(fieldText(stored.city), c.city);
        for (int id : {s.first, s.second}) {
            TErgoStudy* reopened = fresh.openStudy(id);
            ASSERT_NE(reopened, nullptr) << id;
            EXPECT_EQ(reopened->getProperty("patient/name"), "Carla") << id;
            EXPECT_EQ(reopened->getProperty("patient/city"), c.city) << id;
            fresh.closeStudy(reopened);
        }
        PatientData header;
        ASSERT_TRUE(StudyXml::readEcgPatient(fresh.studyFile(s.second, "ecg"), header));
        EXPECT_EQ(fieldText(header.name), "Carla");
        EXPECT_EQ(fieldText(header.city), c.city);

        db.reset();
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
    }
}

// The patient renamed here, through the patient list, while both studies of
// the patient are open here: each study takes the new name and tells its
// observers, and a field one of them changed and did not save stays.
TEST_F(StudyPatientRecord, ARenameHereReachesTheOpenStudiesOfThePatient)
{
    struct Observer : IErgoStudyObserver {
        void onStudyChanged(TErgoStudy*) override {}
        void onAnalysesFinished(TErgoStudy*) override {}
        void onStudyDataChanged(TErgoStudy* study) override { names.push_back(study->getProperty("patient/name")); }
        std::vector<std::string> names;
    };
    TVclErgoDatabase& base = open();
    const PatientStudies s = twoStudiesOfOnePatient(base);
    TErgoStudy* first = base.openStudy(s.first);
    TErgoStudy* second = base.openStudy(s.second);
    Observer firstTold, secondTold;
    first->addObserver(&firstTold);
    second->addObserver(&secondTold);
    second->setProperty("patient/city", "Rosario");

    EXPECT_EQ(rename(base, s.patient, "Beatriz"), "ok");
    EXPECT_EQ(firstTold.names, std::vector<std::string>{"Beatriz"});
    EXPECT_EQ(secondTold.names, std::vector<std::string>{"Beatriz"});
    EXPECT_EQ(first->getProperty("patient/city"), "Córdoba");
    EXPECT_EQ(second->getProperty("patient/city"), "Rosario") << "a change not saved yet stays";

    // Saved, the study keeps both: the new name and its own city.
    base.saveStudy(second);
    PatientData stored;
    ASSERT_TRUE(base.findPatient(s.patient, stored));
    EXPECT_EQ(fieldText(stored.name), "Beatriz");
    EXPECT_EQ(fieldText(stored.city), "Rosario");
    first->removeObserver(&firstTold);
    second->removeObserver(&secondTold);
    base.closeStudy(first);
    base.closeStudy(second);
}

} // namespace

namespace {

// The patient's texts at the lengths the study data dialog keeps are what a
// study's save stores of them, whole: no text typed there is cut later.
TEST_F(DatabaseFixture, AStudysSaveStoresThePatientsTextsAtTheLengthsTheDialogKeeps)
{
    const struct {
        const char* property;
        std::size_t length;
        std::string (*stored)(const TErgoDatabase::PatientData&);
    } fields[] = {
        {"patient/name", 49, [](const TErgoDatabase::PatientData& p) { return fieldText(p.name); }},
        {"patient/surname", 49, [](const TErgoDatabase::PatientData& p) { return fieldText(p.surname); }},
        {"patient/address", 49, [](const TErgoDatabase::PatientData& p) { return fieldText(p.address); }},
        {"patient/city", 49, [](const TErgoDatabase::PatientData& p) { return fieldText(p.city); }},
        {"patient/state", 49, [](const TErgoDatabase::PatientData& p) { return fieldText(p.state); }},
        {"patient/phoneNumber", 49, [](const TErgoDatabase::PatientData& p) { return fieldText(p.phoneNumber); }},
        {"patient/socialSecurity", 30,
         [](const TErgoDatabase::PatientData& p) { return fieldText(p.socialSecurity); }},
        {"patient/personID", 15, [](const TErgoDatabase::PatientData& p) { return fieldText(p.personID); }},
        {"patient/hospitalID", 15, [](const TErgoDatabase::PatientData& p) { return fieldText(p.hospitalID); }},
    };
    TVclErgoDatabase& database = open();
    TErgoDatabase::StudyData data = record13x800();
    TErgoDatabase::PatientData patient = patientNamed("Ana", "Pérez");
    database.addPatient(patient);
    TErgoStudy* study = database.createStudy(data);
    database.setStudyPatient(study, patient.id);
    const int id = study->getId();
    const int patientId = patient.id;
    const auto text = [](std::size_t length, char first) {
        std::string t;
        for (std::size_t i = 0; i < length; ++i)
            t += static_cast<char>('A' + (first - 'A' + i) % 26);
        return t;
    };
    char first = 'A';
    for (const auto& field : fields)
        study->setProperty(field.property, text(field.length, first++));
    recordFrames(study, 800);
    study->setStatus(PROCESSED_STUDY);
    database.saveStudy(study);
    database.closeStudy(study);

    TErgoDatabase::PatientData stored;
    ASSERT_TRUE(open().findPatient(patientId, stored));
    first = 'A';
    for (const auto& field : fields)
        EXPECT_EQ(field.stored(stored), text(field.length, first++)) << field.property;
    study = db->openStudy(id);
    ASSERT_NE(study, nullptr);
    for (const auto& field : fields)
        EXPECT_EQ(study->getProperty(field.property).size(), field.length) << field.property;
    db->closeStudy(study);
}

} // namespace
