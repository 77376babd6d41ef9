/*
 * Checks the unitprotocol codecs byte for byte: encodeFrame and decodeFrame for a 10-byte frame of
 * one group, and encodeClosing and decodeClosing for the count sent after a stop. decodeFrame
 * returns an empty result and, when given one, fills an error string.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/ecgunit/UnitProtocol.h"

namespace up = unitprotocol;

// The unit's own example: sync, header, three samples of group 1 and a trailer
// holding the heart rate 72.
TEST(UnitProtocol, DecodesTheReferenceFrame)
{
    const std::uint8_t bytes[] = {0xD5, 0x00, 0x01, 0x23, 0x14, 0x56, 0x2F, 0xFF, 0xC0, 0x48};
    const auto frame = up::decodeFrame(bytes, 1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->codes, (std::array<int, 3>{291, 1110, 4095}));
    EXPECT_EQ(frame->trailer, 72);
    // Encoding gives back the same ten bytes, so the two directions agree.
    EXPECT_EQ(up::encodeFrame(1, {291, 1110, 4095}, 72), (up::Frame{0xD5, 0x00, 0x01, 0x23, 0x14, 0x56,
                                                                      0x2F, 0xFF, 0xC0, 0x48}));
}

TEST(UnitProtocol, EachGroupTagsItsThreeLeadSlots)
{
    for (int group = 1; group <= 4; ++group) {
        // Codes 0, 2048 and 4095 and trailer 4095 cover the ends and the middle of the 12-bit
        // range.
        const auto frame = up::encodeFrame(group, {0, 2048, 4095}, 4095);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(frame[static_cast<std::size_t>(2 + 2 * i)] >> 4, 3 * group - 3 + i) << "group " << group;
        EXPECT_EQ(frame[8] >> 4, 0xC);
        const auto decoded = up::decodeFrame(frame.data(), group);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->codes, (std::array<int, 3>{0, 2048, 4095}));
        EXPECT_EQ(decoded->trailer, 4095);
    }
    // Only groups 1 to 4 can be encoded.
    EXPECT_THROW(up::encodeFrame(0, {0, 0, 0}, 0), std::invalid_argument);
    EXPECT_THROW(up::encodeFrame(5, {0, 0, 0}, 0), std::invalid_argument);
}

TEST(UnitProtocol, RefusesFramesThePcWouldRefuse)
{
    std::string error;
    auto frame = up::encodeFrame(1, {291, 1110, 4095}, 72);
    // Group 2 expects tag 3 in the first slot, so the group 1 frame is refused.
    EXPECT_FALSE(up::decodeFrame(frame.data(), 2, &error)) << "group 1 tags read as group 2";
    EXPECT_EQ(error, "channel tag 0 where 3 was expected");

    // 0x55 has 5 in its high nibble.
    frame[0] = 0x55;
    EXPECT_FALSE(up::decodeFrame(frame.data(), 1, &error));
    EXPECT_EQ(error, "sync byte without 0xD in its high nibble");

    // The trailer's tag is not checked: a trailer without 0xC still decodes.
    frame = up::encodeFrame(1, {291, 1110, 4095}, 72);
    frame[8] = 0x00;
    EXPECT_TRUE(up::decodeFrame(frame.data(), 1));
}

TEST(UnitProtocol, ClosingSequenceCarriesTheCountBigEndian)
{
    // 4660 is 0x1234, written after 0x02 in four bytes, high byte first.
    EXPECT_EQ(up::encodeClosing(4660), (std::array<std::uint8_t, 5>{0x02, 0x00, 0x00, 0x12, 0x34}));
    // The closing is found at the end of a longer stream, after other bytes.
    EXPECT_EQ(up::decodeClosing({0xC0, 0x48, 0x02, 0x00, 0x00, 0x12, 0x34}), 4660u);
    EXPECT_EQ(up::decodeClosing({0x02, 0xDE, 0xAD, 0xBE, 0xEF}), 0xDEADBEEFu);
    // Too few bytes after 0x02, or a different first byte, gives no count.
    EXPECT_FALSE(up::decodeClosing({0x02, 0x00, 0x12, 0x34}));
    EXPECT_FALSE(up::decodeClosing({0x03, 0x00, 0x00, 0x12, 0x34}));
}
