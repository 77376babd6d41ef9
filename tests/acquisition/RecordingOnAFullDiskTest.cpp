#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "RecordingStopSupport.h"
#include "study/FileSizeLimit.h"

namespace {

class RecordingOnAFullDisk : public RecordingStopFixture {
protected:
    long long ecgBytes() const
    {
        char name[32];
        std::snprintf(name, sizeof name, "%08d.ecg", study->getId());
        return static_cast<long long>(
            std::filesystem::file_size(env.dataHome() / "Ostelmar" / "HeltrixECGPortatil" / name));
    }
};

} // namespace

// The disk fills in the middle of a recording (no file of the process may
// grow past a limit, as on a full disk): the data pass throws nothing; the
// recording stops there, the source is stopped and the observers are told
// once which file refused the write and why. The study keeps every whole
// frame written before, and later passes and End add nothing and throw
// nothing.
TEST_F(RecordingOnAFullDisk, AWriteTheStudyRefusesStopsTheRecordingAndKeepsWhatWasWritten)
{
    TErgoManager& engine = startRecording();
    ASSERT_TRUE(engine.isRecording());
    const long long before = ecgBytes();
    ASSERT_EQ(before, 4096 + 2LL * 13 * study->getSignal()->getSampleCount());

    {
        // Room for half a second more.
        FileSizeLimit full(static_cast<rlim_t>(before + 400 * 13 * 2));
        EXPECT_NO_THROW(feedPasses(engine, 4 * 800, wave));
        EXPECT_FALSE(engine.isRecording());
        EXPECT_FALSE(source.isRunning());
        ASSERT_EQ(observer.stops, std::vector<int>({EFBIG}));
        EXPECT_EQ(std::filesystem::path(observer.paths[0]).filename().string().substr(8), ".ecg");
        const int kept = study->getSignal()->getSampleCount();
        EXPECT_GT(kept, 2 * 800);
        EXPECT_LE(kept, 2 * 800 + 400);
        EXPECT_EQ(ecgBytes(), 4096 + 2LL * 13 * kept);
        EXPECT_NO_THROW(feedPasses(engine, 5 * 800, wave));
        EXPECT_NO_THROW(engine.endProtocol());
        EXPECT_EQ(study->getSignal()->getSampleCount(), kept);
        EXPECT_EQ(observer.stops.size(), 1u);
    }
    EXPECT_EQ(observer.events, std::vector<std::string>({"start"}));
    EXPECT_TRUE(engine.reset());
}

// End itself finds the disk full (the samples of its last pass do not fit):
// it throws nothing and ends as a recording cut short, told as such.
TEST_F(RecordingOnAFullDisk, AnEndWhoseLastWriteIsRefusedStopsAsACutRecording)
{
    TErgoManager& engine = startRecording();
    const long long before = ecgBytes();
    const int kept = study->getSignal()->getSampleCount();
    {
        FileSizeLimit full(static_cast<rlim_t>(before));
        // Samples the driver put in the raw signal, whose data pass has not
        // run yet, are End's to write.
        leaveFramesForEnd(engine);
        EXPECT_NO_THROW(engine.endProtocol());
    }
    EXPECT_FALSE(engine.isRecording());
    EXPECT_EQ(observer.stops, std::vector<int>({EFBIG}));
    EXPECT_EQ(study->getSignal()->getSampleCount(), kept);
    EXPECT_EQ(ecgBytes(), before);
    EXPECT_EQ(observer.events, std::vector<std::string>({"start"}));
    EXPECT_TRUE(engine.reset());
}
