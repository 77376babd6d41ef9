/*
 * Encodes and decodes the unit's wire formats. A frame is 10 bytes: a sync byte, a header byte and
 * four big-endian 16-bit words, each a 4-bit tag over a 12-bit value. The closing sequence is a
 * 5-byte mark and count.
 */
#include "tools/ecgunit/UnitProtocol.h"

#include <stdexcept>

namespace unitprotocol {

bool isGroupCommand(std::uint8_t byte)
{
    return byte >= kFirstGroup && byte <= kLastGroup;
}

int channelTag(int group, int index)
{
    // Group 1 gives tags 0..2 and group 4 gives 9..11, so each group's three tags pick distinct
    // entries of the twelve leads; group 2, index 1 gives 4.
    return 3 * group - 3 + index;
}

Frame encodeFrame(int group, const std::array<int, kLeadsPerGroup>& codes, int trailer,
                  std::uint8_t sync)
{
    if (group < kFirstGroup || group > kLastGroup)
        throw std::invalid_argument("lead group out of range");
    Frame frame{};
    frame[0] = sync;
    frame[1] = kHeader2;
    for (int i = 0; i < kLeadsPerGroup; ++i) {
        // Bits above the low 12 of a code are dropped: group 2, index 1, code 0x123 gives word
        // 0x4123, sent as 0x41 0x23.
        const int word = (channelTag(group, i) << 12) | (codes[static_cast<std::size_t>(i)] & 0x0FFF);
        frame[static_cast<std::size_t>(2 + 2 * i)] = static_cast<std::uint8_t>(word >> 8);
        frame[static_cast<std::size_t>(3 + 2 * i)] = static_cast<std::uint8_t>(word & 0xFF);
    }
    const int word = (kTrailerTag << 12) | (trailer & 0x0FFF);
    frame[8] = static_cast<std::uint8_t>(word >> 8);
    frame[9] = static_cast<std::uint8_t>(word & 0xFF);
    return frame;
}

std::optional<DecodedFrame> decodeFrame(const std::uint8_t* bytes, int group, std::string* error)
{
    // Reads ten bytes from bytes; neither the second header byte nor the trailer's tag is checked.
    if ((bytes[0] >> 4) != 0xD) {
        if (error)
            *error = "sync byte without 0xD in its high nibble";
        return std::nullopt;
    }
    DecodedFrame decoded;
    for (int i = 0; i < kLeadsPerGroup; ++i) {
        const int word = (bytes[2 + 2 * i] << 8) | bytes[3 + 2 * i];
        if ((word >> 12) != channelTag(group, i)) {
            if (error)
                *error = "channel tag " + std::to_string(word >> 12) + " where "
                         + std::to_string(channelTag(group, i)) + " was expected";
            return std::nullopt;
        }
        decoded.codes[static_cast<std::size_t>(i)] = word & 0x0FFF;
    }
    decoded.trailer = ((bytes[8] << 8) | bytes[9]) & 0x0FFF;
    return decoded;
}

std::array<std::uint8_t, kClosingBytes> encodeClosing(std::uint32_t count)
{
    // The count follows the mark big-endian: 1007 (0x3EF) becomes 02 00 00 03 EF.
    return {kClosingMark, static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
            static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
}

std::optional<std::uint32_t> decodeClosing(const std::vector<std::uint8_t>& tail)
{
    if (tail.size() < static_cast<std::size_t>(kClosingBytes))
        return std::nullopt;
    // Only the last five bytes are read, so frame bytes that come before the closing sequence in
    // the tail are skipped.
    const std::uint8_t* last = tail.data() + tail.size() - kClosingBytes;
    if (last[0] != kClosingMark)
        return std::nullopt;
    return (std::uint32_t{last[1]} << 24) | (std::uint32_t{last[2]} << 16) | (std::uint32_t{last[3]} << 8)
           | std::uint32_t{last[4]};
}

} // namespace unitprotocol
