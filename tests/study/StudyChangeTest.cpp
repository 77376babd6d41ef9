// A change of an open study undone after its save was refused: what the
// change altered goes back, what the save took from the stored records
// meanwhile stays.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "study/StudyChange.h"
#include "study/TErgoStudy.h"

namespace {

TEST(StudyChangeTest, UndoPutsBackWhatTheChangeAlteredAndKeepsWhatTheSaveTook)
{
    TErgoStudy study;
    study.setPatientId(7);
    study.setProperty("conclusion", "Ritmo sinusal.");
    study.setProperty("patient/age", "66");
    study.setProperty("patient/name", "Ana");
    study.setProperty("patient/birthDate", "1960-04-15");
    std::strcpy(study.getStudyDateTime(), "20261214081500");
    study.getRiskFactors() = {{"Marcapasos", 1, ""}};

    StudyChange change(study);
    study.setPatientId(9);
    study.setProperty("patient/age", "36");
    study.setProperty("patient/birthDate", "1990-04-15");
    study.setProperty("indication", "Control");
    std::strcpy(study.getStudyDateTime(), "20261214090000");
    study.getRiskFactors()[0].state = 0;
    change.made();
    // The refused save took the name another program stored.
    study.setProperty("patient/name", "Anabel");
    change.undo();

    EXPECT_EQ(study.getPatientId(), 7);
    EXPECT_EQ(study.getProperty("patient/age"), "66");
    EXPECT_EQ(study.getProperty("patient/birthDate"), "1960-04-15");
    EXPECT_EQ(study.getProperty("indication"), "");
    EXPECT_STREQ(study.getStudyDateTime(), "20261214081500");
    EXPECT_EQ(study.getRiskFactors()[0].state, 1);
    EXPECT_EQ(study.getProperty("conclusion"), "Ritmo sinusal.");
    EXPECT_EQ(study.getProperty("patient/name"), "Anabel");
}

// A property the change removed comes back with its value, and one it added
// goes again: the study holds exactly the properties it held before.
TEST(StudyChangeTest, UndoPutsBackAPropertyTheChangeRemovedAndTakesAwayOneItAdded)
{
    TErgoStudy study;
    study.setProperty("conclusion", "Ritmo sinusal.");
    study.setProperty("comments", "Sin síntomas.");
    const std::map<std::string, std::string> stored = study.getProperties();

    StudyChange change(study);
    study.removeProperty("comments");
    study.setProperty("indication", "Control");
    change.made();
    change.undo();

    EXPECT_EQ(study.getProperties(), stored);
}

} // namespace
