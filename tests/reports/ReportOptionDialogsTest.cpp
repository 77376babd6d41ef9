/*
 * Tests the report option dialog, the report data editor and the progress window against a scratch
 * environment. Each test gets a fresh database, published through the global ergoDatabase pointer,
 * and a report-data XML file in the scratch root. The option dialog loads its controls from the
 * report data. On OK it checks the amplitude height factor and then writes the options to the
 * report file and many of them to the database defaults, or writes nothing at all. Warnings are
 * collected in a list instead of being shown, so the tests can count them.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "../support/ScratchEnvironment.h"
#include "ReportTestSupport.h"
#include "platform/TextError.h"
#include "reports/TFormReportDataEditor.h"
#include "reports/TFormReportOptions.h"
#include "reports/TFormReportProgress.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "study/TXmlFileErgoReportData.h"

namespace {

class ReportDialogs : public ::testing::Test {
protected:
    // The data folder is created before the database is constructed, and the global pointer is set
    // before any dialog is built.
    void SetUp() override
    {
        std::filesystem::create_directories(env.dataHome() / "Ostelmar" / "HeltrixECGPortatil");
        db = std::make_unique<TVclErgoDatabase>();
        ergoDatabase = db.get();
        reportFile = (env.root() / "00000001.report").string();
        data = std::make_unique<TXmlFileErgoReportData>(reportFile, 1);
    }
    // The database is destroyed with the fixture after TearDown, so the global pointer is cleared
    // here to keep it from dangling.
    void TearDown() override { ergoDatabase = nullptr; }

    std::unique_ptr<TFormReportOptions> optionsDialog(bool showCM5)
    {
        // Set before construction, because the CM5 box's visibility is decided when the dialog is
        // built, as checked right after construction in a later test.
        db->setConfigBool("show/CM5", showCM5);
        auto dialog = std::make_unique<TFormReportOptions>();
        // Captures the dialog's warnings in a list instead of showing a message box, so tests can
        // count them and read their text.
        dialog->warn = [this](const QString& text) { warnings << text; };
        dialog->setReportData(data.get());
        return dialog;
    }

    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase> db;
    std::string reportFile;
    std::unique_ptr<TXmlFileErgoReportData> data;
    QStringList warnings;
};

TEST_F(ReportDialogs, OptionsLoadFromTheReportDataAndStoreAsItsDefaults)
{
    data->setOption("printFullDisclosure", "TRUE");
    data->setOption("fullDisclosureMinutesPerPage", "10");
    data->setOption("fullDisclosurePrintChannelIndex", "7");
    data->setOption("fullDisclosureHeightFactor", "1.5");
    // An unreadable index: the combo falls to index 0, even though the database default is 4.
    data->setOption("rhythmIndex", "abc");
    data->setOption("printLead(3)", "false");
    // The report's own value wins over the database default of false.
    data->setOption("printTwoColumns", "true");
    db->setDefaultReportOption("printTwoColumns", "false");
    db->setDefaultReportOption("rhythmIndex", "4");
    auto dialog = optionsDialog(true);
    dialog->FormShow();
    EXPECT_TRUE(dialog->checkPrintFullDisclosure->isChecked());
    EXPECT_TRUE(dialog->comboFullDisclosureHeightFactor->isEnabled());
    EXPECT_TRUE(dialog->rbFullDisclosure10minPage->isChecked());
    EXPECT_EQ(dialog->comboFullDisclosurePrintChannelIndex->currentIndex(), 7);
    EXPECT_EQ(dialog->comboFullDisclosureHeightFactor->currentText(), QStringLiteral("1.5"));
    EXPECT_EQ(dialog->comboRhythmIndex->currentIndex(), 0);
    EXPECT_FALSE(dialog->checkPrintLead[3]->isChecked());
    // Lead 4 has no stored option and shows as checked.
    EXPECT_TRUE(dialog->checkPrintLead[4]->isChecked());
    EXPECT_TRUE(dialog->rbPrintTwoColumns->isChecked());

    dialog->checkPrintLead[3]->setChecked(true);
    dialog->checkFilterLineNotch->setChecked(true);
    dialog->comboRhythmIndex->setCurrentIndex(5);
    // The dialog must be visible for the simulated click to reach its button.
    dialog->show();
    QTest::mouseClick(dialog->btOK, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Saved into the study's report file...
    TXmlFileErgoReportData reread(reportFile, 0);
    EXPECT_EQ(reread.getOption("printLead(3)"), "true");
    EXPECT_EQ(reread.getOption("filterLineNotch"), "true");
    EXPECT_EQ(reread.getOption("rhythmIndex"), "5");
    // ...and the database's defaults for the 33 names, but not these three.
    EXPECT_EQ(db->getDefaultReportOption("printLead(3)"), "true");
    EXPECT_EQ(db->getDefaultReportOption("filterLineNotch"), "true");
    EXPECT_EQ(db->getDefaultReportOption("fullDisclosureHeightFactor"), "1.5");
    // After this OK, the stored defaults still read false for printTwoColumns and 4 for
    // rhythmIndex, while the height factor's default becomes 1.5.
    EXPECT_EQ(db->getDefaultReportOption("printTwoColumns"), "false");
    EXPECT_EQ(db->getDefaultReportOption("rhythmIndex"), "4");
}

TEST_F(ReportDialogs, ARefusedHeightFactorChangesNothing)
{
    // Zero, text and a negative number are all refused.
    for (const char* factor : {"0", "letras", "-1.5"}) {
        SCOPED_TRACE(factor);
        warnings.clear();
        auto dialog = optionsDialog(true);
        dialog->FormShow();
        dialog->checkPrintFullDisclosure->setChecked(true);
        dialog->checkFilterLineNotch->setChecked(true);
        dialog->checkPrintLead[0]->setChecked(false);
        dialog->comboFullDisclosureHeightFactor->setEditText(QString::fromLatin1(factor));
        dialog->show();
        QTest::mouseClick(dialog->btOK, Qt::LeftButton);
        EXPECT_TRUE(dialog->isVisible());  // stays open
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings[0], QStringLiteral("Debe ingresar un número positivo para el factor de amplitud"));
        // All or nothing: not one option changed, in memory or on disk.
        EXPECT_EQ(data->getOption("filterLineNotch"), "false");
        EXPECT_EQ(data->getOption("printFullDisclosure"), "false");
        EXPECT_EQ(data->getOption("printLead(0)"), "true");
        EXPECT_EQ(db->getDefaultReportOption("filterLineNotch"), "false");
        dialog->hide();
    }
}

TEST_F(ReportDialogs, WithoutFullDisclosureItsSettingsStayAndWithoutCM5ItsBoxIsHidden)
{
    data->setOption("fullDisclosureMinutesPerPage", "10");
    data->setOption("fullDisclosureHeightFactor", "3.0");
    data->setOption("printLead(12)", "false");
    auto dialog = optionsDialog(false);
    EXPECT_FALSE(dialog->checkPrintLeadCM5->isVisibleTo(dialog.get()));
    // With CM5 hidden, the channel list for full disclosure has 12 entries.
    EXPECT_EQ(dialog->comboFullDisclosurePrintChannelIndex->count(), 12);
    EXPECT_FALSE(dialog->pnErgo->isVisibleTo(dialog.get()));
    dialog->FormShow();
    dialog->comboFullDisclosureHeightFactor->setEditText(QStringLiteral("nada"));
    // Called directly, without show(). With full disclosure off, the invalid factor is not
    // checked, gives no warning, and leaves the stored values unchanged.
    dialog->btOKClick();
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_EQ(data->getOption("fullDisclosureMinutesPerPage"), "10");
    EXPECT_EQ(data->getOption("fullDisclosureHeightFactor"), "3.0");
    // The hidden CM5 box still writes its option.
    EXPECT_EQ(data->getOption("printLead(12)"), "false");
}

TEST_F(ReportDialogs, OptionsWithoutReportDataDoNotOpen)
{
    auto dialog = optionsDialog(false);
    dialog->setReportData(nullptr);
    try {
        // exec() throws before the dialog appears, so it never becomes visible.
        dialog->exec();
        FAIL();
    } catch (const TextError& e) {
        EXPECT_STREQ(e.what(), "reportData no fue asignado");
    }
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ReportDialogs, StressOptionsAreSwitchedAsAWhole)
{
    auto dialog = optionsDialog(true);
    // Disabling the stress group leaves the low-pass filter enabled, since it is not part of that
    // group.
    dialog->enableStressOptions(false);
    for (QWidget* w : std::initializer_list<QWidget*>{dialog->checkPrintProtocolTable, dialog->checkPrintSTSlopeGraphic,
                                                       dialog->rbPrintCompleteEventTrue, dialog->rbPrintTwoColumns,
                                                       dialog->checkPrintFullDisclosure})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(dialog->checkFilterLowPass->isEnabled());
    dialog->enableStressOptions(true);
    EXPECT_TRUE(dialog->checkPrintProtocolTable->isEnabled());
}

TEST_F(ReportDialogs, DataEditorRowsByProtocolAndBlankCellsRemoveUserData)
{
    TErgoStudy study;
    study.setReportData(data.get());
    study.getProtocol()->setType(ProtocolType::ECG);
    data->setUserData("QT_INTERVAL", "0.40/0.42");
    data->setUserData("SYS_BP_PER_STAGE", "130");
    TFormReportDataEditor editor;
    editor.setStudy(&study);
    editor.FormShow();
    // An ECG protocol gives six rows. Row 2 is the QT/QTc pair, and rows with no stored value show
    // empty.
    ASSERT_EQ(editor.dataGrid->rowCount(), 6);
    EXPECT_EQ(editor.dataGrid->item(2, 0)->text(), QStringLiteral("Int.QT/QTc"));
    EXPECT_EQ(editor.dataGrid->item(2, 1)->text(), QStringLiteral("0.40/0.42"));
    EXPECT_EQ(editor.dataGrid->item(0, 1)->text(), QString());
    // A blank cell removes the key from the user data. The other cell is stored with its
    // surrounding spaces trimmed.
    editor.dataGrid->item(4, 1)->setText(QStringLiteral("   "));
    editor.dataGrid->item(0, 1)->setText(QStringLiteral("  0.16 "));
    editor.show();
    QTest::mouseClick(editor.btOK, Qt::LeftButton);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    TXmlFileErgoReportData reread(reportFile, 0);
    EXPECT_FALSE(reread.hasUserData("SYS_BP_PER_STAGE"));
    EXPECT_EQ(reread.getUserData("PR_INTERVAL"), "0.16");
    EXPECT_EQ(reread.getUserData("QT_INTERVAL"), "0.40/0.42");

    // Calling FormShow again rebuilds the rows for the new protocol: ten rows for a treadmill
    // test, from PREDICTED_MAX_BPM to MAX_VO2.
    study.getProtocol()->setType(ProtocolType::TREADMILL);
    editor.FormShow();
    ASSERT_EQ(editor.dataGrid->rowCount(), 10);
    EXPECT_EQ(editor.keys().front(), "PREDICTED_MAX_BPM");
    EXPECT_EQ(editor.keys().back(), "MAX_VO2");
    study.setReportData(nullptr);
    // Without report data, FormShow throws instead of building rows.
    EXPECT_THROW(editor.FormShow(), TextError);
}

TEST_F(ReportDialogs, ProgressWindowShowsThePageCounter)
{
    // A new progress window starts with its page counter at 0.
    TFormReportProgress progress;
    EXPECT_EQ(progress.windowTitle(), QStringLiteral(" Preparando Informe"));
    EXPECT_EQ(progress.lbProcesando->text(), QStringLiteral("Procesando página:"));
    EXPECT_EQ(progress.lbPage->text(), QStringLiteral("0"));
}

}  // namespace
