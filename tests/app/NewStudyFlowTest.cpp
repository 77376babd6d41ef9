#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QTimer>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "AppTestSupport.h"
#include "MainFormTestSupport.h"
#include "SessionTestSupport.h"
#include "acquisition/SerialPortLock.h"
#include "acquisition/TCOMSourceV2.h"
#include "acquisition/TErgoManager.h"
#include "app/ProgramWindows.h"
#include "app/StudyOpening.h"
#include "dialogs/TFormStudyData.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "app/TFormSession.h"
#include "app/TFormStudy.h"
#include "app/TFrameReportView.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportPreview.h"
#include "app/TMainForm.h"
#include "dialogs/TFormOpenStudy.h"
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormPreStudyDialog.h"
#include "signal/TChannel.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "support/PausedWriter.h"
#include "support/SmallFileSystem.h"
#include "support/StudyFolderTampering.h"
#include "support/ShortWaitLimit.h"
#include "analysis/TValueArray.h"
#include "study/FolderLock.h"
#include "study/TErgoResultSet.h"

namespace {

// Paired units that the test switches on and off while the program runs.
class ChangingUnits : public IPortEnumerator {
public:
    struct List {
        std::mutex lock;
        std::vector<SerialPortEntry> entries;
        void set(std::vector<SerialPortEntry> now)
        {
            std::lock_guard<std::mutex> guard(lock);
            entries = std::move(now);
        }
    };
    explicit ChangingUnits(std::shared_ptr<List> list) : list(std::move(list)) {}
    std::vector<SerialPortEntry> listPairedDevices() override
    {
        std::lock_guard<std::mutex> guard(list->lock);
        return list->entries;
    }
    bool listSerialProfilePorts(std::vector<std::string>&) override { return true; }

private:
    std::shared_ptr<List> list;
};

// Counts the writes of one study's record file (its ".study") in the
// database folder from the moment it is made or reset.
class StudyFileWrites {
public:
    StudyFileWrites(const std::string& folder, int studyId)
        : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name(studyFileName(studyId))
    {
        ::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~StudyFileWrites() { ::close(fd); }
    StudyFileWrites(const StudyFileWrites&) = delete;
    StudyFileWrites& operator=(const StudyFileWrites&) = delete;

    int count()
    {
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && name == event->name)
                    ++writes;
                p += sizeof(inotify_event) + event->len;
            }
        return writes;
    }
    void reset() { writes = 0; }

private:
    static std::string studyFileName(int id)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%08d.study", id);
        return text;
    }
    int fd;
    std::string name;
    int writes = 0;
};

// The whole way a person records a study: the main window's new-study
// button, the data dialog, the unit found by the port finder (the emulator
// on a pseudo-terminal), the session window with its four lead groups, and
// the saved, classified and analysed study in a study window.
class NewStudyFlowTest : public AppTest {
protected:
    void start(PtyUnitEmulator::Options options = {})
    {
        emulator = std::make_unique<PtyUnitEmulator>(unitRecording(), options);
        emulator->start();
        openMainWindow(emulator->slavePath());
    }
    // The main window as the program starts it, with the unit on that port.
    void openMainWindow(const std::string& port)
    {
        ensureBasicTypeLabels();
        pumpHandOversFromEventLoop();
        TMainForm::makePortFinder = [port] {
            return new BluetoothDeviceListMaker(
                std::make_unique<FixedPortEnumerator>(std::vector<SerialPortEntry>{{port, "KORIN ECG 0012"}}),
                [](const std::string&) { return true; });
        };
        form = std::make_unique<TMainForm>();
        createProgramWindows(form.get());
        connectProgramWindows(*form);
        answers.ignore(form.get());
        form->resize(1280, 800);
        form->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->portFinder && form->portFinder->getCount() == 1; }, 30000));
    }
    void TearDown() override
    {
        closeMainWindow();
        emulator.reset();
    }
    void closeMainWindow()
    {
        for (QMdiSubWindow* sub : form ? form->getMdiArea()->subWindowList() : QList<QMdiSubWindow*>())
            sub->close();
        QApplication::processEvents();
        if (form)
            destroyProgramWindows();
        form.reset();
    }

    // The operator's part in the data dialog.
    void enterPatient(const char* surname, const char* name)
    {
        answers.dialogHandlers.push_back([surname, name](QDialog* d) {
            ASSERT_EQ(d->objectName(), "FormStudyData");
            QTest::keyClicks(d->findChild<QLineEdit*>("edSurname"), surname);
            QTest::keyClicks(d->findChild<QLineEdit*>("edName"), name);
            QTest::mouseClick(d->findChild<QPushButton*>("btOK"), Qt::LeftButton);
        });
    }
    void inSession(std::function<void(TFormSession*)> steps)
    {
        answers.dialogHandlers.push_back([steps](QDialog* d) {
            auto* session = qobject_cast<TFormSession*>(d);
            ASSERT_NE(session, nullptr) << d->objectName().toStdString();
            steps(session);
        });
    }
    void newStudy()
    {
        QTest::mouseClick(form->findChild<QPushButton*>("sButtonNew"), Qt::LeftButton);
        EXPECT_TRUE(answers.dialogHandlers.empty());
    }
    // A study recorded for that many seconds and ended as an operator does.
    void recordStudy(const char* surname, const char* name, double seconds)
    {
        enterPatient(surname, name);
        inSession([this, seconds](TFormSession* s) {
            click(s->btStart);
            EXPECT_TRUE(QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 30000));
            EXPECT_TRUE(recordFor(s, seconds));
            answers.answers.push_back(QMessageBox::Yes);
            click(s->btEnd);
        });
        newStudy();
    }
    std::vector<TErgoDatabase::StudyData> storedStudies()
    {
        std::vector<TErgoDatabase::StudyData> found;
        TErgoDatabase::StudyData d;
        for (bool more = ergoDatabase->getFirstStudy(d); more; more = ergoDatabase->getNextStudy(d))
            found.push_back(d);
        return found;
    }
    std::vector<TErgoDatabase::PatientData> storedPatients()
    {
        std::vector<TErgoDatabase::PatientData> found;
        TErgoDatabase::PatientData p;
        for (bool more = ergoDatabase->getFirstPatient(p); more; more = ergoDatabase->getNextPatient(p))
            found.push_back(p);
        return found;
    }
    TFormStudy* studyWindow()
    {
        const QList<QMdiSubWindow*> subs = form->getMdiArea()->subWindowList();
        return subs.size() == 1 ? qobject_cast<TFormStudy*>(subs[0]->widget()) : nullptr;
    }
    static void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    // Taken down after the main window, which holds its files.
    std::unique_ptr<SmallFileSystem> smallDisk;
    OperatorAnswers answers;
    std::unique_ptr<PtyUnitEmulator> emulator;
    std::unique_ptr<TMainForm> form;
};

