#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "AcquisitionTestSupport.h"
#include "acquisition/IErgoDriverObserver.h"
#include "acquisition/TCOMSourceV2.h"
#include "acquisition/TVclErgoDriver.h"
#include "signal/TBufferedSignal.h"

namespace {

const std::string kRecord = ECG_DATA_DIR "/ptbdb/s0010_re";

const UnitRecording& ptbRecording()
{
    static const UnitRecording recording = UnitRecording::fromRecord(kRecord);
    return recording;
}

// Switches to the next lead group each time the signal has grown by a
// quarter of the recording, as the session window does by hand or on a timer.
class GroupSwitcher : public IErgoDriverObserver {
public:
    explicit GroupSwitcher(int framesPerGroup) : framesPerGroup_(framesPerGroup) {}

    void onData(TErgoDriver* driver) override
    {
        const int count = driver->getSignal()->getSampleCount();
        if (group < 4 && count >= framesPerGroup_ * group) {
            ++group;
            driver->startGroup(group);
        }
    }
    void onPacemakerPulse(TErgoDriver*, int) override { ++pulses; }
    void onCommunicationLost(TErgoDriver*) override { ++lost; }
    void onError(TErgoDriver*, const char* text) override { errors.push_back(text); }

    int group = 1;
    int pulses = 0;
    int lost = 0;
    std::vector<std::string> errors;

private:
    int framesPerGroup_;
};

} // namespace

TEST(RecordingFromUnit, ThirtySecondsOfTheUnitReachTheSignalWithNothingLost)
{
    if (!std::filesystem::exists(kRecord + ".hea"))
        GTEST_SKIP() << "no PTB record at " << kRecord;
    const UnitRecording& recording = ptbRecording();
    auto unit = startEmulator(recording, true);
    const auto trace = TraceLog::instance().mark();

    constexpr int kFrames = 30 * 800;
    TCOMSourceV2 source;
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    TBufferedSignal<short> signal(800, 800 * 40, 13, source.getSampleRate());
    GroupSwitcher switcher(kFrames / 4);
    {
        TVclErgoDriver driver(&source, &signal);
        driver.addObserver(&switcher);
        driver.start();
        ASSERT_TRUE(pumpUntil([&] { return signal.getSampleCount() >= kFrames; }, 60s));
        EXPECT_TRUE(driver.stop());
    }
    EXPECT_EQ(switcher.lost, 0);
    EXPECT_TRUE(switcher.errors.empty());
    EXPECT_EQ(switcher.pulses, 0);
    EXPECT_EQ(unit->receivedCommands(), std::vector<std::uint8_t>({0x07, 0x00, 0x01, 0x02, 0x03, 0x04, 0x07}));

    // Every byte the unit sent reached the PC and was counted: five
    // acknowledgements, the frames and the closing sequence.
    const long sent = unit->framesOfAcquisition();
    EXPECT_TRUE(trace.contains("Stop. Contadores coinciden. " + std::to_string(2 * 5 + 10 * sent + 5) + " bytes"));

    // Every frame in the signal is the unit's frame of that instant, once and
    // in order, in the group then acquired. The unit frames missing are those
    // it sent while the PC looked for an acknowledgement (at most its backlog
    // and the terminal's queue each time) and those still under way at the
    // stop, which the closing count took in.
    const Alignment alignment = align(signal, recording, 8000);
    ASSERT_EQ(alignment.fault, "");
    ASSERT_EQ(alignment.firstInstantOfGroup.size(), 4u);
    const long inFlightAtStop = sent - 1 - alignment.lastInstant;
    EXPECT_GE(inFlightAtStop, 0);
    EXPECT_EQ(signal.getSampleCount() + alignment.skipped + inFlightAtStop, sent);
    EXPECT_LE(alignment.skipped, 4 * 8000);
}

TEST(RecordingFromUnit, InRealTimeAGroupSwitchCostsNoMoreThanTheRoundTrip)
{
    if (!std::filesystem::exists(kRecord + ".hea"))
        GTEST_SKIP() << "no PTB record at " << kRecord;
    const UnitRecording& recording = ptbRecording();
    auto unit = startEmulator(recording, false);

    TCOMSourceV2 source;
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    TBufferedSignal<short> signal(800, 800 * 4, 13, source.getSampleRate());
    GroupSwitcher switcher(200);  // a group every quarter of a second
    {
        TVclErgoDriver driver(&source, &signal);
        driver.addObserver(&switcher);
        driver.start();
        ASSERT_TRUE(pumpUntil([&] { return signal.getSampleCount() >= 1000; }, 10s));
        EXPECT_TRUE(driver.stop());
    }
    EXPECT_EQ(switcher.lost, 0);
    const Alignment alignment = align(signal, recording, 800);
    ASSERT_EQ(alignment.fault, "");
    ASSERT_EQ(alignment.firstInstantOfGroup.size(), 4u);
    // No more than the frames of a round trip (100 ms even on a busy
    // machine) for each of the four acknowledgements.
    EXPECT_LE(alignment.skipped, 4 * 80);
}

