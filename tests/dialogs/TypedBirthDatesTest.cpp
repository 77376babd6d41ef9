#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <string>

#include "DialogTestSupport.h"
#include "dialogs/BirthDateEdit.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormPatientData.h"
#include "dialogs/TFormPatientList.h"
#include "dialogs/TFormProtocolStageEdit.h"
#include "dialogs/TFormStudyData.h"
#include "platform/MessageCatalogue.h"
#include "study/FixedText.h"
#include "support/ProgramLanguageGuard.h"

// Birth dates typed key by key into both data dialogs, as people type them
// in the station's regional setting: the date shown on leaving the field,
// the age worked out and the date stored are the date typed, and a text
// that is no date there is said at once and never stored.

namespace {

struct Typed {
    const char* region;    // the station's LANG
    const char* language;  // the program language
    const char* text;      // what the operator types
    QDate birth;           // what it means there
    const char* shown;     // how the field shows it on leaving
};

const Typed typedDates[] = {
    {"en_US.UTF-8", "en", "3/11/1975", QDate(1975, 3, 11), "3/11/1975"},
    {"en_US.UTF-8", "es", "03/11/1975", QDate(1975, 3, 11), "3/11/1975"},
    {"en_US.UTF-8", "en", "3/11/75", QDate(1975, 3, 11), "3/11/1975"},
    {"en_US.UTF-8", "en", "12/5/1975", QDate(1975, 12, 5), "12/5/1975"},
    {"es_AR.UTF-8", "es", "11/3/1975", QDate(1975, 3, 11), "11/3/1975"},
    {"es_AR.UTF-8", "en", "11/03/1975", QDate(1975, 3, 11), "11/3/1975"},
    {"es_AR.UTF-8", "es", "5/12/75", QDate(1975, 12, 5), "5/12/1975"},
    {"es_AR.UTF-8", "pt", "1975-03-11", QDate(1975, 3, 11), "11/3/1975"},
};

// No date in that regional setting: each would have been another date.
const Typed unreadableDates[] = {
    {"en_US.UTF-8", "en", "13/11/1975", QDate(), ""},
    {"es_AR.UTF-8", "es", "31/2/1975", QDate(), ""},
    {"es_AR.UTF-8", "es", "11/3", QDate(), ""},
    {"en_US.UTF-8", "es", "3/11/197", QDate(), ""},
    {"es_AR.UTF-8", "en", "ayer", QDate(), ""},
};

std::string rowName(const Typed& row)
{
    return std::string(row.region) + " / " + row.language + " / \"" + row.text + "\"";
}

// The study date the edited study carries.
const QDate studyDay(2026, 6, 1);

class TypedBirthDates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
        pictures = std::filesystem::path(ECG_BINARY_DIR) / "dialogs-pictures";
        std::filesystem::create_directories(pictures);
    }

    void runAs(const Typed& row)
    {
        setRegionalSetting(holder.env, row.region);
        CatalogueTranslator::setProgramLanguage(QString::fromLatin1(row.language));
    }

    // A stored study of a patient born on 2 January 1960, on studyDay.
    TErgoDatabase::StudyData storedStudy()
    {
        TErgoDatabase::PatientData patient;
        setField(patient.surname, "Gómez");
        setField(patient.name, "Luis");
        setField(patient.birthDate, "1960-01-02");
        holder.db->addPatient(patient);
        TErgoDatabase::StudyData study;
        study.id = 7;
        study.patientId = patient.id;
        setField(study.studyDateTime, "20260601103000");
        setField(study.patientAge, "66");
        return study;
    }

    // Shows the dialog, new or on the stored study, active as a person has it.
    void show(TFormStudyData& dialog, bool newStudy)
    {
        dialog.setRiskFactors(holder.db->getRiskFactors());
        dialog.newStudy = newStudy;
        if (!newStudy)
            dialog.studyData = storedStudy();
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        if (newStudy)
            dialog.findChild<QLineEdit*>("edSurname")->setText(QStringLiteral("Pérez"));
    }

    // Types the text into the field: reached with Tab from the field before
    // it (which selects what it holds), or clicked and cleared with Ctrl+A;
    // then Tab leaves it.
    static void typeInto(BirthDateEdit* birth, const QString& text, QWidget* before)
    {
        if (before) {
            before->setFocus();
            QTest::keyClick(before, Qt::Key_Tab);
        } else {
            QTest::mouseClick(birth, Qt::LeftButton, {}, QPoint(4, birth->height() / 2));
            QTest::keyClick(birth, Qt::Key_A, Qt::ControlModifier);
        }
        ASSERT_TRUE(birth->hasFocus());
        QTest::keyClicks(birth, text);
        QTest::keyClick(birth, Qt::Key_Tab);
        ASSERT_FALSE(birth->hasFocus());
    }

    // OK is refused with the words of the note under the field.
    static void expectOkRefusedAsNoted(TFormStudyData& dialog, const BirthDateEdit* birth,
                                       const ModalAnswerer& answerer)
    {
        QTest::mouseClick(dialog.findChild<QPushButton*>("btOK"), Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(answerer.messages.size(), 1);
        EXPECT_EQ(answerer.messages[0], birth->note()->text());
    }

    bool savePicture(QWidget& window, const std::string& name) const
    {
        return window.grab().save(QString::fromStdString((pictures / (name + ".png")).string()));
    }

    DatabaseHolder holder;
    ProgramLanguageGuard language;
    std::filesystem::path pictures;
};

