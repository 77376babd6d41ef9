// A study file that cannot be removed: every removal of a study says which
// file stayed, and the study stays listed (or its take-back stays noted)
// until the removal can go through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DatabaseFixture.h"
#include "platform/TextError.h"
#include "study/StudyHandle.h"
#include "study/TErgoStudy.h"

namespace {

namespace fs = std::filesystem;
using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

class StudyFileRemoval : public DatabaseFixture {
protected:
    static std::string name(int id, const char* extension) { return StudyHandle::fileName(id, extension); }

    // A folder with a file inside where the study's report file belongs:
    // nobody can unlink it, root included.
    void blockReport(int id)
    {
        fs::remove(folder() / name(id, "report"));
        put(name(id, "report") + "/kept", "x");
    }
    void unblockReport(int id) { fs::remove_all(folder() / name(id, "report")); }
    std::string reportRefusal(int id)
    {
        return "No se pudo eliminar el archivo '" + file(name(id, "report")) + "': Is a directory.";
    }
};

TEST_F(StudyFileRemoval, ADeleteThatCannotRemoveAFileNamesItAndKeepsTheStudyListed)
{
    TVclErgoDatabase& base = open();
    StudyData data = record13x800();
    TErgoStudy* study = base.createStudy(data);
    study->setStatus(PROCESSED_STUDY);
    base.saveStudy(study);
    base.closeStudy(study);
    blockReport(data.id);

    try {
        base.deleteStudy(data.id);
        ADD_FAILURE() << "the delete said nothing";
    } catch (const TextError& e) {
        EXPECT_EQ(std::string(e.what()), reportRefusal(data.id));
    }
    EXPECT_EQ(listedStudies(base), std::set<int>{data.id});
    EXPECT_EQ(listedStudies(open()), std::set<int>{data.id});
    for (const char* extension : {"study", "ecg", "events"})
        EXPECT_TRUE(exists(name(data.id, extension))) << extension;

    // Once the file can go, the delete goes through.
    unblockReport(data.id);
    db->deleteStudy(data.id);
    EXPECT_TRUE(listedStudies(*db).empty());
    EXPECT_FALSE(exists(name(data.id, "ecg")));
}

// A study created and never recorded is removed by a start that has the
// folder alone; one of its files that cannot go keeps it listed, and the
// start goes on.
TEST_F(StudyFileRemoval, AStartKeepsAnEmptyStudyWhoseFileCannotBeRemoved)
{
    TVclErgoDatabase& base = open();
    StudyData data = record13x800();
    data.status = NEW_STUDY;
    base.closeStudy(base.createStudy(data));
    db.reset();
    blockReport(data.id);

    ASSERT_NO_THROW(open());
    EXPECT_EQ(listedStudies(*db), std::set<int>{data.id});
    db.reset();

    unblockReport(data.id);
    EXPECT_TRUE(listedStudies(open()).empty());
    EXPECT_FALSE(exists(name(data.id, "ecg")));
}

// The note of a creation cut by a kill, whose study has a file that cannot
// go: the start goes on, keeps the note and the patient the creation added,
// and a later start takes the whole creation back.
TEST_F(StudyFileRemoval, ATakeBackThatCannotRemoveAFileKeepsItsNote)
{
    TVclErgoDatabase& base = open();
    PatientData patient = patientNamed("Eva", "Cortada");
    base.addPatient(patient);
    db.reset();
    const int id = patient.id;
    const std::string note = "PENDINGSTUDY-99999999";
    put(note, "study=" + std::to_string(id) + "\npatient=" + std::to_string(id) + "\n");
    put(name(id, "ecg"), "half made");
    blockReport(id);

    ASSERT_NO_THROW(open());
    EXPECT_TRUE(exists(note));
    PatientData kept;
    EXPECT_TRUE(db->findPatient(id, kept));
    db.reset();

    unblockReport(id);
    open();
    EXPECT_FALSE(exists(note));
    EXPECT_FALSE(exists(name(id, "ecg")));
    EXPECT_FALSE(db->findPatient(id, kept));
}

} // namespace
