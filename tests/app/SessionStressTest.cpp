#include <gtest/gtest.h>

#include <QLabel>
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

    OperatorAnswers answers;
    std::unique_ptr<PtyUnitEmulator> emulator;
    TCOMSourceV2 source;
    TErgoStudy* study = nullptr;
    TErgoProtocol protocol;
    std::unique_ptr<TFormSession> session;
};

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
    QTimer::singleShot(0, session.get(), [&] {
        operatorHand.start();
        QTRY_VERIFY_WITH_TIMEOUT(session->btStart->isEnabled(), 5000);
        QTest::mouseClick(session->btStart, Qt::LeftButton);
    });
    session->exec();
    operatorHand.stop();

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
