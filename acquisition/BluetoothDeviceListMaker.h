#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/IPortEnumerator.h"

// The list of serial ports behind which a paired ECG acquisition unit can be
// reached, with the devices' friendly names. A refresh takes the paired
// devices whose name carries the device word "KORIN", else every present
// serial-port-profile port (named by its port), and drops every port that
// does not open and accept the serial settings.
//
// A refresh builds the new list aside and puts it in place whole, under the
// finder's lock, so readers on other threads always see a complete list;
// getDevices() hands out a snapshot whose names and ports belong together.
class BluetoothDeviceListMaker {
public:
    using Probe = std::function<bool(const std::string& port)>;

    static constexpr const char* deviceWord = "KORIN";

    // With no enumerator, the system's own (LinuxPortEnumerator); with no
    // probe, probeSerialPort.
    explicit BluetoothDeviceListMaker(std::unique_ptr<IPortEnumerator> enumerator = nullptr, Probe probe = {});
    ~BluetoothDeviceListMaker();
    BluetoothDeviceListMaker(const BluetoothDeviceListMaker&) = delete;
    BluetoothDeviceListMaker& operator=(const BluetoothDeviceListMaker&) = delete;

    void refresh();

    int getCount() const;
    // Replaces the content of `out` by a copy of the names.
    void getDeviceNames(std::vector<std::string>& out) const;
    // The port at that index; empty when the index is not below the count.
    std::string getPort(int index) const;
    // Names and ports of one moment together.
    std::vector<SerialPortEntry> getDevices() const;

private:
    std::vector<SerialPortEntry> scanRegistry();
    bool scanPortsClass(std::vector<SerialPortEntry>& found);
    void prune(std::vector<SerialPortEntry>& found);

    std::unique_ptr<IPortEnumerator> enumerator_;
    Probe probe_;
    mutable std::mutex lock_;
    std::vector<std::string> ports_;
    std::vector<std::string> names_;
    std::atomic<bool> busy_{false};
    // Serialises whole refreshes (the list is built outside lock_).
    std::mutex refreshLock_;
};

// Refreshes a port finder every 3000 ms from its own thread, from creation
// until stop(). Deleting it stops it and waits for the thread to end.
class BlueToothDeviceListThread {
public:
    static constexpr int refreshIntervalMs = 3000;

    explicit BlueToothDeviceListThread(BluetoothDeviceListMaker* maker,
                                       int intervalMs = refreshIntervalMs);
    ~BlueToothDeviceListThread();
    BlueToothDeviceListThread(const BlueToothDeviceListThread&) = delete;
    BlueToothDeviceListThread& operator=(const BlueToothDeviceListThread&) = delete;

    // Clears the run flag; a refresh in progress ends first (refreshes run
    // under the same lock). The pause between refreshes is cut short.
    void stop();

private:
    void run();

    BluetoothDeviceListMaker* maker_;
    int intervalMs_;
    bool running_ = true;
    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
};
