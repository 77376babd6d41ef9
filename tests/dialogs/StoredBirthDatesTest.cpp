#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <string>

#include "DialogTestSupport.h"
#include "dialogs/BirthDateEdit.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormPatientData.h"
#include "dialogs/TFormProtocolStageEdit.h"
#include "dialogs/TFormStudyData.h"
#include "platform/MessageCatalogue.h"
#include "study/FixedText.h"
#include "support/ProgramLanguageGuard.h"

// Birth dates stored in the short date of the station's regional setting
// (with a two- or a four-digit year), read back by both data dialogs under
// every program language, and left exactly as stored when OK is pressed
// without touching them.

namespace {

struct StoredBirth {
    const char* region;    // the station's LANG
    const char* language;  // the program language in force
    const char* stored;    // the birth date in the regional short form, or yyyy-mm-dd
    QDate birth;
    const char* studyDate;  // yyyymmdd
    int age;                // on the study date
};

// The study dates fall between the true birthday and the misread one, so
// a date read the wrong way round gives another age.
const StoredBirth storedBirths[] = {
    {"en_US.UTF-8", "es", "1/2/60", QDate(1960, 1, 2), "20260120", 66},
    {"en_US.UTF-8", "pt", "1/2/60", QDate(1960, 1, 2), "20260120", 66},
    {"en_US.UTF-8", "es", "3/11/75", QDate(1975, 3, 11), "20260601", 51},
    {"en_US.UTF-8", "pt", "3/11/75", QDate(1975, 3, 11), "20260601", 51},
    // The regional short form with its year in four digits, as the birth-date
    // field shows it: month first under en_US, day first under es_AR.
    {"en_US.UTF-8", "es", "3/11/1975", QDate(1975, 3, 11), "20260601", 51},
    {"en_US.UTF-8", "en", "3/11/1975", QDate(1975, 3, 11), "20260601", 51},
    {"en_US.UTF-8", "pt", "12/5/1975", QDate(1975, 12, 5), "20260801", 50},
    {"es_AR.UTF-8", "en", "3/11/1975", QDate(1975, 11, 3), "20260601", 50},
    {"es_AR.UTF-8", "es", "3/11/1975", QDate(1975, 11, 3), "20260601", 50},
    {"es_AR.UTF-8", "en", "2/1/60", QDate(1960, 1, 2), "20260120", 66},
    {"es_AR.UTF-8", "es", "2/1/60", QDate(1960, 1, 2), "20260120", 66},
    {"C.UTF-8", "es", "2 Jan 1960", QDate(1960, 1, 2), "20260120", 66},
    {"C.UTF-8", "en", "2 Jan 1960", QDate(1960, 1, 2), "20260120", 66},
    {"C.UTF-8", "pt", "2 Jan 1960", QDate(1960, 1, 2), "20260120", 66},
    // The form this version writes reads the same everywhere.
    {"en_US.UTF-8", "es", "1960-01-02", QDate(1960, 1, 2), "20260120", 66},
    {"es_AR.UTF-8", "en", "1960-01-02", QDate(1960, 1, 2), "20260120", 66},
    {"C.UTF-8", "pt", "1960-01-02", QDate(1960, 1, 2), "20260120", 66},
    {"en_US.UTF-8", "en", "1975-03-11", QDate(1975, 3, 11), "20260601", 51},
};

std::string rowName(const StoredBirth& row)
{
    return std::string(row.region) + " / " + row.language + " / \"" + row.stored + "\"";
}

class StoredBirthDates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    }

    // The station's regional setting as its environment names it, and the
    // program language as start-up and the language dialog set it.
    static void runAs(ScratchEnvironment& env, const char* region, const char* language)
    {
        setRegionalSetting(env, region);
        CatalogueTranslator::setProgramLanguage(QString::fromLatin1(language));
    }

    static TErgoDatabase::PatientData patientBorn(const char* stored)
    {
        TErgoDatabase::PatientData patient;
        setField(patient.surname, "Gómez");
        setField(patient.name, "Luis");
        setField(patient.gender, "Masculino");
        setField(patient.birthDate, stored);
        return patient;
    }

    // Opens the study-data dialog on the study, leaves the birth date (which
    // works out the age) and presses OK. The age shown, or "" when the
    // dialog did not close.
    static QString editStudyUntouched(TVclErgoDatabase& db, TErgoDatabase::StudyData& study,
                                      TErgoDatabase::PatientData& patient)
    {
        TFormProtocolStageEdit stages(&db);
        TFormStudyData dialog(&db, &stages);
        dialog.setRiskFactors(db.getRiskFactors());
        dialog.newStudy = false;
        dialog.studyData = study;
        dialog.show();
        QWidget* birth = dialog.findChild<QWidget*>("dtBirthDate");
        QFocusEvent leave(QEvent::FocusOut);
        QApplication::sendEvent(birth, &leave);
        const QString age = dialog.findChild<QLineEdit*>("edPatientAge")->text();
        QTest::mouseClick(dialog.findChild<QPushButton*>("btOK"), Qt::LeftButton);
        if (dialog.isVisible())
            return QString();
        study = dialog.studyData;
        patient = dialog.patientData;
        return age;
    }
};

