// Two programs on one study folder: what the report of a study shows, saves
// as PDF or prints is what is stored now (the study, its patient, the
// default letterhead), never an older copy held here.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "RecordedStudy.h"
#include "WiredProgramStudy.h"
#include "ShownMessages.h"
#include "ShownPagesText.h"
#include "app/ProgramWindows.h"
#include "app/TFormStudy.h"
#include "app/TFrameReportView.h"
#include "app/TMainForm.h"
#include "dialogs/TFormInstitutionDataConfig.h"
#include "study/ChildProcess.h"
#include "study/TErgoReportData.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"

namespace {

QString pdfText(const QString& pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The first page of the PDF as a picture, to be looked at.
void savePagePicture(const QString& pdf, const std::string& picture)
{
    QProcess process;
    process.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                                               QStringLiteral("-singlefile"), pdf,
                                               QString::fromStdString(picture)});
    process.waitForFinished(60000);
}

// A recorded resting ECG of the patient "Registro MIT-BIH 119", in the
// program as start-up wires it.
class ReportOfAStudyChangedElsewhereTest : public WiredProgramStudyTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pdfFolder.isValid());
        WiredProgramStudyTest::SetUp();
    }

    // The study opened from the menu, its report saved to `pdf` when asked.
    TFormStudy* openStudy(const QString& pdf)
    {
        openStudyFromTheMenu(*form, studyId);
        auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
        if (!window)
            return nullptr;
        auto* report = dynamic_cast<TFrameReportView*>(window->getView("report"));
        if (!report)
            return nullptr;
        report->chooseSaveFile = [pdf](const QString&) { return pdf; };
        return window;
    }

    // "Guardar informe" of the main window; the messages it showed.
    QStringList saveReport(const std::string& picture) { return runAction("FileSaveReport", picture); }

    // An action of the main window; the messages it showed.
    QStringList runAction(const char* action, const std::string& picture)
    {
        ShownMessages shown(picture);
        form->action(action)->trigger();
        handlePostedEvents();
        return shown.texts;
    }

    // The text of the pages the report view shows (empty: none).
    QString previewText(const TFrameReportView* report)
    {
        return shownPagesText(*report, pdfFolder.filePath(QStringLiteral("preview.pdf")));
    }

    // Another program's change of the patient's name.
    static void renamePatient(TVclErgoDatabase& db, int id, const char* name)
    {
        TErgoDatabase::PatientData patient;
        if (!db.findPatient(id, patient))
            throw TextError("no patient");
        const TErgoDatabase::PatientData read = patient;
        setField(patient.name, name);
        if (!db.updatePatient(read, patient))
            throw TextError("patient not saved");
    }

    void closeStudyWindows()
    {
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            delete sub;
    }

    // Made before this process opens the study, so that it inherits none of
    // its locks: it holds the study, and so owns it, while this process
    // opens it, which then only reads it.
    std::unique_ptr<Child> holder()
    {
        const std::string path = folder;
        const int id = studyId;
        auto child = std::make_unique<Child>(
            [path, id] {
                auto* other = new TVclErgoDatabase(path);
                ergoDatabase = other;
                other->openStudy(id);
                return std::string(other->isStudyHeldElsewhere(id) ? "reader" : "owner");
            },
            true);
        return child;
    }

    // Another program that changes the study or its patient and saves.
    std::unique_ptr<Child> changer(std::function<void(TVclErgoDatabase&)> change)
    {
        const std::string path = folder;
        return std::make_unique<Child>([path, change] {
            TVclErgoDatabase other(path);
            ergoDatabase = &other;
            change(other);
            return std::string("saved");
        });
    }

    QTemporaryDir pdfFolder;
};

} // namespace

