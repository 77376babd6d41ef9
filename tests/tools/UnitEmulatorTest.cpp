/*
 * Drives UnitEmulator directly: command bytes go in through receive, and each appendFrame call
 * adds one frame to a byte buffer. The results are checked with the frame and closing codecs of
 * unitprotocol. The five-instant recording makes every code and heart rate name its own instant
 * and lead, so a decoded frame shows which instant and which lead group it came from. Each test
 * passes the same buffer through a run of calls, so its total size shows which answers and frames
 * the unit produced. The UnitMisbehaviour settings (corrupt sync, wrong count, silence,
 * disconnect) are each checked against those exact byte counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/ecgunit/UnitEmulator.h"
#include "tools/ecgunit/UnitProtocol.h"

namespace up = unitprotocol;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Five sample instants; lead l of instant i holds the code 100 * i + l, and the
// heart rate of instant i is 60 + i, so every value says where it came from.
UnitRecording smallRecording()
{
    // One set of codes per instant, with 12 leads in each, as the inner loop fills them.
    std::vector<UnitRecording::Codes> codes(5);
    std::vector<int> bpm(5);
    for (int i = 0; i < 5; ++i) {
        for (int lead = 0; lead < 12; ++lead)
            codes[static_cast<std::size_t>(i)][static_cast<std::size_t>(lead)] = 100 * i + lead;
        bpm[static_cast<std::size_t>(i)] = 60 + i;
    }
    return UnitRecording(codes, bpm);
}

// Each appendFrame call adds one 10-byte frame, so seven calls give the 70 bytes checked below.
Bytes frames(UnitEmulator& unit, int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i)
        unit.appendFrame(out);
    return out;
}

void expectFrame(const std::uint8_t* bytes, int group, int instant)
{
    const auto frame = up::decodeFrame(bytes, group);
    ASSERT_TRUE(frame) << "instant " << instant;
    // Group g carries leads 3g-3 to 3g-1. For example, group 4 at instant 2 expects the codes 209,
    // 210 and 211.
    const int first = 3 * group - 3;
    EXPECT_EQ(frame->codes, (std::array<int, 3>{100 * instant + first, 100 * instant + first + 1,
                                                100 * instant + first + 2}));
    EXPECT_EQ(frame->trailer, 60 + instant);
}

} // namespace

TEST(UnitEmulator, StartIsAcknowledgedAndFramesLoopOverTheRecording)
{
    const auto recording = smallRecording();
    UnitEmulator unit(recording);
    EXPECT_FALSE(unit.isStreaming());
    Bytes out;
    unit.receive(up::kStart, out);
    // The start is answered with the two-byte acknowledgement 0xD0 0x02.
    EXPECT_EQ(out, (Bytes{0xD0, 0x02}));
    ASSERT_TRUE(unit.isStreaming());

    const Bytes stream = frames(unit, 7);
    ASSERT_EQ(stream.size(), 70u);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(stream[static_cast<std::size_t>(10 * k)], up::kSync);
        // Five instants serve seven frames, so frames 5 and 6 come back to instants 0 and 1.
        expectFrame(&stream[static_cast<std::size_t>(10 * k)], 1, k % 5);
    }
}

TEST(UnitEmulator, GroupCommandSwitchesTheLeadsAfterItsAcknowledgement)
{
    const auto recording = smallRecording();
    UnitEmulator unit(recording);
    Bytes out;
    // The group byte sent before the start is acknowledged as well, which is why two
    // acknowledgements appear.
    unit.receive(3, out);  // a group chosen before the start is kept
    unit.receive(up::kStart, out);
    EXPECT_EQ(out, (Bytes{0xD0, 0x02, 0xD0, 0x02}));
    Bytes stream = frames(unit, 1);
    expectFrame(stream.data(), 3, 0);

    for (std::uint8_t group : {1, 2, 4}) {
        stream.clear();
        // The acknowledgement lands in the stream first, so the frame that follows starts at
        // offset 2. Frames carry on through the recording rather than restarting, so the instant
        // is framesSinceStart minus one.
        unit.receive(group, stream);
        EXPECT_EQ(stream, (Bytes{0xD0, 0x02}));
        unit.appendFrame(stream);
        expectFrame(&stream[2], group, static_cast<int>(unit.framesSinceStart() - 1));
    }
    EXPECT_EQ(unit.group(), 4);
}

TEST(UnitEmulator, StopClosesWithTheCountOfEveryByteSinceTheStart)
{
    const auto recording = smallRecording();
    UnitEmulator unit(recording);
    Bytes sent;
    unit.receive(up::kStart, sent);
    for (int k = 0; k < 3; ++k)
        unit.appendFrame(sent);
    unit.receive(2, sent);
    unit.appendFrame(sent);
    // No byte is appended for it, as the total of 49 shows.
    unit.receive(0x05, sent);  // not a command of the unit: ignored
    unit.receive(up::kStop, sent);
    EXPECT_FALSE(unit.isStreaming());
    // 2 (start) + 30 + 2 (group) + 10 + 5 closing bytes, themselves included.
    ASSERT_EQ(sent.size(), 49u);
    EXPECT_EQ(up::decodeClosing(sent), 49u);

    // A new start counts afresh and plays from the first instant again.
    Bytes again;
    // 17 is 2 for the acknowledgement, 10 for one frame and 5 for the closing.
    unit.receive(up::kStart, again);
    unit.appendFrame(again);
    expectFrame(&again[2], 2, 0);
    unit.receive(up::kStop, again);
    EXPECT_EQ(up::decodeClosing(again), 17u);

    // A stop without an acquisition closes with just its own five bytes.
    Bytes idle;
    unit.receive(up::kStop, idle);
    // The closing is 0x02 followed by the count 5 in four bytes, high byte first.
    EXPECT_EQ(idle, (Bytes{0x02, 0x00, 0x00, 0x00, 0x05}));
}

// The PC looks for 0xD0 0x02 anywhere in the stream after a group command, so
// no frame may contain that pair, whatever the codes and heart rate.
TEST(UnitEmulator, FramesNeverContainAnAcknowledgement)
{
    // Every group is tried with every 12-bit code as all three samples and the trailer. Two frames
    // are placed back to back, so a pair spanning the boundary between frames is checked too.
    for (int group = 1; group <= 4; ++group)
        for (int code = 0; code <= 4095; ++code) {
            Bytes stream;
            for (int repeat = 0; repeat < 2; ++repeat) {
                const auto frame = up::encodeFrame(group, {code, code, code}, code);
                stream.insert(stream.end(), frame.begin(), frame.end());
            }
            for (std::size_t i = 0; i + 1 < stream.size(); ++i)
                ASSERT_FALSE(stream[i] == 0xD0 && stream[i + 1] == 0x02)
                    << "group " << group << " code " << code << " at byte " << i;
        }
}

TEST(UnitEmulator, CorruptSyncSpoilsOnlyTheChosenFrameOfEachAcquisition)
{
    const auto recording = smallRecording();
    UnitMisbehaviour misbehaviour;
    // The setting counts from 1, so the third frame (k == 2) carries the bad sync. It does so
    // again in the second acquisition because frames are counted from each start.
    misbehaviour.corruptSyncFrame = 3;
    UnitEmulator unit(recording, misbehaviour);
    for (int acquisition = 0; acquisition < 2; ++acquisition) {
        Bytes out;
        unit.receive(up::kStart, out);
        const Bytes stream = frames(unit, 4);
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t sync = stream[static_cast<std::size_t>(10 * k)];
            if (k == 2)
                EXPECT_NE(sync >> 4, 0xD);
            else
                EXPECT_EQ(sync, up::kSync);
        }
        unit.receive(up::kStop, out);
    }
}

TEST(UnitEmulator, WrongCountIsOneMoreThanSent)
{
    const auto recording = smallRecording();
    UnitMisbehaviour misbehaviour;
    // 17 bytes were sent (2 + 10 + 5), but the closing reports 18.
    misbehaviour.wrongCount = true;
    UnitEmulator unit(recording, misbehaviour);
    Bytes sent;
    unit.receive(up::kStart, sent);
    unit.appendFrame(sent);
    unit.receive(up::kStop, sent);
    ASSERT_EQ(sent.size(), 17u);
    EXPECT_EQ(up::decodeClosing(sent), 18u);
}

TEST(UnitEmulator, SilenceAfterACommandStopsEveryAnswerAndFrame)
{
    const auto recording = smallRecording();
    struct Case { std::uint8_t silentAfter; std::size_t bytesBeforeSilence; };
    // Unsilenced, the script would produce 2 + 10, then 2 + 10, then a 5-byte closing. Silence
    // after the start withholds even its acknowledgement (0 bytes). Silence after group 3 leaves
    // 12 bytes. Silence after the stop leaves 24 bytes, with no closing and no second start.
    for (const Case c : {Case{up::kStart, 0}, Case{3, 12}, Case{up::kStop, 24}}) {
        UnitMisbehaviour misbehaviour;
        misbehaviour.silentAfter = c.silentAfter;
        UnitEmulator unit(recording, misbehaviour);
        Bytes sent;
        unit.receive(up::kStart, sent);
        unit.appendFrame(sent);
        unit.receive(3, sent);
        unit.appendFrame(sent);
        unit.receive(up::kStop, sent);
        unit.receive(up::kStart, sent);
        unit.appendFrame(sent);
        EXPECT_EQ(sent.size(), c.bytesBeforeSilence) << "silent after " << int(c.silentAfter);
        EXPECT_TRUE(unit.isSilent());
        EXPECT_FALSE(unit.isStreaming());
    }
}

TEST(UnitEmulator, DisconnectAfterTheChosenFrame)
{
    const auto recording = smallRecording();
    UnitMisbehaviour misbehaviour;
    // After the second frame the unit hangs up and stops streaming. The third frame and the stop
    // add nothing, so 22 is 2 + 10 + 10.
    misbehaviour.disconnectAfterFrames = 2;
    UnitEmulator unit(recording, misbehaviour);
    Bytes sent;
    unit.receive(up::kStart, sent);
    unit.appendFrame(sent);
    EXPECT_FALSE(unit.hasHungUp());
    unit.appendFrame(sent);
    EXPECT_TRUE(unit.hasHungUp());
    EXPECT_FALSE(unit.isStreaming());
    unit.appendFrame(sent);
    unit.receive(up::kStop, sent);
    EXPECT_EQ(sent.size(), 22u);
}
