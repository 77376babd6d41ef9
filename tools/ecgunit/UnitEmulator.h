#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/ecgunit/UnitRecording.h"

// Ways the emulated unit can be told to misbehave, for tests of the PC side.
struct UnitMisbehaviour {
    // The n-th frame after each start command (1 = the first) carries a sync
    // byte without 0xD in its high nibble; 0 for none.
    long corruptSyncFrame = 0;
    // The closing count is one more than the bytes really sent.
    bool wrongCount = false;
    // Once this command byte arrives the unit sends nothing more: no answer to
    // it, no frames, no closing sequence.
    std::optional<std::uint8_t> silentAfter;
    // After this many frames of an acquisition the unit hangs up; 0 for never.
    long disconnectAfterFrames = 0;
};

// The acquisition unit's side of the protocol, without any I/O: command bytes
// go in, the bytes the unit sends come out, appended to the caller's buffer.
//
// Start (0x00) and a group (0x01..0x04) are answered with 0xD0 0x02; after a
// start the unit streams frames of the current group, starting from the
// recording's first sample. Stop (0x07) ends the stream with 0x02 and the count
// of bytes sent since the start, these five included. Other bytes are ignored.
// Answers follow whatever the caller still has to send, so a command that
// arrives in the middle of a frame is answered after the rest of that frame.
class UnitEmulator {
public:
    UnitEmulator(const UnitRecording& recording, UnitMisbehaviour misbehaviour = {});

    void receive(std::uint8_t command, std::vector<std::uint8_t>& out);

    // Whether frames are to be sent (started, not stopped, not silent, not
    // hung up).
    bool isStreaming() const;
    // Appends the next frame; only while streaming.
    void appendFrame(std::vector<std::uint8_t>& out);

    // The unit has decided to hang up: send what is pending, then close.
    bool hasHungUp() const { return hungUp_; }
    bool isSilent() const { return silent_; }
    int group() const { return group_; }
    // Frames sent since the last start command.
    long framesSinceStart() const { return frames_; }

private:
    void append(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t count);

    const UnitRecording& recording_;
    UnitMisbehaviour misbehaviour_;
    int group_ = 1;
    bool streaming_ = false;
    bool silent_ = false;
    bool hungUp_ = false;
    long frames_ = 0;
    std::uint32_t sent_ = 0;  // bytes since the last start or closing sequence
};
