#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "EngineTestSupport.h"
#include "acquisition/RecordingEnd.h"
#include "acquisition/TCOMSourceV2.h"
#include "analysis/TValue.h"
#include "analysis/TValueArray.h"
#include "study/TErgoResultSet.h"

namespace {

const std::string kRecord = ECG_DATA_DIR "/ptbdb/s0010_re";

template <typename T>
T* result(TErgoStudy* study, const char* name)
{
    return dynamic_cast<T*>(study->getResultSet()->getResult(name));
}

// Every sample of a study's averaged beats, lead after lead.
std::vector<std::vector<int>> averagedBeats(TErgoStudy* study)
{
    TSignal* averages = study->getAverages();
    std::vector<std::vector<int>> leads(static_cast<size_t>(averages->getChannelCount()));
    for (int c = 0; c < averages->getChannelCount(); ++c)
        for (int i = 0; i < averages->getSampleCount(); ++i)
            leads[static_cast<size_t>(c)].push_back(averages->getSample(c, i));
    return leads;
}

class RecordingEndTest : public EngineFixture {};

} // namespace

// One recording from the unit emulator, closed by End; then the same stored
// samples and beats as a recording cut before End leaves them (no averaged
// beats, no heart rate), closed at opening: both hold the same averaged beats
// of the leads recorded and the same heart rate.
TEST_F(RecordingEndTest, ACutRecordingIsClosedAsEndClosesIt)
{
    if (!std::filesystem::exists(kRecord + ".hea"))
        GTEST_SKIP() << "no PTB record at " << kRecord;
    auto unit = startEmulator(UnitRecording::fromRecord(kRecord), true);
    createStudy();
    TCOMSourceV2 source;
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    TErgoProtocol protocol = restingProtocol(600.0);
    {
        TErgoManager engine(&source, study, &protocol, nullptr);
        source.setGroup(1);
        engine.start(true);
        engine.startProtocol("20261214103000");
        engine.activateGroup(1);
        ASSERT_TRUE(pumpUntil([&] { return engine.getCurrentTime() >= 30.0; }, 60s));
        engine.endProtocol();
        engine.deactivateGroup(1);
        EXPECT_TRUE(engine.reset());
    }
    const std::vector<std::vector<int>> atEnd = averagedBeats(study);
    const double rateAtEnd = result<TValueArray>(study, "BPM_PER_STAGE")->getValue(0);
    ASSERT_GT(rateAtEnd, 40.0);
    ASSERT_EQ(atEnd[0].size(), 640u) << "one averaged beat, 0.8 s at 800 Hz";
    db->saveStudy(study);
    const int id = study->getId();
    db->closeStudy(study);
    study = nullptr;

    // Cut before End: the averaged beats file empty, no rate stored.
    std::filesystem::resize_file(db->studyFile(id, "averages").path(), 0);
    study = db->openStudy(id);
    ASSERT_NE(study, nullptr);
    ASSERT_EQ(study->getStatus(), NEW_STUDY);
    ASSERT_EQ(study->getAverages()->getSampleCount(), 0);
    result<TValueArray>(study, "BPM_PER_STAGE")->setCount(0);
    result<TValue>(study, "MAX_BPM")->setValue(0.0);

    RecordingEnd::closeCutRecording(study);
    EXPECT_DOUBLE_EQ(result<TValueArray>(study, "BPM_PER_STAGE")->getValue(0), rateAtEnd);
    EXPECT_DOUBLE_EQ(result<TValue>(study, "MAX_BPM")->getValue(), rateAtEnd);
    const std::vector<std::vector<int>> atOpening = averagedBeats(study);
    ASSERT_EQ(atOpening.size(), atEnd.size());
    // Leads I to III, the ones recorded: the stored beats keep their times
    // in whole milliseconds, so a segment may start a sample apart.
    for (size_t lead = 0; lead < 3; ++lead) {
        SCOPED_TRACE(lead);
        ASSERT_EQ(atOpening[lead].size(), atEnd[lead].size());
        const auto [low, high] = std::minmax_element(atEnd[lead].begin(), atEnd[lead].end());
        const int span = *high - *low;
        ASSERT_GT(span, 50) << "an averaged beat, not a flat line";
        int largest = 0;
        for (size_t i = 0; i < atEnd[lead].size(); ++i)
            largest = std::max(largest, std::abs(atOpening[lead][i] - atEnd[lead][i]));
        EXPECT_LE(largest, span / 20);
    }

    // Closing again keeps what is stored.
    RecordingEnd::closeCutRecording(study);
    EXPECT_EQ(study->getAverages()->getSampleCount(), 640);
}