TEST_F(TypedBirthDates, TheStudyDataDialogShowsStoresAndAgesTheDateTyped)
{
    for (const Typed& row : typedDates) {
        runAs(row);
        for (const bool newStudy : {true, false}) {
            SCOPED_TRACE(rowName(row) + (newStudy ? " / new study, Tab" : " / filled field, Ctrl+A"));
            TFormProtocolStageEdit stages(holder.db.get());
            TFormStudyData dialog(holder.db.get(), &stages);
            ModalAnswerer answerer;
            answerer.ignore(&dialog);
            show(dialog, newStudy);
            auto* birth = dialog.findChild<BirthDateEdit*>("dtBirthDate");
            ASSERT_NE(birth, nullptr);
            if (newStudy) {
                EXPECT_TRUE(savePicture(dialog, std::string("study-data-new-") + row.language));
            }
            typeInto(birth, QString::fromLatin1(row.text), newStudy ? dialog.findChild<QLineEdit*>("edName") : nullptr);
            EXPECT_EQ(birth->text(), QString::fromLatin1(row.shown));
            EXPECT_FALSE(birth->note()->isVisible());
            const QDate on = newStudy ? QDate::currentDate() : studyDay;
            int age = on.year() - row.birth.year();
            if (QDate(on.year(), row.birth.month(), row.birth.day()) > on)
                --age;
            EXPECT_EQ(dialog.findChild<QLineEdit*>("edPatientAge")->text(), QString::number(age));
            QTest::mouseClick(dialog.findChild<QPushButton*>("btOK"), Qt::LeftButton);
            ASSERT_FALSE(dialog.isVisible()) << answerer.messages.join('\n').toStdString();
            EXPECT_EQ(fieldText(dialog.patientData.birthDate), row.birth.toString(Qt::ISODate).toStdString());
            EXPECT_EQ(fieldText(dialog.studyData.patientAge), std::to_string(age));
        }
    }
}

