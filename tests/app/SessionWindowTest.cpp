/*
 * Tests the session window against a unit emulator on a pseudo-terminal, through its controls,
 * keys, settings, printing and event editor. SetUp starts the emulator, opens the source on its
 * slave path, makes a study and loads the ECG protocol; a test writes any settings, calls build(),
 * then hands the operator's steps to runSession. Those steps are queued to run inside the window's
 * modal loop, so they must end the window, or exec() never returns. Message boxes and dialogs are
 * answered from the queues in answers, which each test fills before the step that opens them.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "SessionTestSupport.h"
#include "acquisition/TCOMSourceV2.h"
#include "acquisition/TErgoManager.h"
#include "app/TFormSession.h"
#include "dialogs/TFormEventEditor.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include <QComboBox>
#include "reports/TSessionStripReport.h"
#include "dialogs/CatalogueTranslator.h"
#include "platform/MessageCatalogue.h"
#include "platform/RegistryHive.h"
#include "signal/TChannel.h"
#include "study/TErgoProtocol.h"
#include "study/TRawFileSignal.h"

namespace {

// A serial unit source that can be told to fail when an engine asks its
// sample rate: the next engine's construction then throws.
class FailingSource : public TCOMSourceV2 {
public:
    // Each call checks the flag, so from the moment a test sets failNext every engine built reads
    // a throw. The flag is never cleared here, which is why the test that sets it clears it itself
    // once the session is over.
    int getSampleRate() override
    {
        if (failNext)
            throw TextError("fuente fuera de servicio");
        return TCOMSourceV2::getSampleRate();
    }
    bool failNext = false;
};

class SessionWindowTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        // The emulator is started before the source opens, because the source needs the emulator's
        // slave path to exist.
        emulator = std::make_unique<PtyUnitEmulator>(unitRecording(), PtyUnitEmulator::Options{});
        emulator->start();
        ASSERT_TRUE(source.open(emulator->slavePath().c_str())) << source.getErrorText();
        study = newStudy();
        // The window keeps a pointer to this member protocol, so it must outlive the window;
        // TearDown destroys the window first.
        ASSERT_TRUE(db->getProtocol("ECG", protocol));
    }
    void TearDown() override
    {
        // The window goes first because it holds pointers to the source, study and protocol. The
        // study is closed only if SetUp got one, and the source stops before the emulator that
        // feeds it is destroyed.
        session.reset();
        if (study)
            db->closeStudy(study);
        source.stop();
        emulator.reset();
        SessionFixture::TearDown();
    }

    // Tests call this before build(); the window's first state shows these values, as the
    // automatic-mode test checks on its radio button and time field.
    void setSetting(const std::string& name, const RegistryValue& value)
    {
        RegistryHive::update(RegistryRoot::HKEY_CURRENT_USER, [&](RegistryHive& hive) {
            RegistryHive::Key* k = hive.createKey(std::string(TFormSession::settingsKey) + "\\" +
                                                  TFormSession::settingsSection);
            RegistryHive::setValue(*k, name, value);
            return true;
        });
    }
    // Loads a fresh hive rather than reusing one, so it sees what the window stored, even after
    // the window is destroyed. It gives nullopt when either the key or the value is absent.
    std::optional<RegistryValue> setting(const std::string& name)
    {
        RegistryHive hive(RegistryRoot::HKEY_CURRENT_USER);
        RegistryHive::load(RegistryRoot::HKEY_CURRENT_USER, hive);
        const RegistryHive::Key* k =
            hive.findKey(std::string(TFormSession::settingsKey) + "\\" + TFormSession::settingsSection);
        if (!k)
            return std::nullopt;
        const RegistryHive::Value* v = RegistryHive::findValue(*k, name);
        return v ? std::optional<RegistryValue>(v->value) : std::nullopt;
    }

    void build()
    {
        // The window has no parent and gets the source, study and protocol by pointer; a new call
        // replaces and destroys any earlier window.
        session = std::make_unique<TFormSession>(nullptr, &source, study, &protocol, nullptr);
        answers.ignore(session.get());
    }
    // Shows the window modally and runs the operator's steps from its loop;
    // returns when the window has closed.
    void runSession(std::function<void()> steps)
    {
        // A zero-delay timer fires only once exec() has started the event loop; with the window as
        // context, the call is dropped if the window goes first.
        QTimer::singleShot(0, session.get(), [steps] { steps(); });
        session->exec();
    }
    // Goes through mouse press and release events as the operator's click would, unlike
    // QAbstractButton::click, which the zoom test uses.
    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    OperatorAnswers answers;
    std::unique_ptr<PtyUnitEmulator> emulator;
    FailingSource source;
    TErgoStudy* study = nullptr;
    TErgoProtocol protocol;
    std::unique_ptr<TFormSession> session;
};

TEST_F(SessionWindowTest, WithoutSettingsFourMonitorsManualModeAndNothingRecordedWhenClosedBeforeStart)
{
    build();
    // Group 1 is active as soon as the window is built; 0 marks a window closed before Start and
    // -1 a recording that ended.
    EXPECT_EQ(session->getActiveGroup(), 1);
    for (int g = 1; g <= 4; ++g)
        EXPECT_FALSE(session->getDisplay(g)->isHidden()) << g;
    EXPECT_FALSE(session->checkFilterLineNotch->isChecked());
    EXPECT_FALSE(session->checkFilterLowPass->isChecked());
    EXPECT_FALSE(session->checkFilterBaseline->isChecked());
    EXPECT_TRUE(session->rbtManual->isChecked());
    EXPECT_EQ(session->edAutomaticTime->text(), "10");
    EXPECT_FALSE(session->btEnd->isEnabled());
    EXPECT_EQ(session->lbBPM->text(), "---");
    EXPECT_EQ(session->cbScale->currentText(), "10");
    EXPECT_EQ(session->cbTimeScale->currentText(), "25");
    EXPECT_EQ(session->lbProtocol->text(), "ECG");
    // Monitor g shows the three leads of group g, and CM5 nowhere.
    for (int g = 1; g <= 4; ++g)
        for (int c = 0; c < 13; ++c)
            EXPECT_EQ(session->getDisplay(g)->getVisibleChannel(c), c < 12 && c / 3 == g - 1) << g << " " << c;

    runSession([this] {
        // Waiting for the first heart rate makes the close happen while data is arriving, so
        // nothing recorded proves closing before Start records nothing.
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->lbBPM->text() != "---"; }, 30000));
        session->close();
    });
    EXPECT_EQ(session->getActiveGroup(), 0);
    EXPECT_EQ(study->getSignal()->getSampleCount(), 0);
    // The trace line carries the study's id, so this also checks that the window started on this
    // very study.
    EXPECT_NE(traceText().find("Se inicia adquisición del estudio Id:" + std::to_string(study->getId())),
              std::string::npos);
}

// "+" shows three quarters of the seconds the first monitor showed and "-"
// half as many again, at every paper speed; the monitor keeps its view time
// within 2..60 s of paper at 25 mm/s.
TEST_F(SessionWindowTest, ZoomButtonsScaleTheShownSecondsAtEveryPaperSpeed)
{
    build();
    ASSERT_EQ(session->getActiveGroup(), 1);
    TSignalMonitorDisplay* monitor = session->getDisplay(1);
    // Each expected value is viewTime × 0.75 for "+" or × 1.5 for "-", held to 2..60, then × 25 /
    // speed. For example, 12.5 mm/s with 2 s and "+" gives 1.5, raised to 2, then × 2 = 4; 25 mm/s
    // with 20.5 s and "-" gives 30.75.
    struct Case {
        const char* speed;
        double viewTime;
        QToolButton* button;
        double shownAfter;
    } cases[] = {
        {"12.5", 5.0, session->btZoomIn, 7.5},  {"12.5", 5.0, session->btZoomOut, 15.0},
        {"25", 5.0, session->btZoomIn, 3.75},   {"25", 5.0, session->btZoomOut, 7.5},
        {"50", 5.0, session->btZoomIn, 1.875},  {"50", 5.0, session->btZoomOut, 3.75},
        {"50", 2.0, session->btZoomOut, 1.5},   {"12.5", 2.0, session->btZoomIn, 4.0},
        {"25", 20.0, session->btZoomOut, 30.0}, {"25", 20.5, session->btZoomOut, 30.75},
        {"25", 2.5, session->btZoomIn, 2.0},    {"25", 2.0, session->btZoomIn, 2.0},
    };
    for (const Case& c : cases) {
        session->cbTimeScale->setCurrentText(c.speed);
        monitor->setViewTime(c.viewTime);
        c.button->click();
        EXPECT_NEAR(monitor->getViewTime(), c.shownAfter, 1e-9)
            << c.speed << " mm/s, view time " << c.viewTime << ", " << c.button->objectName().toStdString();
    }
}

TEST_F(SessionWindowTest, AutomaticModeWalksTheFourGroupsAndEndsWithoutAsking)
{
    setSetting("AdquisitionType", RegistryValue::fromString("automatic"));
    // One second per group; the duration bounds below allow for a busy machine running late.
    setSetting("AutomaticTime", RegistryValue::fromDword(1));
    build();
    EXPECT_TRUE(session->rbtAutomatic->isChecked());
    EXPECT_EQ(session->edAutomaticTime->text(), "1");
    runSession([this] { click(session->btStart); });
    EXPECT_EQ(session->getActiveGroup(), -1);
    EXPECT_TRUE(answers.messages.isEmpty()) << answers.messages.join("|").toStdString();

    // Every group recorded about one second, one after the other.
    TSignal* signal = study->getSignal();
    // Four groups of about a second should come to 4 s; 3.5 and 8 leave room either way.
    EXPECT_GE(signal->getDuration(), 3.5);
    EXPECT_LE(signal->getDuration(), 8.0);
    float previousStop = 0.0f;
    for (int g = 0; g < 4; ++g) {
        // Channel 3 × g is the first lead of group g + 1. Each group may start at most 10 ms
        // before the last one stopped, so groups follow one another without overlapping.
        const TChannel* first = signal->getChannel(3 * g);
        EXPECT_GE(first->startTime, previousStop - 0.01f) << "group " << g + 1;
        EXPECT_GT(first->stopTime, first->startTime) << "group " << g + 1;
        previousStop = first->stopTime;
    }
    const std::string trace = traceText();
    for (const char* line : {"Click fSession.btStart", "Inicio de adquisición: Automático", "Click en Grupo 2",
                             "Click en Grupo 4", "fSession.protocolEnd", "Finaliza la adquisición del estudio"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    // The unit was told to switch to each group.
    const std::vector<std::uint8_t> commands = emulator->receivedCommands();
    for (std::uint8_t group : {0x02, 0x03, 0x04})
        EXPECT_NE(std::find(commands.begin(), commands.end(), group), commands.end()) << int(group);
}

TEST_F(SessionWindowTest, ZeroSecondsPerGroupStillRecordsEveryGroup)
{
    setSetting("AdquisitionType", RegistryValue::fromString("automatic"));
    // Zero seconds is still accepted: each group below must hold more than half a second.
    setSetting("AutomaticTime", RegistryValue::fromDword(0));
    build();
    runSession([this] { click(session->btStart); });
    EXPECT_EQ(session->getActiveGroup(), -1);
    TSignal* signal = study->getSignal();
    for (int g = 0; g < 4; ++g)
        EXPECT_GT(signal->getChannel(3 * g)->stopTime - signal->getChannel(3 * g)->startTime, 0.5f) << g + 1;
}

TEST_F(SessionWindowTest, ManualModeKeysAndTheEndQuestion)
{
    build();
    runSession([this] {
        // A group chosen before Start is the group the recording starts on.
        click(session->sbtGroup[2]);
        click(session->btStart);
        EXPECT_TRUE(session->sbtGroup[2]->isChecked());
        EXPECT_EQ(session->getActiveGroup(), 3);
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->btEnd->isEnabled(); }, 30000));
        // The clock counts the recorded signal, which on a busy machine
        // may lag the wall clock.
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->lbProtocolTimer->text() == QString("00:01"); }, 30000));

        // Esc on a control that takes the keyboard does nothing.
        session->sbtGroup[1]->setFocus();
        QTest::keyClick(session->sbtGroup[1], Qt::Key_Escape);
        EXPECT_TRUE(session->isVisible());
        EXPECT_TRUE(answers.messages.isEmpty());

        // Esc elsewhere asks; No keeps the recording going.
        const std::filesystem::path pictures = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures";
        std::filesystem::create_directories(pictures);
        const QString question = QString::fromStdString((pictures / "session-end-question.png").string());
        QFile::remove(question);
        // When a message with this text is shown, the helper saves a picture of it to this path,
        // which the check on the file below relies on.
        answers.pictures[QStringLiteral("¿Desea finalizar el estudio?")] = question;
        // The queued No is taken by the end question that Esc opens; Yes is queued only later,
        // before End.
        answers.answers.push_back(QMessageBox::No);
        session->setFocus();
        QTest::keyClick(session.get(), Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers.messages.size() == 1; }, 30000));
        EXPECT_EQ(answers.messages[0], "¿Desea finalizar el estudio?");
        EXPECT_TRUE(QFileInfo::exists(question));
        EXPECT_TRUE(session->isVisible());
        EXPECT_TRUE(session->getEngine()->isRecording());

        answers.answers.push_back(QMessageBox::Yes);
        click(session->btEnd);
    });
    EXPECT_EQ(session->getActiveGroup(), -1);
    // The clock showed a whole second before the end: at least that much is
    // in the study, however little more a busy machine recorded after it.
    EXPECT_GE(study->getSignal()->getDuration(), 1.0);
    // This trace line comes from the No answer, not from the final end.
    EXPECT_NE(traceText().find("Se cancela la finalización del estudio"), std::string::npos);
}

TEST_F(SessionWindowTest, ARecordingKeepsTheStoredLeadMasks)
{
    // Lead 4 is stored as cleared; the engine reads the stored value when the window is built, as
    // the next check on its mask shows.
    setSetting("ClearLead[4]", RegistryValue::fromDword(1));
    setSetting("AdquisitionType", RegistryValue::fromString("automatic"));
    setSetting("AutomaticTime", RegistryValue::fromDword(1));
    build();
    EXPECT_EQ(session->getEngine()->getChannelMasks()[4].load(), 1);
    runSession([this] { click(session->btStart); });
    ASSERT_EQ(session->getActiveGroup(), -1);
    // Destroying the window first means the checks below see whatever it stored on closing.
    session.reset();
    ASSERT_TRUE(setting("ClearLead[4]"));
    EXPECT_EQ(setting("ClearLead[4]")->number, 1u);
    // The window stores the other leads too, with 0 for those not cleared.
    EXPECT_EQ(setting("ClearLead[3]")->number, 0u);
    EXPECT_EQ(setting("AdquisitionType")->text, "automatic");
    EXPECT_EQ(setting("AutomaticTime")->number, 1u);
}

TEST_F(SessionWindowTest, MissingLeadColourGroupAndRiskFactorsDoNotStopTheWindow)
{
    // A lead renamed to an unknown name is shown on no monitor. Channel 10, in group 4 since 10 /
    // 3 = 3, still shows.
    study->getSignal()->getChannel(9)->setName("X");
    study->getRiskFactors().clear();
    db->setConfigString("colorGroup/name", "no existe");
    build();
    for (int g = 1; g <= 4; ++g)
        EXPECT_FALSE(session->getDisplay(g)->getVisibleChannel(9)) << g;
    EXPECT_TRUE(session->getDisplay(4)->getVisibleChannel(10));
    EXPECT_FALSE(session->checkPacemaker->isChecked());
    session->checkPacemaker->click();
    // With no risk factors at all, the pacemaker box stays unchecked and clicking it adds none.
    EXPECT_TRUE(study->getRiskFactors().empty());
}

TEST_F(SessionWindowTest, AnEngineThatCannotBeMadeAtStartEndsTheSessionWithoutARecording)
{
    build();
    runSession([this] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->lbBPM->text() != "---"; }, 30000));
        // Set only after readings arrive, so only the engine made at Start meets the throw.
        source.failNext = true;
        click(session->btStart);
    });
    source.failNext = false;
    // With no engine made, the window ends as if closed before Start, with active group 0.
    EXPECT_EQ(session->getActiveGroup(), 0);
    EXPECT_EQ(session->getEngine(), nullptr);
    ASSERT_EQ(answers.messages.size(), 1);
    // The one message shown carries the exception's text.
    EXPECT_TRUE(answers.messages[0].contains("fuente fuera de servicio"));
    // The window's handlers run safely without an engine.
    session->onData();
    session->sbtGroup1Click(2);
    session->applyFilters();
}

TEST_F(SessionWindowTest, PacemakerFlagFollowsTheRiskFactor)
{
    ASSERT_GT(study->getRiskFactors().size(), 14u);
    // Risk factor 14 drives the pacemaker box: state 0 shows it checked, and a click sets state 1.
    study->getRiskFactors()[14].state = 0;
    build();
    EXPECT_TRUE(session->checkPacemaker->isChecked());
    session->checkPacemaker->click();
    EXPECT_EQ(study->getRiskFactors()[14].state, 1);
}

TEST_F(SessionWindowTest, StripPrintsTheLastSecondsAndAPrinterErrorDoesNotStopTheRecording)
{
    build();
    const QString pdf = QString::fromStdString((env.root() / "strip.pdf").string());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    QPrinter broken(QPrinter::HighResolution);
    broken.setOutputFormat(QPrinter::PdfFormat);
    // The output folder does not exist, so printing to this printer fails.
    broken.setOutputFileName(QString::fromStdString((env.root() / "missing" / "folder" / "strip.pdf").string()));
    bool printed = false, failed = true, recordingAfter = false;
    runSession([&] {
        click(session->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->btEnd->isEnabled(); }, 30000));
        EXPECT_TRUE(recordFor(session.get(), 3.0));
        // The blood pressure added here is what the strip prints as "135/85 mmHg".
        session->getEngine()->addBloodPressureNow(135, 85);
        session->stripPrinter = &printer;
        session->printStageStrip();
        printed = QFileInfo::exists(pdf);
        // A printer that refuses the page: the error shows, the recording goes on.
        session->stripPrinter = &broken;
        // printStrip returns false for the printer whose folder is missing, which the check after
        // the session expects.
        failed = session->printStrip();
        // Counting samples before the wait proves that samples keep arriving after the failed
        // print, not merely that recording was not stopped.
        const int before = session->getEngine()->getRawSignal()->getSampleCount();
        recordingAfter = QTest::qWaitFor([&] {
            return session->getEngine()->isRecording() &&
                   session->getEngine()->getRawSignal()->getSampleCount() > before;
        }, 10000);
        // The operator's helper answers the message; its text says what failed.
        EXPECT_TRUE(session->stripError);
        EXPECT_TRUE(session->stripError && session->stripError->text().startsWith(QStringLiteral("No se pudo imprimir la tira de ECG:")));
        answers.answers.push_back(QMessageBox::Yes);
        click(session->btEnd);
    });
    ASSERT_TRUE(printed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(recordingAfter);
    EXPECT_TRUE(traceText().find("Impresion automatica") != std::string::npos);
    const QString text = printedText(pdf);
    ASSERT_FALSE(text.isEmpty());
    for (const char* expected : {"Heltrix ECG Portátil", "Estudio: Ana Pérez", "Impresión automática:",
                                 "135/85 mmHg", "25 mm/seg - 10 mm/mV"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('['))) << text.toStdString();
}

TEST_F(SessionWindowTest, AStageThatEndedAtSecond300PrintsItsStripFromSecond295)
{
    build();
    TErgoEvent* end = study->getEventList()->addEvent();
    // The stage ends at 300 s, and its strip starts 5 s earlier; no recording is needed for this.
    end->setPosition(300.0);
    end->setDescription("Fin de etapa 1º Esfuerzo");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((env.root() / "stage.pdf").string()));
    session->stripPrinter = &printer;
    session->printStageStrip();
    ASSERT_NE(session->getStrip(), nullptr);
    EXPECT_DOUBLE_EQ(session->getStrip()->stripStart, 295.0);
    EXPECT_TRUE(QFileInfo::exists(printer.outputFileName()));
}

TEST_F(SessionWindowTest, AnEventIsMarkedOnlyWhileRecordingAndPrintOnlySavesNothing)
{
    build();
    const QString pdf = QString::fromStdString((env.root() / "event.pdf").string());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    session->stripPrinter = &printer;
    int editorShown = 0;
    // Each call queues one editor answer: the cause "Mareo" is typed in, rbActions[action] is
    // chosen, then OK or Cancel is pressed.
    auto answerEditor = [&](int action, bool accept) {
        answers.dialogHandlers.push_back([&editorShown, action, accept](QDialog* d) {
            auto* e = qobject_cast<TFormEventEditor*>(d);
            ASSERT_NE(e, nullptr);
            ++editorShown;
            e->comboHistorial->lineEdit()->insert("Mareo");
            QTest::mouseClick(e->rbActions[action], Qt::LeftButton);
            QTest::mouseClick(accept ? e->btOK : e->btCancel, Qt::LeftButton);
        });
    };
    int eventsBefore = -1, eventsAfterPrint = -1, eventsAfterCancel = -1;
    bool printed = false;
    QString start;
    runSession([&] {
        // Before Start there is no recording: no editor, no event.
        session->ecgDisplay1DblClick();
        EXPECT_EQ(editorShown, 0);
        click(session->btStart);
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->btEnd->isEnabled(); }, 30000));
        EXPECT_TRUE(recordFor(session.get(), 1.0));
        eventsBefore = study->getEventList()->getCount();
        // Print only: a strip, no event.
        answerEditor(1, true);
        // The handler is copied into the capture before back() is overwritten, so the wrapper
        // reads the start time and still runs the original.
        answers.dialogHandlers.back() = [&, handler = answers.dialogHandlers.back()](QDialog* d) {
            // Early in the recording the monitor's span reaches before its
            // start: the event starts at the recording's start.
            start = static_cast<TFormEventEditor*>(d)->edStartTime->text();
            handler(d);
        };
        // Action 1, accepted, prints a strip but adds no event, so the count stays at
        // eventsBefore.
        session->ecgDisplay2DblClick();
        eventsAfterPrint = study->getEventList()->getCount();
        printed = QFileInfo::exists(pdf);
        // Cancel: nothing.
        answerEditor(2, false);
        // Action 2 with Cancel leaves both the event list and the strip file as they were.
        session->ecgDisplay1DblClick();
        eventsAfterCancel = study->getEventList()->getCount();
        answers.answers.push_back(QMessageBox::Yes);
        click(session->btEnd);
    });
    // Two editors were shown: the double click before Start opened none.
    EXPECT_EQ(editorShown, 2);
    EXPECT_EQ(start, "00:00:00");
    EXPECT_TRUE(printed);
    EXPECT_EQ(eventsAfterPrint, eventsBefore);
    EXPECT_EQ(eventsAfterCancel, eventsBefore);
    // The typed cause reaches the printed strip even though no event was stored.
    EXPECT_TRUE(printedText(pdf).contains("Mareo"));
}

} // namespace

namespace {

TEST_F(SessionWindowTest, PictureWhileRecording)
{
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::install();
    for (const char* language : {"es", "en"}) {
        CatalogueTranslator::setProgramLanguage(language);
        build();
        // A fixed size keeps the pictures of both languages alike.
        session->resize(1280, 800);
        runSession([this, language] {
            click(session->btStart);
            EXPECT_TRUE(QTest::qWaitFor([&] { return session->btEnd->isEnabled(); }, 30000));
            // Each monitor shows its group: walk the four and come back to the first.
            for (int g : {2, 3, 4, 1}) {
                EXPECT_TRUE(recordFor(session.get(), 1.3));
                click(session->sbtGroup[g - 1]);
            }
            EXPECT_TRUE(recordFor(session.get(), 4.5));
            const std::filesystem::path folder = std::filesystem::path(ECG_BINARY_DIR) / "app-pictures";
            std::filesystem::create_directories(folder);
            const std::string name = std::string("session-recording-") + language + ".png";
            EXPECT_TRUE(session->grab().save(QString::fromStdString((folder / name).string())));
            answers.answers.push_back(QMessageBox::Yes);
            click(session->btEnd);
        });
        EXPECT_EQ(session->getActiveGroup(), -1);
        // The window must go before its study is closed; each language then gets a window and a
        // study of its own.
        session.reset();
        // The next picture records a study of its own.
        db->closeStudy(study);
        study = newStudy();
    }
    // Spanish is set back because the other tests expect its texts.
    CatalogueTranslator::setProgramLanguage("es");
}

} // namespace
