#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ControllerFixture.h"
#include "DevicePeer.h"

namespace {

using namespace std::chrono_literals;

class InbraSportTest : public ControllerTest {
protected:
    DevicePeer peer { silentDevice };

    // Waits for a frame the sender made after now (a stop byte still on its
    // way may come first).
    std::string nextFrame()
    {
        peer.clear();
        for (std::size_t wanted = 3; peer.waitForBytes(wanted, 2s); ++wanted) {
            const std::string bytes = peer.received();
            const auto at = bytes.find('\xA0');
            if (at != std::string::npos && bytes.size() >= at + 3)
                return bytes.substr(at, 3);
        }
        ADD_FAILURE() << "no frame";
        return "";
    }

    // Waits until the last `count` bytes received are stop bytes: the sender
    // has written one once stop() returns, but on a busy machine the peer may
    // read it much later.
    bool awaitStopBytes(std::size_t count = 1)
    {
        const std::string stops(count, '\xAA');
        const auto endsWithStops = [&] {
            const std::string bytes = peer.received();
            return bytes.size() >= count && bytes.compare(bytes.size() - count, count, stops) == 0;
        };
        const auto waitedFrom = DevicePeer::Clock::now();
        while (!endsWithStops() && DevicePeer::Clock::now() - waitedFrom < 10s)
            std::this_thread::sleep_for(10ms);
        return endsWithStops();
    }
};

std::string frame(int speed, int incline)
{
    return { '\xA0', static_cast<char>(speed), static_cast<char>(incline) };
}

} // namespace

TEST_F(InbraSportTest, NothingIsSentBeforeStartAndNoIdentificationIsAsked)
{
    ControllerPtr treadmill = makeController("inbraSportTreadmillATL", peer.path());
    EXPECT_TRUE(treadmill->check());
    // A stop sends its stop byte, started or not: whatever was sent before
    // it would come first.
    ASSERT_TRUE(treadmill->stop());
    ASSERT_TRUE(awaitStopBytes());
    EXPECT_EQ(peer.received(), "\xAA");
}

TEST_F(InbraSportTest, SendsTheCurrentValuesEvery100Milliseconds)
{
    ControllerPtr treadmill = makeController("inbraSportTreadmillATL", peer.path());
    const auto started = DevicePeer::Clock::now();
    ASSERT_TRUE(treadmill->start());
    ASSERT_TRUE(peer.waitForBytes(3 * 8, 3s));
    ASSERT_TRUE(treadmill->stop());
    ASSERT_TRUE(awaitStopBytes());

    const std::string bytes = peer.received();
    const auto arrivals = peer.arrivals();
    ASSERT_GE(bytes.size(), 3u * 8);
    // Speed 0 and incline 0 until parameters arrive, then the stop byte.
    EXPECT_EQ(bytes.substr(0, 3), frame(0, 0));
    EXPECT_EQ(bytes.back(), '\xAA');
    // The eighth frame cannot be sent before seven periods from the start;
    // it is measured from the start because the peer, on a busy machine, may
    // read the first frames late and all at once. The mean spacing's upper
    // bound is loose for the same reason.
    const auto fromStart = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[21] - started).count();
    EXPECT_GE(fromStart, 700 - 5);
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[21] - arrivals[0]).count();
    EXPECT_LE(span / 7.0, 200);
}

TEST_F(InbraSportTest, ParametersBecomeFrameBytes)
{
    struct Case {
        const char* id;
        const char* name;
        double value;
        int speed;
        int incline;
    };
    const Case cases[] = {
        // Treadmills count the speed in fifteenths of a km/h, plus one.
        { "inbraSportTreadmillATL", "speed", 6, 91, 0 },
        { "inbraSportTreadmillATL", "speed", 0, 1, 0 },
        { "inbraSportTreadmillSuperATL", "speed", 6, 91, 0 },
        { "inbraSportTreadmillClassic", "speed", 2.5, 38, 0 },
        // The cycle ergometer has no model and counts tenths.
        { "inbraSportCicloErgometer", "speed", 6, 61, 0 },
        // Half percents.
        { "inbraSportTreadmillATL", "incline", 7.5, 0, 15 },
        // A value the byte cannot hold is sent as the largest it can, not
        // wrapped (17 km/h would otherwise go out as 0).
        { "inbraSportTreadmillATL", "speed", 17, 255, 0 },
        { "inbraSportTreadmillATL", "speed", 100, 255, 0 },
        { "inbraSportTreadmillATL", "incline", 200, 0, 255 },
        { "inbraSportTreadmillATL", "incline", -3, 0, 0 },
        { "inbraSportTreadmillATL", "workload", 100, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.name + " " + std::to_string(c.value));
        DevicePeer device(silentDevice);
        ControllerPtr treadmill = makeController(c.id, device.path());
        EXPECT_TRUE(treadmill->setParam(c.name, c.value));
        EXPECT_FALSE(treadmill->apply());
        ASSERT_TRUE(treadmill->start());
        ASSERT_TRUE(device.waitForBytes(3, 2s));
        EXPECT_EQ(device.received().substr(0, 3), frame(c.speed, c.incline));
    }
}

TEST_F(InbraSportTest, ANewValueReachesTheRunningSender)
{
    ControllerPtr treadmill = makeController("inbraSportTreadmillSuperATL", peer.path());
    ASSERT_TRUE(treadmill->start());
    EXPECT_EQ(nextFrame(), frame(0, 0));
    treadmill->setParam("speed", 4);
    treadmill->setParam("incline", 2);
    nextFrame();
    EXPECT_EQ(nextFrame(), frame(61, 4));
}

TEST_F(InbraSportTest, StopIsALoneStopByteAfterTheLastFrame)
{
    ControllerPtr treadmill = makeController("inbraSportTreadmillATL", peer.path());
    treadmill->setParam("speed", 3);
    ASSERT_TRUE(treadmill->start());
    ASSERT_TRUE(peer.waitForBytes(9, 2s));
    ASSERT_TRUE(treadmill->stop());
    // No frame follows the stop byte: the sender has ended when stop()
    // returns. A second stop's byte shows where the line ends; a frame sent
    // after the first would lie between the two.
    ASSERT_TRUE(awaitStopBytes());
    ASSERT_TRUE(treadmill->stop());
    ASSERT_TRUE(awaitStopBytes(2));

    const std::string bytes = peer.received();
    ASSERT_EQ(bytes.size() % 3, 2u) << "whole frames and the two stop bytes";
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
        EXPECT_EQ(bytes.substr(i, 3), frame(46, 0)) << "frame " << i / 3;
}

TEST_F(InbraSportTest, StartsAgainAfterAStop)
{
    ControllerPtr treadmill = makeController("inbraSportTreadmillATL", peer.path());
    ASSERT_TRUE(treadmill->start());
    ASSERT_TRUE(treadmill->stop());
    treadmill->setParam("speed", 1);
    ASSERT_TRUE(treadmill->start());
    EXPECT_EQ(nextFrame(), frame(16, 0));
}
