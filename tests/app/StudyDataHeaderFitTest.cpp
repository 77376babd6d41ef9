// "Datos del estudio" with the patient's and the study's texts typed at the
// lengths the dialog keeps, full of `&`, which takes five bytes written:
// the study's signal file cannot hold them all, so OK names the fields to
// shorten in the program's language and the dialog stays open with what was
// typed, nothing stored; typed shorter, OK stores them whole.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "MessageOverDialog.h"
#include "WiredProgramStudy.h"
#include "app/TFormStudy.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormStudyData.h"
#include "study/FixedText.h"
#include "study/StudyXml.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"

namespace {

// The dialog's typed fields with the study property each fills and the
// length the dialog keeps of it.
struct Typed {
    const char* control;
    const char* property;
    int length;
};
const Typed typedFields[] = {
    {"edSurname", "patient/surname", 49},
    {"edName", "patient/name", 49},
    {"edPersonID", "patient/personID", 15},
    {"edHospitalID", "patient/hospitalID", 15},
    {"edSocialSecurity", "patient/socialSecurity", 30},
    {"edPhoneNumber", "patient/phoneNumber", 49},
    {"edAddress", "patient/address", 49},
    {"edState", "patient/state", 49},
    {"edCity", "patient/city", 49},
    {"cbInstitutionName", "institutionName", 49},
    {"cbDoctorName", "doctorName", 49},
    {"cbReferringDoctorName", "referringDoctorName", 49},
};

// Types text into the field as a person does: all of it selected first.
void typeInto(TFormStudyData& dialog, const char* control, const QString& text)
{
    QLineEdit* edit = dialog.findChild<QLineEdit*>(control);
    if (!edit)
        if (auto* combo = dialog.findChild<QComboBox*>(control))
            edit = combo->lineEdit();
    ASSERT_NE(edit, nullptr) << control;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    EXPECT_EQ(edit->text(), text) << control;
}

class StudyDataHeaderFit : public WiredProgramStudyTest {
protected:
    void TearDown() override
    {
        CatalogueTranslator::setProgramLanguage("es");
        WiredProgramStudyTest::TearDown();
    }

    std::string signalFile() const
    {
        char name[32];
        std::snprintf(name, sizeof name, "/%08d.ecg", studyId);
        return folder + name;
    }

    // The bytes of every file a study data save writes.
    std::vector<std::string> storedBytes() const
    {
        std::vector<std::string> bytes;
        char name[32];
        std::snprintf(name, sizeof name, "/%08d.study", studyId);
        for (const std::string& file : {folder + "/STUDIES", folder + "/PATIENTS", folder + name, signalFile()}) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            bytes.push_back(file == signalFile() ? s.str().substr(0, TVclErgoDatabase::ecgHeaderSize) : s.str());
        }
        return bytes;
    }
};

} // namespace

TEST_F(StudyDataHeaderFit, TextsTheSignalFileCannotHoldAreNamedAndTheDialogStaysOpenWithNothingStored)
{
    openStudyFromTheMenu(*form, studyId);
    auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
    ASSERT_NE(window, nullptr);
    TErgoStudy* study = window->getStudy();
    const std::string name = study->getProperty("patient/name");
    const std::vector<std::string> before = storedBytes();
    const struct {
        const char* language;
        QString told;
    } cases[] = {
        {"es", QString::fromUtf8("No se guardó nada: los datos del paciente y del estudio %1 no caben en su archivo "
                                 "de señal; sobran %2 caracteres (cada & cuenta como 5, y cada < o > como 4). "
                                 "Acorte: Apellido, Nombre, Teléfono, Dirección.")},
        {"en", QString::fromUtf8("Nothing was saved: the patient and study data of study %1 do not fit in its "
                                 "signal file; they are %2 characters too long (each & counts as 5, each < or > as "
                                 "4). Shorten: Surname, Name, Telephone, Address.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        CatalogueTranslator::setProgramLanguage(c.language);
        bool stayedOpen = false;
        QStringList told;
        onNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<TFormStudyData*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->resize(1000, 700);
            for (const Typed& t : typedFields)
                typeInto(*dialog, t.control, QString(t.length, QChar('&')));
            // The message over the dialog, as the user sees it, kept as a
            // picture; then answered.
            told = clickPicturingMessages(*dialog, dialog->findChild<QPushButton*>("btOK"),
                                          picturesFolder() + "/study-data-too-long-" + c.language);
            stayedOpen = dialog->isVisible();
            // What was typed is still there to be shortened.
            EXPECT_EQ(dialog->findChild<QLineEdit*>("edCity")->text(), QString(49, QChar('&')));
            QTest::mouseClick(dialog->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
        });
        form->action("StudyData")->trigger();
        handlePostedEvents();
        EXPECT_TRUE(stayedOpen);
        ASSERT_EQ(told.size(), 1);
        // The count of characters too many is the study's own: read back.
        const QString count = told[0].section(QRegularExpression(QStringLiteral("[^0-9]+")), 2, 2);
        EXPECT_EQ(told[0], c.told.arg(studyId).arg(count)) << told[0].toStdString();
        EXPECT_EQ(study->getProperty("patient/name"), name);
        EXPECT_TRUE(storedBytes() == before) << "the refused texts were stored";
    }

    // The fields named typed in letters: OK stores every text whole.
    onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<TFormStudyData*>(modal);
        ASSERT_NE(dialog, nullptr);
        for (const Typed& t : typedFields) {
            const std::string control = t.control;
            const bool named = control == "edSurname" || control == "edName" || control == "edPhoneNumber" ||
                               control == "edAddress";
            typeInto(*dialog, t.control, QString(t.length, QChar(named ? 'n' : '&')));
        }
        QTest::mouseClick(dialog->findChild<QPushButton*>("btOK"), Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
    });
    form->action("StudyData")->trigger();
    handlePostedEvents();
    EXPECT_EQ(study->getProperty("patient/city"), std::string(49, '&'));
    EXPECT_EQ(study->getProperty("doctorName"), std::string(49, '&'));
    TErgoDatabase::PatientData header;
    ASSERT_TRUE(StudyXml::readEcgPatient(signalFile(), header));
    EXPECT_EQ(fieldText(header.surname), std::string(49, 'n'));
    EXPECT_EQ(fieldText(header.address), std::string(49, 'n'));
    EXPECT_EQ(fieldText(header.city), std::string(49, '&'));
    EXPECT_EQ(fieldText(header.socialSecurity), std::string(30, '&'));
}
