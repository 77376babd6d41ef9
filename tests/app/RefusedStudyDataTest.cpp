// "Datos del estudio" saved while another program has the study: a save
// refused keeps nothing of what it refused in the open study, so the
// dialog, the windows and the report show what is stored.
#include <gtest/gtest.h>

#include <QAction>
#include <QDate>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "RecordedStudy.h"
#include "WiredProgramStudy.h"
#include "ShownMessages.h"
#include "app/ProgramWindows.h"
#include "app/TFormStudy.h"
#include "app/TFrameReportView.h"
#include "app/TMainForm.h"
#include "dialogs/BirthDateEdit.h"
#include "dialogs/TFormStudyData.h"
#include "study/ChildProcess.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"

namespace {

QString pdfText(const QString& pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A resting ECG of 14/12/2026 whose patient was born on 15/04/1960 (aged
// 66), in the program as start-up wires it.
class RefusedStudyDataTest : public WiredProgramStudyTest {
protected:
    RefusedStudyDataTest() { properties = {{"patient/birthDate", "1960-04-15"}, {"patient/age", "66"}}; }
    void SetUp() override
    {
        ASSERT_TRUE(pdfFolder.isValid());
        WiredProgramStudyTest::SetUp();
    }

    // "Datos del estudio" of the main window; `act` drives the dialog.
    void studyData(const std::function<void(TFormStudyData&)>& act)
    {
        onNextModal([act](QWidget* modal) {
            auto* dialog = qobject_cast<TFormStudyData*>(modal);
            ASSERT_NE(dialog, nullptr);
            act(*dialog);
        });
        form->action("StudyData")->trigger();
        handlePostedEvents();
    }

    // Made before this process opens the study, so that it inherits none of
    // its locks: it holds the study, and so owns it, while this process
    // opens it, which then only reads it.
    std::unique_ptr<Child> holder() const
    {
        const std::string path = folder;
        const int id = studyId;
        return std::make_unique<Child>(
            [path, id] {
                auto* other = new TVclErgoDatabase(path);
                ergoDatabase = other;
                other->openStudy(id);
                return std::string(other->isStudyHeldElsewhere(id) ? "reader" : "owner");
            },
            true);
    }

    QTemporaryDir pdfFolder;
};

} // namespace

// Another program has the study open; this one types the birth date
// 15/04/1990 (aged 36) and presses OK. The save is refused, saying why; the
// dialog opened again shows the stored birth date beside the stored age,
// and the report prints the stored age. Two ways to be refused: the other
// program still owns the study, or it renamed the patient through the study
// and closed it, which changes the study here (its report is then refused
// too, saying so, rather than printed from the older copy).
TEST_F(RefusedStudyDataTest, ARefusedSaveLeavesTheStoredBirthDateAndAgeInTheDialogAndTheReport)
{
    struct Case {
        const char* how;
        bool ownerStays;
        QString refusal;
        QString report;
    };
    const Case cases[] = {
        {"owned by the other program", true,
         QString::fromUtf8("El estudio %1 se encuentra abierto en otro programa: se puede consultar, pero no se puede "
                           "guardar ningún cambio."),
         QString()},
        {"changed and closed by the other program", false,
         QString::fromUtf8("El estudio %1 fue modificado en otro programa: ábralo de nuevo para guardar cambios."),
         QString::fromUtf8("El estudio %1 fue modificado en otro programa después de abrirse aquí: ciérrelo y "
                           "ábralo de nuevo para ver e imprimir lo que está guardado.")},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string prefix = picturesFolder() + "/refused-study-data-" + std::to_string(++round);
        const std::unique_ptr<Child> owner = holder();
        const std::string path = folder;
        const int id = studyId;
        Child renamer([path, id] {
            TVclErgoDatabase other(path);
            ergoDatabase = &other;
            TErgoStudy* s = other.openStudy(id);
            s->setProperty("patient/name", "Renombrado");
            other.saveStudy(s);
            other.closeStudy(s);
            return std::string("saved");
        });
        owner->start();
        ASSERT_EQ(owner->answer(), "owner");
        openStudyFromTheMenu(*form, studyId);
        auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
        ASSERT_NE(window, nullptr);
        auto* report = dynamic_cast<TFrameReportView*>(window->getView("report"));
        ASSERT_NE(report, nullptr);
        const QString pdf = pdfFolder.filePath(QStringLiteral("informe-%1.pdf").arg(round));
        report->chooseSaveFile = [pdf](const QString&) { return pdf; };
        if (!c.ownerStays) {
            owner->end();
            renamer.start();
            ASSERT_EQ(renamer.answer(), "saved");
        }

        {
            ShownMessages shown(prefix + "-refusal.png");
            studyData([](TFormStudyData& dialog) {
                dialog.findChild<BirthDateEdit*>("dtBirthDate")->setDate(QDate(1990, 4, 15));
                EXPECT_EQ(dialog.findChild<QLineEdit*>("edPatientAge")->text(), "36");
                QTest::mouseClick(dialog.findChild<QPushButton*>("btOK"), Qt::LeftButton);
            });
            ASSERT_EQ(shown.texts.size(), 1) << shown.texts.join(" | ").toStdString();
            EXPECT_EQ(shown.texts[0], c.refusal.arg(studyId)) << shown.texts[0].toStdString();
        }
        EXPECT_EQ(window->getStudy()->getProperty("patient/age"), "66");
        EXPECT_EQ(window->getStudy()->getProperty("patient/birthDate"), "1960-04-15");

        studyData([&](TFormStudyData& dialog) {
            EXPECT_EQ(dialog.findChild<BirthDateEdit*>("dtBirthDate")->date(), QDate(1960, 4, 15));
            EXPECT_EQ(dialog.findChild<QLineEdit*>("edPatientAge")->text(), "66");
            dialog.resize(1000, 600);
            dialog.grab().save(QString::fromStdString(prefix + "-dialog-again.png"));
            QTest::mouseClick(dialog.findChild<QPushButton*>("btCancel"), Qt::LeftButton);
        });

        ShownMessages shown(prefix + "-report.png");
        form->action("FileSaveReport")->trigger();
        handlePostedEvents();
        if (c.report.isEmpty()) {
            EXPECT_TRUE(shown.texts.isEmpty()) << shown.texts.join(" | ").toStdString();
            ASSERT_TRUE(QFileInfo::exists(pdf));
            const QString printed = pdfText(pdf);
            EXPECT_TRUE(printed.contains(QRegularExpression(QStringLiteral("Edad +66")))) << printed.toStdString();
            EXPECT_FALSE(printed.contains(QRegularExpression(QStringLiteral("Edad +36")))) << printed.toStdString();
        } else {
            ASSERT_EQ(shown.texts.size(), 1) << shown.texts.join(" | ").toStdString();
            EXPECT_EQ(shown.texts[0], c.report.arg(studyId));
            EXPECT_FALSE(QFileInfo::exists(pdf));
        }
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            delete sub;
        owner->end();
    }
}
