#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingStopSupport.h"
#include "acquisition/RecordingLimitReached.h"
#include "study/LongestRecording.h"

namespace {

class RecordingAtTheLongest : public RecordingStopFixture {};

} // namespace

// A recording stops at the longest the program makes, every sample up to it
// kept and none past it: the source is stopped and the observers are told
// once, in the program's words, why. Later passes and End add nothing. The
// bound is lowered to three seconds here, as a day would otherwise be
// recorded.
TEST_F(RecordingAtTheLongest, StopsThereKeepingEverySampleUpToItAndSaysWhy)
{
    protocol = restingProtocol(2.0 * LongestRecording::seconds);
    TErgoManager& engine = startRecording();
    EXPECT_EQ(engine.getLongestRecording(), 24 * 60 * 60);
    engine.setLongestRecording(3);
    const int start = engine.getRecordingStart();
    // Passes of a fifteenth of a second and a backlog of a second and a
    // half: none takes the study past three seconds.
    feedPasses(engine, start + 3 * 800 - 100, wave);
    EXPECT_TRUE(engine.isRecording());
    feed(engine, 1200, wave);
    EXPECT_FALSE(engine.isRecording());
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(study->getSignal()->getSampleCount(), 3 * 800);
    ASSERT_EQ(observer.stops, std::vector<int>({-1}));
    EXPECT_EQ(observer.texts[0], RecordingLimitReached().what());
    EXPECT_NE(observer.texts[0].find("24"), std::string::npos) << observer.texts[0];

    EXPECT_NO_THROW(feedPasses(engine, start + 6 * 800, wave));
    EXPECT_NO_THROW(engine.endProtocol());
    EXPECT_EQ(study->getSignal()->getSampleCount(), 3 * 800);
    EXPECT_EQ(observer.stops.size(), 1u);
    EXPECT_EQ(observer.events, std::vector<std::string>({"start"}));
    EXPECT_TRUE(engine.reset());
}

// End at the bound's last pass keeps no sample past it either.
TEST_F(RecordingAtTheLongest, EndTakesNothingPastIt)
{
    protocol = restingProtocol(2.0 * LongestRecording::seconds);
    TErgoManager& engine = startRecording();
    engine.setLongestRecording(3);
    feedPasses(engine, engine.getRecordingStart() + 3 * 800 - 100, wave);
    leaveFramesForEnd(engine);
    EXPECT_NO_THROW(engine.endProtocol());
    EXPECT_EQ(study->getSignal()->getSampleCount(), 3 * 800);
    EXPECT_EQ(observer.events.back(), "end");
    EXPECT_TRUE(observer.stops.empty());
    EXPECT_TRUE(engine.reset());
}