TEST_F(NewStudyFlowTest, RecordsFourLeadGroupsFromTheUnitAndShowsTheProcessedStudy)
{
    start();
    // The beats are grouped into classes after the recording.
    ergoDatabase->setConfigString("show/classification", "1");
    enterPatient("Gonzalez", "Marta");
    inSession([this](TFormSession* s) {
        click(s->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 30000));
        for (int g : {2, 3, 4}) {
            EXPECT_TRUE(recordFor(s, 3.0));
            click(s->sbtGroup[g - 1]);
        }
        EXPECT_TRUE(recordFor(s, 3.0));
        answers.answers.push_back(QMessageBox::Yes);
        click(s->btEnd);
    });
    newStudy();
    EXPECT_EQ(answers.messages, QStringList({"¿Desea finalizar el estudio?"}));

    // The unit's port and the serial-port lock are free again.
    EXPECT_FALSE(comLock.isHeld());

    const std::vector<TErgoDatabase::StudyData> studies = storedStudies();
    ASSERT_EQ(studies.size(), 1u);
    EXPECT_EQ(studies[0].status, 2);
    EXPECT_STREQ(studies[0].ECGSamplingRate, "800");
    EXPECT_STREQ(studies[0].ECGChannels, "13");
    EXPECT_STREQ(studies[0].ECGGainMax, "9.09");
    const std::vector<TErgoDatabase::PatientData> patients = storedPatients();
    ASSERT_EQ(patients.size(), 1u);
    EXPECT_EQ(studies[0].patientId, patients[0].id);
    EXPECT_STREQ(patients[0].surname.bytes, "Gonzalez");

    TFormStudy* window = studyWindow();
    ASSERT_NE(window, nullptr);
    TErgoStudy* study = window->getStudy();
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getId(), studies[0].id);
    EXPECT_EQ(study->getProperty("patient/name"), "Marta");
    // About twelve seconds at 800 Hz, each group in its own stretch.
    TRawFileSignal<short>* signal = study->getSignal();
    EXPECT_GT(signal->getSampleCount(), 10 * 800);
    EXPECT_LT(signal->getSampleCount(), 18 * 800);
    for (int g = 0; g < 4; ++g) {
        TChannel* lead = signal->getChannel(3 * g);
        EXPECT_GT(lead->stopTime - lead->startTime, 1.0f) << "group " << g + 1;
        const int from = signal->timeToSample(lead->startTime + 0.2);
        std::vector<double> samples(400);
        signal->getSamples(3 * g, from, 400, samples.data());
        EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](double v) { return v != 0.0; })) << g + 1;
    }
    // Beats at the recording's rate, grouped into classes, analyses run.
    const int beats = study->getBeatList()->getCount();
    // The detector loses a few beats around each change of lead group (a
    // known limit of its fusion), so only their presence and an upper bound
    // are asserted here; the engine's own tests check them beat by beat.
    EXPECT_GE(beats, 4);
    EXPECT_LT(beats, static_cast<int>(signal->getDuration() * 2.5));
    EXPECT_GE(study->getBeatClassification()->getClassCount(), 1);
    EXPECT_FALSE(study->needsAnalysis());
    EXPECT_NE(study->getAnalysis("PVC"), nullptr);
    EXPECT_STRNE(study->getRecordingDateTime(), "00000000000000");

    const std::string trace = traceText();
    for (const char* line : {"Click en fmain.Nuevo estudio", "Click en fStudyData.Aceptar", "Click fSession.btStart",
                             "Click en Grupo 4", "Finaliza la adquisición del estudio"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
}

TEST_F(NewStudyFlowTest, EndingBeforeAnythingWasRecordedDeletesTheStudyAndKeepsThePatient)
{
    start();
    enterPatient("Sosa", "Luis");
    inSession([](TFormSession* s) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->lbBPM->text() != "---"; }, 30000));
        // Esc before Start does not close the window: End is not enabled.
        QTest::keyClick(s, Qt::Key_Escape);
        EXPECT_TRUE(s->isVisible());
        s->close();
    });
    newStudy();
    EXPECT_TRUE(storedStudies().empty());
    EXPECT_EQ(storedPatients().size(), 1u);
    EXPECT_EQ(studyWindow(), nullptr);
    EXPECT_FALSE(comLock.isHeld());
    // Closed without trouble: the next new study starts empty.
    answers.dialogHandlers.push_back([](QDialog* d) {
        EXPECT_EQ(d->findChild<QLineEdit*>("edSurname")->text(), "");
        d->reject();
    });
    newStudy();
    // The port opens again for the next study.
    TCOMSourceV2 again;
    EXPECT_TRUE(again.open(emulator->slavePath().c_str())) << again.getErrorText();
    again.stop();
}

// A new patient whose birth date nobody entered is stored with none, and so
// is a later study that copies that patient: neither gets an age, and the
// report prints none.
TEST_F(NewStudyFlowTest, AnUnknownBirthDateStaysUnknownInACopyAndPrintsNoAge)
{
    start();
    auto record = [this] {
        inSession([this](TFormSession* s) {
            click(s->btStart);
            EXPECT_TRUE(QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 30000));
            EXPECT_TRUE(recordFor(s, 2.0));
            answers.answers.push_back(QMessageBox::Yes);
            click(s->btEnd);
        });
    };
    enterPatient("Sosa", "Luis");
    record();
    newStudy();
    ASSERT_EQ(storedStudies().size(), 1u);
    const int first = storedStudies()[0].id;
    for (QMdiSubWindow* sub : form->getMdiArea()->subWindowList())
        sub->close();

    // The next study copies the patient of the first from the open-study
    // dialog, as the copy button offers it.
    answers.dialogHandlers.push_back([this](QDialog* d) {
        ASSERT_EQ(d->objectName(), "FormStudyData");
        click(d->findChild<QToolButton*>("SpeedButton3"));
        EXPECT_EQ(d->findChild<QLineEdit*>("edSurname")->text(), "Sosa");
        EXPECT_EQ(d->findChild<QLineEdit*>("edPatientAge")->text(), "");
        click(d->findChild<QPushButton*>("btOK"));
    });
    answers.dialogHandlers.push_back([first](QDialog* d) {
        auto* open = qobject_cast<TFormOpenStudy*>(d);
        ASSERT_NE(open, nullptr) << d->objectName().toStdString();
        for (int i = 0; i < open->listStudies->topLevelItemCount(); ++i)
            if (open->listStudies->topLevelItem(i)->text(0).toInt() == first)
                open->listStudies->setCurrentItem(open->listStudies->topLevelItem(i));
        click(open->btOK);
    });
    record();
    newStudy();

    const std::vector<TErgoDatabase::StudyData> studies = storedStudies();
    ASSERT_EQ(studies.size(), 2u);
    for (const TErgoDatabase::StudyData& study : studies)
        EXPECT_STREQ(study.patientAge, "") << study.id;
    const std::vector<TErgoDatabase::PatientData> patients = storedPatients();
    ASSERT_EQ(patients.size(), 2u);
    for (const TErgoDatabase::PatientData& patient : patients) {
        EXPECT_STREQ(patient.surname.bytes, "Sosa");
        EXPECT_STREQ(patient.birthDate, "") << patient.id;
    }
    TFormStudy* window = studyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getStudy()->getProperty("patient/birthDate"), "");
    EXPECT_EQ(window->getStudy()->getProperty("patient/age"), "");

    auto* report = dynamic_cast<TFrameReportView*>(window->getView("report"));
    ASSERT_NE(report, nullptr);
    const QString pdf = QString::fromStdString(picturesFolder() + "/unknown-birth-report.pdf");
    QFile::remove(pdf);
    report->chooseSaveFile = [&](const QString&) { return pdf; };
    report->showError = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    window->showView("report");
    QApplication::processEvents();
    window->sendCommand("saveReport");
    const QString page = printedText(pdf);
    ASSERT_TRUE(page.contains("Sosa")) << page.toStdString();
    // "Edad" stands with no number after it.
    const QRegularExpression age(QStringLiteral("Edad\\s*:?\\s*\\d"));
    EXPECT_FALSE(page.contains(age)) << page.toStdString();
}

