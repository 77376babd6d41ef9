/*
 * Tests of the report view inside a study window built on an ECG study fixture. SetUp stores two
 * letterheads and builds the window, then swaps the view's error, save-file and mail hooks for
 * recorders. Each test drives the view through commands, tool buttons or actions, then checks what
 * the hooks recorded, the files written, the page count of the preview or the text of a PDF read
 * back with pdftotext. TearDown destroys the window before the fixture's own teardown runs.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "../reports/EcgStudyFixture.h"
#include "app/TFormStudy.h"
#include "app/TFrameReportView.h"
#include "app/TFrameStudyView.h"
#include "dialogs/CatalogueTranslator.h"
#include "platform/MessageCatalogue.h"
#include "reports/TFormErgoReport.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportPreview.h"

namespace {

// Runs pdftotext with "-" as its output, so the text arrives on standard output, and waits up to
// 60 seconds. If the tool cannot start, the result is empty and the callers' contains checks fail.
QString pdfText(const QString& pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The study window of a resting ECG made from the PTB record, showing its
// report view; what the view would ask the desktop is answered here.
class ReportViewTest : public EcgStudyFixture {
protected:
    void SetUp() override
    {
        EcgStudyFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Letterhead a is the stored default and b is not. ZoomStepsAndLetterheads counts on index
        // 0 being current at first, and later on b's name and data0 being copied into the
        // institution keys.
        HeadingData a, b;
        a.name = "Hospital Central de Córdoba";
        a.department = "Servicio de Cardiología";
        a.printSign = "0";
        a.selected = "true";
        b.name = "Clínica del Sur";
        b.department = "Cardiología";
        b.data0 = "San Martín 55";
        b.printSign = "0";
        b.selected = "false";
        db->getHeadings() = {a, b};
        db->saveHeadings();
        // The window is built only after saveHeadings, so its report view reads both stored
        // letterheads.
        window = std::make_unique<TFormStudy>(nullptr, study, db.get());
        view = dynamic_cast<TFrameReportView*>(window->getView("report"));
        ASSERT_NE(view, nullptr);
        // Each hook only records what it is given. chooseSaveFile answers with saveAs, so an empty
        // saveAs acts as a cancelled dialog, and sendMail answers with mailWorks.
        view->showError = [this](const QString& text) { errors << text; };
        view->chooseSaveFile = [this](const QString& proposed) {
            proposedNames << proposed;
            return saveAs;
        };
        view->sendMail = [this](const TFrameReportView::MailMessage& message) {
            mails.push_back(message);
            return mailWorks;
        };
        window->resize(1300, 900);
        window->show();
        // Showing the report here means every test starts with pages already prepared in the
        // preview.
        window->showView("report");
    }

    void TearDown() override
    {
        window.reset();  // the window closes its study
        study = nullptr;
        EcgStudyFixture::TearDown();
    }

    int shownPages() const
    {
        // A preview with no report counts as zero pages, which NoPdfComesFromAnEarlierPreparation
        // checks after a failed preparation.
        auto pages = view->frxPreview1->report();
        return pages ? pages->pageCount() : 0;
    }

    QTemporaryDir dir;
    std::unique_ptr<TFormStudy> window;
    TFrameReportView* view = nullptr;
    QStringList errors, proposedNames;
    QString saveAs;
    std::vector<TFrameReportView::MailMessage> mails;
    bool mailWorks = true;
};

TEST_F(ReportViewTest, ShowsTheReportAndTheCardOnDemand)
{
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(shownPages(), 1);  // the card is off
    // tbCard toggles the card page, so the count goes from 1 to 2 and back to 1.
    QTest::mouseClick(view->tbCard, Qt::LeftButton);
    EXPECT_EQ(shownPages(), 2);
    view->frxPreview1->setZoomMode(rpt::ReportPreview::ZoomMode::PageWidth);
    QApplication::processEvents();
    window->grab().save(QStringLiteral(ECG_BINARY_DIR "/reports-pictures/report-view.png"));
    QTest::mouseClick(view->tbCard, Qt::LeftButton);
    EXPECT_EQ(shownPages(), 1);
}

TEST_F(ReportViewTest, SavesThePdfUnderTheProposedPatientName)
{
    saveAs = dir.filePath(QStringLiteral("informe.pdf"));
    // The save command asks chooseSaveFile once and proposes "surname name - Informe ECG", here
    // "Pérez Ana - Informe ECG", then writes the PDF to the returned path.
    window->sendCommand("saveReport");
    ASSERT_EQ(proposedNames.size(), 1);
    EXPECT_EQ(proposedNames[0], QStringLiteral("Pérez Ana - Informe ECG"));
    ASSERT_TRUE(QFileInfo::exists(saveAs));
    EXPECT_TRUE(pdfText(saveAs).contains(QStringLiteral("Paciente: Ana Pérez")));
    // Cancelling writes nothing.
    saveAs.clear();
    // ToolButton3 runs the same save path, so a second name is proposed, but saveAs is now empty
    // and nothing is written.
    QTest::mouseClick(view->ToolButton3, Qt::LeftButton);
    EXPECT_EQ(proposedNames.size(), 2);
}

// The view's own save dialog (as the program wires it): it opens in the
// user's documents or home folder, never the folder the program started
// in, and then in the folder the user last saved a report in.
TEST_F(ReportViewTest, TheSaveDialogProposesTheHomeFolderThenTheLastFolderUsed)
{
    // A view built directly keeps the program's own chooseSaveFile, unlike the window's view,
    // whose hooks SetUp replaced.
    TFrameReportView wired(window.get(), study);
    ASSERT_TRUE(wired.chooseSaveFile);
    const QString home = QDir::homePath();
    QDir().mkpath(home);
    // The working folder must differ from home, else the first expectation could not tell the two
    // apart.
    ASSERT_NE(QDir::currentPath(), home);
    QStringList opened;
    QString answer;
    auto answerDialog = [&] {
        // chooseSaveFile blocks in a modal dialog. This timer finds the dialog as the active modal
        // widget and records its folder, then rejects it for an empty answer, or types the path
        // into fileNameEdit and accepts it. If no dialog is up yet, nothing is recorded and the
        // size check fails.
        QTimer::singleShot(10, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            opened << dialog->directory().absolutePath();
            if (answer.isEmpty()) {
                dialog->reject();
            } else {
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(answer);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
    };
    answer = dir.filePath(QStringLiteral("first.pdf"));
    answerDialog();
    EXPECT_EQ(wired.chooseSaveFile(QStringLiteral("Pérez Ana - Informe ECG")).toStdString(), answer.toStdString());
    answer.clear();
    answerDialog();
    // A rejected dialog yields an empty string.
    EXPECT_EQ(wired.chooseSaveFile(QStringLiteral("Pérez Ana - Informe ECG")), QString());
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0] == home || opened[0].startsWith(home + QLatin1Char('/')))
        << opened[0].toStdString() << " not in " << home.toStdString() << "; started in " << QDir::currentPath().toStdString();
    // The second dialog opens where first.pdf was saved. Both sides are compared as canonical
    // paths, which resolve symbolic links in the temporary folder.
    EXPECT_EQ(QDir(opened[1]).canonicalPath(), QDir(dir.path()).canonicalPath());
}

TEST_F(ReportViewTest, NoPdfComesFromAnEarlierPreparation)
{
    // A stress-test study's report is made and saved; then its template
    // loses an object the preparation needs: nothing stale is shown or saved.
    study->getProtocol()->setType(ProtocolType::TREADMILL);
    saveAs = dir.filePath(QStringLiteral("stress.pdf"));
    window->sendCommand(QStringLiteral("saveReport"));
    EXPECT_TRUE(QFileInfo::exists(saveAs));
    EXPECT_GT(shownPages(), 1);
    ASSERT_TRUE(view->ergoReportWindow());
    // Renaming memoEventStrip in the live template makes the next preparation fail. The view must
    // then show zero pages and report the error rather than write stale.pdf.
    view->ergoReportWindow()->report->findObject(QStringLiteral("memoEventStrip"))->setName(QStringLiteral("otro"));
    saveAs = dir.filePath(QStringLiteral("stale.pdf"));
    window->sendCommand("saveReport");
    EXPECT_FALSE(QFileInfo::exists(saveAs));
    EXPECT_EQ(shownPages(), 0);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.last().startsWith(QStringLiteral("Error durante generación del informe: ")));
}

// A conclusion view that says the conclusion does not fit the report.
class RefusingConclusion : public TFrameStudyView {
public:
    RefusingConclusion(QWidget* owner, TErgoStudy* study) : TFrameStudyView(owner, study) {}
    // Returning false is how the conclusion view refuses the report.
    bool checkTextLength() override { return false; }
};

TEST_F(ReportViewTest, NothingIsSavedOrPrintedAfterTheReportWasRefused)
{
    window.reset();
    // registerView returns the factory it replaces. The refusing one is registered only while this
    // window is built, then the saved factory is put back.
    const auto saved = TFormStudy::registerView(QStringLiteral("conclusion"), [](TFormStudy* w, TErgoStudy* s) {
        return new RefusingConclusion(w, s);
    });
    study = makeStudy("Eva", "Refusada");
    auto refusing = std::make_unique<TFormStudy>(nullptr, study, db.get());
    TFormStudy::registerView(QStringLiteral("conclusion"), saved);
    auto* report = dynamic_cast<TFrameReportView*>(refusing->getView("report"));
    ASSERT_NE(report, nullptr);
    report->showError = [this](const QString& text) { errors << text; };
    report->chooseSaveFile = [this](const QString&) { return dir.filePath(QStringLiteral("refused.pdf")); };
    bool printerAsked = false;
    // The assignment records that the printer was asked and also returns true.
    report->choosePrinter = [&](QPrinter&) { return printerAsked = true; };
    refusing->showView("report");  // refused
    refusing->sendCommand("saveReport");
    refusing->sendCommand("printReport");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("refused.pdf"))));
    EXPECT_FALSE(printerAsked);
    // As in TearDown, the window goes before the study pointer is cleared.
    refusing.reset();
    study = nullptr;
}

TEST_F(ReportViewTest, FilterSwitchIsStoredInTheStudysReportFile)
{
    // The low-pass filter starts on. ToolButton20 turns it off, which stores "false" in the
    // study's report data and also in its "report" file on disk.
    EXPECT_TRUE(view->ActionFilterLowPass->isChecked());
    QTest::mouseClick(view->ToolButton20, Qt::LeftButton);
    EXPECT_FALSE(view->ActionFilterLowPass->isChecked());
    EXPECT_EQ(study->getReportData()->getOption("filterLowPass"), "false");
    const std::string reportFile = db->studyFile(study->getId(), "report").path();
    EXPECT_NE(ScratchEnvironment::readFile(reportFile).find("false"), std::string::npos);
    EXPECT_EQ(shownPages(), 1);
}

TEST_F(ReportViewTest, MailWritesASafelyNamedPdfAndKeepsOnlyTodaysFiles)
{
    // mailFolder ends with a separator, as the concatenations and the comparison of the
    // attachment's folder rely on.
    const QString folder = TFrameReportView::mailFolder();
    QDir().mkpath(folder);
    const QString old = folder + QStringLiteral("old.pdf");
    const QString todays = folder + QStringLiteral("today.pdf");
    for (const QString& f : {old, todays}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF");
    }
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // old.pdf is dated a day back, so sending a mail deletes it while today.pdf stays.
    file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
    file.close();

    // The attachment is named "<patient id> <surname> <name>.pdf" after cleaning, where '/', ';'
    // and '~' each become '_'. For example, "../Pérez;rm -rf ~" turns into ".._Pérez_rm -rf _",
    // and the leading ".." stays because the patient id comes first.
    study->setProperty("patient/surname", "../Pérez;rm -rf ~");
    QTest::mouseClick(view->ToolButton23, Qt::LeftButton);
    ASSERT_EQ(mails.size(), 1u);
    const auto& mail = mails[0];
    EXPECT_EQ(mail.subject, QStringLiteral("Estudio Heltrix"));
    EXPECT_EQ(mail.body, QStringLiteral("Heltrix"));
    EXPECT_TRUE(mail.recipient.isEmpty());
    const QFileInfo attachment(mail.attachment);
    EXPECT_EQ(attachment.absolutePath() + QLatin1Char('/'), folder);
    EXPECT_EQ(attachment.fileName(),
              QStringLiteral("%1 .._Pérez_rm -rf _ Ana.pdf").arg(study->getPatientId()));
    EXPECT_TRUE(attachment.exists());
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(todays));

    // When sendMail reports failure, the view shows "Error al generar e-mail." and leaves the PDF
    // it already wrote.
    mailWorks = false;
    QTest::mouseClick(view->ToolButton23, Qt::LeftButton);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_EQ(errors.last(), QStringLiteral("Error al generar e-mail."));
    EXPECT_TRUE(attachment.exists());  // the PDF stays
}

TEST_F(ReportViewTest, ZoomStepsAndLetterheads)
{
    // From a zoom of 0.6, zooming in steps to 0.75 and zooming out steps to 0.5. At 2.0, zooming
    // in stays at 2.0.
    view->frxPreview1->setZoom(0.6);
    view->ActionZoomInExecute();
    EXPECT_DOUBLE_EQ(view->frxPreview1->zoom(), 0.75);
    view->frxPreview1->setZoom(0.6);
    view->ActionZoomOutExecute();
    EXPECT_DOUBLE_EQ(view->frxPreview1->zoom(), 0.5);
    view->frxPreview1->setZoom(2.0);
    view->ActionZoomInExecute();
    EXPECT_DOUBLE_EQ(view->frxPreview1->zoom(), 2.0);

    // The default letterhead is selected; choosing another makes it the
    // default, copies it into the institution keys and rebuilds.
    EXPECT_EQ(view->cbHeadings->currentIndex(), 0);
    view->cbHeadings->setCurrentIndex(1);
    // ActionHeadingExecute applies the combo's choice, making b the stored default.
    view->ActionHeadingExecute();
    EXPECT_EQ(db->getHeadings().at(0).selected, "false");
    EXPECT_EQ(db->getHeadings().at(1).selected, "true");
    std::string value;
    db->getConfigString("institution/name", value);
    EXPECT_EQ(value, "Clínica del Sur");
    db->getConfigString("institution/data[0]", value);
    EXPECT_EQ(value, "San Martín 55");
    // Reloading the settings reads the stored default back, so index 1 stays current.
    view->loadSettings();
    EXPECT_EQ(view->cbHeadings->currentIndex(), 1);
}

TEST_F(ReportViewTest, PrintsThePreparedPages)
{
    const QString out = dir.filePath(QStringLiteral("printed.pdf"));
    // The printer is sent to a PDF file, so the printed pages can be read back and checked for the
    // default letterhead's name.
    view->choosePrinter = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out);
        return true;
    };
    window->sendCommand("printReport");
    ASSERT_TRUE(QFileInfo::exists(out));
    EXPECT_TRUE(pdfText(out).contains(QStringLiteral("Hospital Central de Córdoba")));
}

// A language chosen while the report is on show is the one its tool bar
// speaks from then on.
TEST_F(ReportViewTest, TheToolBarSpeaksTheLanguageChosenWhileItIsOpen)
{
    // The catalogue folder must be set and the translator installed before a language is chosen.
    // processEvents lets the change reach the view's actions and labels.
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::install();
    CatalogueTranslator::setProgramLanguage("en");
    QApplication::processEvents();
    EXPECT_EQ(view->ActionPrint->text().toStdString(), "Print");
    EXPECT_EQ(view->ActionUpdate->toolTip().toStdString(), "Update report");
    EXPECT_EQ(view->Label1->text().toStdString(), "   Letterhead: ");
    window->grab().save(QStringLiteral(ECG_BINARY_DIR "/reports-pictures/report-view-en.png"));
    CatalogueTranslator::setProgramLanguage("es");
    QApplication::processEvents();
    EXPECT_EQ(view->ActionPrint->text().toStdString(), "Imprimir");
}

TEST(ReportViewNames, SafeFileNames)
{
    EXPECT_EQ(TFrameReportView::safeFileName(QStringLiteral("17 Pérez Ana")), QStringLiteral("17 Pérez Ana"));
    EXPECT_EQ(TFrameReportView::safeFileName(QStringLiteral("a/b\\c:d*e?f\"g<h>i|j")), QStringLiteral("a_b_c_d_e_f_g_h_i_j"));
    EXPECT_EQ(TFrameReportView::safeFileName(QStringLiteral("$(reboot)`x`;&")), QStringLiteral("__reboot__x___"));
    EXPECT_EQ(TFrameReportView::safeFileName(QStringLiteral("..hidden")), QStringLiteral("_.hidden"));
    EXPECT_EQ(TFrameReportView::safeFileName(QStringLiteral("line\nbreak")), QStringLiteral("line_break"));
}

}  // namespace
