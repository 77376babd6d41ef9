/*
 * Checks the exact byte commands that treadmill controllers send through a simulated device peer,
 * for start, stop, apply and setting speed, incline or workload. Each test opens a controller on a
 * fresh peer, then reads the peer's log with sent() and empties it with forget() between
 * operations. The tests cover the four-digit encoding with its limits, a fixed start and stop
 * order, up to three tries when no reply comes, a single try when the reply is wrong, and the
 * Parker model's combined set frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "DevicePeer.h"

namespace {

using Commands = std::vector<std::string>;

// The commands a controller sends for one operation, its identification left
// out.
class ByteTreadmillTest : public ControllerTest {
protected:
    // Each call replaces the previous peer, so every case in a loop starts with an empty log. The
    // third device field pairs a command's first byte with the reply the peer gives to it, an
    // empty reply meaning silence.
    ControllerPtr open(const char* id, ByteTreadmill device)
    {
        peer_ = std::make_unique<DevicePeer>(device);
        ControllerPtr controller = makeController(id, peer_->path());
        // Cleared after the controller is built, so the commands it sent while identifying the
        // device drop out of sent().
        peer_->clear();
        return controller;
    }
    Commands sent() const { return peer_->commands(); }
    void forget() { peer_->clear(); }

private:
    std::unique_ptr<DevicePeer> peer_;
};

// A prefix byte followed by the digits, which are four characters in every case below.
std::string speed(const char* digits) { return std::string("\xA3") + digits; }
std::string incline(const char* digits) { return std::string("\xA4") + digits; }

} // namespace

TEST_F(ByteTreadmillTest, TrackmasterStartsAtRestThenStopsAndResets)
{
    ControllerPtr treadmill = open("trackmasterTreadmill", { '2', false, {} });
    EXPECT_TRUE(treadmill->start());
    // Start first sets speed 0010 (the 1.0 mph lowest) and incline zero, and only then sends the
    // start byte.
    EXPECT_EQ(sent(), (Commands { speed("0010"), incline("0000"), "\xA1" }));
    forget();
    EXPECT_TRUE(treadmill->stop());
    EXPECT_EQ(sent(), (Commands { "\xAA", "\xA2" }));
    forget();
    // Apply sends nothing here, and workload is rejected without any command going out.
    EXPECT_TRUE(treadmill->apply());
    EXPECT_FALSE(treadmill->setParam("workload", 100));
    EXPECT_TRUE(sent().empty());
}

TEST_F(ByteTreadmillTest, SpeedsAndInclinesInTenthsOfMphAndPercent)
{
    struct Case {
        const char* id;
        const char* name;
        double value;
        std::string command;
    };
    // Incline 2.37 becomes 0020 and 12 becomes 0120, so the digits are tenths of a percent. Unlike
    // the TrackMaster, the Challenger sends speed 0 as 0000.
    const Case cases[] = {
        // 1.0 mph is the TrackMaster's lowest speed, 10.0 mph its highest.
        { "trackmasterTreadmill", "speed", 0, speed("0010") },
        { "trackmasterTreadmill", "speed", 20, speed("0100") },
        { "trackmasterTreadmill", "speed", 6, speed("0037") },
        // Rounded down to half a percent.
        { "trackmasterTreadmill", "incline", 2.37, incline("0020") },
        { "trackmasterTreadmill", "incline", 12, incline("0120") },
        { "challengerStressTrak", "speed", 0, speed("0000") },
        { "challengerStressTrak", "speed", 1.2, speed("0007") },
        { "challengerStressTrak", "speed", 30, speed("0100") },
        { "challengerStressTrak", "incline", 7.5, incline("0075") },
        // A value the four digits cannot hold stays four characters long.
        { "trackmasterTreadmill", "incline", 5000, incline("9999") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.name + " " + std::to_string(c.value));
        ControllerPtr treadmill = open(c.id, { '1', false, {} });
        EXPECT_TRUE(treadmill->setParam(c.name, c.value));
        EXPECT_EQ(sent(), Commands { c.command });
    }
}

TEST_F(ByteTreadmillTest, AWrongReplyIsAFailureWithoutRetry)
{
    // The speed command gets the wrong reply, which fails at once and is sent only once.
    ControllerPtr treadmill = open("trackmasterTreadmill", { '1', false, { { '\xA3', "\xB4" } } });
    EXPECT_FALSE(treadmill->setParam("speed", 5));
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(ByteTreadmillTest, ASilentCommandIsTriedThreeTimes)
{
    // Speed and incline are answered, and the silent start byte is then sent three times.
    ControllerPtr treadmill = open("challengerStressTrak", { '1', false, { { '\xA1', "" } } });
    EXPECT_FALSE(treadmill->start());
    EXPECT_EQ(sent(), (Commands { speed("0000"), incline("0000"), "\xA1", "\xA1", "\xA1" }));
}

TEST_F(ByteTreadmillTest, AnUnconfirmedStopSendsNoReset)
{
    ControllerPtr treadmill = open("trackmasterTreadmill", { '1', false, { { '\xAA', "\xC1" } } });
    EXPECT_FALSE(treadmill->stop());
    EXPECT_EQ(sent(), (Commands { "\xAA", "\xAA", "\xAA" }));
}

TEST_F(ByteTreadmillTest, AFailedResetAfterTheStopIsAFailure)
{
    // The stop succeeded, and the wrong reply to the reset is not retried.
    ControllerPtr treadmill = open("trackmasterTreadmill", { '1', false, { { '\xA2', "\x05" } } });
    EXPECT_FALSE(treadmill->stop());
    EXPECT_EQ(sent(), (Commands { "\xAA", std::string("\xA2") }));
}

TEST_F(ByteTreadmillTest, ParkerSendsSpeedAndInclineTogether)
{
    ControllerPtr treadmill = open("parkerTreadmill", { '3', true, {} });
    auto frame = [](const char* speedDigits, const char* inclineDigits) {
        // Start byte, speed prefix and digits, then incline prefix and digits.
        return std::string("\xA1\xA3") + speedDigits + "\xA4" + inclineDigits;
    };
    // Before any speed the frame carries the lowest speed, not a stray value.
    EXPECT_TRUE(treadmill->setParam("incline", 3.5));
    EXPECT_TRUE(treadmill->setParam("speed", 4));
    // Workload is accepted and resends the unchanged frame. Speed 40 is capped at 0100, and 0
    // rises to 0010.
    EXPECT_TRUE(treadmill->setParam("workload", 100));
    EXPECT_TRUE(treadmill->setParam("speed", 40));
    EXPECT_TRUE(treadmill->setParam("speed", 0));
    EXPECT_EQ(sent(), (Commands { frame("0010", "0035"), frame("0024", "0035"), frame("0024", "0035"),
                                  frame("0100", "0035"), frame("0010", "0035") }));
    EXPECT_TRUE(treadmill->apply());
}

TEST_F(ByteTreadmillTest, ParkerStartResetsThreeTimesThenPrepares)
{
    ControllerPtr treadmill = open("parkerTreadmill", { '3', true, {} });
    EXPECT_TRUE(treadmill->start());
    // The adjacent literals split "00" away so it is not read as part of the \xA6 hex escape.
    EXPECT_EQ(sent(), (Commands { "\xA2", "\xA2", "\xA2", "\xA8\xA6" "00" }));
    forget();
    EXPECT_TRUE(treadmill->stop());
    EXPECT_EQ(sent(), Commands { "\xA8\xAA" });
}

TEST_F(ByteTreadmillTest, ParkerFailures)
{
    {
        SCOPED_TRACE("reset not confirmed");
        ControllerPtr treadmill = open("parkerTreadmill", { '3', true, { { '\xA2', "\xB3" } } });
        EXPECT_FALSE(treadmill->start());
        EXPECT_EQ(sent(), (Commands { "\xA2", "\xA2", "\xA2" }));
    }
    {
        SCOPED_TRACE("stop answered by half the reply");
        ControllerPtr treadmill = open("parkerTreadmill", { '3', true, { { '\xA8', "\xB8" } } });
        EXPECT_FALSE(treadmill->stop());
        // A one-byte reply to the two-byte stop is treated like silence and tried three times.
        EXPECT_EQ(sent().size(), 3u);
    }
    {
        SCOPED_TRACE("set frame answered wrongly");
        ControllerPtr treadmill = open("parkerTreadmill", { '3', true, { { '\xA1', "\xB1\xB3\xB5" } } });
        EXPECT_FALSE(treadmill->setParam("speed", 4));
        EXPECT_EQ(sent().size(), 1u);
    }
}
