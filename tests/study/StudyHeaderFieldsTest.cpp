// The patient's and the study's typed texts at the lengths the study data
// dialog keeps, of the characters that take most room once written: a
// study's signal header holds them whole, or its save is refused naming the
// fields to shorten in the program's language, with nothing stored; once
// those fields are shortened, the save lands whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../support/ProgramLanguage.h"
#include "DatabaseFixture.h"
#include "platform/TextError.h"
#include "study/StudyChange.h"
#include "study/StudyRecordFields.h"
#include "study/StudyXml.h"

namespace {

using StudyData = TErgoDatabase::StudyData;
using PatientData = TErgoDatabase::PatientData;

// The study's typed texts in the order the dialog shows them, with the
// length the dialog keeps of each.
const std::pair<const char*, std::size_t> typedTexts[] = {
    {"patient/surname", 49}, {"patient/name", 49},        {"patient/personID", 15},
    {"patient/hospitalID", 15}, {"patient/socialSecurity", 30}, {"patient/phoneNumber", 49},
    {"patient/address", 49}, {"patient/state", 49},        {"patient/city", 49},
    {"institutionName", 49}, {"doctorName", 49},           {"referringDoctorName", 49},
};

class StudyHeaderFields : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        TVclErgoDatabase& base = open();
        PatientData patient = patientNamed("Ana", "Ruiz");
        StudyData data = record13x800();
        study = base.createPatientStudy(patient, data);
        recordFrames(study, 800);
        base.saveStudy(study);
    }

    // Every typed text of c at its full length, saved as the windows save
    // it: a refused save is undone. The refusal's text, empty when saved.
    std::string saveFilled(char c)
    {
        StudyChange made(*study);
        for (const auto& [property, length] : typedTexts)
            study->setProperty(property, std::string(length, c));
        made.made();
        try {
            db->saveStudy(study);
            return {};
        } catch (const TextError& e) {
            made.undo();
            return e.what();
        }
    }

    // The bytes of every file a save writes.
    std::vector<std::string> storedBytes() const
    {
        char name[16];
        std::snprintf(name, sizeof name, "%08d", study->getId());
        return {contents("STUDIES"), contents("PATIENTS"), contents(std::string(name) + ".study"),
                contents(std::string(name) + ".ecg").substr(0, TVclErgoDatabase::ecgHeaderSize)};
    }

    TErgoStudy* study = nullptr;
};

} // namespace