TEST(RecordingFromUnit, AUnitThatHangsUpIsReportedOnceAsCommunicationLost)
{
    UnitMisbehaviour hangUp;
    hangUp.disconnectAfterFrames = 3000;
    const UnitRecording recording = markedRecording();
    auto unit = startEmulator(recording, true, hangUp);
    const auto trace = TraceLog::instance().mark();

    TCOMSourceV2 source(TCOMErgoDeviceV2::Timing{300, 20ms});
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    TBufferedSignal<short> signal(800, 800 * 8, 13, source.getSampleRate());
    GroupSwitcher observer(1 << 30);
    {
        TVclErgoDriver driver(&source, &signal);
        driver.addObserver(&observer);
        driver.start();
        ASSERT_TRUE(pumpUntil([&] { return observer.lost > 0; }, 10s));
        // The driver's thread stopped the source after the loss; the
        // session's stop finds nothing more to stop or to report.
        ASSERT_TRUE(pumpUntil([&] { return !source.isRunning(); }));
        EXPECT_TRUE(driver.stop());
    }
    EXPECT_EQ(observer.lost, 1);
    EXPECT_TRUE(observer.errors.empty());
    EXPECT_TRUE(unit->hasHungUp());
    EXPECT_TRUE(trace.contains("Abortando TCOMSourceReader ()"));
    // Whatever arrived before the hang-up is in the signal, in order.
    ASSERT_GT(signal.getSampleCount(), 0);
    const int first = markedInstant(signalFrame(signal, 0), 1);
    for (int i = 0; i < signal.getSampleCount(); ++i)
        ASSERT_EQ(signalFrame(signal, i),
                  expectedFrame(recording, static_cast<std::size_t>(first + i), 1)) << "frame " << i;
    EXPECT_LE(first + signal.getSampleCount(), 3000);
}

// A program that died in the middle of a recording never told the unit to
// stop; the unit streams on into the port. The next program to open the port
// records at its first start, with the counts of its closing stop matching.
TEST(RecordingFromUnit, AUnitLeftStreamingByAProgramThatDiedRecordsAtTheFirstStart)
{
    const UnitRecording recording = markedRecording();
    auto unit = startEmulator(recording, false);
    {
        const int dead = ::open(unit->slavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(dead, 0);
        const std::uint8_t start[] = {0x00, 0x02};
        ASSERT_EQ(::write(dead, start, sizeof start), 2);
        ASSERT_TRUE(pumpUntil([&] { return unit->framesSent() > 800; }, 10s));
        ::close(dead);  // no stop: the unit streams on
    }
    ASSERT_TRUE(pumpUntil([&] { return unit->framesSent() > 1200; }, 10s)) << "the unit went on streaming";

    const auto trace = TraceLog::instance().mark();
    TCOMSourceV2 source(TCOMErgoDeviceV2::Timing{3000, 100ms});
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    // The operator takes a moment before Start.
    std::this_thread::sleep_for(300ms);
    TBufferedSignal<short> signal(800, 800 * 8, 13, source.getSampleRate());
    GroupSwitcher observer(1 << 30);
    {
        TVclErgoDriver driver(&source, &signal);
        driver.addObserver(&observer);
        driver.start();
        ASSERT_TRUE(pumpUntil([&] { return signal.getSampleCount() >= 1600 || observer.lost > 0; }, 20s));
        EXPECT_TRUE(driver.stop());
    }
    EXPECT_EQ(observer.lost, 0);
    EXPECT_TRUE(observer.errors.empty());
    EXPECT_FALSE(trace.contains("no coinciden"));
    EXPECT_TRUE(trace.contains("Stop. Contadores coinciden."));
    // The frames are the unit's, in group 1, in order.
    ASSERT_GT(signal.getSampleCount(), 0);
    const int first = markedInstant(signalFrame(signal, 0), 1);
    for (int i = 0; i < signal.getSampleCount(); ++i)
        ASSERT_EQ(signalFrame(signal, i), expectedFrame(recording, static_cast<std::size_t>(first + i), 1)) << i;
}
