// Two programs on one study folder: what the report of a study shows, saves
// as PDF or prints is what is stored now, never an older copy held here.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "RecordedStudy.h"
#include "ShownMessages.h"
#include "app/ProgramWindows.h"
#include "app/TFormStudy.h"
#include "app/TFrameReportView.h"
#include "app/TMainForm.h"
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
class ReportOfAStudyChangedElsewhereTest : public AppTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pdfFolder.isValid());
        form = std::make_unique<TMainForm>();
        createProgramWindows(form.get());
        connectProgramWindows(*form);
        form->resize(1280, 800);
        form->show();
        TErgoStudy* recorded = recordStudy(*ergoDatabase, mitdbRecord("119"), 20.0);
        studyId = recorded->getId();
        patientId = recorded->getPatientId();
        ergoDatabase->closeStudy(recorded);
        folder = ergoDatabase->getFolder();
    }
    void TearDown() override
    {
        for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
            delete sub;
        destroyProgramWindows();
        form.reset();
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
    QStringList saveReport(const std::string& picture)
    {
        ShownMessages shown(picture);
        form->action("FileSaveReport")->trigger();
        handlePostedEvents();
        return shown.texts;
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
    std::unique_ptr<TMainForm> form;
    std::string folder;
    int studyId = 0;
    int patientId = 0;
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
    const std::unique_ptr<Child> other = changer([id](TVclErgoDatabase& db) {
        TErgoDatabase::PatientData patient;
        if (!db.findPatient(id, patient))
            throw TextError("no patient");
        const TErgoDatabase::PatientData read = patient;
        setField(patient.name, "Renombrada");
        if (!db.updatePatient(read, patient))
            throw TextError("patient not saved");
    });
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
