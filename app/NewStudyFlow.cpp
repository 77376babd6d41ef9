#include "app/NewStudyFlow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>

#include "acquisition/RecordingEnd.h"
#include "acquisition/TCOMSourceV2.h"
#include "acquisition/TSimRealTimeSourceDouble.h"
#include "app/StudyOpening.h"
#include "app/TFormSession.h"
#include "app/TFormStudy.h"
#include "app/TMainForm.h"
#include "acquisition/BluetoothDeviceListMaker.h"
#include "dialogs/TFormPreStudyDialog.h"
#include "controllers/TErgoController.h"
#include "dialogs/TFormStudyData.h"
#include "dialogs/TFrameProtocolEdit.h"
#include "dialogs/UiSupport.h"
#include "platform/CNumber.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "study/ConfigurationKeys.h"
#include "study/FixedText.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("NewStudyFlow", text);
}

void trace(const std::string& text)
{
    Traza::getInstance()->printText(1, text);
}

int message(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    return QMessageBox::warning(parent, tr("Atención"), text, buttons);
}

std::string formatInt(int value)
{
    return std::to_string(value);
}

struct ControllerRelease {
    void operator()(TErgoController* c) const { TErgoController::freeController(c); }
};

const char* protocolTypeText(int studyType)
{
    switch (studyType) {
    case 0:
        return "TREADMILL";
    case 1:
        return "ERGOMETER";
    case 2:
        return "ECG";
    case 3:
        return "GENERIC";
    default:
        return " ";
    }
}

// Tells the study-data dialog whether the next new study starts from what
// was typed for this one (by default it does; see NewStudyFlow::run).
struct KeptEntry {
    explicit KeptEntry(TFormStudyData& dialog) : dialog(dialog) {}
    ~KeptEntry() { dialog.keepEntry = keep; }
    TFormStudyData& dialog;
    bool keep = true;
};

// The exception being handled: its own text for the trace, and the text
// the user reads (in the program's language); both empty for one that is
// no standard exception.
struct Failure {
    std::string traced;
    std::string shown;
};

Failure currentFailure()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return {e.what(), userErrorText(e)};
    } catch (...) {
        return {};
    }
}

// End's processing of a recorded study (RecordingEnd::processRecording: what
// End leaves, saved, its beats classified, marked processed, saved again),
// each save showing the wait for another program over host; of a study
// already processed, only the save. Holds nothing of the flow: a study
// window whose End could not be done does it with this when it closes.
std::function<void(TErgoStudy*)> endProcessing(TVclErgoDatabase& database, QWidget* host,
                                               std::function<void(TErgoStudy*, bool)> classifyBeats, bool classify)
{
    return [db = &database, window = QPointer<QWidget>(host), classifyBeats = std::move(classifyBeats),
            classify](TErgoStudy* recorded) {
        const auto save = [&](TErgoStudy* s) { StudyOpening::saveStudyShowingWait(window, *db, s); };
        if (recorded->getStatus() == PROCESSED_STUDY) {
            save(recorded);
            return;
        }
        RecordingEnd::processRecording(
            *db, recorded,
            [&](TErgoStudy* s) {
                if (classifyBeats)
                    classifyBeats(s, classify);
            },
            save);
    };
}

// The main window showing the study that End saves, for as long as it lives.
class StudyInProgress {
public:
    StudyInProgress(const std::function<void(const QString&)>& show, const QString& caption) : show(show)
    {
        if (show)
            show(caption);
    }
    ~StudyInProgress()
    {
        if (show)
            show(QString());
    }
    StudyInProgress(const StudyInProgress&) = delete;
    StudyInProgress& operator=(const StudyInProgress&) = delete;

private:
    const std::function<void(const QString&)>& show;
};

// The session window in front, the main window out of sight meanwhile.
class MainWindowAside {
public:
    explicit MainWindowAside(QWidget* window) : window(window)
    {
        if (window) {
            top = window->y();
            window->move(window->x(), 10000);
        }
    }
    ~MainWindowAside()
    {
        if (window) {
            window->move(window->x(), top);
            window->update();
        }
    }

private:
    QWidget* window;
    int top = 0;
};

} // namespace

