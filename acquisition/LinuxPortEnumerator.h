#pragma once
#include <string>
#include <vector>

#include "acquisition/IPortEnumerator.h"

// The paired Bluetooth serial ports of this machine: every RFCOMM device
// bound as /dev/rfcommN, with the remote device's name as BlueZ knows it
// (its alias over D-Bus where the system bus answers, else the comment of the
// device's entry in the rfcomm configuration, else the port itself).
//
// For a station without the unit, the environment variable HELTRIX_DEMO_PORT
// adds one more device: "PATH" or "PATH=NAME" (for example the unit
// emulator's pseudo-terminal); without a name it is "KORIN (emulador)".
class LinuxPortEnumerator : public IPortEnumerator {
public:
    // Folders read, replaceable for tests.
    // The environment and the system bus are read here, on the constructing
    // thread: the refresh thread then never reads the environment, which the
    // main thread changes when the program language changes.
    explicit LinuxPortEnumerator(std::string sysTtyFolder = "/sys/class/tty", std::string devFolder = "/dev",
                                 std::string rfcommConfig = "/etc/bluetooth/rfcomm.conf");
    ~LinuxPortEnumerator() override;
    LinuxPortEnumerator(const LinuxPortEnumerator&) = delete;
    LinuxPortEnumerator& operator=(const LinuxPortEnumerator&) = delete;

    std::vector<SerialPortEntry> listPairedDevices() override;
    bool listSerialProfilePorts(std::vector<std::string>& ports) override;

    // Reads the rfcomm configuration: device address (upper case) ->
    // comment, for every "rfcommN { device ...; comment "..."; }" block.
    static std::vector<std::pair<std::string, std::string>> readRfcommComments(const std::string& text);
    // The name BlueZ gives the device of that address, or "" when the system
    // bus or BlueZ does not answer.
    std::string bluezDeviceName(const std::string& address);

private:
    struct Bound {
        std::string port;
        std::string address;
    };
    std::vector<Bound> boundDevices() const;

    std::string sysTtyFolder_;
    std::string devFolder_;
    std::string rfcommConfig_;
    std::string demoPort_;
    // The system bus (an sd_bus), or null where there is none.
    void* bus_ = nullptr;
};
