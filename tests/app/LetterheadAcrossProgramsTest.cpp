// The letterhead a report prints is the default the letterheads dialog
// shows, whichever program or user of the database chose it.
#include <gtest/gtest.h>

#include "platform/WriteSteps.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "../reports/EcgStudyFixture.h"
#include "../study/ChildProcess.h"
#include "app/TFormStudy.h"
#include "app/TFrameReportView.h"
#include "dialogs/TFormInstitutionDataConfig.h"
#include "study/TErgoProtocol.h"

namespace {

// Runs pdftotext with "-" as the output so the text arrives on stdout, waits up to 60 seconds, and
// returns whatever was read, which is empty if the tool is missing or fails.
QString pdfText(const QString& pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Keeps the temporary folder, the study window and the study's id, so a test can drop its database
// object and reopen the same study through a new one.
class LetterheadAcrossPrograms : public EcgStudyFixture {
protected:
    void SetUp() override
    {
        EcgStudyFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Saved so the study can be found again by id after the database object is replaced.
        studyId = study->getId();
    }

    void TearDown() override
    {
        window.reset();  // the window closes its study
        // The pointer is cleared after the window has gone, so the fixture holds no pointer to a
        // study that is already closed.
        study = nullptr;
        EcgStudyFixture::TearDown();
    }

    // The study's report, as its study window saves it, in a PDF's text;
    // the first page is kept as a picture.
    QString savedReport(const QString& name)
    {
        // The fixture owns the window, so it stays open until the next call or teardown, and a new
        // call replaces the earlier one.
        window = std::make_unique<TFormStudy>(nullptr, study, db.get());
        auto* view = dynamic_cast<TFrameReportView*>(window->getView("report"));
        EXPECT_NE(view, nullptr);
        if (!view)
            return {};
        const QString pdf = dir.filePath(name + QStringLiteral(".pdf"));
        // Saving then writes to the temporary folder without a file dialog, and any error becomes
        // a test failure rather than a message box.
        view->chooseSaveFile = [pdf](const QString&) { return pdf; };
        view->showError = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
        window->resize(1300, 900);
        window->show();
        window->showView("report");
        // Read before saving, so it records what the view offered when the report was built.
        shownLetterhead = view->cbHeadings->currentText();
        window->sendCommand("saveReport");
        EXPECT_TRUE(QFileInfo::exists(pdf));
        // The pictures go under the build tree, so they outlast the temporary folder. With -r 60
        // -png -singlefile -f 1, only page one is written, as name.png at 60 dpi. The exit code is
        // not checked.
        const std::filesystem::path pictures = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures";
        std::filesystem::create_directories(pictures);
        QProcess::execute(QStringLiteral("pdftoppm"),
                          {QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-png"),
                           QStringLiteral("-singlefile"), QStringLiteral("-f"), QStringLiteral("1"), pdf,
                           QString::fromStdString((pictures / name.toStdString()).string())});
        return pdfText(pdf);
    }

    QTemporaryDir dir;
    std::unique_ptr<TFormStudy> window;
    int studyId = 0;
    QString shownLetterhead;
};

TEST_F(LetterheadAcrossPrograms, TheDefaultChosenElsewhereIsPrintedByEveryProgramAndUser)
{
    // This program keeps two letterheads and makes Hospital Sur the default.
    {
        TFormInstitutionDataConfig dialog(nullptr, db.get());
        dialog.show();
        // Each pass adds one letterhead the way a user would: Add, type the name, OK.
        for (const char* name : {"Hospital Sur", "Clínica Norte"}) {
            QTest::mouseClick(dialog.btAdd, Qt::LeftButton);
            dialog.editInstitutionName->setText(QString::fromUtf8(name));
            QTest::mouseClick(dialog.btOK, Qt::LeftButton);
        }
        const QList<QTreeWidgetItem*> sur = dialog.lvHeadings->findItems(QStringLiteral("Hospital Sur"), Qt::MatchExactly);
        ASSERT_EQ(sur.size(), 1);
        dialog.lvHeadings->setCurrentItem(sur.first());
        // Pressed while Hospital Sur is the current row, so that row becomes the default.
        QTest::mouseClick(dialog.btDefault, Qt::LeftButton);
        QTest::mouseClick(dialog.btClose, Qt::LeftButton);
    }

    // Another program makes Clínica Norte the default.
    const std::string folder = db->getFolder();
    // Run by Child, the lambda opens its own database on the same folder and marks only Clínica
    // Norte as selected. It then saves, and answers "done" so this side knows the save finished.
    Child other([folder] {
        TVclErgoDatabase base(folder);
        for (HeadingData& h : base.getHeadings())
            h.selected = h.name == "Clínica Norte" ? "true" : "false";
        base.saveHeadings();
        return std::string("done");
    });
    other.start();
    // Checked before end(), so a child that never saved fails here.
    ASSERT_EQ(other.answer(), "done");
    other.end();

    // This program prints it without its dialog being opened again.
    QString text = savedReport(QStringLiteral("letterhead-chosen-elsewhere"));
    EXPECT_TRUE(text.contains(QStringLiteral("Clínica Norte"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Hospital Sur"))) << text.toStdString();
    // The view's combobox must agree with what was printed.
    EXPECT_EQ(shownLetterhead, QStringLiteral("Clínica Norte"));

    // Another user, whose settings hold no letterhead, prints it too.
    window.reset();
    // The window goes first because it was built on this database. The global pointer is cleared
    // so nothing points at the freed object, then set to the new one.
    db.reset();
    ergoDatabase = nullptr;
    // A fresh, empty settings folder, so the letterhead can only come from the shared database
    // folder.
    env.set("XDG_CONFIG_HOME", env.root() / "another-user-config");
    db = std::make_unique<TVclErgoDatabase>();
    ergoDatabase = db.get();
    // The same study, reopened by id through the new database.
    study = db->openStudy(studyId);
    ASSERT_NE(study, nullptr);
    // The reopened study is given the ECG protocol type before its report is built.
    study->getProtocol()->setType(ProtocolType::ECG);
    text = savedReport(QStringLiteral("letterhead-of-another-user"));
    EXPECT_TRUE(text.contains(QStringLiteral("Clínica Norte"))) << text.toStdString();
    EXPECT_EQ(shownLetterhead, QStringLiteral("Clínica Norte"));
}

// Choosing a letterhead in the report view makes it the database's default:
// the letterheads dialog shows it in bold and every report prints it.
TEST_F(LetterheadAcrossPrograms, ALetterheadChosenInTheReportViewIsTheDefaultShownAndPrinted)
{
    // A second letterhead that is not selected, placed after the fixture's letterhead in the list.
    HeadingData other;
    other.name = "Clínica Norte";
    other.printSign = "0";
    other.selected = "false";
    db->getHeadings() = {letterhead, other};
    db->saveHeadings();
    window = std::make_unique<TFormStudy>(nullptr, study, db.get());
    auto* view = dynamic_cast<TFrameReportView*>(window->getView("report"));
    ASSERT_NE(view, nullptr);
    const QString pdf = dir.filePath(QStringLiteral("chosen-in-view.pdf"));
    view->chooseSaveFile = [pdf](const QString&) { return pdf; };
    view->showError = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    window->show();
    window->showView("report");
    // At first the view shows the fixture's letterhead, the first entry.
    ASSERT_EQ(view->cbHeadings->currentText(), QStringLiteral("Hospital Central de Córdoba"));

    view->cbHeadings->setFocus();
    // Down moves the combobox to the next entry, Clínica Norte, as a user's choice would.
    QTest::keyClick(view->cbHeadings, Qt::Key_Down);
    EXPECT_EQ(view->cbHeadings->currentText(), QStringLiteral("Clínica Norte"));
    window->sendCommand("saveReport");
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Clínica Norte"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Hospital Central"))) << text.toStdString();

    TFormInstitutionDataConfig dialog(nullptr, db.get());
    dialog.show();
    ASSERT_EQ(dialog.lvHeadings->topLevelItemCount(), 2);
    // Bold marks the default: entry 0 is plain and entry 1 is bold.
    EXPECT_FALSE(dialog.lvHeadings->topLevelItem(0)->font(0).bold());
    EXPECT_TRUE(dialog.lvHeadings->topLevelItem(1)->font(0).bold());
    std::string copy;
    // The institution/name setting must carry the chosen letterhead's name as well.
    db->getConfigString("institution/name", copy);
    EXPECT_EQ(copy, "Clínica Norte");
}

// On a file system whose rename answers any flag with EINVAL and that has
// no hard links (a network share), a letterhead change lands and another
// program reads it back.
TEST_F(LetterheadAcrossPrograms, ALetterheadChangeLandsWithoutRenameFlags)
{
    HeadingData other;
    other.name = "Clínica Norte";
    other.printSign = "0";
    other.selected = "true";
    letterhead.selected = "false";
    // These switches make the write steps behave as on such a share while the headings and the
    // setting are saved. They are switched back before reading.
    writeSteps::refuseRenameFlags(true);
    writeSteps::refuseLinks(true);
    db->getHeadings() = {letterhead, other};
    db->saveHeadings();
    db->setConfigString("institution/name", "Clínica Norte");
    writeSteps::refuseRenameFlags(false);
    writeSteps::refuseLinks(false);
    const std::string folder = db->getFolder();
    // The window and study are closed before a second database object opens the same folder, so
    // the values are read back from what was written.
    window.reset();
    db->closeStudy(study);
    study = nullptr;
    TVclErgoDatabase elsewhere(folder);
    // The list order is kept: index 1 is still Clínica Norte, and it is the one selected.
    ASSERT_EQ(elsewhere.getHeadings().size(), 2u);
    EXPECT_EQ(elsewhere.getHeadings()[1].name, "Clínica Norte");
    EXPECT_EQ(elsewhere.getHeadings()[1].selected, "true");
    std::string copy;
    elsewhere.getConfigString("institution/name", copy);
    EXPECT_EQ(copy, "Clínica Norte");
}

} // namespace
