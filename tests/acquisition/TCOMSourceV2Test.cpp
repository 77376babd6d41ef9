#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "AcquisitionTestSupport.h"
#include "ScriptedUnit.h"
#include "acquisition/SerialPortLock.h"
#include "acquisition/TCOMSourceV2.h"

namespace {

using Bytes = ScriptedUnit::Bytes;
using Commands = std::vector<std::uint8_t>;

// Short enough to keep the tests quick, long enough for a unit thread on a
// busy machine to answer before the PC gives up on it.
const TCOMErgoDeviceV2::Timing kShort{1000, 100ms};
// A unit the test keeps waiting on purpose: the unit's own time-out.
const TCOMErgoDeviceV2::Timing kPatientUnit{};

// Frames taken from a running source as they come.
class FrameTaker {
public:
    explicit FrameTaker(TSource& source) : source_(source) {}

    // Waits for `count` more frames; false when they did not come in time.
    bool take(std::size_t count, std::chrono::milliseconds timeout = 30000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const std::size_t wanted = frames.size() + count;
        char bytes[sourceframe::kBytes];
        while (frames.size() < wanted) {
            if (source_.getAvailableBytes() >= sourceframe::kBytes) {
                if (source_.read(bytes, sourceframe::kBytes) != sourceframe::kBytes)
                    return false;
                frames.push_back(sourceframe::decode(bytes));
            } else if (std::chrono::steady_clock::now() > deadline) {
                return false;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        return true;
    }

    // Takes frames until one answers `seen`, at most `limit` more; false
    // when none did.
    template <typename Seen>
    bool takeUntil(Seen seen, std::size_t limit)
    {
        for (std::size_t taken = 0; taken < limit; ++taken)
            if (!take(1) || seen(frames.back()))
                return !frames.empty() && seen(frames.back());
        return false;
    }

    std::vector<sourceframe::Slots> frames;

private:
    TSource& source_;
};

// The group whose lead slots carry samples (the marked recording never sends
// the code 2048), or 0 when the slots do not fit any single group.
int groupOf(const sourceframe::Slots& frame)
{
    int found = 0;
    for (int slot = 0; slot < 12; ++slot) {
        if (frame[static_cast<std::size_t>(slot)] == 0)
            continue;
        const int group = slot / 3 + 1;
        if (found != 0 && found != group)
            return 0;
        found = group;
    }
    return found;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

} // namespace

TEST(TCOMSourceV2, DeliversTheUnitsFramesAsThirteenSlotFramesAndStopsCleanly)
{
    const UnitRecording recording = markedRecording();
    auto unit = startEmulator(recording);
    const auto trace = TraceLog::instance().mark();
    TCOMSourceV2 source(kShort);
    EXPECT_EQ(source.getGroup(), 1);
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    EXPECT_EQ(source.getChannelCount(), 13);
    EXPECT_EQ(source.getSampleRate(), 800);
    EXPECT_EQ(source.getBytesPerSample(), 2);
    EXPECT_EQ(source.getResolution(), 12);
    EXPECT_DOUBLE_EQ(source.getMinValue(), -9.09);
    EXPECT_DOUBLE_EQ(source.getMaxValue(), 9.09);
    EXPECT_TRUE(source.checkDeviceType("ECG"));

    source.start();
    source.start();  // already started: nothing changes
    EXPECT_TRUE(source.isRunning());
    FrameTaker taker(source);
    ASSERT_TRUE(taker.take(3000));
    // The frames the unit sent before the PC found the group's
    // acknowledgement went by in the search; from there on every frame is
    // the recording's next instant.
    const std::size_t first = static_cast<std::size_t>(markedInstant(taker.frames[0], 1));
    for (std::size_t i = 0; i < taker.frames.size(); ++i)
        ASSERT_EQ(taker.frames[i], expectedFrame(recording, first + i, 1)) << "frame " << i;
    EXPECT_EQ(source.getPacemakerPulse(), 0);

    EXPECT_TRUE(source.stop());
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(source.getAvailableBytes(), 0);
    EXPECT_EQ(source.getReaderError(), 0);
    EXPECT_EQ(unit->receivedCommands(), Commands({0x07, 0x00, 0x01, 0x07}));
    // Every byte the unit sent since its start is counted: two
    // acknowledgements, the frames and the closing sequence.
    const long bytes = 2 + 2 + 10 * unit->framesOfAcquisition() + 5;
    EXPECT_TRUE(trace.contains("Stop. Contadores coinciden. " + std::to_string(bytes) + " bytes"));
    EXPECT_FALSE(trace.contains("Abortando"));

    // A second acquisition on the same open port commands the group again.
    source.start();
    FrameTaker again(source);
    ASSERT_TRUE(again.take(10));
    const std::size_t restart = static_cast<std::size_t>(markedInstant(again.frames[0], 1));
    EXPECT_EQ(again.frames[9], expectedFrame(recording, restart + 9, 1));
    EXPECT_TRUE(source.stop());
    EXPECT_EQ(unit->receivedCommands(), Commands({0x07, 0x00, 0x01, 0x07, 0x00, 0x01, 0x07}));
}

TEST(TCOMSourceV2, GroupChangesTakeEffectAtTheNextFrame)
{
    const UnitRecording recording = markedRecording();
    auto unit = startEmulator(recording);
    TCOMSourceV2 source(kShort);
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    source.start();
    FrameTaker taker(source);
    ASSERT_TRUE(taker.take(100));
    for (int group = 2; group <= 4; ++group) {
        source.setGroup(group);
        EXPECT_EQ(source.getGroup(), group);
        // The frames already under way keep the old group; the switch shows
        // once they are read: a few hundred, more when the machine kept this
        // reader waiting, never ten seconds of the unit.
        ASSERT_TRUE(taker.takeUntil([group](const sourceframe::Slots& f) { return groupOf(f) == group; }, 8000));
        ASSERT_TRUE(taker.take(100));
        EXPECT_EQ(groupOf(taker.frames.back()), group);
    }
    EXPECT_TRUE(source.stop());
    EXPECT_EQ(unit->receivedCommands(), Commands({0x07, 0x00, 0x01, 0x02, 0x03, 0x04, 0x07}));

    // Every frame is in one group, the groups follow one another in the order
    // asked for, and within a group every frame is the recording's next
    // instant (the frames sent before a group's acknowledgement went by in
    // the search for it).
    int previousGroup = 1;
    int previousInstant = markedInstant(taker.frames[0], 1) - 1;
    for (std::size_t i = 0; i < taker.frames.size(); ++i) {
        const int group = groupOf(taker.frames[i]);
        ASSERT_GE(group, previousGroup) << "frame " << i;
        const int instant = markedInstant(taker.frames[i], group);
        if (group == previousGroup) {
            ASSERT_EQ(instant, (previousInstant + 1) % kMarkedInstants) << "frame " << i;
        }
        ASSERT_EQ(taker.frames[i], expectedFrame(recording, static_cast<std::size_t>(instant), group));
        previousGroup = group;
        previousInstant = instant;
    }
    EXPECT_EQ(previousGroup, 4);
}

TEST(TCOMSourceV2, AGroupChosenBeforeTheStartIsTheFirstCommanded)
{
    const UnitRecording recording = markedRecording();
    auto unit = startEmulator(recording);
    TCOMSourceV2 source(kShort);
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    source.setGroup(3);
    source.start();
    FrameTaker taker(source);
    ASSERT_TRUE(taker.take(5));
    EXPECT_EQ(groupOf(taker.frames[0]), 3);
    EXPECT_TRUE(source.stop());
    EXPECT_EQ(unit->receivedCommands(), Commands({0x07, 0x00, 0x03, 0x07}));
}

TEST(TCOMSourceV2, AGroupAskedForWhileTheReaderIsMadeIsNotLost)
{
    // The driver's thread starts the source while the main thread switches
    // groups: whatever the interleaving, the last group asked for is the one
    // the unit ends up streaming.
    const UnitRecording recording = markedRecording();
    auto unit = startEmulator(recording);
    TCOMSourceV2 source(kShort);
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    for (int round = 0; round < 5; ++round) {
        std::thread starter([&] { source.start(); });
        source.setGroup(2 + round % 3);
        starter.join();
        FrameTaker taker(source);
        ASSERT_TRUE(taker.take(400));
        EXPECT_EQ(groupOf(taker.frames.back()), 2 + round % 3) << "round " << round;
        EXPECT_TRUE(source.stop());
    }
}

TEST(TCOMSourceV2, StopAndStartWithoutAReaderDoNothing)
{
    TCOMSourceV2 source(kShort);
    EXPECT_TRUE(source.stop());
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(source.getAvailableBytes(), 0);
    char byte;
    EXPECT_EQ(source.read(&byte, 1), 0);
    EXPECT_EQ(source.getReaderError(), 0);
    source.abort();
    source.restoreBaseline();
    EXPECT_FALSE(source.isRestoringBaseline(0));
    EXPECT_EQ(source.getErrorText(), "");
}

TEST(TCOMSourceV2, AMisbehavingUnitAbortsTheReader)
{
    struct Case {
        const char* name;
        UnitMisbehaviour misbehaviour;
        int switchToGroup;           // asked for after the first frames; 0 for none
        std::vector<std::string> lines;
        bool abortsWhileRunning;
    };
    UnitMisbehaviour corrupt;
    corrupt.corruptSyncFrame = 10000;  // well after the start's acknowledgement
    UnitMisbehaviour corruptFirst;
    corruptFirst.corruptSyncFrame = 1;  // before the lead group's acknowledgement
    UnitMisbehaviour wrongCount;
    wrongCount.wrongCount = true;
    UnitMisbehaviour silentAfterGroup;
    silentAfterGroup.silentAfter = 0x02;
    UnitMisbehaviour silentAfterStart;
    silentAfterStart.silentAfter = 0x00;
    const Case cases[] = {
        {"corrupted sync byte", corrupt, 0,
         {"Sincronizacion de datos perdida. Se termina el proceso", "Abortando TCOMSourceReader ()"}, true},
        {"corrupted sync byte on the unit's first frame", corruptFirst, 0,
         {"Sincronizacion de datos perdida. Se termina el proceso", "Abortando TCOMSourceReader ()"}, true},
        {"wrong count", wrongCount, 0,
         {"Error de consistencia de datos. Los contadores del equipo y la PC no coinciden.",
          "Abortando TCOMSourceReader ()"},
         false},
        {"silent after a group command", silentAfterGroup, 2,
         {"Error. No se encontro el comando de confirmacion enviado por el equipo",
          "Abortando TCOMSourceReader ()", "Error. No se encontro el contador"},
         true},
        {"silent after the start command", silentAfterStart, 0,
         {"Enviando comando Start al equipo",
          "Error. No se encontro el comando de confirmacion enviado por el equipo",
          "Abortando TCOMSourceReader ()", "Enviando comando Stop al equipo",
          "Error. No se encontro el contador"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UnitRecording recording = markedRecording();
        auto unit = startEmulator(recording, true, c.misbehaviour);
        const auto trace = TraceLog::instance().mark();
        TCOMSourceV2 source(kShort);
        ASSERT_TRUE(source.open(unit->slavePath().c_str()));
        source.start();
        FrameTaker taker(source);
        if (c.switchToGroup != 0) {
            ASSERT_TRUE(taker.take(10));
            source.setGroup(c.switchToGroup);
        }
        if (c.abortsWhileRunning) {
            ASSERT_TRUE(waitFor([&] { return source.getReaderError() == -1; }));
            EXPECT_TRUE(source.isRunning());  // until stopped
        }
        if (c.misbehaviour.corruptSyncFrame > 1) {
            // Whole frames up to the corrupted one, none after it.
            const int waiting = source.getAvailableBytes();
            EXPECT_EQ(waiting % sourceframe::kBytes, 0);
            ASSERT_GT(waiting, 0);
            std::vector<char> bytes(static_cast<std::size_t>(waiting));
            source.read(bytes.data(), waiting);
            const auto last = sourceframe::decode(bytes.data() + waiting - sourceframe::kBytes);
            EXPECT_EQ(markedInstant(last, 1), (c.misbehaviour.corruptSyncFrame - 2) % kMarkedInstants);
        }
        EXPECT_FALSE(source.stop());
        EXPECT_FALSE(source.isRunning());
        for (const std::string& line : c.lines)
            EXPECT_TRUE(trace.contains(line)) << line;
    }
}

TEST(TCOMSourceV2, AbortEndsTheReaderWithAnError)
{
    auto unit = startEmulator(markedRecording());
    const auto trace = TraceLog::instance().mark();
    TCOMSourceV2 source(kShort);
    ASSERT_TRUE(source.open(unit->slavePath().c_str()));
    source.start();
    FrameTaker taker(source);
    ASSERT_TRUE(taker.take(10));
    source.abort();
    EXPECT_EQ(source.getReaderError(), -1);
    EXPECT_TRUE(trace.contains("Abortando TCOMSourceReader ()"));
    EXPECT_FALSE(source.stop());
    // The unit was still stopped in order.
    EXPECT_EQ(unit->receivedCommands().back(), 0x07);
}

TEST(TCOMSourceV2, TheSourceReleasesThePortAndTheLockWhenDeleted)
{
    auto unit = startEmulator(markedRecording());
    {
        TCOMSourceV2 source(kShort);
        ASSERT_TRUE(source.open(unit->slavePath().c_str()));
        source.start();
        FrameTaker taker(source);
        ASSERT_TRUE(taker.take(10));
        EXPECT_TRUE(comLock.isHeld());
    }
    EXPECT_FALSE(comLock.isHeld());
    EXPECT_EQ(unit->receivedCommands(), Commands({0x07, 0x00, 0x01, 0x07}));
    TCOMSourceV2 failed(kShort);
    EXPECT_FALSE(failed.open("/dev/no-such-ecg-unit"));
    EXPECT_FALSE(failed.getErrorText().empty());
    EXPECT_FALSE(comLock.isHeld());
}

namespace {

// A unit that sends the given bytes once after acknowledging the group, then
// nothing until the stop, which it closes with the right count.
ScriptedUnit::Script onceAfterGroup(Bytes stream)
{
    return [stream](std::uint8_t command, ScriptedUnit& unit) {
        if (command == 0x07)
            return unit.closing();
        Bytes answer = ScriptedUnit::acknowledgement();
        if (command >= 1 && command <= 4)
            answer.insert(answer.end(), stream.begin(), stream.end());
        return answer;
    };
}

} // namespace

TEST(TCOMSourceV2, FramesAreDecodedByTheirTagsAndAWrongTagEndsTheAcquisition)
{
    struct Case {
        const char* name;
        Bytes frame;
        std::optional<sourceframe::Slots> slots;
        const char* line;
    };
    const Case cases[] = {
        {"samples of group 1",
         {0xD5, 0x00, 0x01, 0x23, 0x14, 0x56, 0x2F, 0xFF, 0xC0, 0x48},
         sourceframe::Slots{-1757, -938, 2047, 0, 0, 0, 0, 0, 0, 0, 0, 0, 72},
         nullptr},
        {"a trailer without its tag",
         {0xDF, 0x7E, 0x08, 0x00, 0x18, 0x00, 0x28, 0x00, 0x5F, 0xFF},
         sourceframe::Slots{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4095},
         nullptr},
        {"samples tagged for group 2",
         {0xD5, 0x00, 0x31, 0x23, 0x44, 0x56, 0x5F, 0xFF, 0xC0, 0x48},
         std::nullopt,
         "Indicador de canal invalido. Sincronizacion perdida. Se termina el proceso"},
        {"a sync byte without 0xD",
         {0x55, 0x00, 0x01, 0x23, 0x14, 0x56, 0x2F, 0xFF, 0xC0, 0x48},
         std::nullopt,
         "Sincronizacion de datos perdida. Se termina el proceso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUnit unit(onceAfterGroup(c.frame));
        const auto trace = TraceLog::instance().mark();
        TCOMSourceV2 source(kShort);
        ASSERT_TRUE(source.open(unit.path().c_str()));
        source.start();
        FrameTaker taker(source);
        if (c.slots) {
            ASSERT_TRUE(taker.take(1));
            EXPECT_EQ(taker.frames[0], *c.slots);
        }
        if (!c.slots) {
            ASSERT_TRUE(waitFor([&] { return source.getReaderError() == -1; }));
            EXPECT_EQ(source.getAvailableBytes(), 0);
            EXPECT_TRUE(trace.contains(c.line));
        }
        source.stop();
    }
}

TEST(TCOMSourceV2, AFrameCutShortByTheStopIsDropped)
{
    // The unit sends a frame's header and first sample, the rest only once
    // the PC has been asked to stop, and closes the stop when the test has
    // looked at the queue.
    const Bytes head{0xD5, 0x00, 0x01, 0x23};
    const Bytes rest{0x14, 0x56, 0x2F, 0xFF, 0xC0, 0x48};
    ScriptedUnit unit([head](std::uint8_t command, ScriptedUnit&) {
        if (command == 0x07)
            return Bytes{};
        Bytes answer = ScriptedUnit::acknowledgement();
        if (command >= 1 && command <= 4)
            answer.insert(answer.end(), head.begin(), head.end());
        return answer;
    });
    TCOMSourceV2 source(kPatientUnit);
    ASSERT_TRUE(source.open(unit.path().c_str()));
    source.start();
    // Both acknowledgements and the head are on the line, and the reader has
    // read them: it waits for the second sample.
    ASSERT_TRUE(waitFor([&] { return unit.sent() == 2 + 2 + head.size() && unit.unread() == 0; }));

    // The stop asks the reader to end as soon as it is called.
    std::atomic<bool> stopping{false};
    auto stopped = std::async(std::launch::async, [&] {
        stopping = true;
        return source.stop();
    });
    ASSERT_TRUE(waitFor([&] { return stopping.load(); }));
    unit.send(rest);
    // The reader had the frame's last bytes when it sent the stop: the frame
    // never reached the queue. The stop waits for its closing meanwhile.
    ASSERT_TRUE(waitFor([&] { return unit.commands().size() == 4; }));
    EXPECT_EQ(source.getAvailableBytes(), 0);
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
    unit.send(unit.closing());
    EXPECT_TRUE(stopped.get());  // every byte was counted
}
