/*
 * Opens stored and freshly recorded studies in windows, runs beat classification behind a progress
 * panel, and saves study changes while another program may hold the study folder. openStoredStudy
 * loads a study and either hands an unfinished recording to showRecordedStudy for processing or
 * runs its analyses and opens it through openStudyWindow. openStudyWindow gives each window to the
 * host that setWindowHost stored; connectStudyReview stores the main form's. saveStudyChange
 * applies a change, saves it through saveStudyShowingWait and undoes it if either step fails;
 * studyDataExecute uses it for the study data dialog. Opening failures are traced and shown, and
 * the half-opened study is closed.
 */
#include "app/StudyOpening.h"

#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QTabWidget>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "acquisition/RecordingEnd.h"
#include "analysis/TBeatClusterizer.h"
#include "app/TFormStudy.h"
#include "app/TFrameReportView.h"
#include "app/TFrameStudyView.h"
#include "app/TMainForm.h"
#include "dialogs/TFormProtocolStageEdit.h"
#include "dialogs/TFormStudyData.h"
#include "study/FixedText.h"
#include "dialogs/TFormOpenStudy.h"
#include "dialogs/UiSupport.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "study/ConfigurationKeys.h"
#include "study/FolderLock.h"
#include "study/PersonName.h"
#include "study/StudyChange.h"
#include "signal/TECGWaveletTransform.h"
#include "signal/TResampledSignal.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

namespace {

// The rate the classifier works at.
constexpr int classificationRate = 250;

// Empty until setWindowHost is called, and shared by every window opened afterwards.
std::function<void(TFormStudy*)>& windowHost()
{
    static std::function<void(TFormStudy*)> host;
    return host;
}

// Tells two observers of one classification.
class ProgressFanOut : public IBeatClassificatorObserver {
public:
    // first must be non-null because it is always called; second may be null.
    ProgressFanOut(IBeatClassificatorObserver* first, IBeatClassificatorObserver* second)
        : first(first), second(second)
    {
    }
    void classificationProgress(TBeatClassificator* source, const char* step, double percent) override
    {
        first->classificationProgress(source, step, percent);
        if (second)
            second->classificationProgress(source, step, percent);
    }

private:
    IBeatClassificatorObserver* first;
    IBeatClassificatorObserver* second;
};

QString studyDate(TErgoStudy* study)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The stored text is read as a four-digit year followed by two digits for each of month, day,
    // hour, minute and second. Fields that fail to parse stay 0.
    std::sscanf(study->getStudyDateTime(), "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second);
    const QDate date(year, month, day);
    // A zero or out-of-range month or day makes the date invalid, and the name then gets an empty
    // date part.
    return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
}

// While a save waits for another program, nothing of the window it was
// asked from closes: neither the study window whose study is saved nor the
// program may go from under the wait (a second close, a quit asked again).
class ClosesRefused : public QObject {
public:
    // The filter is installed on the whole application, so every widget's close event passes
    // through it until this object is destroyed.
    explicit ClosesRefused(QWidget* window) : window(window) { QCoreApplication::instance()->installEventFilter(this); }
    ~ClosesRefused() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        // QPointer becomes null if the window is destroyed, and from then on nothing is refused.
        if (event->type() != QEvent::Close || !widget || !window)
            return false;
        // Only the guarded window and the widgets inside it are kept open; other windows close as
        // usual.
        if (widget != window && !window->isAncestorOf(widget))
            return false;
        // Ignoring the event and returning true swallows it, so the widget stays open.
        event->ignore();
        return true;
    }

private:
    QPointer<QWidget> window;
};

}  // namespace

// ---- progress ----

void TClassificatorProgress::classificationProgress(TBeatClassificator*, const char* step, double percent)
{
    // Fractions are dropped, giving a whole value within the bar's 0 to 100 range.
    progressClassification->setValue(static_cast<int>(percent));
    // Classification runs on the calling thread without returning to the event loop, so repaint
    // draws at once rather than waiting for an update.
    progressClassification->repaint();
    // A null step becomes empty text. The three known step names get translated labels, and any
    // other name is shown as received.
    const std::string name = step ? step : "";
    QString text;
    if (name == "merge")
        text = QCoreApplication::translate("TMainForm", "Agrupando morfologías...");
    else if (name == "classes")
        text = QCoreApplication::translate("TMainForm", "Creando clases...");
    else if (name == "labeling")
        text = QCoreApplication::translate("TMainForm", "Etiquetando latidos...");
    else
        text = QString::fromUtf8(name.c_str());
    lbClassificationStage->setText(text);
    lbClassificationStage->repaint();
}

