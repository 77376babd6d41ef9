#pragma once
#include <QFrame>

#include <functional>
#include <string>

#include "analysis/IBeatClassificatorObserver.h"

class QLabel;
class QProgressBar;
class QWidget;
class TErgoDatabase;
class TErgoStudy;
class TFormOpenStudy;
class TFormStudy;
class TMainForm;
struct ListedStudy;

// Shows a classification's progress on the main window's panel: the bar's
// position and the stage ("Agrupando morfologías...", "Creando clases...",
// "Etiquetando latidos..."), repainted at once, since no events are
// processed until the classification returns.
class TClassificatorProgress : public IBeatClassificatorObserver {
public:
    TClassificatorProgress(QProgressBar* progressClassification, QLabel* lbClassificationStage)
        : progressClassification(progressClassification), lbClassificationStage(lbClassificationStage)
    {
    }
    void classificationProgress(TBeatClassificator* source, const char* step, double percent) override;

private:
    QProgressBar* progressClassification;
    QLabel* lbClassificationStage;
};

// The panel "panelClassificationProgress" with its stage label
// "lbClassificationStage" and its bar "progressClassification".
class TClassificationProgressPanel : public QFrame {
    Q_OBJECT
public:
    explicit TClassificationProgressPanel(QWidget* parent);
    QLabel* lbClassificationStage = nullptr;
    QProgressBar* progressClassification = nullptr;
};

// Bringing a stored study to the screen and keeping its results current,
// for the main window: opening a study picked in the open-study dialog,
// classifying a fresh recording's beats with a progress panel, running the
// rhythm analyses and creating the study window.
namespace StudyOpening {

// Groups the beats of a freshly recorded study into classes (every valid
// beat into the default class when classify is false), over the wavelet
// transform of its signal presented at 250 samples per second; the beats
// are not detected again. The progress panel is shown centred in host (its
// own "panelClassificationProgress" when it has one) and taken down however
// the classification ends, as are the wait cursor and the classifier chain.
// extraObserver, when given, is told of the progress as well.
void classifyBeats(QWidget* host, TErgoStudy* study, bool classify,
                   IBeatClassificatorObserver* extraObserver = nullptr);

// Saves the study for a window that must not freeze: when another process
// holds the database folder, the progress panel (as classifyBeats shows it)
// says what the program waits for and names the study being saved, and the
// windows are repainted and timers run until the save is done or fails; no
// window closes meanwhile (the program is not quit from under the wait).
// The panel goes however the wait ends. A wait that reaches the folder
// lock's limit asks the operator whether to wait again; one the operator
// leaves throws FolderLock::WaitGivenUp, the study unsaved, whose text says
// in the program's language that another program still uses the folder
// (the lock's own text goes to the trace). Errors reach the caller.
void saveStudyShowingWait(QWidget* host, TErgoDatabase& database, TErgoStudy* study);

// Makes a change of the study and saves it as saveStudyShowingWait does. A
// save refused or failed keeps nothing of the change: the study is left
// with what is stored (see StudyChange), and the error reaches the caller.
void saveStudyChange(QWidget* host, TErgoDatabase& database, TErgoStudy* study,
                     const std::function<void()>& change);

// Runs the study's rhythm analyses under the wait cursor.
void updateStudyResults(TErgoStudy* study);

// The patient's name and the study's date as the study holds them ("Ana
// Pérez - 15/12/26"), as a study window's caption shows them after
// "Estudio: " and a wait for its save names the study.
QString studyName(TErgoStudy* study);

// Creates the study window of an open study (captioned as TFormStudy
// says) and hands it to the window host (see setWindowHost).
TFormStudy* openStudyWindow(TErgoStudy* study, TErgoDatabase* database = nullptr);

// Where new study windows go. The main window sets a host that places them
// as its document windows; without one a study window shows itself
// maximised as a window of its own.
void setWindowHost(std::function<void(TFormStudy*)> host);

// Opens the stored study, runs its analyses and shows it in a study window.
// A study whose recording never ended (not processed) is first processed as
// after a recording (showRecordedStudy), its beats classified as the setting
// "show/classification" says.
// A failure is traced and shown to the user ("Error al abrir estudio: ...")
// and leaves nothing open; the answer is then null.
TFormStudy* openStoredStudy(QWidget* parent, TErgoDatabase& database, int studyId);
// The same for a study a list showed: opened only while the study of its
// id is still that one; otherwise the failure says the study is not in the
// database.
TFormStudy* openStoredStudy(QWidget* parent, TErgoDatabase& database, const ListedStudy& listed);

// What follows a session that recorded something, or opens a recording cut
// before its End: the processing of every recording
// (RecordingEnd::processRecording, which makes what End leaves and the study
// lacks, saves it, classifies its beats as classify says and marks it
// processed), then its analyses run and the study shown in a study window.
// Errors reach the caller (the new-study flow reports them); the study is
// then closed.
TFormStudy* showRecordedStudy(QWidget* host, TErgoDatabase& database, TErgoStudy* study, bool classify);

// The main window's "Abrir estudio": the open-study dialog, then
// openStoredStudy of the chosen study. Null when cancelled or failed.
TFormStudy* fileOpen(QWidget* parent, TFormOpenStudy& dialog, TErgoDatabase& database);

// The main window's "Datos del estudio" (and "Factores de Riesgo...", which
// opens the dialog on its risk-factor page): edits the patient and study
// data of the study window's study; OK saves the study and redraws its ECG
// view, Cancel changes nothing.
void studyDataExecute(QWidget* parent, TFormStudy* window, bool riskFactorPage);

// "Guardar informe" / "Imprimir informe" ("saveReport" or "printReport"):
// runs the analyses when the beats were edited, shows the report view and
// passes the command on.
void reportCommand(TFormStudy* window, const std::string& command);

// Attaches opening a study, the study data and the report commands to the
// main window's actions, and makes the study windows its document windows.
void connectStudyReview(TMainForm& mainForm);

}  // namespace StudyOpening
