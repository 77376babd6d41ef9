// A study window's title names the study as it is stored: its date after
// "Datos del estudio" changed it, its patient after the patient list renamed
// them, and a name with an empty part without a stray space, as the file
// names proposed for its report are.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateEdit>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "RecordedStudy.h"
#include "WiredProgramStudy.h"
#include "app/ProgramWindows.h"
#include "app/TFormStudy.h"
#include "app/TFrameReportView.h"
#include "app/TMainForm.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormPatientData.h"
#include "dialogs/TFormPatientList.h"
#include "dialogs/TFormStudyData.h"
#include "study/FixedText.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "support/ProgramLanguageGuard.h"

namespace {

// A recorded resting ECG of 14/12/2026 whose patient has a name and no
// surname, as ecgrecord records its patient, in the program as start-up
// wires it.
class StudyWindowTitleTest : public WiredProgramStudyTest {
protected:
    StudyWindowTitleTest() { properties = {{"patient/name", "ecgrecord"}, {"patient/surname", ""}}; }

    TFormStudy* openStudy()
    {
        openStudyFromTheMenu(*form, studyId);
        return dynamic_cast<TFormStudy*>(form->activeStudyForm());
    }

    // The title the window shows and the one its document window shows in
    // the main window, which must agree.
    static QString title(TFormStudy* window)
    {
        auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
        EXPECT_NE(sub, nullptr);
        EXPECT_EQ(sub ? sub->windowTitle() : QString(), window->windowTitle());
        return window->windowTitle();
    }

    // "Datos del estudio" of the main window: the pencil beside the start,
    // another date picked, OK.
    void changeStudyDate(const QDate& day)
    {
        onNextModal([day](QWidget* modal) {
            auto* dialog = qobject_cast<TFormStudyData*>(modal);
            ASSERT_NE(dialog, nullptr);
            QTest::mouseClick(dialog->findChild<QToolButton*>("SBRecordEdit"), Qt::LeftButton);
            auto* date = dialog->findChild<QDateEdit*>("DTPRecordDate");
            ASSERT_NE(date, nullptr);
            date->setDate(day);
            QTest::mouseClick(dialog->findChild<QPushButton*>("btOK"), Qt::LeftButton);
        });
        form->action("StudyData")->trigger();
        handlePostedEvents();
    }

    static QString shortDate(const QDate& date) { return QLocale().toString(date, QLocale::ShortFormat); }

    // The main window with the study's window shown unmaximised, so that
    // its title bar, drawn by the main window, is in the picture.
    void savePicture(TFormStudy* window, const std::string& name)
    {
        auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
        ASSERT_NE(sub, nullptr);
        sub->showNormal();
        sub->setGeometry(20, 20, 900, 500);
        handlePostedEvents();
        form->grab().save(QString::fromStdString(picturesFolder() + "/" + name + ".png"));
        sub->showMaximized();
        handlePostedEvents();
    }

};

} // namespace

// The date picked in "Datos del estudio" and the name typed in the patient
// list are in the title as soon as they are stored; before, the name with
// no surname reads without a double space.
TEST_F(StudyWindowTitleTest, TheTitleFollowsTheStoredDateAndPatient)
{
    TFormStudy* window = openStudy();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(title(window), "Estudio: ecgrecord - " + shortDate(QDate(2026, 12, 14)));
    savePicture(window, "study-title-name-alone");

    changeStudyDate(QDate(2026, 12, 10));
    EXPECT_EQ(std::string(window->getStudy()->getStudyDateTime()).substr(0, 8), "20261210");
    EXPECT_EQ(title(window), "Estudio: ecgrecord - " + shortDate(QDate(2026, 12, 10)));
    savePicture(window, "study-title-date-changed");

    ASSERT_NE(FormPatientList, nullptr);
    FormPatientList->show();
    QTreeWidget* list = FormPatientList->listPatients;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).toInt() == patientId)
            list->setCurrentItem(list->topLevelItem(i));
    ASSERT_NE(list->currentItem(), nullptr);
    onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<TFormPatientData*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->edName->text(), "ecgrecord");
        dialog->edName->setText(QString::fromUtf8("Juana"));
        dialog->edSurname->setText(QString::fromUtf8("Pérez"));
        QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    });
    QTest::mouseClick(FormPatientList->btEdit, Qt::LeftButton);
    handlePostedEvents();
    FormPatientList->hide();
    EXPECT_EQ(title(window), QString::fromUtf8("Estudio: Juana Pérez - ") + shortDate(QDate(2026, 12, 10)));
    EXPECT_EQ(window->getStudy()->getProperty("patient/surname"), "Pérez");
    savePicture(window, "study-title-patient-renamed");

    // Saved with the new name, the study opens again by it.
    delete window->parentWidget();
    handlePostedEvents();
    window = openStudy();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(title(window), QString::fromUtf8("Estudio: Juana Pérez - ") + shortDate(QDate(2026, 12, 10)));
}

// A patient with a surname alone or a name alone: the title, the name
// offered for the report's PDF and the mailed PDF's name hold no stray space.
TEST_F(StudyWindowTitleTest, TheReportsFileNamesHaveNoStraySpace)
{
    struct Case {
        const char* name;
        const char* surname;
        const char* shown;
    };
    for (const Case& c : {Case{"", "Pérez", "Pérez"}, Case{"ecgrecord", "", "ecgrecord"}}) {
        SCOPED_TRACE(c.shown);
        TErgoDatabase::PatientData patient;
        ASSERT_TRUE(ergoDatabase->findPatient(patientId, patient));
        const TErgoDatabase::PatientData read = patient;
        setField(patient.name, c.name);
        setField(patient.surname, c.surname);
        ASSERT_TRUE(ergoDatabase->updatePatient(read, patient));

        TFormStudy* window = openStudy();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(title(window).toStdString(),
                  "Estudio: " + std::string(c.shown) + " - " + shortDate(QDate(2026, 12, 14)).toStdString());
        auto* report = dynamic_cast<TFrameReportView*>(window->getView("report"));
        ASSERT_NE(report, nullptr);
        QString proposed;
        report->chooseSaveFile = [&proposed](const QString& name) {
            proposed = name;
            return QString();
        };
        form->action("FileSaveReport")->trigger();
        handlePostedEvents();
        EXPECT_EQ(proposed.toStdString(), std::string(c.shown) + " - Informe ECG");

        QString attachment;
        report->sendMail = [&attachment](const TFrameReportView::MailMessage& message) {
            attachment = message.attachment;
            return true;
        };
        QTest::mouseClick(report->ToolButton23, Qt::LeftButton);
        EXPECT_EQ(QFileInfo(attachment).fileName().toStdString(), std::to_string(patientId) + " " + c.shown + ".pdf");
        EXPECT_TRUE(QFileInfo::exists(attachment));
        delete window->parentWidget();
        handlePostedEvents();
    }
}

// In English the title reads "Study:", and follows a date changed there too.
TEST_F(StudyWindowTitleTest, TheTitleSpeaksTheProgramsLanguage)
{
    const ProgramLanguageGuard guard;
    CatalogueTranslator::setProgramLanguage("en");
    form->retranslateUi();
    TFormStudy* window = openStudy();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(title(window), "Study: ecgrecord - " + shortDate(QDate(2026, 12, 14)));

    changeStudyDate(QDate(2026, 12, 11));
    EXPECT_EQ(title(window), "Study: ecgrecord - " + shortDate(QDate(2026, 12, 11)));
    savePicture(window, "study-title-date-changed-en");
}