TEST_F(NewStudyFlowTest, AUnitLostInTheMiddleIsReportedAndTheRecordingKept)
{
    PtyUnitEmulator::Options options;
    // Monitoring and recording are one acquisition each; the second is cut.
    options.misbehaviour.disconnectAfterFrames = 3 * 800;
    start(options);
    enterPatient("Ruiz", "Eva");
    inSession([this](TFormSession* s) {
        click(s->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers.messages.size() == 1; }, 30000));
        answers.answers.push_back(QMessageBox::Yes);
        click(s->btEnd);
    });
    newStudy();
    ASSERT_GE(answers.messages.size(), 1);
    EXPECT_TRUE(answers.messages[0].startsWith("Error de comunicación con el dispositivo adquisidor de ECG"))
        << answers.messages[0].toStdString();
    const std::vector<TErgoDatabase::StudyData> studies = storedStudies();
    ASSERT_EQ(studies.size(), 1u);
    TFormStudy* window = studyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_GT(window->getStudy()->getSignal()->getDuration(), 1.5);
    EXPECT_FALSE(comLock.isHeld());
}

// Another program is stopped while it holds the database folder when the
// operator ends the recording of a second study, a first one still open in
// its window: the main window says what the program waits for, names the
// study being saved and shows no other (neither in its title nor in its
// client area), and keeps being painted (a timer of the window sees the
// message and lets the other program go on). Nothing of the study is
// written while the other program holds the folder; then it is saved once
// before its beats are classified and once processed, with no error.
TEST_F(NewStudyFlowTest, EndBesideAPausedWriterShowsTheStudyBeingSavedAndSavesItOnceFree)
{
    start();
    recordStudy("Prieto", "Ana", 1.0);
    TFormStudy* previous = studyWindow();
    ASSERT_NE(previous, nullptr);
    ASSERT_TRUE(form->windowTitle().contains("Prieto")) << form->windowTitle().toStdString();

    enterPatient("Paz", "Lola");
    std::unique_ptr<PausedWriter> writer;
    std::unique_ptr<StudyFileWrites> writes;
    bool waitShown = false;
    QString titleMeanwhile;
    bool previousShownMeanwhile = true;
    int writesMeanwhile = -1;
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* label = form->findChild<QLabel*>("lbClassificationStage");
        if (label && label->isVisible() && label->text().startsWith("Esperando a otro programa")) {
            waitShown = true;
            titleMeanwhile = form->windowTitle();
            previousShownMeanwhile = previous->isVisible();
            writesMeanwhile = writes->count();
            form->grab().save(QString::fromStdString(picturesFolder() + "/waiting-for-another-program.png"));
            writer->resume();
            watcher.stop();
        }
    });
    inSession([&](TFormSession* s) {
        writes = std::make_unique<StudyFileWrites>(ergoDatabase->getFolder(), storedStudies().back().id);
        click(s->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 30000));
        EXPECT_TRUE(recordFor(s, 2.0));
        writer = std::make_unique<PausedWriter>(ergoDatabase->getFolder());
        ASSERT_TRUE(writer->isHolding());
        EXPECT_TRUE(recordFor(s, 1.0));
        writes->count();
        writes->reset();
        watcher.start();
        answers.answers.push_back(QMessageBox::Yes);
        click(s->btEnd);
    });
    newStudy();
    EXPECT_TRUE(waitShown) << "the window was not painted while the program waited";
    EXPECT_TRUE(titleMeanwhile.contains("Lola Paz")) << titleMeanwhile.toStdString();
    EXPECT_FALSE(titleMeanwhile.contains("Prieto")) << titleMeanwhile.toStdString();
    EXPECT_FALSE(previousShownMeanwhile) << "another study's window was shown while this one was saved";
    EXPECT_EQ(writesMeanwhile, 0);
    EXPECT_EQ(writes->count(), 2) << "saved before the classification and once processed";
    EXPECT_EQ(answers.messages, QStringList({"¿Desea finalizar el estudio?", "¿Desea finalizar el estudio?"}));
    const std::vector<TErgoDatabase::StudyData> studies = storedStudies();
    ASSERT_EQ(studies.size(), 2u);
    EXPECT_EQ(studies[1].status, PROCESSED_STUDY);
    TFormStudy* window = qobject_cast<TFormStudy*>(form->activeStudyForm());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getStudy()->getId(), studies[1].id);
    EXPECT_GT(window->getStudy()->getSignal()->getDuration(), 2.5);
    // Both windows are there again, the new study's in front.
    EXPECT_EQ(form->getMdiArea()->subWindowList().size(), 2);
    EXPECT_TRUE(previous->parentWidget()->isVisibleTo(form.get()));
    EXPECT_TRUE(form->windowTitle().contains("Lola Paz")) << form->windowTitle().toStdString();
    EXPECT_EQ(traceText().find("Error al crear estudio"), std::string::npos);
}