void NewStudyFlow::run(Services& s, bool& classifyAfterRecording)
{
    trace("Click en fmain.Nuevo estudio");
    TVclErgoDatabase& db = *s.database;
    QWidget* parent = s.mainWindow;

    // The setting chooses the simulated source for a station without the
    // unit; every other value records from the serial unit.
    const bool simulated = ConfigurationKeys::acquisitionSourceInUse(db) == ConfigurationKeys::sourceDemo;
    std::string controllerId, controllerPort;
    db.getConfigString("controller/type", controllerId);
    db.getConfigString("controller/port", controllerPort);

    TFormStudyData& dialog = *s.studyData;
    dialog.newStudy = true;
    dialog.setRiskFactors(db.getRiskFactors());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // What the operator typed stays for the next new study when this one
    // fails (no unit, a start the unit did not answer, the unit lost): a
    // retry needs no retyping. A session that ends without trouble lets the
    // next study start empty.
    KeptEntry kept(dialog);

    // Released in reverse order whatever way the flow ends: the study (if
    // any) is closed first, then the controller and the source, whose
    // deletion closes the port and frees the serial-port lock.
    std::unique_ptr<TSource> source;
    std::unique_ptr<TErgoController, ControllerRelease> controller;
    TErgoStudy* study = nullptr;
    bool recorded = false;
    try {
        if (parent)
            parent->update();
        if (simulated) {
            const std::string file = (std::filesystem::path(s.programFolder) / "demo1000.ecg").string();
            source = std::make_unique<TSimRealTimeSourceDouble>(file, 13, 1000, 1.0, 2, 12, 0);
        } else {
            std::string classifySetting;
            db.getConfigString("show/classification", classifySetting);
            const std::vector<SerialPortEntry> devices = s.devices ? s.devices() : std::vector<SerialPortEntry>();
            std::vector<std::string> names;
            for (const SerialPortEntry& device : devices)
                names.push_back(device.name);
            if (names.empty()) {
                // The text is shown as it is, untranslated.
                message(parent, QString::fromUtf8("No se ha encontrado ningún dispositivo Heltrix conectado. Por favor "
                                                  "encienda el dispositivo."));
                return;
            }
            // With one device the dialog is not shown; its box still
            // carries the setting.
            bool classify = classifySetting == "1";
            const int index = s.chooseDevice ? s.chooseDevice(names, classify) : 0;
            if (index < 0 || index >= static_cast<int>(devices.size()))
                return;
            classifyAfterRecording = classify;

            {
                WaitCursor wait;
                const std::string port = devices[static_cast<std::size_t>(index)].port;
                source = s.makeSerialSource ? s.makeSerialSource() : std::make_unique<TCOMSourceV2>();
                if (!source->open(port.c_str())) {
                    const std::string error = source->getErrorText();
                    source.reset();
                    message(parent, QString::fromStdString(error));
                    return;
                }
                if (!source->checkDeviceType("ECG"))
                    throw TextError(tr("El dispositivo de adquisición no se corresponde con el software que está "
                                       "ejecutando.")
                                        .toStdString());
            }
        }

        if (!controllerId.empty()) {
            const QString prompt = tr("Conecte el equipo de ergometría al puerto %s \ny presione <Aceptar> cuando "
                                      "esté listo.")
                                       .replace("%s", QString::fromStdString(controllerPort));
            if (message(parent, prompt, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
                return;
            WaitCursor wait;
            controller.reset(TErgoController::createController(controllerId.c_str(), controllerPort.c_str()));
        }

        TErgoDatabase::StudyData& record = dialog.studyData;
        TErgoDatabase::PatientData& patient = dialog.patientData;
        // Processed only once the recording has ended and its beats are
        // classified: a study cut before (the program killed) is not.
        record.status = NEW_STUDY;
        // The study's own recording date from the start, never one the
        // dialog's record kept from an earlier study; Start sets the moment
        // the recording begins.
        setField(record.recordingDateTime,
                 QDateTime::currentDateTime().toString("yyyyMMddHHmmss").toStdString());
        setField(record.ECGSampleFormat, "");
        setField(record.ECGChannels, formatInt(source->getChannelCount()));
        setField(record.ECGSamplingRate, formatInt(source->getSampleRate()));
        setField(record.ECGResolution, formatInt(source->getResolution()));
        setField(record.ECGGainMin, formatCNumber("%.2f", source->getMinValue()));
        setField(record.ECGGainMax, formatCNumber("%.2f", source->getMaxValue()));
        setField(record.protocolType, protocolTypeText(dialog.studyType));
        study = db.createPatientStudy(patient, record);
        // The patient is the one just added: its id is the one the database
        // gave it, which is not always the study's.
        record.patientId = patient.id;
        db.setStudyPatient(study, patient.id);
        dialog.getRiskFactors(study->getRiskFactors());
        TErgoProtocol protocol = dialog.protocolFrame()->protocol;

        if (controller) {
            const int type = controller->getType();
            if ((protocol.getType() == ProtocolType::TREADMILL && type != 0) ||
                (protocol.getType() == ProtocolType::ERGOMETER && type != 1))
                message(parent, tr("ATENCIÓN: El tipo de protocolo seleccionado no coincide\ncon el tipo de equipo "
                                   "de ergometría conectado a la PC.\n\nEl estudio se iniciará normalmente, pero "
                                   "deberá accionar\nel equipo en forma manual en caso de error."));
        }

        const QString caption = TFormStudy::caption(study);
        int activeGroup = 0;
        bool errorReported = false;
        {
            auto session = std::make_unique<TFormSession>(nullptr, source.get(), study, &protocol, controller.get());
            session->setWindowTitle(QString::fromUtf8("Heltrix ECG Portátil - ") + caption);
            session->setWindowState(session->windowState() | Qt::WindowMaximized);
            {
                MainWindowAside aside(parent);
                session->exec();
            }
            activeGroup = session->getActiveGroup();
            errorReported = session->reportedError();
        }
        source.reset();
        controller.reset();

        // A Start that the unit never answered recorded nothing either.
        recorded = activeGroup != 0 && study->getSignal()->getSampleCount() > 0;
        kept.keep = errorReported;
        if (recorded) {
            const int id = study->getId();
            bool saved = true;
            // The processing of every recording, ended or cut. Another
            // program may hold the folder for a while: the window says so
            // and stays painted meanwhile.
            const std::function<void(TErgoStudy*)> endSteps =
                endProcessing(db, parent, s.classifyBeats, classifyAfterRecording);
            {
                // The main window shows this study meanwhile, never another.
                StudyInProgress shown(s.showStudyInProgress, caption);
                try {
                    endSteps(study);
                } catch (...) {
                    // A failed End keeps the study open with what only its
                    // record holds (stage results, blood pressures): it is
                    // shown as it stands, and End is done when its window
                    // closes.
                    saved = false;
                    const Failure failure = currentFailure();
                    trace("Error al guardar el estudio: " + failure.traced);
                    message(parent, tr("El estudio %1 no se pudo guardar:").arg(id) + "\n" +
                                        QString::fromStdString(failure.shown) + "\n\n" +
                                        tr("Queda abierto: se intentará guardar de nuevo al cerrar su ventana."));
                }
            }
            if (saved)
                study = RecordingEnd::reopenStudy(db, std::exchange(study, nullptr));
            if (!study)
                throw TextError("study " + std::to_string(id) + " could not be opened");
            if (s.updateStudyResults)
                s.updateStudyResults(study);
            TErgoStudy* shown = std::exchange(study, nullptr);
            if (s.openStudyWindow)
                s.openStudyWindow(shown, saved ? nullptr : endSteps);
            else
                db.closeStudy(shown);
        } else {
            const int id = study->getId();
            db.closeStudy(study);
            study = nullptr;
            db.deleteStudy(id);
        }
    } catch (...) {
        const Failure failure = currentFailure();
        const bool known = !failure.traced.empty();
        // A study the failure left open is closed; without a recording it
        // is deleted as an empty session's study is. A recording is not
        // saved again: the failure came after End, and what was recorded
        // is in the study's own files, processed when opened.
        if (study) {
            const int id = study->getId();
            try {
                db.closeStudy(study);
                if (!recorded)
                    db.deleteStudy(id);
            } catch (const std::exception& e) {
                trace(std::string("Error al cerrar el estudio: ") + e.what());
            }
            study = nullptr;
        }
        source.reset();
        controller.reset();
        if (known) {
            trace("Error al crear estudio (1): " + failure.traced);
            QMessageBox::critical(parent, tr("Atención"),
                                  tr("Error al crear estudio: ") + QString::fromStdString(failure.shown));
        } else {
            trace("Error no especificado al crear estudio");
            QMessageBox::critical(parent, tr("Atención"), tr("Error no especificado al crear estudio"));
        }
    }
}

void connectNewStudyFlow(TMainForm& mainForm)
{
    mainForm.setActionHandler("FileNew", [](TMainForm& form, QAction*) {
        NewStudyFlow::Services services;
        services.database = ergoDatabase;
        services.studyData = FormStudyData;
        services.mainWindow = &form;
        services.devices = [&form] {
            return form.portFinder ? form.portFinder->getDevices() : std::vector<SerialPortEntry>();
        };
        services.chooseDevice = [](const std::vector<std::string>& names, bool& classify) {
            TFormPreStudyDialog& dialog = *FormPreStudyDialog;
            dialog.clearPorts();
            dialog.setDevices(names);
            dialog.checkClassification->setChecked(classify);
            if (names.size() > 1 && dialog.exec() != QDialog::Accepted)
                return -1;
            classify = dialog.checkClassification->isChecked();
            return names.size() > 1 ? dialog.cbPort->currentIndex() : 0;
        };
        services.classifyBeats = [&form](TErgoStudy* study, bool classify) {
            StudyOpening::classifyBeats(&form, study, classify);
        };
        services.updateStudyResults = [&form](TErgoStudy* study) { form.updateStudyResults(study); };
        services.openStudyWindow = [](TErgoStudy* study, const std::function<void(TErgoStudy*)>& endSteps) {
            TFormStudy* window = StudyOpening::openStudyWindow(study, ergoDatabase);
            if (endSteps)
                window->keepUnsavedRecord(endSteps);
        };
        services.showStudyInProgress = [&form](const QString& caption) { form.showStudyInProgress(caption); };
        services.programFolder = QCoreApplication::applicationDirPath().toStdString();
        NewStudyFlow::run(services, form.classifyAfterRecording);
    });
}