TEST_F(StoredBirthDates, BothDialogsShowTheStoredDayAndKeepItsText)
{
    ProgramLanguageGuard language;
    for (const StoredBirth& row : storedBirths) {
        DatabaseHolder holder;
        runAs(holder.env, row.region, row.language);
        TErgoDatabase::PatientData patient = patientBorn(row.stored);
        holder.db->addPatient(patient);
        TErgoDatabase::StudyData study;
        study.id = 5;
        study.patientId = patient.id;
        setField(study.studyDateTime, (std::string(row.studyDate) + "103000").c_str());
        setField(study.patientAge, "");

        TErgoDatabase::PatientData afterStudy;
        EXPECT_EQ(editStudyUntouched(*holder.db, study, afterStudy), QString::number(row.age)) << rowName(row);
        EXPECT_EQ(fieldText(afterStudy.birthDate), row.stored) << rowName(row);

        TFormPatientData data;
        ModalAnswerer answerer;
        data.newPatient = false;
        data.patientData = patient;
        QDate shown;
        bool noteShown = true;
        answerer.dialogHandlers.push_back([&](QDialog*) {
            shown = data.dtpBirthDate->date();
            noteShown = data.dtpBirthDate->note()->isVisible();
            data.btOK->click();
        });
        ASSERT_EQ(data.exec(), QDialog::Accepted) << rowName(row);
        EXPECT_EQ(shown, row.birth) << rowName(row);
        EXPECT_FALSE(noteShown) << rowName(row);
        EXPECT_EQ(fieldText(data.patientData.birthDate), row.stored) << rowName(row);
    }
}

// A stored date that reads as no date is shown as none, with a note naming
// the field, and stays as it was; the stored age and start stay too.
TEST_F(StoredBirthDates, AnUnreadableDateIsShownEmptyWithANoteAndKeptAsStored)
{
    ProgramLanguageGuard language;
    DatabaseHolder holder;
    runAs(holder.env, "es_AR.UTF-8", "es");
    TErgoDatabase::PatientData patient = patientBorn("hace mucho");
    holder.db->addPatient(patient);
    TErgoDatabase::StudyData study;
    study.id = 6;
    study.patientId = patient.id;
    setField(study.studyDateTime, "2026121410");  // cut short
    setField(study.patientAge, "57");

    TFormProtocolStageEdit stages(holder.db.get());
    TFormStudyData dialog(holder.db.get(), &stages);
    dialog.setRiskFactors(holder.db->getRiskFactors());
    dialog.newStudy = false;
    dialog.studyData = study;
    dialog.show();
    auto* birth = dialog.findChild<BirthDateEdit*>("dtBirthDate");
    ASSERT_NE(birth, nullptr);
    EXPECT_FALSE(birth->hasDate());
    EXPECT_EQ(birth->text().trimmed(), QString());
    ASSERT_TRUE(birth->note()->isVisible());
    EXPECT_TRUE(birth->note()->text().contains(QStringLiteral("Fecha de nacimiento"))) << birth->note()->text().toStdString();
    EXPECT_TRUE(birth->note()->text().contains(QStringLiteral("hace mucho")));
    EXPECT_TRUE(dialog.findChild<QLabel*>("lbStudyDateTime")->text().contains(QStringLiteral("«2026121410»")));
    const std::filesystem::path folder = std::filesystem::path(ECG_BINARY_DIR) / "dialogs-pictures";
    std::filesystem::create_directories(folder);
    dialog.resize(1000, 600);
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString((folder / "study-data-unreadable-birth.png").string())));
    QFocusEvent leave(QEvent::FocusOut);
    QApplication::sendEvent(birth, &leave);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edPatientAge")->text(), "57");
    QTest::mouseClick(dialog.findChild<QPushButton*>("btOK"), Qt::LeftButton);
    ASSERT_FALSE(dialog.isVisible());
    EXPECT_EQ(fieldText(dialog.patientData.birthDate), "hace mucho");
    EXPECT_EQ(fieldText(dialog.studyData.studyDateTime), "2026121410");
    EXPECT_EQ(fieldText(dialog.studyData.patientAge), "57");

    // A birth that reads, with a start that does not, gives no new age.
    TErgoDatabase::PatientData born = patientBorn("1960-01-02");
    holder.db->addPatient(born);
    study.patientId = born.id;
    dialog.studyData = study;
    dialog.show();
    QApplication::sendEvent(birth, &leave);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edPatientAge")->text(), "57");
    dialog.reject();

    TFormPatientData data;
    ModalAnswerer answerer;
    data.newPatient = false;
    data.patientData = patient;
    answerer.dialogHandlers.push_back([&](QDialog*) {
        EXPECT_FALSE(data.dtpBirthDate->hasDate());
        EXPECT_TRUE(data.dtpBirthDate->note()->isVisible());
        EXPECT_TRUE(data.grab().save(QString::fromStdString((folder / "patient-data-unreadable-birth.png").string())));
        data.btOK->click();
    });
    ASSERT_EQ(data.exec(), QDialog::Accepted);
    EXPECT_EQ(fieldText(data.patientData.birthDate), "hace mucho");

    // A date the operator picks replaces it, in the form this version writes.
    answerer.dialogHandlers.push_back([&](QDialog*) {
        data.dtpBirthDate->setDate(QDate(1969, 7, 20));
        data.btOK->click();
    });
    ASSERT_EQ(data.exec(), QDialog::Accepted);
    EXPECT_EQ(fieldText(data.patientData.birthDate), "1969-07-20");
}

}  // namespace