// End's save waits for another program in vain (the wait's limit shortened):
// the operator waits once more, then leaves it, and reads why in the
// program's language. The panel goes, the study stays open in its window
// with what only its record holds (a blood pressure taken in the session),
// unsaved; once the other program lets go, closing the window saves it as
// after any End: processed, and not processed again when it is opened.
TEST_F(NewStudyFlowTest, EndWhoseWaitIsLeftKeepsTheStudyOpenAndSavesItLater)
{
    const ShortWaitLimit shortWait(std::chrono::milliseconds(400));
    start();
    enterPatient("Paz", "Lola");
    std::unique_ptr<PausedWriter> writer;
    std::unique_ptr<StudyFileWrites> writes;
    int id = 0;
    inSession([&](TFormSession* s) {
        id = storedStudies().back().id;
        writes = std::make_unique<StudyFileWrites>(ergoDatabase->getFolder(), id);
        click(s->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 30000));
        EXPECT_TRUE(recordFor(s, 1.0));
        writer = std::make_unique<PausedWriter>(ergoDatabase->getFolder());
        ASSERT_TRUE(writer->isHolding());
        s->getEngine()->addBloodPressureNow(135, 85);
        EXPECT_TRUE(recordFor(s, 1.5));
        writes->count();
        writes->reset();
        // End; wait once more; leave it; the message.
        for (auto answer : {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok})
            answers.answers.push_back(answer);
        click(s->btEnd);
    });
    const auto ended = std::chrono::steady_clock::now();
    newStudy();
    EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(50)) << "the wait kept its own limit";
    const QString question = QString::fromUtf8("Otro programa sigue usando la carpeta de estudios y el estudio todavía "
                                               "no se guardó.\n¿Desea esperar de nuevo?");
    ASSERT_EQ(answers.messages.size(), 4) << answers.messages.join(" | ").toStdString();
    EXPECT_EQ(answers.messages[1], question);
    EXPECT_EQ(answers.messages[2], question);
    EXPECT_EQ(answers.messages[3], QString("El estudio %1 no se pudo guardar:\nOtro programa sigue usando la carpeta "
                                           "de estudios.\n\nQueda abierto: se intentará guardar de nuevo al cerrar su ventana.")
                                       .arg(id));
    EXPECT_EQ(writes->count(), 0);

    // The wait is over: nothing says the program still waits.
    EXPECT_TRUE(form->panelClassificationProgress->isHidden());
    for (QLabel* label : form->findChildren<QLabel*>("lbClassificationStage"))
        EXPECT_FALSE(label->isVisible() && label->text().startsWith("Esperando")) << label->text().toStdString();
    TFormStudy* window = studyWindow();
    ASSERT_NE(window, nullptr);
    TErgoStudy* study = window->getStudy();
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getId(), id);
    EXPECT_TRUE(ergoDatabase->isStudyOpen(id));
    auto stageValues = [](TErgoStudy* s, const char* name) {
        auto* values = dynamic_cast<TValueArray*>(s->getResultSet()->getResult(name));
        return values && values->getCount() > 0 ? values->getValue(0) : 0.0;
    };
    EXPECT_EQ(stageValues(study, "SYS_BP_PER_STAGE"), 135.0);
    EXPECT_EQ(stageValues(study, "DIA_BP_PER_STAGE"), 85.0);
    EXPECT_TRUE(form->windowTitle().contains("Lola Paz")) << form->windowTitle().toStdString();
    EXPECT_TRUE(handlePostedEvents());
    form->grab().save(QString::fromStdString(picturesFolder() + "/end-wait-left.png"));

    // Saved when its window closes, once the other program has let go.
    writer->resume();
    window->parentWidget()->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->getMdiArea()->subWindowList().isEmpty(); }, 30000));
    EXPECT_EQ(answers.messages.size(), 4) << answers.messages.join(" | ").toStdString();
    EXPECT_EQ(writes->count(), 1);
    EXPECT_FALSE(ergoDatabase->isStudyOpen(id));
    TErgoStudy* stored = ergoDatabase->openStudy(id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stageValues(stored, "SYS_BP_PER_STAGE"), 135.0);
    EXPECT_EQ(stageValues(stored, "DIA_BP_PER_STAGE"), 85.0);
    EXPECT_GT(stored->getSignal()->getDuration(), 2.0);
    EXPECT_EQ(stored->getStatus(), PROCESSED_STUDY);
    ergoDatabase->closeStudy(stored);
    const std::vector<TErgoDatabase::StudyData> listed = storedStudies();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, PROCESSED_STUDY);

    // Opened again from the menu: shown as stored, not processed again.
    writes->reset();
    openStudyFromTheMenu(*form, id);
    ASSERT_NE(studyWindow(), nullptr);
    EXPECT_EQ(writes->count(), 0);
    EXPECT_EQ(traceText().find("se procesa lo grabado"), std::string::npos);
}

// The disk fills up in the middle of a recording (a small file system of
// its own under the study folder): the recording stops there, says so and
// why in the program's language, with what comes next, and the session
// shows it stopped: its clock and its group controls stand still under a
// banner, the unit is told to stop, End leads to the save without a
// question. End's save, on the disk still full, says why in the program's
// language and keeps the study open in its window; once space is freed,
// closing the window does what End left: the study is listed processed,
// with its averaged beats. The trace keeps the English for developers.
struct FullDiskTexts {
    const char* language;
    const char* stopped;
    const char* noSpace;
    const char* writing;
    const char* banner;
    const char* notSaved;
};

class NewStudyFlowOnAFullDisk : public NewStudyFlowTest, public ::testing::WithParamInterface<FullDiskTexts> {};

