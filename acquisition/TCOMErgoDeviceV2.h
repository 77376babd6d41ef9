#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

// The serial ECG acquisition unit: its port and its one-byte commands.
//
// The port is opened at 250000 baud 8N1 under comLock, which the device holds
// until the port is closed. Reads keep a running count of the bytes received
// from the start's acknowledgement on, which the stop command's closing count
// must match. Commands and reads run on
// the source's reader thread only.
class TCOMErgoDeviceV2 {
public:
    // How long the unit may stay silent. The unit's own values are the
    // defaults; tests shorten them.
    struct Timing {
        std::uint32_t readTimeoutMs = 10000;
        std::chrono::milliseconds drainPoll{200};
    };

    // What the unit delivers, known after a successful open.
    struct Characteristics {
        int wordsPerFrame = 0;   // 16-bit words per unit frame
        int sampleRate = 0;      // per channel, per second
        int bytesPerSample = 0;  // of an output sample
        int bits = 0;
        double minValue = 0.0;   // physical value of the lowest code
        double maxValue = 0.0;   // and of the highest
    };

    static constexpr std::uint8_t kStartCommand = 0x00;
    static constexpr std::uint8_t kStopCommand = 0x07;

    TCOMErgoDeviceV2();
    explicit TCOMErgoDeviceV2(Timing timing);
    ~TCOMErgoDeviceV2();
    TCOMErgoDeviceV2(const TCOMErgoDeviceV2&) = delete;
    TCOMErgoDeviceV2& operator=(const TCOMErgoDeviceV2&) = delete;

    // Opens and sets up the port, then brings the unit to a known state: a
    // unit left streaming (its program died, or a cable or Bluetooth link
    // kept an old stream) is told to stop, and what it still sends is read
    // and thrown away, so that the next start counts from nothing.
    bool open(const char* port);
    bool isOpen() const { return port_.isOpen(); }

    // Bytes read (fewer than asked after a time-out), or -1 on a read error.
    int read(void* buffer, int count);
    bool sendCommand(std::uint8_t command);
    // Bytes consumed up to and including the acknowledgement 0xD0 0x02, or -1.
    int waitAcknowledge();
    bool sendStart();
    bool sendGroup(int group);
    bool sendStop();
    // Bytes waiting in the port's input queue, or -1.
    int getInputCount();
    // Drains the closing sequence and returns the unit's byte count, or -1
    // when the drain does not end with one (the unit stayed silent for the
    // read time-out without sending it).
    std::int64_t readCounter();

    void getCharacteristics(Characteristics& characteristics) const { characteristics = characteristics_; }
    std::string getErrorText() const { return errorText_; }
    // What went wrong with the port last, as the system or the unit's counts
    // tell it (the error text above is the program's fixed message), both in
    // the program's language; empty when nothing did.
    std::string getCauseText() const { return causeText_; }
    std::uint32_t getByteCounter() const { return counter_; }

private:
    bool configure();
    void close();
    // Stop, drain until the unit is silent for one poll (at most
    // kQuiesceLimit bytes), purge; the byte counter starts again at 0.
    void quiesce();

    Timing timing_;
    SerialPort port_;
    bool holdsLock_ = false;
    Characteristics characteristics_;
    std::string errorText_;
    std::string causeText_;
    std::vector<std::uint8_t> skipped_;  // what the last acknowledgement came after
    std::uint32_t counter_ = 0;
};

// Whether a port can be opened and set up, for the port finder. While an
// acquisition holds comLock the answer is true without touching the port.
bool probeSerialPort(const std::string& port);
