#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Time-outs of a serial port, in milliseconds, with the meaning the Windows
// communication time-outs give them, so drivers written against that model keep
// their timing:
// - a read of n bytes ends at readTotalMultiplierMs * n + readTotalConstantMs;
//   both zero means no total bound;
// - readIntervalMs > 0 also ends a read when that long passes between two bytes
//   once the first has arrived;
// - readIntervalMs == kReturnAtOnce with both read totals zero makes a read
//   return at once with whatever is queued;
// - a write of n bytes ends at writeTotalMultiplierMs * n + writeTotalConstantMs;
//   both zero means no bound.
// A time-out is not an error: the read or write reports the bytes it moved.
struct SerialTimeouts {
    static constexpr std::uint32_t kReturnAtOnce = 0xFFFFFFFFu;

    std::uint32_t readIntervalMs = 0;
    std::uint32_t readTotalMultiplierMs = 0;
    std::uint32_t readTotalConstantMs = 0;
    std::uint32_t writeTotalMultiplierMs = 0;
    std::uint32_t writeTotalConstantMs = 0;

    bool operator==(const SerialTimeouts&) const = default;
};

// A serial port over POSIX termios. Opened exclusively (TIOCEXCL and an flock,
// so a second opener fails even with privileges), raw, with reads and writes
// bounded by poll deadlines built from SerialTimeouts.
//
// Every operation returns false on failure and keeps the system's error code;
// lastErrorText() gives the system's message for it, which is what the callers
// show the operator.
class SerialPort {
public:
    enum class Access { ReadWrite, ReadOnly };

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The device a port name stands for: a name holding a '/' is a path and is
    // used as it is (pseudo-terminals, /dev/rfcomm0); "COMn" (any case) is
    // /dev/ttyS(n-1); any other name is used as it is.
    static std::string devicePath(const std::string& name);

    // Opens an existing device; fails when another opener holds it.
    bool open(const std::string& name, Access access = Access::ReadWrite);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

    // Raw line at the given baud rate, 8 data bits, no parity, one stop bit,
    // receiver on, modem lines ignored, no flow control. Only the standard
    // rates; any other is refused (EINVAL).
    bool setLine(std::uint32_t baud);
    // The same line at any rate: one without a standard constant (the ECG
    // unit's 250000) is asked of the driver as a custom rate.
    bool setLineAnyRate(std::uint32_t baud);
    // Whether the line's settings can be read (the port is a terminal).
    bool readLineState();

    bool setTimeouts(const SerialTimeouts& timeouts);
    const SerialTimeouts& timeouts() const { return timeouts_; }

    // Discards what is queued in the chosen directions.
    bool purge(bool input = true, bool output = true);

    // Reads up to count bytes within the read time-outs. Returns false only on
    // a system error; got holds the bytes read either way.
    bool read(void* buffer, std::size_t count, std::size_t& got);
    // Writes count bytes within the write time-outs. Returns false only on a
    // system error; written holds the bytes written either way.
    bool write(const void* data, std::size_t count, std::size_t& written);

    // Bytes waiting in the input queue, or -1 on failure.
    int bytesQueued();

    int lastError() const { return lastError_; }
    std::string lastErrorText() const { return errorText(lastError_); }
    static std::string errorText(int error);

private:
    bool fail(int error);

    int fd_ = -1;
    std::string name_;
    SerialTimeouts timeouts_;
    int lastError_ = 0;
};
