#include "app/ProgramWindows.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

#include "app/StudyOpening.h"
#include "app/NewStudyFlow.h"
#include "app/TAboutBox.h"
#include "app/TFormStudy.h"
#include "app/TMainForm.h"
#include "controllers/TTestController.h"
#include "dialogs/TFormControllerConfig.h"
#include "dialogs/TFormEventEditor.h"
#include "dialogs/TFormOpenStudy.h"
#include "study/TVclErgoDatabase.h"
#include "dialogs/TFormPreStudyDialog.h"
#include "dialogs/TFormProtocolEdit.h"
#include "dialogs/TFormProtocolStageEdit.h"
#include "dialogs/TFormStudyData.h"
#include "dialogs/TFormScreenRes.h"
#include "reports/TFormReportDataEditor.h"
#include "reports/TFormReportOptions.h"
#include "reports/TFormReportProgress.h"

// One line per window, in this order. A window built later takes its place
// on its own line; until then its line stays a comment.
void createProgramWindows(TMainForm* mainForm)
{
    AboutBox = new TAboutBox(mainForm);
    FormControllerConfig = new TFormControllerConfig(ergoDatabase, nullptr, mainForm);
    FormEventEditor = new TFormEventEditor(mainForm);
    // FormFilterConfig = new TFormFilterConfig(mainForm);
    // FormImport = new TFormImport(mainForm);
    // FormInstitutionDataConfig = new TFormInstitutionDataConfig(mainForm);
    // FormLanguageConfig = new TFormLanguageConfig(mainForm);
    FormOpenStudy = new TFormOpenStudy(mainForm, ergoDatabase);
    // FormPatientData = new TFormPatientData(mainForm);
    // FormPatientList = new TFormPatientList(mainForm);
    FormProtocolStageEdit = new TFormProtocolStageEdit(ergoDatabase, mainForm);
    FormProtocolEdit = new TFormProtocolEdit(ergoDatabase, FormProtocolStageEdit, mainForm);
    FormReportDataEditor = new TFormReportDataEditor(mainForm);
    FormReportOptions = new TFormReportOptions(mainForm);
    // FormSourceConfig = new TFormSourceConfig(mainForm);
    // FormSTCalcConfig = new TFormSTCalcConfig(mainForm);
    FormStudyData = new TFormStudyData(ergoDatabase, FormProtocolStageEdit, mainForm);
    // FormStudyOrganizer = new TFormStudyOrganizer(mainForm);
    // FormSummaryEdit = new TFormSummaryEdit(mainForm);
    // FormWorkingUnitsConfig = new TFormWorkingUnitsConfig(mainForm);
    // FormDerivationImage = new TFormDerivationImage(mainForm);
    // FormSetBloodPressure = new TFormSetBloodPressure(mainForm);
    FormScreenRes = new TFormScreenRes(mainForm, TMainForm::screenSize());
    FormControllerTest = new TFormControllerTest(ergoDatabase, mainForm);
    FormControllerConfig->setTestDialog(FormControllerTest);
    FormReportProgress = new TFormReportProgress(mainForm);
    // FormPhraseEdit = new TFormPhraseEdit(mainForm);
    FormPreStudyDialog = new TFormPreStudyDialog(mainForm);
}

namespace {

template <typename T>
void deleteWindow(T*& window)
{
    delete window;
    window = nullptr;
}

} // namespace

void destroyProgramWindows()
{
    StudyOpening::setWindowHost({});
    deleteWindow(FormPreStudyDialog);
    deleteWindow(FormScreenRes);
    deleteWindow(FormStudyData);
    deleteWindow(FormProtocolEdit);
    deleteWindow(FormProtocolStageEdit);
    deleteWindow(FormOpenStudy);
    deleteWindow(FormReportDataEditor);
    deleteWindow(FormReportOptions);
    deleteWindow(FormReportProgress);
    deleteWindow(FormEventEditor);
    deleteWindow(FormControllerConfig);
    deleteWindow(FormControllerTest);
    deleteWindow(AboutBox);
}

// One line (or block) per action that a window outside the main window
// carries out. Actions left out here tell the operator that the function is
// not available yet.
void connectProgramWindows(TMainForm& mainForm)
{
    connectNewStudyFlow(mainForm);
    // FileOpen, FileSaveReport, FilePrintReport, StudyData, RiskFactor: the study windows.
    StudyOpening::connectStudyReview(mainForm);
    // FileOrganizer, FileCopyAndLoad, ConfigInstitutionData, ConfigFilter, ConfigColorCode,
    // ConfigRecordingSource, ConfigSTCalc, ConfigWorkingUnits, ConfigLanguage (the dialog;
    // the main window applies the language after it), Convenios1Click: the settings windows.
    mainForm.setActionHandler("ConfigProtocols", [](TMainForm&, QAction*) { FormProtocolEdit->exec(); });
    mainForm.setActionHandler("ConfigController", [](TMainForm&, QAction*) {
        if (FormControllerConfig)
            FormControllerConfig->exec();
    });
    // The test controller puts up what it would have done.
    TTestController::setMessageHandler([](const std::string& title, const std::string& text) {
        QMessageBox::information(QApplication::activeWindow(), QString::fromStdString(title),
                                 QString::fromStdString(text));
    });
}
