#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "MainFormTestSupport.h"
#include "SessionTestSupport.h"
#include "acquisition/SerialPortLock.h"
#include "acquisition/TCOMSourceV2.h"
#include "acquisition/TErgoManager.h"
#include "app/ProgramWindows.h"
#include "app/TFormSession.h"
#include "app/TFormStudy.h"
#include "app/TMainForm.h"
#include "signal/TChannel.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

namespace {

// The whole way a person records a study: the main window's new-study
// button, the data dialog, the unit found by the port finder (the emulator
// on a pseudo-terminal), the session window with its four lead groups, and
// the saved, classified and analysed study in a study window.
class NewStudyFlowTest : public AppTest {
protected:
    void start(PtyUnitEmulator::Options options = {})
    {
        ensureBasicTypeLabels();
        pumpHandOversFromEventLoop();
        emulator = std::make_unique<PtyUnitEmulator>(unitRecording(), options);
        emulator->start();
        const std::string port = emulator->slavePath();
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
        for (QMdiSubWindow* sub : form ? form->getMdiArea()->subWindowList() : QList<QMdiSubWindow*>())
            sub->close();
        QApplication::processEvents();
        destroyProgramWindows();
        form.reset();
        emulator.reset();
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
    EXPECT_EQ(answers.messages, QStringList({"Desea finalizar el estudio?"}));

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
    EXPECT_STREQ(patients[0].surname, "Gonzalez");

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
    // The port opens again for the next study.
    TCOMSourceV2 again;
    EXPECT_TRUE(again.open(emulator->slavePath().c_str())) << again.getErrorText();
    again.stop();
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

} // namespace