TEST_F(TypedBirthDates, TheStudyDataDialogRefusesWhatIsNoDateAloudAndStoresNothing)
{
    for (const Typed& row : unreadableDates) {
        runAs(row);
        for (const bool newStudy : {true, false}) {
            SCOPED_TRACE(rowName(row) + (newStudy ? " / new study, Tab" : " / filled field, Ctrl+A"));
            TFormProtocolStageEdit stages(holder.db.get());
            TFormStudyData dialog(holder.db.get(), &stages);
            ModalAnswerer answerer;
            answerer.ignore(&dialog);
            show(dialog, newStudy);
            dialog.resize(1000, 600);
            auto* birth = dialog.findChild<BirthDateEdit*>("dtBirthDate");
            const std::string storedBirth = fieldText(dialog.patientData.birthDate);
            typeInto(birth, QString::fromLatin1(row.text), newStudy ? dialog.findChild<QLineEdit*>("edName") : nullptr);
            // Said at once, the text left as typed to be mended.
            EXPECT_EQ(birth->text(), QString::fromLatin1(row.text));
            EXPECT_FALSE(birth->hasDate());
            ASSERT_TRUE(birth->note()->isVisible());
            EXPECT_TRUE(birth->note()->text().contains(QString::fromLatin1(row.text)));
            EXPECT_EQ(dialog.findChild<QLineEdit*>("edPatientAge")->text(), "");
            if (!newStudy) {
                EXPECT_TRUE(savePicture(dialog, std::string("study-data-typed-unreadable-") + row.language));
            }
            // OK is refused with the same words, and nothing is stored.
            expectOkRefusedAsNoted(dialog, birth, answerer);
            EXPECT_EQ(dialog.focusWidget(), birth);
            EXPECT_EQ(fieldText(dialog.patientData.birthDate), storedBirth);
            EXPECT_EQ(fieldText(dialog.studyData.patientAge), newStudy ? "" : "66");
            dialog.reject();
        }
    }
}

// A birth date after the study's typed key by key: the age never shows a
// negative number, the note under the field says why at once, OK is
// refused with the same words, and a date before the study mends it all.
TEST_F(TypedBirthDates, ABirthAfterTheStudyShowsNoAgeAndIsSaidUnderTheField)
{
    const struct {
        const char* region;
        const char* language;
        const char* format;
    } rows[] = {{"es_AR.UTF-8", "es", "d/M/yyyy"}, {"en_US.UTF-8", "en", "M/d/yyyy"}};
    for (const auto& row : rows) {
        runAs({row.region, row.language, "", QDate(), ""});
        for (const bool newStudy : {true, false}) {
            SCOPED_TRACE(std::string(row.region) + (newStudy ? " / new study" : " / stored study"));
            TFormProtocolStageEdit stages(holder.db.get());
            TFormStudyData dialog(holder.db.get(), &stages);
            ModalAnswerer answerer;
            answerer.ignore(&dialog);
            show(dialog, newStudy);
            auto* birth = dialog.findChild<BirthDateEdit*>("dtBirthDate");
            auto* age = dialog.findChild<QLineEdit*>("edPatientAge");
            const QDate day = (newStudy ? QDate::currentDate() : studyDay).addDays(1);
            const QString typed = day.toString(QString::fromLatin1(row.format));
            QTest::mouseClick(birth, Qt::LeftButton, {}, QPoint(4, birth->height() / 2));
            QTest::keyClick(birth, Qt::Key_A, Qt::ControlModifier);
            for (const QChar key : typed) {
                QTest::keyClicks(birth, QString(key));
                EXPECT_FALSE(age->text().startsWith('-')) << age->text().toStdString();
            }
            QTest::keyClick(birth, Qt::Key_Tab);
            EXPECT_FALSE(age->text().startsWith('-')) << age->text().toStdString();
            EXPECT_EQ(age->text(), "");
            ASSERT_TRUE(birth->note()->isVisible());
            EXPECT_EQ(birth->note()->text(), birth->afterLatestMessage());
            EXPECT_EQ(birth->note()->text().contains("posterior"), std::string(row.language) == "es");
            if (!newStudy) {
                EXPECT_TRUE(savePicture(dialog, std::string("study-data-birth-after-study-") + row.language));
            }
            expectOkRefusedAsNoted(dialog, birth, answerer);

            // The day before the study is a birth date: the note goes, the age is 0.
            const QString before = day.addDays(-2).toString(QString::fromLatin1(row.format));
            dialog.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
            typeInto(birth, before, nullptr);
            EXPECT_FALSE(birth->note()->isVisible());
            EXPECT_EQ(age->text(), "0");
            dialog.reject();
        }
    }
}

