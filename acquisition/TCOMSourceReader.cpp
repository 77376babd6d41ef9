/*
 * Runs the serial unit's reader thread. execute sends the start, then loops: it sends a group
 * command whenever the requested group changes, reads one unit frame through readFrame, and hands
 * each complete frame to pushFrame, which writes it to the byte queue as a 13-slot frame.
 * readFrame fills words_, and pushFrame reads it back. Every failure goes through abort, which
 * sets error code -1 and ends the loop. The stop command is sent after the loop unless an
 * exception escapes.
 */
#include "acquisition/TCOMSourceReader.h"

#include <vector>

#include "acquisition/SourceFrame.h"
#include "acquisition/TCOMErgoDeviceV2.h"
#include "acquisition/TCOMSourceBuffer.h"
#include "platform/TextError.h"
#include "trace/Traza.h"

namespace {

constexpr int kTraceModule = 2;  // "ADQ"
// Subtracted from each 12-bit sample code, so codes 0..4095 become -2048..2047.
constexpr int kCodeOffset = 2048;

int bigEndianWord(const std::uint8_t* bytes)
{
    // The high byte comes first; for example 0xD5, 0x03 gives 0xD503.
    return (bytes[0] << 8) | bytes[1];
}

} // namespace

TCOMSourceReader::TCOMSourceReader(TCOMSourceBuffer* buffer, TCOMErgoDeviceV2* device,
                                   TPacemakerBuffer* pacemaker)
    : buffer_(buffer), pacemaker_(pacemaker), device_(device)
{
    // The characteristics are read once here. A device that never opened reports 0 bytes per
    // sample, so the constructor throws.
    device_->getCharacteristics(unit_);
    if (unit_.bytesPerSample != 2)
        throw TextError("solamente se soportan dispositivos de 16 bits por muestra");
}

TCOMSourceReader::~TCOMSourceReader()
{
    // Waiting lets the thread finish its stop command before the members it uses are destroyed.
    terminate();
    waitFor();
}

void TCOMSourceReader::abort()
{
    errorCode_.store(-1);
    terminate();
    Traza::getInstance()->print(kTraceModule, "Abortando TCOMSourceReader ()");
}

void TCOMSourceReader::execute()
{
    raisePriority();
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(unit_.wordsPerFrame) * 2);
    try {
        // After a failed start, abort asks for the end, so the loop is skipped and only the stop
        // is sent.
        if (!device_->sendStart())
            abort();
        baselineRestore_.store(false);
        while (!isTerminated()) {
            // activeGroup_ starts at 0, so the first pass always sends the requested group, which
            // is 1 by default.
            const int requested = requestedGroup_.load();
            if (requested != activeGroup_) {
                activeGroup_ = requested;
                if (!device_->sendGroup(activeGroup_)) {
                    abort();
                    break;
                }
            }
            const FrameRead result = readFrame(frame.data());
            if (result == FrameRead::Failed) {
                abort();
                break;
            }
            // A stop that came in the middle of a frame leaves it incomplete:
            // it is dropped rather than delivered with stale samples.
            if (result == FrameRead::Complete)
                pushFrame();
        }
        // The unit is stopped in any case, unless the abort came from the stop
        // itself; after a failed start the stop command still goes out.
        if (!device_->sendStop())
            abort();
    } catch (...) {
        abort();
    }
}

TCOMSourceReader::FrameRead TCOMSourceReader::readFrame(std::uint8_t* bytes)
{
    if (device_->read(bytes, 1) != 1)
        return FrameRead::Failed;
    // Every unit frame begins with a byte whose high nibble is 0xD.
    if ((bytes[0] & 0xF0) != 0xD0) {
        Traza::getInstance()->print(kTraceModule, "Sincronizacion de datos perdida. Se termina el proceso");
        return FrameRead::Failed;
    }
    if (device_->read(bytes + 1, 1) != 1)
        return FrameRead::Failed;
    words_[0] = bigEndianWord(bytes);

    const int group = activeGroup_;
    // Group g's samples carry channel tags 3g-3 upward. With wordsPerFrame 5, lastTag is 3g, so
    // group 2 expects tags 3, 4 and 5 in words 1..3, and the trailer lands in word 4, bytes 8..9.
    int tag = 3 * group - 3;
    const int lastTag = (unit_.wordsPerFrame - 2) * group;
    int word = 1;
    while (tag < lastTag) {
        // Checked between samples so a stop is not held up by a half-read frame.
        if (isTerminated())
            return FrameRead::Interrupted;
        std::uint8_t* sample = bytes + 2 * word;
        if (device_->read(sample, 2) != 2)
            return FrameRead::Failed;
        // The tag is the high nibble of the sample's first byte; a mismatch means the stream has
        // lost its alignment.
        if ((sample[0] >> 4) != tag) {
            Traza::getInstance()->print(kTraceModule,
                                        "Indicador de canal invalido. Sincronizacion perdida. Se termina el proceso");
            return FrameRead::Failed;
        }
        words_[static_cast<std::size_t>(word)] = bigEndianWord(sample) & 0x0FFF;
        ++word;
        ++tag;
    }
    // The trailer's tag nibble (0xC) is not checked.
    std::uint8_t* trailer = bytes + 2 * word;
    if (device_->read(trailer, 2) != 2)
        return FrameRead::Failed;
    words_[static_cast<std::size_t>(word)] = bigEndianWord(trailer) & 0x0FFF;
    return FrameRead::Complete;
}

// Slots outside the active group stay 0. For example, group 3 fills slots 6..8, and a code of 2100
// becomes 52.
void TCOMSourceReader::pushFrame()
{
    sourceframe::Slots slots{};
    const int first = sourceframe::firstSlotOfGroup(activeGroup_);
    for (int i = 0; i < kSamplesPerFrame; ++i)
        slots[static_cast<std::size_t>(first + i)] =
            static_cast<std::int16_t>(words_[static_cast<std::size_t>(1 + i)] - kCodeOffset);
    // Slot 12 gets the trailer word, word 4 of a 5-word frame, without the offset.
    slots[sourceframe::kExtraSlot] = static_cast<std::int16_t>(words_[4]);
    const auto bytes = sourceframe::encode(slots);
    buffer_->push(bytes.data(), bytes.size());
}
