#include "app/ProgramWindows.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>

#include "app/StudyOpening.h"
#include "app/NewStudyFlow.h"
#include "app/TAboutBox.h"
#include "app/TFormStudy.h"
#include "app/TMainForm.h"
#include "controllers/TTestController.h"
#include "dialogs/ConfigDialogs.h"
#include "dialogs/TFormAuxConfig.h"
#include "dialogs/TFormColorCodeConfig.h"
#include "dialogs/TFormControllerConfig.h"
#include "dialogs/TFormEventEditor.h"
#include "dialogs/DialogServices.h"
#include "dialogs/TFormSummaryEdit.h"
#include "dialogs/TFrameSetBloodPressure.h"
#include "dialogs/TFormImport.h"
#include "dialogs/TFormInstitutionDataConfig.h"
#include "dialogs/TFormLanguageConfig.h"
#include "dialogs/TFormOpenStudy.h"
#include "dialogs/TFormPatientData.h"
#include "dialogs/TFormPatientList.h"
#include "study/TVclErgoDatabase.h"
#include "dialogs/TFormPreStudyDialog.h"
#include "dialogs/TFormProtocolEdit.h"
#include "dialogs/TFormProtocolStageEdit.h"
#include "dialogs/TFormStudyData.h"
#include "dialogs/TFormScreenRes.h"
#include "dialogs/TFormStudyOrganizer.h"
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
    FormFilterConfig = new TFormFilterConfig(mainForm);
    FormImport = new TFormImport(mainForm);
    FormInstitutionDataConfig = new TFormInstitutionDataConfig(mainForm);
    FormLanguageConfig = new TFormLanguageConfig(mainForm);
    FormOpenStudy = new TFormOpenStudy(mainForm, ergoDatabase);
    FormPatientData = new TFormPatientData(mainForm);
    FormPatientList = new TFormPatientList(mainForm);
    FormProtocolStageEdit = new TFormProtocolStageEdit(ergoDatabase, mainForm);
    FormProtocolEdit = new TFormProtocolEdit(ergoDatabase, FormProtocolStageEdit, mainForm);
    FormReportDataEditor = new TFormReportDataEditor(mainForm);
    FormReportOptions = new TFormReportOptions(mainForm);
    FormSourceConfig = new TFormSourceConfig(mainForm);
    FormSTCalcConfig = new TFormSTCalcConfig(mainForm);
    FormStudyData = new TFormStudyData(ergoDatabase, FormProtocolStageEdit, mainForm);
    FormStudyOrganizer = new TFormStudyOrganizer(mainForm, ergoDatabase, FormOpenStudy);
    FormOpenStudy->setOrganizer([] { FormStudyOrganizer->exec(); });
    FormSummaryEdit = new TFormSummaryEdit(ergoDatabase, mainForm);
    FormWorkingUnitsConfig = new TFormWorkingUnitsConfig(mainForm);
    FormDerivationImage = new TFormDerivationImage(mainForm);
    FormSetBloodPressure = new TFormSetBloodPressure(mainForm);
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
    deleteWindow(FormWorkingUnitsConfig);
    deleteWindow(FormStudyOrganizer);
    deleteWindow(FormSTCalcConfig);
    deleteWindow(FormSourceConfig);
    deleteWindow(FormPatientList);
    deleteWindow(FormPatientData);
    deleteWindow(FormLanguageConfig);
    deleteWindow(FormInstitutionDataConfig);
    deleteWindow(FormImport);
    deleteWindow(FormFilterConfig);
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
    deleteWindow(FormSummaryEdit);
    deleteWindow(FormDerivationImage);
    deleteWindow(FormSetBloodPressure);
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
    // The settings windows (the main window applies a new language after its dialog).
    auto modal = [&mainForm](const char* action, auto** window) {
        mainForm.setActionHandler(action, [window](TMainForm&, QAction*) {
            if (*window != nullptr)
                (*window)->exec();
        });
    };
    modal("FileOrganizer", &FormStudyOrganizer);
    modal("FileCopyAndLoad", &FormImport);
    modal("ConfigInstitutionData", &FormInstitutionDataConfig);
    modal("ConfigFilter", &FormFilterConfig);
    modal("ConfigRecordingSource", &FormSourceConfig);
    modal("ConfigSTCalc", &FormSTCalcConfig);
    modal("ConfigWorkingUnits", &FormWorkingUnitsConfig);
    modal("ConfigLanguage", &FormLanguageConfig);
    // The colour groups dialog is made per use, without an owner; its
    // demonstration recording lies in the program's folder.
    mainForm.setActionHandler("ConfigColorCode", [](TMainForm&, QAction*) {
        TFormColorCodeConfig dialog(nullptr, ergoDatabase, QCoreApplication::applicationDirPath());
        dialog.exec();
    });
    // The six reference tables share one editor, made per use.
    mainForm.setActionHandler("Convenios1Click", [](TMainForm& form, QAction* sender) {
        const int tag = sender ? sender->data().toInt() : -1;
        // The editor starts from the list as stored now.
        if (ergoDatabase != nullptr)
            ergoDatabase->readAuxTablesIfChanged();
        std::vector<std::string>* list = form.referenceList(tag);
        if (list == nullptr)
            return;
        TFormAuxConfig editor(&form, form.referenceTitle(tag).remove('&').toStdString(), list);
        if (editor.exec() == QDialog::Accepted && ergoDatabase != nullptr)
            ergoDatabase->saveAuxTables();
    });
    mainForm.setActionHandler("ConfigProtocols", [](TMainForm&, QAction*) { FormProtocolEdit->exec(); });
    mainForm.setActionHandler("ConfigController", [](TMainForm&, QAction*) {
        if (FormControllerConfig)
            FormControllerConfig->exec();
    });
    auto& services = DialogServices::instance();
    // The study-data dialog's list buttons edit their reference list in the
    // same editor as the menu's "Tablas de Referencias", made per use and
    // owned by the dialog; the dialog saves the tables after OK.
    services.editReferenceList = [](QWidget* parent, const QString& title, std::vector<std::string>& list) {
        TFormAuxConfig editor(parent, title.toStdString(), &list);
        return editor.exec() == QDialog::Accepted;
    };
    // The patient of an earlier study is chosen in the open-study dialog.
    services.chooseStudy = [](QWidget*) {
        if (FormOpenStudy == nullptr || FormOpenStudy->exec() != QDialog::Accepted)
            return 0;
        return FormOpenStudy->studyId;
    };
    // The lead-placement window: without waiting from the session window,
    // modally from the study-data dialog.
    services.showLeadPlacement = [](QWidget*, bool modal) {
        if (!FormDerivationImage)
            return;
        if (modal) {
            FormDerivationImage->exec();
        } else {
            FormDerivationImage->show();
            FormDerivationImage->raise();
        }
    };
    services.hideLeadPlacement = [] {
        if (FormDerivationImage)
            FormDerivationImage->hide();
    };
    // The test controller puts up what it would have done.
    TTestController::setMessageHandler([](const std::string& title, const std::string& text) {
        QMessageBox::information(QApplication::activeWindow(), QString::fromStdString(title),
                                 QString::fromStdString(text));
    });
}
