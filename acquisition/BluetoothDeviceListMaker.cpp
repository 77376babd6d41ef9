/*
 * Keeps the list of serial ports, with device names, behind which a paired unit answered a probe.
 * refresh() takes the enumerator's paired devices whose name holds deviceWord, or failing those
 * every serial-profile port named by its port, probes each one and swaps the survivors in under
 * lock_. Readers copy ports_ and names_ under the same lock, so the two always have the same
 * length. BlueToothDeviceListThread calls refresh() on a timer from its own thread until stop().
 */
#include "acquisition/BluetoothDeviceListMaker.h"

#include <chrono>

#include "acquisition/LinuxPortEnumerator.h"
#include "acquisition/TCOMErgoDeviceV2.h"

namespace {

// Sets a flag for the life of the guard.
class GuardFlag {
public:
    // Stores value at once; the destructor stores its opposite, so busy_ returns to false however
    // prune() ends.
    GuardFlag(std::atomic<bool>& flag, bool value) : flag_(flag), value_(value) { flag_.store(value_); }
    ~GuardFlag() { flag_.store(!value_); }
    GuardFlag(const GuardFlag&) = delete;
    GuardFlag& operator=(const GuardFlag&) = delete;

private:
    std::atomic<bool>& flag_;
    bool value_;
};

} // namespace

BluetoothDeviceListMaker::BluetoothDeviceListMaker(std::unique_ptr<IPortEnumerator> enumerator, Probe probe)
    : enumerator_(enumerator ? std::move(enumerator) : std::make_unique<LinuxPortEnumerator>()),
      probe_(probe ? std::move(probe) : Probe(&probeSerialPort))
{
}

// A refresh that is still probing ends before the members go: the loop waits for busy_ to clear,
// then refreshLock_ waits out the rest of the refresh.
BluetoothDeviceListMaker::~BluetoothDeviceListMaker()
{
    while (busy_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> refreshing(refreshLock_);
}

void BluetoothDeviceListMaker::refresh()
{
    std::lock_guard<std::mutex> refreshing(refreshLock_);
    std::vector<SerialPortEntry> found = scanRegistry();
    // The serial-profile ports are only consulted when no paired device carries the device word;
    // if that list cannot be had either, the published list becomes empty.
    if (found.empty() && !scanPortsClass(found)) {
        // The list of present ports could not be had: nothing is listed.
        std::lock_guard<std::mutex> guard(lock_);
        ports_.clear();
        names_.clear();
        return;
    }
    // Probing runs outside lock_, so getCount() and the other readers are not held while each port
    // is opened; only refreshLock_ keeps two refreshes apart.
    prune(found);
    std::lock_guard<std::mutex> guard(lock_);
    ports_.clear();
    names_.clear();
    for (SerialPortEntry& entry : found) {
        ports_.push_back(std::move(entry.port));
        names_.push_back(std::move(entry.name));
    }
}

std::vector<SerialPortEntry> BluetoothDeviceListMaker::scanRegistry()
{
    std::vector<SerialPortEntry> found;
    for (SerialPortEntry& entry : enumerator_->listPairedDevices())
        if (!entry.port.empty() && entry.name.find(deviceWord) != std::string::npos)
            found.push_back(std::move(entry));
    return found;
}

bool BluetoothDeviceListMaker::scanPortsClass(std::vector<SerialPortEntry>& found)
{
    std::vector<std::string> ports;
    if (!enumerator_->listSerialProfilePorts(ports))
        return false;
    for (const std::string& port : ports)
        if (!port.empty())
            found.push_back(SerialPortEntry{port, port});
    return true;
}

void BluetoothDeviceListMaker::prune(std::vector<SerialPortEntry>& found)
{
    GuardFlag busy(busy_, true);
    // i advances only when the entry stays, since erase shifts the next entry into slot i; for
    // example, with three ports where the second fails, the third is tested at index 1.
    for (std::size_t i = 0; i < found.size();) {
        if (probe_(found[i].port))
            ++i;
        else
            found.erase(found.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

int BluetoothDeviceListMaker::getCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(ports_.size());
}

void BluetoothDeviceListMaker::getDeviceNames(std::vector<std::string>& out) const
{
    std::lock_guard<std::mutex> guard(lock_);
    out = names_;
}

std::string BluetoothDeviceListMaker::getPort(int index) const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= ports_.size())
        return std::string();
    return ports_[static_cast<std::size_t>(index)];
}

std::vector<SerialPortEntry> BluetoothDeviceListMaker::getDevices() const
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<SerialPortEntry> out;
    for (std::size_t i = 0; i < ports_.size(); ++i)
        out.push_back(SerialPortEntry{ports_[i], names_[i]});
    return out;
}

// thread_ is declared last, so maker_, intervalMs_, running_, lock_ and wake_ are all set before
// run() starts on the new thread.
BlueToothDeviceListThread::BlueToothDeviceListThread(BluetoothDeviceListMaker* maker, int intervalMs)
    : maker_(maker), intervalMs_(intervalMs), thread_([this] { run(); })
{
}

BlueToothDeviceListThread::~BlueToothDeviceListThread()
{
    stop();
    if (thread_.joinable())
        thread_.join();
}

void BlueToothDeviceListThread::stop()
{
    // Taking lock_ waits for any refresh in progress, because run() holds lock_ through refresh()
    // and gives it up only inside wait_for.
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
    wake_.notify_all();
}

void BlueToothDeviceListThread::run()
{
    std::unique_lock<std::mutex> guard(lock_);
    while (running_) {
        // A null finder ends the thread without a refresh.
        if (maker_ == nullptr)
            break;
        maker_->refresh();
        // wait_for releases lock_ for the pause, letting stop() in; its predicate ends the pause
        // early once running_ is false.
        wake_.wait_for(guard, std::chrono::milliseconds(intervalMs_), [this] { return !running_; });
    }
}
