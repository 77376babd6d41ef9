/*
 * Exercises the Bluetooth device finder through an enumerator the tests fill in and a port probe
 * they choose. The tests check which paired units and serial-profile ports a refresh keeps, and
 * how the list is read back. They also check that the background list thread keeps refreshing and
 * stops promptly. A last test builds the Linux enumerator over a scratch sysfs tree and rfcomm
 * configuration and checks the ports and names it reports. The finder takes ownership of its
 * enumerator, so each test keeps a raw pointer to change its lists after construction.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/BluetoothDeviceListMaker.h"
#include "acquisition/LinuxPortEnumerator.h"
#include "acquisition/SerialPortLock.h"
#include "support/ScratchEnvironment.h"

namespace {

using namespace std::chrono_literals;

// An enumerator whose lists the test changes, counting its calls.
class TestEnumerator : public IPortEnumerator {
public:
    std::vector<SerialPortEntry> paired;
    std::vector<std::string> profilePorts;
    bool profileAvailable = true;
    // Atomic because the list thread increments it during refreshes while the test thread reads it
    // to learn how many refreshes have run.
    std::atomic<int> scans{0};

    std::vector<SerialPortEntry> listPairedDevices() override
    {
        // Only this call is counted, so scans counts the refreshes that reached the paired list.
        ++scans;
        return paired;
    }
    bool listSerialProfilePorts(std::vector<std::string>& ports) override
    {
        // The ports are handed back even when profileAvailable is false, so a test can show that
        // the false return alone keeps them out.
        ports = profilePorts;
        return profileAvailable;
    }
};

// Copies the finder's current names into a fresh vector so expectations can compare whole lists.
std::vector<std::string> names(const BluetoothDeviceListMaker& finder)
{
    std::vector<std::string> out;
    finder.getDeviceNames(out);
    return out;
}

TEST(BluetoothDeviceListMaker, ListsPairedUnitsCarryingTheDeviceWordAndDropsPortsThatDoNotOpen)
{
    auto enumerator = std::make_unique<TestEnumerator>();
    TestEnumerator* e = enumerator.get();
    // Of these, only rfcomm0 and rfcomm2 carry the word in upper case and also pass the probe:
    // rfcomm1 lacks the word, rfcomm3 is refused by the probe, and rfcomm4 has the word only in
    // lower case.
    e->paired = {{"/dev/rfcomm0", "KORIN ECG 0012"}, {"/dev/rfcomm1", "Phone"}, {"/dev/rfcomm2", "KORIN ECG 0047"},
                 {"/dev/rfcomm3", "KORIN ECG 0050"}, {"/dev/rfcomm4", "korin lower case"}};
    // The Phone's port is also a serial-profile port, yet the expected list leaves it out, since
    // matching units were found.
    e->profilePorts = {"/dev/rfcomm1"};
    BluetoothDeviceListMaker finder(std::move(enumerator),
                                    [](const std::string& port) { return port != "/dev/rfcomm3"; });
    // Nothing is listed until the first refresh.
    EXPECT_EQ(finder.getCount(), 0);
    finder.refresh();
    EXPECT_EQ(finder.getCount(), 2);
    EXPECT_EQ(names(finder), (std::vector<std::string>{"KORIN ECG 0012", "KORIN ECG 0047"}));
    EXPECT_EQ(finder.getPort(0), "/dev/rfcomm0");
    EXPECT_EQ(finder.getPort(1), "/dev/rfcomm2");
    // Indexes past the end or below zero give an empty port rather than failing.
    EXPECT_EQ(finder.getPort(2), "");
    EXPECT_EQ(finder.getPort(-1), "");
    // A copy of the list, in the finder's order.
    const std::vector<SerialPortEntry> snapshot = finder.getDevices();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[1].port, "/dev/rfcomm2");
    EXPECT_EQ(snapshot[1].name, "KORIN ECG 0047");
}

TEST(BluetoothDeviceListMaker, WithoutTheDeviceWordEveryPresentSerialProfilePortIsListedByItsName)
{
    TestEnumerator* e = nullptr;
    // The lambda builds the finder and hands out the enumerator's pointer before ownership moves
    // into the finder.
    BluetoothDeviceListMaker finder = [&] {
        auto enumerator = std::make_unique<TestEnumerator>();
        e = enumerator.get();
        return BluetoothDeviceListMaker(std::move(enumerator),
                                        [](const std::string& port) { return port != "/dev/rfcomm7"; });
    }();
    e->paired = {{"/dev/rfcomm5", "Headset"}};
    e->profilePorts = {"/dev/rfcomm5", "/dev/rfcomm6", "/dev/rfcomm7"};
    finder.refresh();
    // No paired name carries the word, so the profile ports are listed under their own paths;
    // rfcomm7 is among them but fails the probe.
    EXPECT_EQ(names(finder), (std::vector<std::string>{"/dev/rfcomm5", "/dev/rfcomm6"}));

    // A refresh starts over: the unit gone, and the present ports not listable.
    e->paired.clear();
    // The profile ports are still set, so an empty result shows both that the false return keeps
    // them out and that the earlier two entries were dropped.
    e->profileAvailable = false;
    finder.refresh();
    EXPECT_EQ(finder.getCount(), 0);
}

TEST(BluetoothDeviceListMaker, RealProbeDropsAMissingPortExceptWhileARecordingHoldsTheLock)
{
    std::vector<SerialPortEntry> devices = {{"/nonexistent/rfcomm9", "KORIN ECG 0009"}};
    // No probe is given, so the finder's own probe runs, and it fails for a path that does not
    // exist.
    BluetoothDeviceListMaker finder(std::make_unique<FixedPortEnumerator>(devices));
    finder.refresh();
    EXPECT_EQ(finder.getCount(), 0);

    // While the unit's port is open the probe lets every port pass.
    std::thread recording([] { comLock.enter(); });
    recording.join();
    finder.refresh();
    EXPECT_EQ(finder.getCount(), 1);
    comLock.leave();
    finder.refresh();
    EXPECT_EQ(finder.getCount(), 0);
}

TEST(BlueToothDeviceListThread, RefreshesUntilStoppedAndReadersAlwaysSeeAWholeList)
{
    auto enumerator = std::make_unique<TestEnumerator>();
    TestEnumerator* e = enumerator.get();
    e->paired = {{"/dev/rfcomm0", "KORIN A"}, {"/dev/rfcomm1", "KORIN B"}, {"/dev/rfcomm2", "KORIN C"}};
    // The probe's 1 ms sleep per port stretches each refresh to at least 3 ms. This widens the
    // time in which a reader could catch a half-built list.
    BluetoothDeviceListMaker finder(std::move(enumerator), [](const std::string&) {
        std::this_thread::sleep_for(1ms);
        return true;
    });
    int afterStop = 0;
    {
        // The second argument sets a pause of 5 between refreshes, in place of the 3000 ms default
        // relied on further down.
        BlueToothDeviceListThread thread(&finder, 5);
        // Read while the thread refreshes, until it has refreshed a few times
        // (a busy machine may give it little time: the wait is generous).
        const auto until = std::chrono::steady_clock::now() + 20s;
        int seenWhole = 0;
        // Keeps reading until a whole list has been seen and more than three refreshes have run,
        // or until 20 seconds pass. The checks after the loop then report which condition was not
        // met.
        while ((seenWhole == 0 || e->scans.load() <= 3) && std::chrono::steady_clock::now() < until) {
            const std::vector<SerialPortEntry> snapshot = finder.getDevices();
            // Never a half-built list: empty before the first refresh, whole after.
            ASSERT_TRUE(snapshot.empty() || snapshot.size() == 3u) << snapshot.size();
            if (snapshot.size() == 3u)
                ++seenWhole;
        }
        EXPECT_GT(seenWhole, 0);
        EXPECT_GT(e->scans.load(), 3);
        thread.stop();
        afterStop = e->scans.load();
    }
    // Joined: whatever the thread still did after its stop is done by now.
    EXPECT_EQ(e->scans.load(), afterStop);

    // The refresh pause is cut short by stop: deleting the thread once it has
    // begun a refresh does not wait out the 3000 ms pause that follows.
    const int before = e->scans.load();
    // Built with the default pause; the loop below waits until its first refresh has reached the
    // enumerator.
    auto slow = std::make_unique<BlueToothDeviceListThread>(&finder);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (e->scans.load() == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(e->scans.load(), before);
    const auto start = std::chrono::steady_clock::now();
    slow.reset();
    // 2000 ms is under the 3000 ms pause, so a destructor that waited the pause out would fail
    // this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

TEST(LinuxPortEnumerator, BoundRfcommDevicesNamedFromTheRfcommConfiguration)
{
    ScratchEnvironment env;
    const std::filesystem::path sys = env.root() / "sys";
    // rfcomm1's address is in lower case while its configuration entry is in upper case, and
    // rfcomm12 has no configuration entry at all.
    for (const auto& [name, address] : {std::pair{"rfcomm1", "00:1a:7d:da:71:13"},
                                        std::pair{"rfcomm0", "00:1A:7D:DA:71:10"},
                                        std::pair{"rfcomm12", "00:1A:7D:DA:71:99"}}) {
        std::filesystem::create_directories(sys / name);
        std::ofstream(sys / name / "address") << address << "\n";
    }
    // A tty without an address file, which must not appear in the list.
    std::filesystem::create_directories(sys / "ttyS0");
    const std::filesystem::path config = env.root() / "rfcomm.conf";
    std::ofstream(config) << "#\n# RFCOMM configuration\n#\nrfcomm0 {\n\tbind yes;\n\tdevice 00:1A:7D:DA:71:10;\n"
                             "\tchannel 1;\n\tcomment \"KORIN ECG 0010\";\n}\n"
                             "rfcomm1 {\n\tbind yes;\n\tdevice 00:1A:7D:DA:71:13;\n\tcomment \"Phone\";\n}\n";
    // The demo port variable adds one entry after the rfcomm ports; a bare path gets the default
    // name checked below.
    env.set("HELTRIX_DEMO_PORT", std::filesystem::path("/dev/pts/7"));
    LinuxPortEnumerator enumerator(sys.string(), "/dev", config.string());
    const std::vector<SerialPortEntry> paired = enumerator.listPairedDevices();
    // Three rfcomm devices plus the demo port; ttyS0 is not among them.
    ASSERT_EQ(paired.size(), 4u);
    EXPECT_EQ(paired[0].port, "/dev/rfcomm0");
    EXPECT_EQ(paired[0].name, "KORIN ECG 0010");
    EXPECT_EQ(paired[1].port, "/dev/rfcomm1");
    EXPECT_EQ(paired[1].name, "Phone");
    EXPECT_EQ(paired[2].port, "/dev/rfcomm12");
    // Without a configuration comment, the port path is used as the name.
    EXPECT_EQ(paired[2].name, "/dev/rfcomm12");
    EXPECT_EQ(paired[3].port, "/dev/pts/7");
    EXPECT_EQ(paired[3].name, "KORIN (emulador)");

    // A path followed by = and a name gives the demo entry that name.
    env.set("HELTRIX_DEMO_PORT", std::filesystem::path("/dev/pts/8=KORIN demo"));
    EXPECT_EQ(LinuxPortEnumerator(sys.string(), "/dev", config.string()).listPairedDevices().back().name,
              "KORIN demo");
    std::vector<std::string> ports;
    EXPECT_TRUE(enumerator.listSerialProfilePorts(ports));
    // Profile ports come only from the bound rfcomm devices, not from the demo port.
    EXPECT_EQ(ports, (std::vector<std::string>{"/dev/rfcomm0", "/dev/rfcomm1", "/dev/rfcomm12"}));
    // No BlueZ on the bus here, or no such device: no name.
    EXPECT_EQ(enumerator.bluezDeviceName("not an address"), "");
}

} // namespace
