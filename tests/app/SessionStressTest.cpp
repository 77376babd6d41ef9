#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QToolButton>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QTableWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "SessionTestSupport.h"
#include "acquisition/TCOMSourceV2.h"
#include "acquisition/TErgoManager.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"
#include "analysis/TValueArray.h"
#include "app/TFormSession.h"
#include "dialogs/TFrameSetBloodPressure.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoProtocolStage.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "study/TRawFileSignal.h"
#include "controllers/DevicePeer.h"
#include "controllers/TErgoController.h"
#include "dialogs/TFormEventEditor.h"
#include "dialogs/TFormSummaryEdit.h"
#include "dialogs/TSessionConfig.h"

namespace {

// A treadmill protocol of short stages: rest, three exercise stages (the
// second takes a pressure) and recovery.
TErgoProtocol shortTreadmillProtocol()
{
    TErgoProtocol p;
    p.setType(ProtocolType::TREADMILL);
    p.setMode(ProtocolMode::STAGE);
    p.setName("Prueba corta");
    struct S {
        StagePhase phase;
        double speed, incline;
        bool bp;
    };
    const S stages[] = {{StagePhase::REST, 0, 0, true},
                        {StagePhase::EXERCISE, 2.7, 10, false},
                        {StagePhase::EXERCISE, 4.0, 12, true},
                        {StagePhase::EXERCISE, 5.4, 14, false},
                        {StagePhase::RECOVERY, 1.5, 0, true}};
    int i = 0;
    for (const S& s : stages) {
        TErgoProtocolStage& st = p.insertStage(i++);
        st.setPhase(s.phase);
        st.setDuration(2);
        st.setTakeBP(s.bp);
        st.setParameter("speed", s.speed, "km/h");
        st.setParameter("incline", s.incline, "%");
    }
    return p;
}

class SessionStressTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        db->setConfigString("workingUnits/treadmillSpeed", "km/h");
        db->setConfigString("workingUnits/treadmillIncline", "%");
        emulator = std::make_unique<PtyUnitEmulator>(unitRecording(), PtyUnitEmulator::Options{});
        emulator->start();
        ASSERT_TRUE(source.open(emulator->slavePath().c_str())) << source.getErrorText();
        study = newStudy();
        protocol = shortTreadmillProtocol();
    }
    void TearDown() override
    {
        session.reset();
        if (study)
            db->closeStudy(study);
        source.stop();
        emulator.reset();
        SessionFixture::TearDown();
    }

    // Shows the session; the operator's hand, a timer, acts from its loop
    // once Start has been pressed, until the window closes.
    void runWithOperator(QTimer& operatorHand)
    {
        QTimer::singleShot(0, session.get(), [&] {
            operatorHand.start();
            EXPECT_TRUE(QTest::qWaitFor([&] { return session->btStart->isEnabled(); }, 30000));
            QTest::mouseClick(session->btStart, Qt::LeftButton);
        });
        session->exec();
        operatorHand.stop();
    }

    OperatorAnswers answers;
    std::unique_ptr<PtyUnitEmulator> emulator;
    TCOMSourceV2 source;
    TErgoStudy* study = nullptr;
    TErgoProtocol protocol;
    std::unique_ptr<TFormSession> session;
};

// A treadmill test as a clinic runs it, with stages short enough for a test:
// rest, three exercise stages and recovery. Rest, the second exercise stage
// and recovery take a pressure; the first exercise stage prints its strip
// when it ends.
TErgoProtocol treadmillTestProtocol()
{
    TErgoProtocol p;
    p.setType(ProtocolType::TREADMILL);
    p.setMode(ProtocolMode::STAGE);
    p.setName("Bruce abreviado");
    p.setAutoPrint(true);
    struct S {
        StagePhase phase;
        double seconds, speed, incline;
        bool bp, print;
    };
    const S stages[] = {{StagePhase::REST, 8, 0, 0, true, false},
                        {StagePhase::EXERCISE, 10, 2.7, 10, false, true},
                        {StagePhase::EXERCISE, 6, 4.0, 12, true, false},
                        {StagePhase::EXERCISE, 6, 5.4, 14, false, false},
                        {StagePhase::RECOVERY, 20, 1.5, 0, true, false}};
    int i = 0;
    for (const S& s : stages) {
        TErgoProtocolStage& st = p.insertStage(i++);
        st.setPhase(s.phase);
        st.setDuration(s.seconds);
        st.setTakeBP(s.bp);
        st.setPrintStage(s.print);
        st.setParameter("speed", s.speed, "km/h");
        st.setParameter("incline", s.incline, "%");
    }
    return p;
}

std::vector<double> values(TErgoStudy* study, const char* name)
{
    std::vector<double> out;
    auto* array = dynamic_cast<TValueArray*>(study->getResultSet()->getResult(name));
    for (int i = 0; array && i < array->getCount(); ++i)
        out.push_back(array->getValue(i));
    return out;
}

} // namespace

