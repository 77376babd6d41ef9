#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Byte layout of the serial ECG acquisition unit's protocol, shared by the unit
// emulator and the tests that talk to it.
namespace unitprotocol {

// One-byte commands from the PC.
constexpr std::uint8_t kStart = 0x00;
constexpr std::uint8_t kStop = 0x07;
constexpr int kFirstGroup = 1;
constexpr int kLastGroup = 4;

// Acknowledgement of the start and group commands.
constexpr std::uint8_t kAck0 = 0xD0;
constexpr std::uint8_t kAck1 = 0x02;

// Sample stream: one 10-byte frame per sample instant.
constexpr int kFrameBytes = 10;
constexpr int kFramesPerSecond = 800;
constexpr int kLeadsPerGroup = 3;
constexpr int kCodeOffset = 2048;   // code c stands for c - 2048
constexpr int kMaxCode = 4095;

// The frame header the emulator sends: sync byte (high nibble 0xD) and a
// second header byte. Neither is 0xD0, so no frame can be taken for an
// acknowledgement by a PC that searches the stream for one.
constexpr std::uint8_t kSync = 0xD5;
constexpr std::uint8_t kHeader2 = 0x00;
constexpr std::uint8_t kTrailerTag = 0xC;

// Closing sequence after the stop command: 0x02 and the byte count, big-endian.
constexpr std::uint8_t kClosingMark = 0x02;
constexpr int kClosingBytes = 5;

bool isGroupCommand(std::uint8_t byte);

// Channel tag of the i-th sample (0..2) of group g: the lead slot 3g-3+i.
int channelTag(int group, int index);

using Frame = std::array<std::uint8_t, kFrameBytes>;

// A frame of group g carrying three sample codes and a trailer value (0..4095).
Frame encodeFrame(int group, const std::array<int, kLeadsPerGroup>& codes, int trailer,
                  std::uint8_t sync = kSync);

struct DecodedFrame {
    std::array<int, kLeadsPerGroup> codes{};
    int trailer = 0;
};

// Reads a frame the way the PC does for group g: the sync byte's high nibble
// must be 0xD and the three tags those of the group. On a fault it returns
// nothing and, when `error` is given, says why.
std::optional<DecodedFrame> decodeFrame(const std::uint8_t* bytes, int group,
                                        std::string* error = nullptr);

std::array<std::uint8_t, kClosingBytes> encodeClosing(std::uint32_t count);

// The unit's count from the last five bytes of a drained tail, or nothing when
// the tail is shorter or its fifth byte from the end is not 0x02.
std::optional<std::uint32_t> decodeClosing(const std::vector<std::uint8_t>& tail);

} // namespace unitprotocol