TEST_F(StudyHeaderFields, TextsTheSignalHeaderCannotHoldAreRefusedNamingTheFieldsToShorten)
{
    const std::vector<std::string> before = storedBytes();
    const std::string name = study->getProperty("patient/name");
    const struct {
        const char* language;
        const char* text;
        const char* fields;
    } languages[] = {
        // Named: the fields whose & add most, in the dialog's order among
        // equals, as many as writing them in letters would make fit.
        {"es",
         "No se guardó nada: los datos del paciente y del estudio %d no caben en su archivo de señal; sobran %zu "
         "caracteres (cada & cuenta como 5, y cada < o > como 4). Acorte: %s.",
         "Apellido, Nombre, Teléfono, Dirección"},
        {"en",
         "Nothing was saved: the patient and study data of study %d do not fit in its signal file; they are %zu "
         "characters too long (each & counts as 5, each < or > as 4). Shorten: %s.",
         "Surname, Name, Telephone, Address"},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.language);
        const ProgramLanguage chosen(language.language);
        const std::string refusal = saveFilled('&');
        // The count of characters too many is the study's own: read back.
        const std::size_t at = refusal.find_first_of("0123456789", refusal.find(';'));
        ASSERT_NE(at, std::string::npos) << refusal;
        const std::size_t excess = std::stoul(refusal.substr(at));
        char expected[2048];
        std::snprintf(expected, sizeof expected, language.text, study->getId(), excess, language.fields);
        EXPECT_EQ(refusal, expected);
        EXPECT_GT(excess, 3 * 196u);
        EXPECT_LE(excess, 4 * 196u);
        EXPECT_EQ(study->getProperty("patient/name"), name);
        EXPECT_TRUE(storedBytes() == before) << "a refused save changed a stored file";

        // The dialog's check, before anything changes, says the same of
        // the records the dialog gives back.
        StudyData data = studyRecordOf(study);
        PatientData patient{};
        setField(patient.gender, study->getProperty("patient/gender"));
        for (char* field : {data.institutionName.bytes, data.doctorName.bytes, data.referringDoctorName.bytes,
                            patient.surname.bytes, patient.name.bytes, patient.phoneNumber.bytes,
                            patient.address.bytes, patient.state.bytes, patient.city.bytes})
            std::snprintf(field, 50, "%s", std::string(49, '&').c_str());
        std::snprintf(patient.personID.bytes, 16, "%s", std::string(15, '&').c_str());
        std::snprintf(patient.hospitalID.bytes, 16, "%s", std::string(15, '&').c_str());
        std::snprintf(patient.socialSecurity.bytes, 31, "%s", std::string(30, '&').c_str());
        EXPECT_EQ(db->studyDataRefusal(study->getId(), data, patient), refusal);
    }

    // The fields named shortened (their & made letters), the rest as they
    // were: the save lands whole, and a fresh start reads every text back.
    StudyChange made(*study);
    for (const auto& [property, length] : typedTexts) {
        const std::string p = property;
        const bool named = p == "patient/surname" || p == "patient/name" || p == "patient/phoneNumber" ||
                           p == "patient/address";
        study->setProperty(property, std::string(length, named ? 'n' : '&'));
    }
    made.made();
    EXPECT_EQ(db->studyDataRefusal(study->getId(), studyRecordOf(study), patientRecordOf(study)), "");
    db->saveStudy(study);
    const int id = study->getId();
    char signal[32];
    std::snprintf(signal, sizeof signal, "%08d.ecg", id);
    PatientData header;
    ASSERT_TRUE(StudyXml::readEcgPatient(file(signal), header));
    EXPECT_EQ(fieldText(header.surname), std::string(49, 'n'));
    EXPECT_EQ(fieldText(header.city), std::string(49, '&'));
    EXPECT_EQ(fieldText(header.socialSecurity), std::string(30, '&'));
    TVclErgoDatabase& fresh = open();
    TErgoStudy* again = fresh.openStudy(id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getProperty("doctorName"), std::string(49, '&'));
    EXPECT_EQ(again->getProperty("referringDoctorName"), std::string(49, '&'));
    fresh.closeStudy(again);
}

TEST_F(StudyHeaderFields, TextsOfCharactersThatTakeOneByteEachAreStoredWholeAtTheDialogsLengths)
{
    for (const char c : {'n', '"', '\''}) {
        SCOPED_TRACE(std::string(1, c));
        ASSERT_EQ(saveFilled(c), "");
        char signal[32];
        std::snprintf(signal, sizeof signal, "%08d.ecg", study->getId());
        PatientData header;
        ASSERT_TRUE(StudyXml::readEcgPatient(file(signal), header));
        EXPECT_EQ(fieldText(header.address), std::string(49, c));
        EXPECT_EQ(fieldText(header.hospitalID), std::string(15, c));
    }
}

TEST_F(StudyHeaderFields, ACreationWhoseTextsTheSignalHeaderCannotHoldIsRefusedNamingThemWithNothingLeft)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        names.insert(entry.path().filename().string());
    const std::vector<std::string> tables{contents("STUDIES"), contents("PATIENTS")};
    const std::set<int> studies = listedStudies(*db);
    PatientData patient{};
    StudyData data = record13x800();
    for (char* field : {data.institutionName.bytes, data.doctorName.bytes, data.referringDoctorName.bytes,
                        patient.surname.bytes, patient.name.bytes, patient.phoneNumber.bytes, patient.address.bytes,
                        patient.state.bytes, patient.city.bytes})
        std::snprintf(field, 50, "%s", std::string(49, '&').c_str());
    const ProgramLanguage chosen("en");
    try {
        db->createPatientStudy(patient, data);
        ADD_FAILURE() << "the study was created";
    } catch (const TextError& e) {
        const std::string told = e.what();
        EXPECT_EQ(told.rfind("Nothing was saved: the patient and study data of study ", 0), 0u) << told;
        // Nine fields full of &: two of them written in letters make room.
        EXPECT_NE(told.find("Shorten: Surname, Name."), std::string::npos) << told;
    }
    std::set<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        after.insert(entry.path().filename().string());
    EXPECT_EQ(after, names);
    EXPECT_TRUE((std::vector<std::string>{contents("STUDIES"), contents("PATIENTS")}) == tables);
    EXPECT_EQ(listedStudies(*db), studies);
}
