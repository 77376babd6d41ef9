/*
 * Produces the unit's replies and frames as bytes in a caller's buffer, with no I/O of its own.
 * receive() starts and stops the stream and sets the lead group, and appendFrame() adds one frame
 * per call while isStreaming() holds. Both go through append(), so sent_ counts every byte toward
 * the closing count.
 */
#include "tools/ecgunit/UnitEmulator.h"

#include "tools/ecgunit/UnitProtocol.h"

namespace up = unitprotocol;

namespace {
// High nibble 0x5: not a sync byte.
constexpr std::uint8_t kCorruptSync = 0x55;
} // namespace

UnitEmulator::UnitEmulator(const UnitRecording& recording, UnitMisbehaviour misbehaviour)
    : recording_(recording), misbehaviour_(misbehaviour)
{
}

void UnitEmulator::append(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t count)
{
    out.insert(out.end(), bytes, bytes + count);
    sent_ += static_cast<std::uint32_t>(count);
}

void UnitEmulator::receive(std::uint8_t command, std::vector<std::uint8_t>& out)
{
    if (silent_ || hungUp_)
        return;
    // Checked before the command is handled, so the triggering command itself gets no answer, and
    // no later stop gets a closing sequence.
    if (misbehaviour_.silentAfter && *misbehaviour_.silentAfter == command) {
        silent_ = true;
        return;
    }
    static const std::uint8_t ack[] = {up::kAck0, up::kAck1};
    if (command == up::kStart) {
        sent_ = 0;
        frames_ = 0;
        streaming_ = true;
        append(out, ack, sizeof ack);
    } else if (up::isGroupCommand(command)) {
        group_ = command;
        append(out, ack, sizeof ack);
    } else if (command == up::kStop) {
        streaming_ = false;
        // The start's acknowledgement is counted too: its 2 bytes plus 100 frames of 10 make sent_
        // 1002, so the count sent is 1007.
        std::uint32_t count = sent_ + up::kClosingBytes;
        if (misbehaviour_.wrongCount)
            ++count;
        const auto closing = up::encodeClosing(count);
        append(out, closing.data(), closing.size());
        sent_ = 0;
    }
}

bool UnitEmulator::isStreaming() const
{
    return streaming_ && !silent_ && !hungUp_;
}

void UnitEmulator::appendFrame(std::vector<std::uint8_t>& out)
{
    if (!isStreaming())
        return;
    const std::size_t sample = static_cast<std::size_t>(frames_);
    const auto& codes = recording_.codesAt(sample);
    const std::size_t first = static_cast<std::size_t>(up::channelTag(group_, 0));
    // Incremented before the comparison, so a corruptSyncFrame of 1 marks the first frame; the
    // recording index wraps in codesAt.
    ++frames_;
    const std::uint8_t sync = frames_ == misbehaviour_.corruptSyncFrame ? kCorruptSync : up::kSync;
    const auto frame = up::encodeFrame(group_, {codes[first], codes[first + 1], codes[first + 2]},
                                       recording_.heartRateAt(sample), sync);
    append(out, frame.data(), frame.size());
    if (misbehaviour_.disconnectAfterFrames > 0 && frames_ >= misbehaviour_.disconnectAfterFrames)
        hungUp_ = true;
}