TClassificationProgressPanel::TClassificationProgressPanel(QWidget* parent) : QFrame(parent)
{
    // Both operations below find this panel, its label and its bar by these object names.
    setObjectName("panelClassificationProgress");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    lbClassificationStage = new QLabel(tr("Clasificando..."), this);
    lbClassificationStage->setObjectName("lbClassificationStage");
    progressClassification = new QProgressBar(this);
    progressClassification->setObjectName("progressClassification");
    progressClassification->setRange(0, 100);
    layout->addWidget(lbClassificationStage);
    layout->addWidget(progressClassification);
    // This is the size used to centre the panel over its host; the panel stays hidden until an
    // operation shows it.
    resize(360, 80);
    hide();
}

// ---- operations ----

namespace StudyOpening {

QString studyName(TErgoStudy* study)
{
    // The result reads as the patient's name, a dash, and the study date in short locale format.
    const std::string patient = personName({study->getProperty("patient/name"), study->getProperty("patient/surname")});
    return QString::fromStdString(patient) + " - " + studyDate(study);
}

void classifyBeats(QWidget* host, TErgoStudy* study, bool classify, IBeatClassificatorObserver* extraObserver)
{
    // The host's own panel when it has one, else one made for this run.
    auto* panel = host ? host->findChild<QWidget*>("panelClassificationProgress") : nullptr;
    // A panel made here is owned and deleted on return; a host's own panel is only hidden.
    std::unique_ptr<TClassificationProgressPanel> madePanel;
    if (!panel) {
        madePanel = std::make_unique<TClassificationProgressPanel>(host);
        panel = madePanel.get();
    }
    auto* bar = panel->findChild<QProgressBar*>("progressClassification");
    auto* label = panel->findChild<QLabel*>("lbClassificationStage");
    // Centred on the host: a 1000×600 host and a 360×80 panel give a position of (320, 260).
    if (host)
        panel->move((host->width() - panel->width()) / 2, (host->height() - panel->height()) / 2);
    // The panel comes down however the classification ends.
    struct PanelGuard {
        QWidget* panel;
        // panelGuard is declared after madePanel, so this destructor runs first and hides a panel
        // that still exists, whether the run returns or throws.
        ~PanelGuard()
        {
            panel->hide();
            if (panel->parentWidget())
                panel->parentWidget()->update();
        }
    } panelGuard{panel};
    panel->show();
    panel->raise();
    panel->repaint();

    // Reports each step to the panel's bar and label; ProgressFanOut also passes every report to
    // extraObserver when one is given.
    TClassificatorProgress progress(bar, label);
    ProgressFanOut observers(&progress, extraObserver);
    WaitCursor wait;
    // Made and deleted in this order: presented signal, transform, clusterizer.
    TResampledSignal<short> presented(study->getSignal(), classificationRate);
    TECGWaveletTransform<short> transform(&presented);
    TBeatClusterizer clusterizer(&transform, false);
    // The observer is added before start so that progress from every step reaches the panel.
    clusterizer.addObserver(&observers);
    clusterizer.setClassification(study->getBeatClassification());
    // Runs in three steps on this thread: start with the study's beat list and signal, classifyAll
    // with the caller's flag, then finish. The resampled 250 Hz signal feeds only the transform.
    clusterizer.start(study->getBeatList(), study->getSignal(), nullptr);
    clusterizer.classifyAll(classify);
    clusterizer.finish();
}

void saveStudyShowingWait(QWidget* host, TErgoDatabase& database, TErgoStudy* study)
{
    // The panel stays null until saveStudyWaiting first calls showWait. A save that never calls it
    // shows nothing, and the guard has nothing to undo.
    std::unique_ptr<TClassificationProgressPanel> madePanel;
    QWidget* panel = nullptr;
    // The panel goes however the wait ends: saved, failed or left.
    struct PanelGuard {
        // Holding a reference lets the guard see a panel chosen later inside showWait. The range
        // is restored because showWait may have made the host's shared panel indeterminate.
        QWidget*& panel;
        ~PanelGuard()
        {
            if (!panel)
                return;
            panel->hide();
            panel->findChild<QProgressBar*>("progressClassification")->setRange(0, 100);
        }
    } panelGuard{panel};
    // Created on the first wait, reset while the operator is asked whether to wait again, and
    // destroyed when this function returns.
    std::optional<ClosesRefused> closesRefused;
    const auto showWait = [&] {
        if (!panel) {
            panel = host ? host->findChild<QWidget*>("panelClassificationProgress") : nullptr;
            if (!panel) {
                madePanel = std::make_unique<TClassificationProgressPanel>(host);
                panel = madePanel.get();
            }
            panel->findChild<QLabel*>("lbClassificationStage")
                ->setText(QCoreApplication::translate("TMainForm",
                                                      "Esperando a otro programa que usa la carpeta de estudios...") +
                          "\n" +
                          QCoreApplication::translate("TMainForm", "Estudio que se guarda: %1").arg(studyName(study)));
            // A 0–0 range makes QProgressBar show an indeterminate busy bar.
            panel->findChild<QProgressBar*>("progressClassification")->setRange(0, 0);
            if (host)
                panel->move((host->width() - panel->width()) / 2, (host->height() - panel->height()) / 2);
            panel->show();
            panel->raise();
        }
        // After a reset in the catch below, the next wait refuses closes again.
        if (!closesRefused && host)
            closesRefused.emplace(host->window());
        // Painting and timers go on; the operator's clicks wait for the save.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    };
    // The save repeats until it succeeds or the operator declines to wait again; any other
    // exception passes straight to the caller.
    for (;;) {
        try {
            database.saveStudyWaiting(study, showWait);
            return;
        } catch (const FolderLock::WaitGivenUp& e) {
            // Closes are allowed again while the question is shown.
            closesRefused.reset();
            // Another program held the folder all that time: the operator
            // waits again, or leaves the study unsaved to the caller.
            const auto answer = QMessageBox::question(
                host, QCoreApplication::translate("TMainForm", "Atención"),
                QCoreApplication::translate("TMainForm", "Otro programa sigue usando la carpeta de estudios y el "
                                                         "estudio todavía no se guardó.\n¿Desea esperar de nuevo?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (answer != QMessageBox::Yes) {
                // The lock's own words are for the trace; the operator reads
                // why in the program's language.
                Traza::getInstance()->printText(1, std::string("Espera de la carpeta de estudios abandonada: ") +
                                                       e.what());
                // The caller receives a WaitGivenUp carrying translated text, while the lock's own
                // message went only to the trace.
                throw FolderLock::WaitGivenUp(
                    QCoreApplication::translate("TMainForm", "Otro programa sigue usando la carpeta de estudios.")
                        .toStdString());
            }
        }
    }
}

void saveStudyChange(QWidget* host, TErgoDatabase& database, TErgoStudy* study, const std::function<void()>& change)
{
    // made is built before the change runs. made() is called once the change has run, whether it
    // finished or threw, and always before undo().
    StudyChange made(*study);
    try {
        change();
    } catch (...) {
        made.made();
        made.undo();
        // The change's own exception reaches the caller unchanged; no save was attempted.
        throw;
    }
    made.made();
    try {
        // A failed save, including a declined wait, undoes the whole change before the exception
        // is rethrown.
        saveStudyShowingWait(host, database, study);
    } catch (...) {
        made.undo();
        throw;
    }
}

void updateStudyResults(TErgoStudy* study)
{
    WaitCursor wait;
    // Runs the study's analyses with no observer, under a wait cursor.
    study->runAnalyses(nullptr);
}

void setWindowHost(std::function<void(TFormStudy*)> host)
{
    // Replaces any earlier host. An empty function makes each window show itself maximized.
    windowHost() = std::move(host);
}

TFormStudy* openStudyWindow(TErgoStudy* study, TErgoDatabase* database)
{
    TFormStudy* window = nullptr;
    {
        WaitCursor wait;
        // The window has no parent, and the wait cursor covers only its construction.
        window = new TFormStudy(nullptr, study, database);
    }
    if (windowHost())
        windowHost()(window);
    else
        window->showMaximized();
    return window;
}

namespace {

// openStoredStudy of the study that open opens.
TFormStudy* openStoredStudyWith(QWidget* parent, TErgoDatabase& database, int studyId,
                                const std::function<TErgoStudy*()>& open)
{
    // Stays null until open returns a study, so fail closes only a study that was actually opened.
    TErgoStudy* study = nullptr;
    auto fail = [&](const std::string& trace, const QString& shown) {
        Traza::getInstance()->printText(1, trace);
        // Nothing of the failed opening stays open.
        if (study)
            database.closeStudy(study);
        QMessageBox::critical(parent, QCoreApplication::translate("TMainForm", "Atención"), shown);
    };
    try {
        study = open();
        if (!study)
            throw TextError(QCoreApplication::translate("TMainForm", "el estudio %1 no se encuentra en la base de datos")
                                .arg(studyId)
                                .toStdString());
        // An unprocessed study is shown as it stands when the folder is read-only or another
        // program holds it. Only in the remaining case is it processed here.
        if (study->getStatus() != PROCESSED_STUDY && database.isReadOnly()) {
            // Processing writes the study's files, which a folder that cannot
            // be written refuses: what was recorded is shown as it stands.
            Traza::getInstance()->printText(1, "El estudio " + std::to_string(studyId) +
                                                   " no termino de grabarse; la carpeta es de solo lectura y se "
                                                   "muestra sin procesar");
        } else if (study->getStatus() != PROCESSED_STUDY && database.isStudyHeldElsewhere(studyId)) {
            // Another program is still recording (or processing) it: it is
            // shown as it stands, and nothing of it is written here.
            Traza::getInstance()->printText(1, "El estudio " + std::to_string(studyId) +
                                                   " esta abierto en otro programa; se muestra sin procesar");
        } else if (study->getStatus() != PROCESSED_STUDY) {
            // A recording that never reached its end (the program was
            // killed): what was recorded is processed as after End.
            Traza::getInstance()->printText(1, "El estudio " + std::to_string(studyId) +
                                                   " no termino de grabarse; se procesa lo grabado");
            TErgoStudy* cut = study;
            // Cleared before the hand-off, because showRecordedStudy closes the study itself when
            // it fails; fail must not close it a second time.
            study = nullptr;
            // The configured setting decides whether beats are classified during processing.
            return showRecordedStudy(parent, database, cut, ConfigurationKeys::readShowClassification(database));
        }
        // If analyses or window creation throw, fail closes the study.
        updateStudyResults(study);
        return openStudyWindow(study, &database);
    } catch (const TextError& e) {
        // The (1) and (2) in the trace tell which handler caught the error.
        fail(std::string("Error al abrir estudio (1): ") + e.what(),
             QCoreApplication::translate("TMainForm", "Error al abrir estudio: ") +
                 QString::fromStdString(userErrorText(e)));
    } catch (const std::exception& e) {
        fail(std::string("Error al abrir estudio (2): ") + e.what(),
             QCoreApplication::translate("TMainForm", "Error al abrir estudio: ") +
                 QString::fromStdString(userErrorText(e)));
    } catch (...) {
        fail("Error no especificado al abrir estudio",
             QCoreApplication::translate("TMainForm", "Error no especificado al abrir estudio"));
    }
    // Null after any failure that was traced and shown to the operator.
    return nullptr;
}

}  // namespace

TFormStudy* openStoredStudy(QWidget* parent, TErgoDatabase& database, int studyId)
{
    // The two overloads differ only in how the study is loaded; the listed one takes its id from
    // the list entry.
    return openStoredStudyWith(parent, database, studyId, [&] { return database.openStudy(studyId); });
}

TFormStudy* openStoredStudy(QWidget* parent, TErgoDatabase& database, const ListedStudy& listed)
{
    return openStoredStudyWith(parent, database, listed.id, [&] { return database.openListedStudy(listed); });
}

TFormStudy* showRecordedStudy(QWidget* host, TErgoDatabase& database, TErgoStudy* study, bool classify)
{
    // The id is kept for the error text, since the reopened study may be null.
    const int id = study->getId();
    try {
        // Another program may hold the folder for a while: the window says
        // so and stays painted meanwhile.
        RecordingEnd::processRecording(
            database, study, [&](TErgoStudy* recorded) { classifyBeats(host, recorded, classify); },
            [&](TErgoStudy* recorded) { saveStudyShowingWait(host, database, recorded); });
    } catch (...) {
        // Processing failed: the study is closed here and the exception goes to the caller.
        database.closeStudy(study);
        throw;
    }
    // Later steps use the study that reopenStudy returns. A null result leaves nothing to close.
    study = RecordingEnd::reopenStudy(database, study);
    if (!study)
        throw TextError(QCoreApplication::translate("TMainForm", "el estudio %1 no se encuentra en la base de datos")
                            .arg(id)
                            .toStdString());
    try {
        updateStudyResults(study);
        return openStudyWindow(study, &database);
    } catch (...) {
        // The reopened study is closed if its analyses or its window fail.
        database.closeStudy(study);
        throw;
    }
}

TFormStudy* fileOpen(QWidget* parent, TFormOpenStudy& dialog, TErgoDatabase& database)
{
    traceClick("fMain", "Abrir Estudio");
    // A cancelled dialog opens nothing and returns null.
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    // The area the dialog covered is repainted before a possibly long open begins.
    if (parent)
        parent->repaint();
    TFormStudy* window = openStoredStudy(parent, database, dialog.chosenStudy);
    if (parent)
        parent->update();
    return window;
}

void studyDataExecute(QWidget* parent, TFormStudy* window, bool riskFactorPage)
{
    // Nothing happens without an active window, its study and the program's database.
    if (!window || !window->getStudy() || !ergoDatabase)
        return;
    TErgoStudy* study = window->getStudy();
    // The program's dialog, made at start-up; one of our own where there is none.
    std::unique_ptr<TFormProtocolStageEdit> stages;
    std::unique_ptr<TFormStudyData> own;
    if (!FormStudyData) {
        stages = std::make_unique<TFormProtocolStageEdit>(ergoDatabase, parent);
        own = std::make_unique<TFormStudyData>(ergoDatabase, stages.get(), parent);
    }
    TFormStudyData& dialog = FormStudyData ? *FormStudyData : *own;
    dialog.pages()->setCurrentWidget(riskFactorPage ? dialog.risksPage() : dialog.dataPage());
    // The dialog edits an existing study rather than a new one.
    dialog.newStudy = false;

    TErgoDatabase::StudyData& data = dialog.studyData;
    data.id = study->getId();
    data.patientId = study->getPatientId();
    // One table is shared by the loading loop and the change below, so each dialog field is read
    // from and written back to the same property.
    const struct {
        FieldRef field;
        const char* property;
    } texts[] = {
        {fieldRef(data.patientAge), "patient/age"},
        {fieldRef(data.patientWeight), "patient/weight"},
        {fieldRef(data.patientHeight), "patient/height"},
        {fieldRef(data.patientTrainingZoneMax), "patient/trainingZoneMax"},
        {fieldRef(data.patientTrainingZoneSubMax), "patient/trainingZoneSubMax"},
        {fieldRef(data.institutionName), "institutionName"},
        {fieldRef(data.doctorName), "doctorName"},
        {fieldRef(data.referringDoctorName), "referringDoctorName"},
        {fieldRef(data.treatment), "treatment"},
        {fieldRef(data.indication), "indication"},
        {fieldRef(data.comments), "comments"},
    };
    for (const auto& t : texts)
        t.field.set(study->getProperty(t.property));
    setField(data.recordingDateTime, study->getRecordingDateTime());
    setField(data.studyDateTime, study->getStudyDateTime());
    dialog.setRiskFactors(study->getRiskFactors());

    // A cancelled dialog leaves the study untouched.
    if (dialog.exec() != QDialog::Accepted)
        return;

    // Every field the dialog gives back; undone whole when the save is refused.
    const auto change = [&] {
        dialog.getRiskFactors(study->getRiskFactors());
        study->setPatientId(data.patientId);
        for (const auto& t : texts)
            study->setProperty(t.property, t.field.text());
        // Writes at most 15 characters plus the terminator; longer text is cut short.
        std::snprintf(study->getRecordingDateTime(), 16, "%s", fieldText(data.recordingDateTime).c_str());
        std::snprintf(study->getStudyDateTime(), 16, "%s", fieldText(data.studyDateTime).c_str());
        // The patient fields are taken from a copy of the dialog's patient data.
        TErgoDatabase::PatientData p = dialog.patientData;
        const struct {
            FieldRef field;
            const char* property;
        } patient[] = {
            {fieldRef(p.name), "patient/name"},
            {fieldRef(p.surname), "patient/surname"},
            {fieldRef(p.gender), "patient/gender"},
            {fieldRef(p.birthDate), "patient/birthDate"},
            {fieldRef(p.personID), "patient/personID"},
            {fieldRef(p.hospitalID), "patient/hospitalID"},
            {fieldRef(p.socialSecurity), "patient/socialSecurity"},
            {fieldRef(p.address), "patient/address"},
            {fieldRef(p.city), "patient/city"},
            {fieldRef(p.state), "patient/state"},
            {fieldRef(p.phoneNumber), "patient/phoneNumber"},
        };
        for (const auto& f : patient)
            study->setProperty(f.property, f.field.text());
    };
    try {
        saveStudyChange(parent, *ergoDatabase, study, change);
    } catch (const std::exception& e) {
        // The study keeps what is stored; the dialog shows it when opened again.
        QString text = QString::fromStdString(userErrorText(e));
        // A declined wait gets an extra line saying the change was not saved and can be made again
        // later.
        if (dynamic_cast<const FolderLock::WaitGivenUp*>(&e))
            text += "\n\n" + QCoreApplication::translate("TMainForm",
                                                           "El cambio no se guardó: puede volver a hacerlo más tarde.");
        QMessageBox::critical(parent, QCoreApplication::translate("TMainForm", "Atención"), text);
        return;
    }
    // The ECG view is refreshed only after a successful save.
    if (TFrameStudyView* ecg = window->getView("ecg"))
        ecg->refresh();
}

void reportCommand(TFormStudy* window, const std::string& command)
{
    if (!window)
        return;
    // The report is shown only when it is not visible yet, and the analyses are re-run first when
    // the study needs them.
    if (!window->isViewVisible("report")) {
        if (window->getStudy() && window->getStudy()->needsAnalysis())
            updateStudyResults(window->getStudy());
        window->showView("report");
        // Refused (the conclusion does not fit the page, or the study was
        // changed in another program): the window has said why, and
        // nothing is saved or printed.
        const auto* report = dynamic_cast<TFrameReportView*>(window->getView("report"));
        // The command is sent only if the report is still visible and has prepared itself.
        if (!window->isViewVisible("report") || (report && !report->preparedReport()))
            return;
    }
    window->sendCommand(command);
}

void connectStudyReview(TMainForm& mainForm)
{
    // The main form is captured by reference, so it must outlive every window opened through this
    // host.
    setWindowHost([&mainForm](TFormStudy* window) { mainForm.addStudyWindow(window); });
    // Yields null when the active form is not a study window; the handlers below then return
    // without acting.
    auto activeWindow = [](TMainForm& form) { return dynamic_cast<TFormStudy*>(form.activeStudyForm()); };
    mainForm.setActionHandler("FileOpen", [](TMainForm& form, QAction*) {
        if (FormOpenStudy && ergoDatabase)
            fileOpen(&form, *FormOpenStudy, *ergoDatabase);
    });
    mainForm.setActionHandler("FileSaveReport", [activeWindow](TMainForm& form, QAction*) {
        traceClick("fMain", "Guardar informe");
        reportCommand(activeWindow(form), "saveReport");
    });
    mainForm.setActionHandler("FilePrintReport", [activeWindow](TMainForm& form, QAction*) {
        traceClick("fMain", "Imprimir informe");
        reportCommand(activeWindow(form), "printReport");
    });
    auto studyData = [activeWindow](TMainForm& form, QAction* sender) {
        // One handler serves both actions: the sender's object name picks the risk factor page or
        // the data page.
        studyDataExecute(&form, activeWindow(form), sender && sender->objectName() == "RiskFactor");
    };
    mainForm.setActionHandler("StudyData", studyData);
    mainForm.setActionHandler("RiskFactor", studyData);
}

}  // namespace StudyOpening