TEST_P(NewStudyFlowOnAFullDisk, StopsTheRecordingSaysWhyAndSavesWhatWasRecordedOnceThereIsSpace)
{
    const FullDiskTexts& texts = GetParam();
    const std::filesystem::path folder = env.dataHome() / "Ostelmar" / "HeltrixECGPortatil";
    smallDisk = std::make_unique<SmallFileSystem>(folder, 4 * 1024 * 1024);
    if (!smallDisk->whyNot().empty())
        GTEST_SKIP() << smallDisk->whyNot();
    CatalogueTranslator::setProgramLanguage(texts.language);
    start();
    enterPatient("Luna", "Sara");
    QString clockAtStop;
    bool clockStood = false;
    inSession([&](TFormSession* s) {
        click(s->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 30000));
        EXPECT_TRUE(recordFor(s, 3.0));
        // A few seconds more fit on the disk.
        ASSERT_TRUE(smallDisk->fill(64 * 1024));
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers.messages.size() == 1; }, 60000));
        // The unit was told to stop (its stop command is the last it got).
        EXPECT_TRUE(QTest::qWaitFor([&] { return emulator->receivedCommands().back() == 0x07; }, 30000));
        EXPECT_TRUE(handlePostedEvents());
        EXPECT_FALSE(s->getEngine()->isRecording());
        clockAtStop = s->lbProtocolTimer->text();
        EXPECT_TRUE(s->lbRecordingStopped->isVisible());
        EXPECT_TRUE(s->lbRecordingStopped->text().startsWith(QString::fromUtf8(texts.banner)))
            << s->lbRecordingStopped->text().toStdString();
        EXPECT_FALSE(s->lbProtocolTimer->isEnabled());
        // No rate is measured any more.
        EXPECT_EQ(s->lbBPM->text(), "---");
        for (QToolButton* group : s->sbtGroup)
            EXPECT_FALSE(group->isEnabled());
        EXPECT_FALSE(s->btStart->isEnabled());
        EXPECT_TRUE(s->btEnd->isEnabled());
        EXPECT_EQ(s->getActiveGroup(), -1);
        s->grab().save(QString::fromStdString(picturesFolder() + "/session-stopped-on-a-full-disk-" +
                                              texts.language + ".png"));
        EXPECT_TRUE(handlePostedEvents());
        clockStood = s->lbProtocolTimer->text() == clockAtStop;
        // End: no question, the save path.
        click(s->btEnd);
    });
    newStudy();
    EXPECT_TRUE(clockStood);
    EXPECT_NE(clockAtStop, "00:00");

    ASSERT_EQ(answers.messages.size(), 2) << answers.messages.join(" | ").toStdString();
    const QString noSpace = QString::fromUtf8(texts.noSpace);
    const QString stopped = answers.messages[0];
    EXPECT_TRUE(stopped.startsWith(QString::fromUtf8(texts.stopped) + "\n" +
                                   QString::fromUtf8(texts.writing).arg(QString::fromStdString(folder.string()))))
        << stopped.toStdString();
    EXPECT_TRUE(stopped.contains(noSpace)) << stopped.toStdString();
    const std::vector<TErgoDatabase::StudyData> studies = storedStudies();
    ASSERT_EQ(studies.size(), 1u);
    const int id = studies[0].id;
    const QString notSaved = answers.messages[1];
    EXPECT_TRUE(notSaved.startsWith(QString::fromUtf8(texts.notSaved).arg(id) + "\n")) << notSaved.toStdString();
    EXPECT_TRUE(notSaved.contains(noSpace)) << notSaved.toStdString();
    for (const QString& text : answers.messages)
        for (const char* english : {"error writing", "No space left", "Error:"})
            EXPECT_FALSE(text.contains(english)) << text.toStdString();
    // The developers' English stays in the trace.
    EXPECT_NE(traceText().find("No space left on device"), std::string::npos);

    // Kept open, not yet processed; then saved as End saves it once there
    // is space, with nothing more to say.
    TFormStudy* window = studyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(studies[0].status, NEW_STUDY);
    const double recorded = window->getStudy()->getSignal()->getDuration();
    EXPECT_GT(recorded, 3.0);
    smallDisk->free();
    window->parentWidget()->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->getMdiArea()->subWindowList().isEmpty(); }, 60000));
    EXPECT_EQ(answers.messages.size(), 2) << answers.messages.join(" | ").toStdString();
    const std::vector<TErgoDatabase::StudyData> listed = storedStudies();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, PROCESSED_STUDY);
    TErgoStudy* stored = ergoDatabase->openStudy(id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getStatus(), PROCESSED_STUDY);
    EXPECT_DOUBLE_EQ(stored->getSignal()->getDuration(), recorded);
    EXPECT_GT(stored->getBeatList()->getCount(), 1);
    EXPECT_GT(stored->getAverages()->getSampleCount(), 0);
    ergoDatabase->closeStudy(stored);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, NewStudyFlowOnAFullDisk,
    ::testing::Values(
        FullDiskTexts{"es", "La grabación se detuvo porque el estudio no pudo guardar más datos:",
                      "no queda espacio en el disco", "No se pudo escribir el archivo '%1/",
                      "Grabación detenida: no queda espacio en el disco.", "El estudio %1 no se pudo guardar:"},
        FullDiskTexts{"en", "The recording stopped because the study could not store more data:",
                      "there is no space left on the disk", "The file '%1/", "Recording stopped: there is no space "
                      "left on the disk.", "Study %1 could not be saved:"}),
    [](const ::testing::TestParamInfo<FullDiskTexts>& info) { return std::string(info.param.language); });

// A recording that reaches the longest the program makes stops there: the
// session says so in the program's language and stands still under a
// banner, and End saves every sample up to the bound, the study processed.
// The bound is lowered to a few seconds here, as a day would otherwise be
// recorded.
struct LongestRecordingTexts {
    const char* language;
    const char* banner;
    const char* reached;
    const char* kept;
};

class NewStudyFlowAtTheLongestRecording : public NewStudyFlowTest,
                                          public ::testing::WithParamInterface<LongestRecordingTexts> {};

TEST_P(NewStudyFlowAtTheLongestRecording, StopsThereSaysSoAndEndSavesEverySampleUpToIt)
{
    const LongestRecordingTexts& texts = GetParam();
    CatalogueTranslator::setProgramLanguage(texts.language);
    start();
    enterPatient("Vera", "Elsa");
    const QString reached = QString::fromUtf8(texts.reached);
    const QString kept = QString::fromUtf8(texts.kept);
    int bound = 0;
    inSession([&](TFormSession* s) {
        click(s->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 30000));
        EXPECT_EQ(s->getEngine()->getLongestRecording(), 24 * 60 * 60);
        bound = static_cast<int>(s->getEngine()->getCurrentTime()) + 3;
        s->getEngine()->setLongestRecording(bound);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers.messages.size() == 1; }, 60000));
        EXPECT_TRUE(handlePostedEvents());
        EXPECT_FALSE(s->getEngine()->isRecording());
        EXPECT_TRUE(s->lbRecordingStopped->isVisible());
        EXPECT_EQ(s->lbRecordingStopped->text().toStdString(),
                  (QString::fromUtf8(texts.banner) + "\n" + reached + "\n" + kept).toStdString());
        EXPECT_FALSE(s->lbProtocolTimer->isEnabled());
        for (QToolButton* group : s->sbtGroup)
            EXPECT_FALSE(group->isEnabled());
        EXPECT_TRUE(s->btEnd->isEnabled());
        s->grab().save(QString::fromStdString(picturesFolder() + "/session-stopped-at-the-longest-recording-" +
                                              texts.language + ".png"));
        // End: no question, the save path.
        click(s->btEnd);
    });
    newStudy();
    ASSERT_EQ(answers.messages.size(), 1) << answers.messages.join(" | ").toStdString();
    EXPECT_EQ(answers.messages[0].toStdString(), (reached + "\n\n" + kept).toStdString());

    const std::vector<TErgoDatabase::StudyData> studies = storedStudies();
    ASSERT_EQ(studies.size(), 1u);
    EXPECT_EQ(studies[0].status, PROCESSED_STUDY);
    // Shown in its window as stored.
    TFormStudy* window = studyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getStudy()->getId(), studies[0].id);
    EXPECT_EQ(window->getStudy()->getSignal()->getSampleCount(), bound * 800);
    EXPECT_GT(window->getStudy()->getBeatList()->getCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, NewStudyFlowAtTheLongestRecording,
    ::testing::Values(
        LongestRecordingTexts{"es", "Grabación detenida.", "La grabación llegó a su duración máxima de 24 horas.",
                              "Lo grabado hasta ese momento se conserva. Presione <Finalizar> para guardarlo."},
        LongestRecordingTexts{"en", "Recording stopped.", "The recording reached its longest duration of 24 hours.",
                              "What was recorded until then is kept. Press <End> to save it."}),
    [](const ::testing::TestParamInfo<LongestRecordingTexts>& info) { return std::string(info.param.language); });

