#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "acquisition/TCOMErgoDeviceV2.h"
#include "acquisition/WorkerThread.h"

class TCOMSourceBuffer;
class TPacemakerBuffer;

// The serial unit source's reader thread: starts the unit, commands the lead
// group the main thread asks for, turns each 10-byte unit frame into a 13-slot
// output frame in the byte queue, and at the end stops the unit and checks the
// byte counts. A failed step aborts it (error code -1).
class TCOMSourceReader : public WorkerThread {
public:
    // Created suspended; throws when the device does not give 2 bytes per
    // sample.
    TCOMSourceReader(TCOMSourceBuffer* buffer, TCOMErgoDeviceV2* device, TPacemakerBuffer* pacemaker);
    ~TCOMSourceReader() override;

    // Written by any thread, read by the reader before each frame.
    void setRequestedGroup(int group) { requestedGroup_.store(group); }
    int getRequestedGroup() const { return requestedGroup_.load(); }
    int getErrorCode() const { return errorCode_.load(); }
    void requestBaselineRestore() { baselineRestore_.store(true); }

    // Error code -1 and the end asked for, with its trace line.
    void abort();

protected:
    void execute() override;

private:
    static constexpr int kSamplesPerFrame = 3;

    enum class FrameRead { Complete, Failed, Interrupted };
    // One unit frame into words_: the sync word as read, then the three
    // samples and the trailer as 12-bit values.
    FrameRead readFrame(std::uint8_t* bytes);
    void pushFrame();

    std::atomic<int> requestedGroup_{1};
    std::atomic<int> errorCode_{0};
    TCOMSourceBuffer* buffer_;
    TPacemakerBuffer* pacemaker_;
    TCOMErgoDeviceV2* device_;
    TCOMErgoDeviceV2::Characteristics unit_;
    int activeGroup_ = 0;
    std::atomic<bool> baselineRestore_{false};
    std::array<int, 5> words_{};
};
