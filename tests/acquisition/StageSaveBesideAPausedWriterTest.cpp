// The recording beside another process that is stopped while it holds the
// database folder's write lock: the data path never waits for it.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "study/TErgoEventList.h"
#include "support/PausedWriter.h"

namespace {

class EngineBesideAPausedWriter : public EngineFixture {};

TErgoProtocol twoStages(double seconds)
{
    TErgoProtocol p;
    p.setType(ProtocolType::ECG);
    p.setName("Dos etapas");
    for (int k = 0; k < 2; ++k) {
        TErgoProtocolStage& stage = p.insertStage(k);
        stage.setPhase(StagePhase::REST);
        stage.setDuration(seconds);
    }
    return p;
}

short ramp(int channel, int sample) { return static_cast<short>((sample * 7 + channel) % 900 - 450); }

} // namespace

// A two-stage recording while the writer is stopped: the stage change's save
// is kept for later instead of waiting, every planned second is recorded and
// the acquisition is not ended; once the writer goes on, the End's save lists
// the study with its stages and every sample.
TEST_F(EngineBesideAPausedWriter, EveryPlannedSecondIsRecordedAndTheEndSavesIt)
{
    createStudy(800);
    const int id = study->getId();
    FakeSource source;
    TErgoProtocol protocol = twoStages(3.0);
    TErgoManager engine(&source, study, &protocol, nullptr);
    RecordingObserver observer;
    engine.addObserver(&observer);
    engine.start(true);
    engine.startProtocol("20261214100000");

    PausedWriter writer(db->getFolder());
    ASSERT_TRUE(writer.isHolding());
    feedPasses(engine, 6 * 800, ramp);
    EXPECT_EQ(engine.getCurrentStageIndex(), 1);
    EXPECT_TRUE(engine.isRecording());
    EXPECT_TRUE(observer.messages.empty()) << observer.messages.front();
    EXPECT_EQ(study->getSignal()->getSampleCount(), 6 * 800);
    engine.endProtocol();
    EXPECT_TRUE(engine.reset());

    writer.resume();
    study->setStatus(PROCESSED_STUDY);
    db->saveStudy(study);
    db->closeStudy(study);
    study = nullptr;

    db = std::make_unique<TVclErgoDatabase>();
    ergoDatabase = db.get();
    study = db->openStudy(id);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->getStatus(), PROCESSED_STUDY);
    EXPECT_EQ(study->getSignal()->getSampleCount(), 6 * 800);
    EXPECT_EQ(study->getProtocol()->getStageCount(), 2);
}