// The study's folder is renamed, or its signal file replaced by another
// program, in the middle of a recording: the study refuses every write from
// then on. The recording stops there as on a full disk: the session says so
// and why in the program's language, with what comes next, and stands still
// under a banner (clock, rate and group controls); End ends without a
// question and says why the study could not be saved; the program goes on,
// with the study shown as it stands.
struct RefusedWrite {
    const char* name;
    const char* language;
    // Done to the database folder while the study of that id records.
    void (*make)(const std::filesystem::path& folder, int id);
    // Why the study refuses, as the user reads it: a text with %1 for the
    // folder or the study's id.
    const char* why;
    bool namesFolder;
    // The session's texts around it, and End's.
    const char* stopped;
    const char* banner;
    const char* next;
    const char* notSaved;
};

void PrintTo(const RefusedWrite& refused, std::ostream* out)
{
    *out << refused.name << "/" << refused.language;
}

void renameFolder(const std::filesystem::path& folder, int)
{
    moveFolderAside(folder);
}

class NewStudyFlowBesideARefusedWrite : public NewStudyFlowTest, public ::testing::WithParamInterface<RefusedWrite> {
protected:
    void TearDown() override
    {
        // The folder back for the program's own ending.
        bringFolderBack(folder());
        NewStudyFlowTest::TearDown();
    }
    std::filesystem::path folder() const { return env.dataHome() / "Ostelmar" / "HeltrixECGPortatil"; }
};

TEST_P(NewStudyFlowBesideARefusedWrite, StopsTheRecordingSaysWhyAndEndsWithoutEndingTheProgram)
{
    const RefusedWrite& refused = GetParam();
    CatalogueTranslator::setProgramLanguage(refused.language);
    start();
    enterPatient("Rivas", "Ana");
    QString clockAtStop;
    bool clockStood = false;
    int id = 0;
    const auto why = [&] {
        return QString::fromUtf8(refused.why)
            .arg(refused.namesFolder ? QString::fromStdString(folder().string()) : QString::number(id));
    };
    const QString next = QString::fromUtf8(refused.next);
    inSession([&](TFormSession* s) {
        id = storedStudies().back().id;
        click(s->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 30000));
        EXPECT_TRUE(recordFor(s, 2.0));
        refused.make(folder(), id);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers.messages.size() == 1; }, 60000));
        EXPECT_TRUE(handlePostedEvents());
        EXPECT_FALSE(s->getEngine()->isRecording());
        clockAtStop = s->lbProtocolTimer->text();
        EXPECT_TRUE(s->lbRecordingStopped->isVisible());
        EXPECT_EQ(s->lbRecordingStopped->text(), QString::fromUtf8(refused.banner) + "\n" + why() + "\n" + next);
        EXPECT_FALSE(s->lbProtocolTimer->isEnabled());
        EXPECT_EQ(s->lbBPM->text(), "---");
        for (QToolButton* group : s->sbtGroup)
            EXPECT_FALSE(group->isEnabled());
        EXPECT_TRUE(s->btEnd->isEnabled());
        EXPECT_EQ(s->getActiveGroup(), -1);
        s->grab().save(QString::fromStdString(picturesFolder() + "/session-stopped-on-a-refused-write-" +
                                              refused.name + "-" + refused.language + ".png"));
        // The unit was told to stop (its stop command is the last it got);
        // the passes after it leave the clock where it stood.
        EXPECT_TRUE(QTest::qWaitFor([&] { return emulator->receivedCommands().back() == 0x07; }, 30000));
        EXPECT_TRUE(handlePostedEvents());
        clockStood = s->lbProtocolTimer->text() == clockAtStop && !s->getEngine()->isRecording();
        // End: no question, the save path.
        click(s->btEnd);
    });
    newStudy();
    EXPECT_TRUE(clockStood);
    EXPECT_NE(clockAtStop, "00:00");

    ASSERT_EQ(answers.messages.size(), 2) << answers.messages.join(" | ").toStdString();
    EXPECT_EQ(answers.messages[0], QString::fromUtf8(refused.stopped) + "\n" + why() + "\n\n" + next);
    // End's outcome: not saved, and why.
    EXPECT_TRUE(answers.messages[1].startsWith(QString::fromUtf8(refused.notSaved).arg(id) + "\n" + why() + "\n\n"))
        << answers.messages[1].toStdString();
    for (const QString& text : answers.messages)
        EXPECT_FALSE(text.contains("Error:")) << text.toStdString();

    // The program goes on, the study shown as it stands.
    EXPECT_TRUE(form->isVisible());
    TFormStudy* window = studyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getStudy()->getId(), id);
    EXPECT_GT(window->getStudy()->getSignal()->getDuration(), 1.0);
    // Its close says again why it cannot be saved, and closes it as asked.
    const qsizetype shown = answers.messages.size();
    answers.answers = {QMessageBox::Yes, QMessageBox::Yes};
    window->parentWidget()->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->getMdiArea()->subWindowList().isEmpty(); }, 30000));
    answers.answers.clear();
    ASSERT_GT(answers.messages.size(), shown) << answers.messages.join(" | ").toStdString();
    for (qsizetype k = shown; k < answers.messages.size(); ++k)
        EXPECT_TRUE(answers.messages[k].contains(why())) << answers.messages[k].toStdString();
    EXPECT_TRUE(form->isVisible());
}

constexpr const char* folderMovedEs = "La carpeta de estudios '%1' fue movida o reemplazada mientras el programa la "
                                      "usaba: no se guardó ningún cambio. Reinicie el programa.";
constexpr const char* signalReplacedEs = "El archivo de señal del estudio %1 fue reemplazado o eliminado mientras "
                                         "estaba abierto: no se puede guardar ningún cambio.";
constexpr const char* signalReplacedEn = "The signal file of study %1 was replaced or removed while it was open: no "
                                         "change can be saved.";
constexpr const char* stoppedEs = "La grabación se detuvo porque el estudio no pudo guardar más datos:";
constexpr const char* nextEs = "Presione <Finalizar> para terminar la sesión.";