TEST_F(SessionStressTest, StagesRunToRecoveryAndThePressuresAreAskedAndStored)
{
    session = std::make_unique<TFormSession>(nullptr, &source, study, &protocol, nullptr);
    answers.ignore(session.get());
    TFrameSetBloodPressure* frame = session->FrameSetBloodPressure1;
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->isVisible());

    QStringList stagesSeen;
    QStringList prompts;
    int answered = 0;
    bool busy = false;
    QTimer operatorHand;
    operatorHand.setInterval(20);
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        if (!session->lbStage->text().isEmpty() && !stagesSeen.contains(session->lbStage->text()))
            stagesSeen << session->lbStage->text();
        // The recovery stage runs until the operator ends the study.
        if (!busy && answered == 3 && session->btEnd->isEnabled()) {
            busy = true;
            session->grab().save(QString(ECG_BINARY_DIR) + "/session-stress-test.png");
            answers.answers.push_back(QMessageBox::Yes);
            QTest::mouseClick(session->btEnd, Qt::LeftButton);
            busy = false;
            return;
        }
        if (!frame->isVisible() || busy)
            return;
        busy = true;
        prompts << frame->lblStage->text();
        if (answered == 0) {
            // The first answer is refused once (systolic not above diastolic).
            frame->edPAS->setText("120");
            frame->edPAD->setText("120");
            answers.answers.push_back(QMessageBox::Ok);
            QTest::mouseClick(frame->btAceptar, Qt::LeftButton);
            EXPECT_TRUE(frame->isVisible());
        }
        if (answered == 1)
            session->grab().save(QString(ECG_BINARY_DIR) + "/session-stress-pressure.png");
        const int sys = 130 + 10 * answered;
        frame->edPAS->setText(QString::number(sys));
        frame->edPAD->setText("80");
        QTest::mouseClick(frame->btAceptar, Qt::LeftButton);
        ++answered;
        busy = false;
    });
    runWithOperator(operatorHand);

    EXPECT_EQ(session->getActiveGroup(), -1);
    EXPECT_EQ(prompts, QStringList({"1º Reposo", "2º Esfuerzo", "1º Recuperación"}));
    EXPECT_TRUE(stagesSeen.contains("3º Esfuerzo"));
    EXPECT_TRUE(answers.messages.contains("La presión sistólica debe ser mayor a la diastólica."));
    // One pair per ended stage: the operator's where a stage takes one, a zero
    // pair where it does not.
    const std::vector<double> sys = values(study, "SYS_BP_PER_STAGE");
    const std::vector<double> dia = values(study, "DIA_BP_PER_STAGE");
    EXPECT_EQ(sys, (std::vector<double>{130, 0, 140, 0, 150})) << sys.size();
    EXPECT_EQ(dia, (std::vector<double>{80, 0, 80, 0, 80}));
    ASSERT_NE(study->getProtocol(), nullptr);
    EXPECT_EQ(study->getProtocol()->getStageCount(), 5);
}