// The calendar is still there to pick from: F4 opens it on the date shown,
// Enter takes the date chosen, shown and stored as typed ones are.
TEST_F(TypedBirthDates, TheCalendarPicksADate)
{
    for (const Typed& row : {typedDates[0], typedDates[4]}) {
        SCOPED_TRACE(rowName(row));
        runAs(row);
        TFormProtocolStageEdit stages(holder.db.get());
        TFormStudyData dialog(holder.db.get(), &stages);
        ModalAnswerer answerer;
        answerer.ignore(&dialog);
        show(dialog, false);
        auto* birth = dialog.findChild<BirthDateEdit*>("dtBirthDate");
        birth->setFocus();
        QTest::keyClick(birth, Qt::Key_F4);
        QCalendarWidget* calendar = birth->calendar();
        ASSERT_TRUE(QTest::qWaitFor([&] { return calendar->isVisible(); }, 5000));
        EXPECT_EQ(calendar->selectedDate(), QDate(1960, 1, 2));
        calendar->setSelectedDate(row.birth);
        EXPECT_TRUE(savePicture(*calendar->window(), std::string("birth-calendar-") + row.language));
        auto* days = calendar->findChild<QTableView*>();
        ASSERT_NE(days, nullptr);
        QTest::keyClick(days, Qt::Key_Return);
        EXPECT_FALSE(calendar->isVisible());
        EXPECT_EQ(birth->text(), QString::fromLatin1(row.shown));
        EXPECT_EQ(dialog.findChild<QLineEdit*>("edPatientAge")->text(), "51");
        EXPECT_TRUE(savePicture(dialog, std::string("study-data-typed-") + row.language));
        QTest::mouseClick(dialog.findChild<QPushButton*>("btOK"), Qt::LeftButton);
        ASSERT_FALSE(dialog.isVisible());
        EXPECT_EQ(fieldText(dialog.patientData.birthDate), "1975-03-11");
    }
}

// The patient list's "Modificar..." takes the same typing.
TEST_F(TypedBirthDates, ThePatientListsModifyStoresTheDateTypedAndRefusesWhatIsNoDate)
{
    TFormPatientData data;
    TFormPatientList list(nullptr, holder.db.get(), &data);
    list.show();
    ModalAnswerer answerer;
    answerer.ignore(&list);
    TErgoDatabase::PatientData patient;
    setField(patient.surname, "Gómez");
    setField(patient.birthDate, "1960-01-02");
    holder.db->addPatient(patient);
    const auto modify = [&] {
        list.fillList();
        list.listPatients->setCurrentItem(list.listPatients->topLevelItem(0));
        QTest::mouseClick(list.btEdit, Qt::LeftButton);
        TErgoDatabase::PatientData back;
        EXPECT_TRUE(holder.db->findPatient(patient.id, back));
        return fieldText(back.birthDate);
    };
    const auto typeAndOk = [&](const Typed& row) {
        answerer.dialogHandlers.push_back([&](QDialog*) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(&data));
            typeInto(data.dtpBirthDate, QString::fromLatin1(row.text), nullptr);
            QTimer::singleShot(0, data.btOK, &QPushButton::click);
        });
    };
    for (const Typed& row : typedDates) {
        SCOPED_TRACE(rowName(row));
        runAs(row);
        typeAndOk(row);
        EXPECT_EQ(modify(), row.birth.toString(Qt::ISODate).toStdString());
        EXPECT_TRUE(answerer.messages.isEmpty()) << answerer.messages.join('\n').toStdString();
    }
    for (const Typed& row : unreadableDates) {
        SCOPED_TRACE(rowName(row));
        runAs(row);
        answerer.messages.clear();
        typeAndOk(row);
        // Refused aloud: the dialog stays, with the note, until cancelled.
        answerer.dialogHandlers.push_back([&](QDialog*) {
            EXPECT_TRUE(data.dtpBirthDate->note()->isVisible());
            EXPECT_TRUE(savePicture(data, std::string("patient-data-typed-unreadable-") + row.language));
            data.btCancel->click();
        });
        EXPECT_EQ(modify(), "1975-03-11");
        ASSERT_EQ(answerer.messages.size(), 1);
        EXPECT_TRUE(answerer.messages[0].contains(QString::fromLatin1(row.text)));
    }
}

}  // namespace