INSTANTIATE_TEST_SUITE_P(
    Refusals, NewStudyFlowBesideARefusedWrite,
    ::testing::Values(
        RefusedWrite{"folder-renamed", "es", renameFolder, folderMovedEs, true, stoppedEs, "Grabación detenida.",
                     nextEs, "El estudio %1 no se pudo guardar:"},
        RefusedWrite{"signal-file-replaced", "es", replaceSignalFile, signalReplacedEs, false, stoppedEs,
                     "Grabación detenida.", nextEs, "El estudio %1 no se pudo guardar:"},
        RefusedWrite{"signal-file-replaced", "en", replaceSignalFile, signalReplacedEn, false,
                     "The recording stopped because the study could not store more data:", "Recording stopped.",
                     "Press <End> to end the session.", "Study %1 could not be saved:"}),
    [](const ::testing::TestParamInfo<RefusedWrite>& info) {
        std::string name = std::string(info.param.name) + "_" + info.param.language;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(NewStudyFlowTest, RecordsFromTheSimulatedSourceWhenTheSettingChoosesIt)
{
    start();
    ergoDatabase->setConfigString("adquisition/source", "demo1000");
    enterPatient("Demo", "Simulada");
    inSession([this](TFormSession* s) {
        EXPECT_TRUE(s->panelSimulationWarning->isVisible());
        click(s->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 30000));
        EXPECT_TRUE(recordFor(s, 3.0));
        answers.answers.push_back(QMessageBox::Yes);
        click(s->btEnd);
    });
    newStudy();
    ASSERT_EQ(storedStudies().size(), 1u);
    EXPECT_STREQ(storedStudies()[0].ECGSamplingRate, "1000");
    TFormStudy* window = studyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_GT(window->getStudy()->getSignal()->getDuration(), 2.0);
    EXPECT_GT(window->getStudy()->getBeatList()->getCount(), 1);
    // No unit was searched for or opened.
    EXPECT_TRUE(emulator->receivedCommands().empty());
}

TEST_F(NewStudyFlowTest, TheUnitChosenIsTheUnitOpenedWhenTheListChangesWhileTheDialogIsOpen)
{
    start();
    const std::string unit = emulator->slavePath();
    const SerialPortEntry chosen{unit, "KORIN ECG 0012"};
    const SerialPortEntry off{"/dev/heltrix-unit-switched-off", "KORIN ECG 0031"};
    const SerialPortEntry added{"/dev/heltrix-unit-just-paired", "KORIN ECG 0077"};
    struct Case {
        const char* what;
        std::vector<SerialPortEntry> before;
        std::vector<SerialPortEntry> meanwhile;
    };
    const Case cases[] = {{"a unit switched off", {off, chosen}, {chosen}},
                          {"a unit added", {chosen, off}, {added, chosen, off}}};
    // The finder refreshes when the test says so, as its thread would.
    delete form->portFinderThread;
    form->portFinderThread = nullptr;
    delete form->portFinder;
    auto paired = std::make_shared<ChangingUnits::List>();
    form->portFinder = new BluetoothDeviceListMaker(std::make_unique<ChangingUnits>(paired),
                                                    [](const std::string&) { return true; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        paired->set(c.before);
        form->portFinder->refresh();
        enterPatient("Vega", "Ana");
        answers.dialogHandlers.push_back([&](QDialog* d) {
            ASSERT_EQ(d, FormPreStudyDialog);
            paired->set(c.meanwhile);
            form->portFinder->refresh();
            auto* ports = d->findChild<QComboBox*>("cbPort");
            ports->setCurrentIndex(ports->findText(QString::fromStdString(chosen.name)));
            click(d->findChild<QPushButton*>("btOk"));
        });
        bool recordedFromTheChosenUnit = false;
        inSession([&](TFormSession* s) {
            recordedFromTheChosenUnit = QTest::qWaitFor([&] { return s->lbBPM->text() != "---"; }, 30000);
            s->close();
        });
        answers.messages.clear();
        newStudy();
        EXPECT_TRUE(recordedFromTheChosenUnit);
        EXPECT_EQ(answers.messages.join(" | ").toStdString(), "");
        EXPECT_FALSE(comLock.isHeld());
    }
}

TEST_F(NewStudyFlowTest, NoUnitFoundSaysSoAndCreatesNothing)
{
    start();
    form->portFinder->refresh();
    emulator.reset();
    TMainForm::makePortFinder = nullptr;
    // A finder that no longer lists the unit.
    delete form->portFinderThread;
    form->portFinderThread = nullptr;
    delete form->portFinder;
    form->portFinder = new BluetoothDeviceListMaker(
        std::make_unique<FixedPortEnumerator>(std::vector<SerialPortEntry>{}), [](const std::string&) { return true; });
    form->portFinder->refresh();
    enterPatient("Nadie", "Nada");
    newStudy();
    EXPECT_EQ(answers.messages, QStringList({QString::fromUtf8("No se ha encontrado ningún dispositivo Heltrix "
                                                               "conectado. Por favor encienda el dispositivo.")}));
    EXPECT_TRUE(storedStudies().empty());
    EXPECT_TRUE(storedPatients().empty());
}

// A try that failed keeps what the operator typed: the next new study shows
// it again, with a start of its own.
TEST_F(NewStudyFlowTest, AFailedTryKeepsThePatientDataForTheRetry)
{
    PtyUnitEmulator::Options options;
    // Every acquisition breaks a quarter of a second in: the unit is
    // reported lost.
    options.misbehaviour.corruptSyncFrame = 200;
    start(options);
    enterPatient("Vega", "Rosa");
    inSession([this](TFormSession* s) {
        click(s->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.messages.isEmpty(); }, 15000));
        answers.answers.push_back(QMessageBox::Yes);
        if (s->btEnd->isEnabled())
            click(s->btEnd);
        else
            s->close();
    });
    newStudy();
    ASSERT_FALSE(answers.messages.isEmpty());
    EXPECT_TRUE(answers.messages[0].startsWith("Error de comunicación")) << answers.messages[0].toStdString();

    answers.dialogHandlers.push_back([](QDialog* d) {
        EXPECT_EQ(d->findChild<QLineEdit*>("edSurname")->text(), "Vega");
        EXPECT_EQ(d->findChild<QLineEdit*>("edName")->text(), "Rosa");
        d->reject();
    });
    newStudy();
}