// This program has the study open while another program stores a change of
// it: a conclusion corrected with the patient renamed through the study, or
// report options. Saving the report as PDF here prints nothing of the older
// copy: the program says, in its language, that the study was changed in
// another program and must be opened again, and writes no PDF. Opened
// again, the PDF prints what the other program stored.
TEST_F(ReportOfAStudyChangedElsewhereTest, AStudyChangedInAnotherProgramIsNotPrintedFromTheOlderCopy)
{
    struct Case {
        const char* what;
        const char* language;
        std::function<void(TErgoStudy*)> change;
        QString message;
        QStringList printedAfter;
    };
    const Case cases[] = {
        {"conclusion", "es",
         [](TErgoStudy* s) {
             s->setProperty("conclusion", "Ritmo sinusal. CORRECCION IMPORTANTE");
             s->setProperty("patient/name", "Renombrado");
         },
         QString::fromUtf8("El estudio %1 fue modificado en otro programa después de abrirse aquí: ciérrelo y ábralo "
                           "de nuevo para ver e imprimir lo que está guardado."),
         {QStringLiteral("CORRECCION IMPORTANTE"), QStringLiteral("Paciente: Renombrado MIT-BIH 119")}},
        {"report options", "en",
         [](TErgoStudy* s) {
             s->getReportData()->setOption("filterLineNotch", "true");
             s->getReportData()->save();
         },
         QString::fromUtf8("Study %1 was changed in another program after it was opened here: close it and open it "
                           "again to view and print what is stored."),
         {QString::fromUtf8("notch de línea: 50hz")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogueTranslator::setProgramLanguage(c.language);
        form->retranslateUi();
        const QString pdf = pdfFolder.filePath(QString::fromUtf8(c.what) + ".pdf");
        const std::unique_ptr<Child> owner = holder();
        const std::unique_ptr<Child> other = changer([&](TVclErgoDatabase& db) {
            TErgoStudy* s = db.openStudy(studyId);
            c.change(s);
            db.saveStudy(s);
            db.closeStudy(s);
        });
        owner->start();
        ASSERT_EQ(owner->answer(), "owner");
        ASSERT_NE(openStudy(pdf), nullptr);
        ASSERT_TRUE(ergoDatabase->isStudyHeldElsewhere(studyId));
        owner->end();
        other->start();
        ASSERT_EQ(other->answer(), "saved");

        const std::string prefix = picturesFolder() + "/report-changed-elsewhere-" + c.language;
        const QStringList shown = saveReport(prefix + "-message.png");
        ASSERT_EQ(shown.size(), 1) << shown.join(" | ").toStdString();
        EXPECT_EQ(shown[0], c.message.arg(studyId)) << shown[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(pdf)) << "a report of the older copy was saved";

        // Opened again, the report is what is stored.
        closeStudyWindows();
        ASSERT_NE(openStudy(pdf), nullptr);
        EXPECT_TRUE(saveReport(prefix + "-unexpected.png").isEmpty());
        ASSERT_TRUE(QFileInfo::exists(pdf));
        savePagePicture(pdf, prefix + "-reopened");
        const QString printed = pdfText(pdf);
        for (const QString& text : c.printedAfter)
            EXPECT_TRUE(printed.contains(text)) << text.toStdString() << " not in:\n" << printed.toStdString();
        closeStudyWindows();
    }
}

// The patient is renamed in another program (its patient list) while this
// program has a study of that patient open and owns it: the PDF saved here
// prints the name stored now, read again without a word, the study being
// unchanged otherwise.
TEST_F(ReportOfAStudyChangedElsewhereTest, APatientRenamedInAnotherProgramIsPrintedByTheStoredName)
{
    const QString pdf = pdfFolder.filePath(QStringLiteral("renamed.pdf"));
    ASSERT_NE(openStudy(pdf), nullptr);
    ASSERT_FALSE(ergoDatabase->isStudyHeldElsewhere(studyId));
    const int id = patientId;
    const std::unique_ptr<Child> other =
        changer([id](TVclErgoDatabase& db) { renamePatient(db, id, "Renombrada"); });
    other->start();
    ASSERT_EQ(other->answer(), "saved");

    EXPECT_TRUE(saveReport(picturesFolder() + "/report-patient-renamed-unexpected.png").isEmpty());
    ASSERT_TRUE(QFileInfo::exists(pdf));
    savePagePicture(pdf, picturesFolder() + "/report-patient-renamed");
    const QString printed = pdfText(pdf);
    EXPECT_TRUE(printed.contains(QStringLiteral("Paciente: Renombrada MIT-BIH 119"))) << printed.toStdString();
    EXPECT_FALSE(printed.contains(QStringLiteral("Registro"))) << printed.toStdString();
    // The window's title names the patient as read again.
    auto* window = dynamic_cast<TFormStudy*>(form->activeStudyForm());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Estudio: Renombrada MIT-BIH 119 - ")))
        << window->windowTitle().toStdString();
    form->grab().save(QString::fromStdString(picturesFolder() + "/report-patient-renamed-title.png"));
}

// Another program saves a change of the study while a dialog of this
// program's report stands open (the printer's, the file's), or while the
// report is on show: what goes out is what is stored when the dialog closes,
// else nothing, the program saying why; and the preview never keeps showing
// pages that would not print now.
TEST_F(ReportOfAStudyChangedElsewhereTest, WhatGoesOutIsTheStudyAsStoredWhenTheDialogCloses)
{
    struct Case {
        const char* what;
        const char* language;
        const char* action;
        bool heldElsewhereAtOpening;  // this program then only reads the study
        bool changedDuringTheDialog;  // else before the action, the report on show
        bool patientRenamed;          // else the conclusion corrected
        QString refusal;              // empty: the output has the change
    };
    const QString refusedEs = QString::fromUtf8(
        "El estudio %1 fue modificado en otro programa después de abrirse aquí: ciérrelo y ábralo de nuevo para "
        "ver e imprimir lo que está guardado.");
    const QString refusedEn = QStringLiteral(
        "Study %1 was changed in another program after it was opened here: close it and open it again to view and "
        "print what is stored.");
    const Case cases[] = {
        {"print-corrected", "es", "FilePrintReport", true, true, false, refusedEs},
        {"print-renamed", "es", "FilePrintReport", false, true, true, {}},
        {"save-corrected", "en", "FileSaveReport", true, true, false, refusedEn},
        {"save-shown-corrected", "en", "FileSaveReport", true, false, false, refusedEn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogueTranslator::setProgramLanguage(c.language);
        form->retranslateUi();
        const QString pdf = pdfFolder.filePath(QString::fromUtf8(c.what) + ".pdf");
        const int patient = patientId;
        const int id = studyId;
        const std::string correction = std::string("CORRECCION ") + c.what;
        const std::unique_ptr<Child> owner = c.heldElsewhereAtOpening ? holder() : nullptr;
        const std::unique_ptr<Child> other = changer([&c, patient, id, correction](TVclErgoDatabase& db) {
            if (c.patientRenamed) {
                renamePatient(db, patient, "Renombrada");
                return;
            }
            TErgoStudy* s = db.openStudy(id);
            s->setProperty("conclusion", "Ritmo sinusal. " + correction);
            db.saveStudy(s);
            db.closeStudy(s);
        });
        if (owner) {
            owner->start();
            ASSERT_EQ(owner->answer(), "owner");
        }
        TFormStudy* window = openStudy(pdf);
        ASSERT_NE(window, nullptr);
        auto* report = dynamic_cast<TFrameReportView*>(window->getView("report"));
        ASSERT_EQ(ergoDatabase->isStudyHeldElsewhere(studyId), c.heldElsewhereAtOpening);
        if (owner)
            owner->end();
        window->showView("report");
        ASSERT_NE(report->preparedReport(), nullptr);
        ASSERT_FALSE(previewText(report).contains(QString::fromStdString(correction)));

        auto changeElsewhere = [&] {
            other->start();
            EXPECT_EQ(other->answer(), "saved");
            other->end();
        };
        report->chooseSaveFile = [&](const QString&) {
            if (c.changedDuringTheDialog)
                changeElsewhere();
            return pdf;
        };
        report->choosePrinter = [&](QPrinter& printer) {
            if (c.changedDuringTheDialog)
                changeElsewhere();
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        };
        if (!c.changedDuringTheDialog)
            changeElsewhere();
        const std::string picture = picturesFolder() + "/report-" + c.what + "-" + c.language;
        const QStringList shown = runAction(c.action, picture + "-message.png");
        // The picture once the study window has laid the view out.
        EXPECT_TRUE(QTest::qWaitFor([report] { return report->width() > 0; }, 30000));
        window->grab().save(QString::fromStdString(picture + ".png"));
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(shown.join(QStringLiteral(" | ")).toStdString(), c.refusal.arg(studyId).toStdString());
            EXPECT_FALSE(QFileInfo::exists(pdf)) << "the older copy went out";
            // In place of the pages of the older copy, the reason.
            EXPECT_EQ(report->frxPreview1->report(), nullptr);
            EXPECT_TRUE(report->lbNotice->isVisible());
            EXPECT_EQ(report->lbNotice->text().toStdString(), c.refusal.arg(studyId).toStdString());
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(" | ").toStdString();
            ASSERT_TRUE(QFileInfo::exists(pdf));
            const QString printed = pdfText(pdf);
            EXPECT_TRUE(printed.contains(QStringLiteral("Paciente: Renombrada MIT-BIH 119"))) << printed.toStdString();
            EXPECT_TRUE(previewText(report).contains(QStringLiteral("Paciente: Renombrada MIT-BIH 119")));
            EXPECT_FALSE(report->lbNotice->isVisible());
        }
        closeStudyWindows();
    }
}

// The report on show always names the letterhead it would print: a default
// chosen in this program's letterheads dialog as soon as the dialog closes,
// one chosen in another program as soon as the user comes back to this
// program's window; coming back when nothing changed makes no new pages.
TEST_F(ReportOfAStudyChangedElsewhereTest, ThePreviewNamesTheDefaultLetterheadAsSoonAsTheUserIsBack)
{
    HeadingData central;
    central.name = "Hospital Central";
    central.printSign = "0";
    central.selected = "true";
    HeadingData norte = central;
    norte.name = "Clínica Norte";
    norte.selected = "false";
    ergoDatabase->getHeadings() = {central, norte};
    ergoDatabase->saveHeadings();
    const std::unique_ptr<Child> other = changer([](TVclErgoDatabase& db) {
        for (HeadingData& h : db.getHeadings())
            h.selected = h.name == "Hospital Central" ? "true" : "false";
        db.saveHeadings();
    });
    CatalogueTranslator::setProgramLanguage("es");
    form->retranslateUi();
    TFormStudy* window = openStudy(pdfFolder.filePath(QStringLiteral("unused.pdf")));
    ASSERT_NE(window, nullptr);
    auto* report = dynamic_cast<TFrameReportView*>(window->getView("report"));
    report->showError = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    form->activateWindow();
    form->action("ShowReport")->trigger();
    ASSERT_TRUE(previewText(report).contains(QStringLiteral("Hospital Central")));
    auto newPagesShown = [report](const std::shared_ptr<rpt::PreparedReport>& before) {
        return QTest::qWaitFor([&] { return report->preparedReport() != before; }, 30000);
    };

    // Configurar > letterheads: Clínica Norte made the default.
    std::shared_ptr<rpt::PreparedReport> before = report->preparedReport();
    QTimer::singleShot(0, form.get(), [] {
        TFormInstitutionDataConfig* dialog = FormInstitutionDataConfig;
        const QList<QTreeWidgetItem*> norte =
            dialog->lvHeadings->findItems(QStringLiteral("Clínica Norte"), Qt::MatchExactly);
        ASSERT_EQ(norte.size(), 1);
        dialog->lvHeadings->setCurrentItem(norte.first());
        QTest::mouseClick(dialog->btDefault, Qt::LeftButton);
        QTest::mouseClick(dialog->btClose, Qt::LeftButton);
    });
    form->action("ConfigInstitutionData")->trigger();
    ASSERT_TRUE(newPagesShown(before)) << "the preview kept the pages made before the dialog";
    QString shown = previewText(report);
    EXPECT_TRUE(shown.contains(QStringLiteral("Clínica Norte"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Hospital Central"))) << shown.toStdString();
    EXPECT_EQ(report->cbHeadings->currentText(), QStringLiteral("Clínica Norte"));
    EXPECT_TRUE(QTest::qWaitFor([report] { return report->width() > 0; }, 30000));
    window->grab().save(QString::fromStdString(picturesFolder() + "/report-letterhead-after-dialog-es.png"));

    // The user goes to another window; another program makes Hospital
    // Central the default meanwhile.
    CatalogueTranslator::setProgramLanguage("en");
    form->retranslateUi();
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isActiveWindow(); }, 30000));
    before = report->preparedReport();
    other->start();
    ASSERT_EQ(other->answer(), "saved");
    other->end();
    form->activateWindow();
    ASSERT_TRUE(newPagesShown(before)) << "the preview kept the letterhead chosen before";
    shown = previewText(report);
    EXPECT_TRUE(shown.contains(QStringLiteral("Hospital Central"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Clínica Norte"))) << shown.toStdString();
    EXPECT_EQ(report->cbHeadings->currentText(), QStringLiteral("Hospital Central"));
    window->grab().save(QString::fromStdString(picturesFolder() + "/report-letterhead-after-return-en.png"));

    // Coming back when nothing changed.
    before = report->preparedReport();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isActiveWindow(); }, 30000));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isActiveWindow(); }, 30000));
    ASSERT_TRUE(handlePostedEvents());
    EXPECT_EQ(report->preparedReport(), before);
}
