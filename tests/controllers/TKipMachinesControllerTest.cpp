/*
 * Tests the KIP Machines controller, first calling the frame and checksum builders directly. Then,
 * through a KipMachine peer, it checks the frames each call sends, the limits on values, the
 * retries on a short reply and the node id read from the settings. Each KipTest runs in its own
 * ScratchEnvironment, so the registry the controller reads is empty unless setNodeId writes to it.
 * run() builds one peer and one controller per call, applies the steps and returns the commands
 * the peer parsed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "DevicePeer.h"
#include "controllers/TKipMachinesController.h"
#include "platform/RegistryKey.h"
#include "support/ScratchEnvironment.h"

namespace {

using Commands = std::vector<std::string>;

class KipTest : public ControllerTest {
protected:
    // The user's settings are never touched: the registry lives in a scratch
    // folder for each test.
    ScratchEnvironment environment;

    void setNodeId(const RegistryValue& value)
    {
        // Creates the config key if it is absent; controller/nodeID there is the value start()
        // reads, as StartTakesTheNodeFromTheSettings shows.
        RegistryKey config;
        ASSERT_EQ(RegistryKey::create(RegistryRoot::HKEY_CURRENT_USER,
                                      "Software\\Ostelmar\\Heltrix ECG Portatil\\DB\\Config",
                                      RegistryAccess::ReadWrite, config),
                  0);
        ASSERT_EQ(config.setValue("controller/nodeID", value), 0);
    }

    // The peer is built from machine, so a replyLength set by the caller shapes every reply.
    Commands run(const std::function<void(TErgoController&)>& steps, KipMachine machine = {})
    {
        DevicePeer peer(machine);
        ControllerPtr controller = makeController("kipMachinesTreadmill", peer.path());
        // Creating the controller writes nothing, because unlike the byte treadmills no
        // identification is sent.
        EXPECT_TRUE(peer.received().empty()) << "KIP machines are not identified";
        steps(*controller);
        // Read while the controller is still alive. Locals are destroyed after the return value is
        // built, so any bytes the controller's destructor writes are not in the result.
        return peer.commands();
    }
};

} // namespace

// A TEST without a fixture, because buildFrame and checksum are static and need no port.
TEST(KipFrames, ChecksumIsTheLowByteOfTheSumInTwoDigits)
{
    // Below 256 the low byte is the sum itself: 200 and 217.
    EXPECT_EQ(TKipMachinesController::buildFrame('2', "GO"), ";2GO00:");
    // '2'+'S'+'T' = 50+83+84 = 217, so the checksum is "17".
    EXPECT_EQ(TKipMachinesController::buildFrame('2', "ST"), ";2ST17:");
    // "2V0010" sums to 329, whose low byte is 73; "2E0000" to 311, low byte 55.
    EXPECT_EQ(TKipMachinesController::buildFrame('2', "V", 10), ";2V001073:");
    // The value fills four digits, so 10 becomes "0010".
    EXPECT_EQ(TKipMachinesController::buildFrame('2', "E", 0), ";2E000055:");
    // 7 + N0800: 55 + 78 + 48 + 56 + 48 + 48 = 333 -> 77.
    EXPECT_EQ(TKipMachinesController::buildFrame('7', "N", 800), ";7N080077:");
    // A low byte of three digits sends its last two, with the leading zero:
    // "2V9996" sums to 361, low byte 105, sent as "05".
    EXPECT_EQ(TKipMachinesController::checksum("2V9996"), "05");
}

TEST_F(KipTest, SendsEachCommandAsAFrameToNodeTwo)
{
    // check() and apply() send nothing of their own here; only start, each setParam and stop
    // produce frames.
    const Commands sent = run([](TErgoController& kip) {
        EXPECT_TRUE(kip.check());
        EXPECT_TRUE(kip.start());
        EXPECT_TRUE(kip.setParam("speed", 12.34));
        EXPECT_TRUE(kip.setParam("incline", 2.5));
        EXPECT_TRUE(kip.setParam("workload", 150));
        EXPECT_TRUE(kip.apply());
        EXPECT_TRUE(kip.stop());
    });
    // Speed goes in tenths, so 12.34 becomes 123 with the fraction dropped. Incline is also in
    // tenths, so 2.5 becomes 25, and workload goes as is.
    EXPECT_EQ(sent, (Commands { ";2GO00:", TKipMachinesController::buildFrame('2', "V", 123),
                                TKipMachinesController::buildFrame('2', "E", 25),
                                TKipMachinesController::buildFrame('2', "N", 150), ";2ST17:" }));
}

TEST_F(KipTest, ValuesAreLimitedToWhatTheMachineTakes)
{
    struct Case {
        const char* name;
        double value;
        const char* command;
        int field;
    };
    // Speed stops at 400 and incline at 200, and workload stays between 10 and 800. Fractions are
    // dropped, so 99.9 gives 99.
    const Case cases[] = {
        { "speed", 12.34, "V", 123 },  { "speed", 45, "V", 400 },      { "incline", 25, "E", 200 },
        { "incline", 7.3, "E", 73 },   { "workload", 0, "N", 10 },     { "workload", 1000, "N", 800 },
        { "workload", 99.9, "N", 99 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        // Each case sends exactly one frame, so setParam writes at once without apply.
        const Commands sent = run([&](TErgoController& kip) { EXPECT_TRUE(kip.setParam(c.name, c.value)); });
        EXPECT_EQ(sent, Commands { TKipMachinesController::buildFrame('2', c.command, c.field) });
    }
}

TEST_F(KipTest, AnUnknownParameterSendsNothing)
{
    // setParam returns false and no frame is written.
    EXPECT_TRUE(run([](TErgoController& kip) { EXPECT_FALSE(kip.setParam("cadence", 60)); }).empty());
}

TEST_F(KipTest, AShortReplyFailsAfterThreeTries)
{
    // replyLength 6 cuts the 7-byte echo one byte short, so every reply is refused and GO is sent
    // three times before start fails.
    const Commands sent = run([](TErgoController& kip) { EXPECT_FALSE(kip.start()); }, KipMachine { 6 });
    EXPECT_EQ(sent, (Commands { ";2GO00:", ";2GO00:", ";2GO00:" }));
}

TEST_F(KipTest, StartTakesTheNodeFromTheSettings)
{
    struct Case {
        RegistryValue setting;
        char node;
    };
    // A string setting gives its first character, and an empty one keeps node 2. A number gives
    // its digit.
    const Case cases[] = {
        { RegistryValue::fromString("7"), '7' },
        // Only the first character fits the frame.
        { RegistryValue::fromString("12"), '1' },
        { RegistryValue::fromString(""), '2' },
        { RegistryValue::fromDword(5), '5' },
    };
    for (const Case& c : cases) {
        // setNodeId writes to the same scratch registry for each case, overwriting the previous
        // value.
        SCOPED_TRACE(c.setting.text + "/" + std::to_string(c.setting.number));
        setNodeId(c.setting);
        const Commands sent = run([](TErgoController& kip) {
            // Until start reads the setting, frames go to node 2.
            EXPECT_TRUE(kip.setParam("speed", 5));
            EXPECT_TRUE(kip.start());
            EXPECT_TRUE(kip.setParam("incline", 1));
            EXPECT_TRUE(kip.stop());
        });
        // The speed frame sent before start still goes to node 2, with 50 from speed 5 in tenths.
        // GO, the incline frame and ST go to the node read from the settings.
        EXPECT_EQ(sent, (Commands { TKipMachinesController::buildFrame('2', "V", 50),
                                    TKipMachinesController::buildFrame(c.node, "GO"),
                                    TKipMachinesController::buildFrame(c.node, "E", 10),
                                    TKipMachinesController::buildFrame(c.node, "ST") }));
    }
}

TEST_F(KipTest, WithoutTheSettingTheNodeIsTwo)
{
    // A fresh scratch registry holds no nodeID, so GO goes to node 2.
    const Commands sent = run([](TErgoController& kip) { EXPECT_TRUE(kip.start()); });
    EXPECT_EQ(sent, Commands { ";2GO00:" });
}