// The program killed in the middle of a study (a child process running the
// same flow, killed with SIGKILL just after the study was created, during
// the recording and after it): each time the database opens with the
// earlier study intact, the cut study is a resting ECG with its own dates
// that opens processed (or is gone when nothing was recorded), and a new
// recording on the same unit, which streamed on, works at the first Start.
TEST_F(NewStudyFlowTest, AProgramKilledInTheMiddleLeavesAWholeDatabaseAndTheUnitRecordsAgain)
{
    PtyUnitEmulator::Options options;
    emulator = std::make_unique<PtyUnitEmulator>(unitRecording(), options);
    emulator->start();
    const std::string port = emulator->slavePath();
    const std::filesystem::path folder = env.dataHome() / "Ostelmar" / "HeltrixECGPortatil";

    auto recordOnce = [&](const char* surname) {
        openMainWindow(port);
        answers.messages.clear();
        recordStudy(surname, "Ana", 2);
        // No communication error: the first Start worked.
        EXPECT_EQ(answers.messages, QStringList({"¿Desea finalizar el estudio?"}));
        const std::vector<TErgoDatabase::StudyData> studies = storedStudies();
        EXPECT_FALSE(studies.empty());
        const int id = studies.empty() ? 0 : studies.back().id;
        if (!studies.empty()) {
            EXPECT_EQ(studies.back().status, PROCESSED_STUDY);
        }
        closeMainWindow();
        return id;
    };
    const int earlier = recordOnce("Previa");
    ASSERT_GT(earlier, 0);

    constexpr long long frameBytes = 13 * 2;
    struct Moment {
        const char* name;
        const char* endsSession;
        std::function<bool(long long size, long long stableMs)> reached;
    };
    const Moment moments[] = {
        {"just after the study was created", "0", [](long long size, long long) { return size >= 0; }},
        {"during the recording", "0", [](long long size, long long) { return size > 4096 + 800 * frameBytes; }},
        {"after the recording", "1",
         [](long long size, long long stable) { return size > 4096 + 2 * 800 * frameBytes && stable >= 300; }},
    };
    std::set<int> known{earlier};
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        std::set<std::string> before;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            before.insert(e.path().filename().string());
        const QString startedAt = QDateTime::currentDateTime().toString("yyyyMMddHHmmss");

        ::setenv("HELTRIX_KILLED_FLOW_ROOT", env.root().c_str(), 1);
        ::setenv("HELTRIX_KILLED_FLOW_PORT", port.c_str(), 1);
        ::setenv("HELTRIX_KILLED_FLOW_END", m.endsSession, 1);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string filter = "--gtest_filter=NewStudyFlowTest.DISABLED_RecordsUntilKilled";
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                        const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::unsetenv("HELTRIX_KILLED_FLOW_ROOT");

        bool reached = false;
        long long lastSize = -2;
        auto lastChange = std::chrono::steady_clock::now();
        for (int i = 0; i < 12000 && !reached; ++i) {
            for (const auto& e : std::filesystem::directory_iterator(folder)) {
                const std::string name = e.path().filename().string();
                if (before.count(name) || e.path().extension() != ".ecg")
                    continue;
                std::error_code ec;
                const long long size = static_cast<long long>(std::filesystem::file_size(e.path(), ec));
                if (ec)
                    continue;
                const auto now = std::chrono::steady_clock::now();
                if (size != lastSize) {
                    lastSize = size;
                    lastChange = now;
                }
                const long long stable =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - lastChange).count();
                reached = m.reached(size, stable);
            }
            if (!reached)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(reached);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the program ended before it was killed";

        openMainWindow(port);
        std::vector<TErgoDatabase::StudyData> studies = storedStudies();
        ASSERT_FALSE(studies.empty());
        EXPECT_EQ(studies[0].id, earlier);
        EXPECT_EQ(studies[0].status, PROCESSED_STUDY);
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            EXPECT_NE(name.rfind("PENDINGSTUDY", 0), 0u) << name;
            if (std::isdigit(static_cast<unsigned char>(name[0]))) {
                EXPECT_TRUE(std::any_of(studies.begin(), studies.end(),
                                        [&](const auto& d) { return d.id == std::atoi(name.c_str()); }))
                    << name << " belongs to no listed study";
            }
        }
        for (const TErgoDatabase::StudyData& cut : studies) {
            if (!known.insert(cut.id).second)
                continue;
            EXPECT_STREQ(cut.protocolType, "ECG");
            EXPECT_GE(QString(cut.studyDateTime), startedAt.left(12)) << "a date of its own";
            EXPECT_GE(QString(cut.recordingDateTime), startedAt) << "a date of its own";
            // Opened, it is processed and reviewed as a resting ECG.
            TFormStudy* window = StudyOpening::openStoredStudy(form.get(), *ergoDatabase, cut.id);
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->getStudy()->getStatus(), PROCESSED_STUDY);
            EXPECT_EQ(window->getStudy()->getProtocol()->getType(), ProtocolType::ECG);
            EXPECT_GT(window->getStudy()->getSignal()->getSampleCount(), 0) << "a study with nothing recorded stays";
            // Its report is the resting-ECG report (one page without the
            // card), not the eight pages of an exercise test.
            window->showView("report");
            auto* report = dynamic_cast<TFrameReportView*>(window->getView("report"));
            ASSERT_NE(report, nullptr);
            ASSERT_NE(report->frxPreview1->report(), nullptr);
            EXPECT_EQ(report->frxPreview1->report()->pageCount(), 1);
            report->frxPreview1->setZoomMode(rpt::ReportPreview::ZoomMode::PageWidth);
            if (window->parentWidget()) {
                window->parentWidget()->showMaximized();
                EXPECT_TRUE(QTest::qWaitFor([&] { return window->parentWidget()->isMaximized(); }, 10000));
            }
            EXPECT_TRUE(handlePostedEvents());
            form->grab().save(QString::fromStdString(picturesFolder() + "/cut-study-report-" +
                                                     std::to_string(cut.id) + ".png"));
            studies = storedStudies();
            EXPECT_TRUE(std::any_of(studies.begin(), studies.end(), [&](const auto& d) {
                return d.id == cut.id && d.status == PROCESSED_STUDY;
            }));
        }
        closeMainWindow();

        known.insert(recordOnce("Siguiente"));
    }
}

// The program's side of the test above, run in a child process: the flow on
// the parent's folders and unit, recording until it is killed.
TEST_F(NewStudyFlowTest, DISABLED_RecordsUntilKilled)
{
    const char* root = std::getenv("HELTRIX_KILLED_FLOW_ROOT");
    ASSERT_NE(root, nullptr);
    env.set("XDG_DATA_HOME", std::filesystem::path(root) / "data");
    env.set("XDG_CONFIG_HOME", std::filesystem::path(root) / "config");
    const bool end = std::string(std::getenv("HELTRIX_KILLED_FLOW_END")) == "1";
    openMainWindow(std::getenv("HELTRIX_KILLED_FLOW_PORT"));
    enterPatient("Cortado", "Juan");
    inSession([this, end](TFormSession* s) {
        click(s->btStart);
        if (!QTest::qWaitFor([&] { return s->btEnd->isEnabled(); }, 10000))
            return;
        if (end) {
            // More than the parent waits for before it kills after the end.
            if (!recordFor(s, 3))
                return;
            answers.answers.push_back(QMessageBox::Yes);
            click(s->btEnd);
        } else {
            QTest::qWait(600000);
        }
    });
    newStudy();
    QTest::qWait(600000);
}

} // namespace
