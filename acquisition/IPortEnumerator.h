#pragma once
#include <string>
#include <vector>

// A serial port behind which a paired unit may answer, with the device's
// friendly name.
struct SerialPortEntry {
    std::string port;
    std::string name;
};

// Where the port finder learns which ports exist. The system's own
// enumeration reads the paired Bluetooth serial ports; tests and the
// demonstration feed their own list (for example the unit emulator's
// pseudo-terminal under a friendly name).
class IPortEnumerator {
public:
    virtual ~IPortEnumerator() = default;

    // The paired devices' serial ports with their friendly names, in the
    // order the system lists them.
    virtual std::vector<SerialPortEntry> listPairedDevices() = 0;

    // The present serial ports of the serial-port profile (the fall-back
    // when no paired device carries the device word). Answers false when the
    // list cannot be had.
    virtual bool listSerialProfilePorts(std::vector<std::string>& ports) = 0;
};

// A fixed list: every entry is a paired device, and its port is a present
// serial-port-profile port.
class FixedPortEnumerator : public IPortEnumerator {
public:
    explicit FixedPortEnumerator(std::vector<SerialPortEntry> entries) : entries_(std::move(entries)) {}

    std::vector<SerialPortEntry> listPairedDevices() override { return entries_; }
    bool listSerialProfilePorts(std::vector<std::string>& ports) override
    {
        for (const SerialPortEntry& entry : entries_)
            ports.push_back(entry.port);
        return true;
    }

private:
    std::vector<SerialPortEntry> entries_;
};