// The whole stress test against the unit emulator and a Trackmaster treadmill
// on a second pseudo-terminal: the stages change by the clock, the belt gets
// each stage's speed and grade, the pressures are asked and stored, the first
// exercise stage's strip prints by itself, the operator blanks a lead, marks
// an event and prints it, ends in recovery; the study is saved and read back
// with its stages, results and events, and one stage's summary is shown.
TEST_F(SessionStressTest, ATreadmillTestRunsFromRestToRecoveryWithStripsEventsAndPressures)
{
    DevicePeer treadmill(ByteTreadmill{'2', false, {}});
    std::unique_ptr<TErgoController, void (*)(TErgoController*)> controller(
        TErgoController::createController("trackmasterTreadmill", treadmill.path().c_str()),
        &TErgoController::freeController);
    ASSERT_TRUE(controller);
    treadmill.clear();

    // The program's event editor, as start-up makes it.
    TFormEventEditor editor;
    FormEventEditor = &editor;
    struct Restore {
        ~Restore() { FormEventEditor = nullptr; }
    } restore;

    const QString build = QString(ECG_BINARY_DIR);
    const QString stagePdf = build + "/session-strip-stage.pdf", eventPdf = build + "/session-strip-event.pdf";
    QFile::remove(stagePdf);
    QFile::remove(eventPdf);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(stagePdf);

    protocol = treadmillTestProtocol();
    session = std::make_unique<TFormSession>(nullptr, &source, study, &protocol, controller.get());
    session->stripPrinter = &printer;
    session->resize(1280, 800);
    answers.ignore(session.get());
    TFrameSetBloodPressure* frame = session->FrameSetBloodPressure1;

    QStringList stagesSeen, prompts;
    int answered = 0;
    bool busy = false, layoutDone = false, eventDone = false, ended = false;
    bool masked = false, actionShown = false;
    QString shownStart, shownEnd;
    double eventMarkedAt = 0, span = 0;
    QTimer operatorHand;
    operatorHand.setInterval(20);
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        if (busy || ended)
            return;
        const QString stage = session->lbStage->text();
        if (!stage.isEmpty() && !stagesSeen.contains(stage))
            stagesSeen << stage;
        busy = true;
        if (frame->isVisible()) {
            prompts << frame->lblStage->text();
            frame->edPAS->setText(QString::number(120 + 10 * answered));
            frame->edPAD->setText("80");
            QTest::mouseClick(frame->btAceptar, Qt::LeftButton);
            ++answered;
        } else if (stagesSeen.contains("2º Esfuerzo") && !layoutDone) {
            // The operator blanks V1 through the layout dialog.
            layoutDone = true;
            answers.dialogHandlers.push_back([&](QDialog* d) {
                auto* layout = qobject_cast<TSessionConfig*>(d);
                ASSERT_NE(layout, nullptr) << d->objectName().toStdString();
                QTest::mouseClick(layout->boxes[0][6], Qt::LeftButton);
                QTest::mouseClick(layout->Button1, Qt::LeftButton);
            });
            session->tb3C->click();
            std::atomic<std::uint8_t>* masks = session->getEngine()->getChannelMasks();
            masked = masks && masks[6].load() != 0;
        } else if (layoutDone && !eventDone && QFileInfo::exists(stagePdf)) {
            // An event over what the first monitor shows, saved and printed.
            eventDone = true;
            printer.setOutputFileName(eventPdf);
            eventMarkedAt = study->getSignal()->getDuration();
            span = session->getDisplay(1)->getViewTime();
            answers.dialogHandlers.push_back([&](QDialog* d) {
                auto* e = qobject_cast<TFormEventEditor*>(d);
                ASSERT_NE(e, nullptr) << d->objectName().toStdString();
                actionShown = e->rgAction->isVisible();
                shownStart = e->edStartTime->text();
                shownEnd = e->edEndTime->text();
                e->comboHistorial->lineEdit()->insert(QString::fromUtf8("Dolor precordial leve"));
                QTest::mouseClick(e->rbActions[2], Qt::LeftButton);
                QTest::mouseClick(e->btOK, Qt::LeftButton);
            });
            session->ecgDisplay1DblClick();
        } else if (answered == 3 && eventDone && stage == QString::fromUtf8("1º Recuperación")) {
            ended = true;
            session->grab().save(build + "/session-treadmill-test.png");
            answers.answers.push_back(QMessageBox::Yes);
            QTest::mouseClick(session->btEnd, Qt::LeftButton);
        }
        busy = false;
    });
    runWithOperator(operatorHand);

    EXPECT_EQ(session->getActiveGroup(), -1);
    EXPECT_EQ(answers.messages, QStringList({"¿Desea finalizar el estudio?"}));
    EXPECT_EQ(prompts, QStringList({"1º Reposo", "2º Esfuerzo", "1º Recuperación"}));
    EXPECT_TRUE(stagesSeen.contains("3º Esfuerzo"));
    EXPECT_TRUE(masked);

    // The event editor offered save and print over the monitor's span, and
    // kept the description for the next time.
    EXPECT_TRUE(actionShown);
    EXPECT_LT(shownStart, shownEnd);
    EXPECT_TRUE(QFile(editor.historyFile()).exists());
    {
        QFile history(editor.historyFile());
        ASSERT_TRUE(history.open(QIODevice::ReadOnly));
        EXPECT_TRUE(history.readAll().contains("Dolor precordial leve"));
    }

    // Both strips printed: the stage's by itself, the event's by hand.
    const QString stageText = printedText(stagePdf), eventText = printedText(eventPdf);
    for (const char* expected : {"Impresión automática: 1º Esfuerzo", "2.7 km/h - 10.0%", "Estudio: Ana Pérez"})
        EXPECT_TRUE(stageText.contains(QString::fromUtf8(expected))) << expected << "\n" << stageText.toStdString();
    for (const char* expected : {"Dolor precordial leve", "4.0 km/h - 12.0%", "130/80 mmHg", "25 mm/seg - 10 mm/mV"})
        EXPECT_TRUE(eventText.contains(QString::fromUtf8(expected))) << expected << "\n" << eventText.toStdString();
    QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-png"),
                                                   QStringLiteral("-singlefile"), eventPdf,
                                                   build + "/session-strip-event"});
    EXPECT_TRUE(QFileInfo::exists(build + "/session-strip-event.png"));

    // Saved and read back: five stages with their lengths, one pressure pair
    // and heart rate per stage, the stage ends and the operator's event.
    session.reset();
    // The belt got every stage's speed and grade in miles per hour and
    // tenths of a percent, and was stopped at the end (the
    // engine's queued commands reach it before the session window is gone).
    const std::string a3 = "\xA3", a4 = "\xA4";
    const std::vector<std::string> wire = treadmill.commands();
    const std::vector<std::string> stages = {a3 + "0017", a4 + "0100", a3 + "0025", a4 + "0120",
                                             a3 + "0034", a4 + "0140"};
    auto at = wire.begin();
    for (const std::string& command : stages) {
        at = std::find(at, wire.end(), command);
        EXPECT_NE(at, wire.end()) << "missing in order: " << command;
    }
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.front(), a3 + "0010");
    // Stopped and reset at the end, and never started again.
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "\xA1"), 1);
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[wire.size() - 2], "\xAA");
    EXPECT_EQ(wire.back(), "\xA2");

    db->saveStudy(study);
    const int id = study->getId();
    db->closeStudy(study);
    study = db->openStudy(id);
    ASSERT_NE(study, nullptr);
    const TErgoProtocol* stored = study->getProtocol();
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->getStageCount(), 5);
    const double lengths[] = {8, 10, 6, 6};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(stored->getStage(k).getDuration(), lengths[k], 1.0) << k;
    EXPECT_DOUBLE_EQ(stored->getStage(2).getParameter("speed", "km/h"), 4.0);
    EXPECT_EQ(values(study, "SYS_BP_PER_STAGE"), (std::vector<double>{120, 0, 130, 0, 140}));
    EXPECT_EQ(values(study, "DIA_BP_PER_STAGE"), (std::vector<double>{80, 0, 80, 0, 80}));
    const std::vector<double> rates = values(study, "BPM_PER_STAGE");
    ASSERT_EQ(rates.size(), 5u);
    // Each pair keeps the rate of its moment: none yet at the rest pair
    // (asked at once in so short a stage), then the emulated patient's
    // rate of about 82 a minute once the rate has settled.
    EXPECT_EQ(rates[0], 0.0);
    for (int k = 2; k < 5; ++k)
        EXPECT_NEAR(rates[k], 82, 8) << k;

    std::vector<std::string> descriptions;
    const TErgoEvent* marked = nullptr;
    TErgoEventList* events = study->getEventList();
    for (int i = 0; i < events->getCount(); ++i) {
        descriptions.push_back(events->getEvent(i)->getDescription());
        if (descriptions.back() == "Dolor precordial leve")
            marked = events->getEvent(i);
    }
    for (const char* end : {"Fin de etapa 1º Reposo", "Fin de etapa 1º Esfuerzo", "Fin de etapa 2º Esfuerzo",
                            "Fin de etapa 3º Esfuerzo"})
        EXPECT_NE(std::find(descriptions.begin(), descriptions.end(), end), descriptions.end()) << end;
    ASSERT_NE(marked, nullptr);
    ASSERT_GT(span, 1.0);
    // The editor shows whole seconds.
    EXPECT_NEAR(marked->getPosition(), eventMarkedAt - span, 1.0);
    EXPECT_NEAR(marked->getDuration(), span, 1.0);
    EXPECT_TRUE(marked->getShowReport());

    // The summary of the second exercise stage, as the summary window shows it.
    TFormSummaryEdit summary(db.get());
    summary.protocolType = 0;
    summary.duration = stored->getStage(2).getDuration();
    summary.speed = stored->getStage(2).getParameter("speed", "km/h");
    summary.incline = stored->getStage(2).getParameter("incline", "%");
    summary.heartRate = rates[2];
    summary.systolic = values(study, "SYS_BP_PER_STAGE")[2];
    summary.diastolic = values(study, "DIA_BP_PER_STAGE")[2];
    summary.signal = study->getSignal();
    double st[2][16] = {};
    for (int lead = 0; lead < 13; ++lead) {
        const std::string n = std::to_string(lead);
        const std::vector<double> level = values(study, ("STLEVEL_PER_STAGE(" + n + ")").c_str());
        const std::vector<double> slope = values(study, ("STSLOPE_PER_STAGE(" + n + ")").c_str());
        st[0][lead] = level.size() == 5 ? level[2] : 0;
        st[1][lead] = slope.size() == 5 ? slope[2] : 0;
    }
    summary.stValues = st;
    summary.show();
    EXPECT_EQ(summary.edSpeed->text(), "4.0");
    EXPECT_EQ(summary.edIncline->text(), "12.0");
    EXPECT_EQ(summary.edSysBP->text(), "130");
    EXPECT_EQ(summary.gridST->item(1, 2)->text(), QString::asprintf("%.1f", st[0][1]));
    summary.edBPMChange();
    EXPECT_EQ(summary.edDP->text(), QString::number(std::lround(rates[2]) * 130));
    summary.grab().save(build + "/session-stage-summary.png");
}
