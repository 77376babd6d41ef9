/*
 * Checks TErgoController's factory and static helpers against DevicePeer devices. The tests cover
 * that each id builds the right subclass with the right type, that the name and port lists are
 * well formed, and the exact texts thrown for unknown ids, unopenable or busy ports, silent
 * devices and wrong models. The Factory tests run under ControllerTest's short time-outs, while
 * the unit and lifetime tests need no device and no fixture. deviceFor and isClass map an id to a
 * device that passes identification and to the class expected.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "DevicePeer.h"
#include "controllers/TChallengerStressTrakController.h"
#include "controllers/TInbraSportController.h"
#include "controllers/TKipMachinesController.h"
#include "controllers/TParkerTreadmillController.h"
#include "controllers/TTestController.h"
#include "controllers/TTrackmasterTreadmillController.h"

namespace {

using Factory = ControllerTest;

// A device that passes the identification of the driver it is asked for.
DevicePeer::Protocol deviceFor(std::string id)
{
    // Lower-cased so that ids in any case, such as CHALLENGERSTRESSTRAK, get the same device.
    for (char& c : id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The Parker needs model '3' and its multi-byte commands understood.
    if (id == "parkertreadmill")
        return ByteTreadmill { '3', true, {} };
    // rfind from position 0 tests for a prefix, so every id starting with kip gets a KIP frame
    // device.
    if (id.rfind("kip", 0) == 0)
        return KipMachine {};
    // InbraSport controllers ask for no identification, so a device that answers nothing is
    // enough.
    if (id.rfind("inbra", 0) == 0)
        return silentDevice;
    // Every other id, the test controller included, gets a one-byte treadmill reporting model '1'.
    return ByteTreadmill { '1', false, {} };
}

bool isClass(const std::string& expected, TErgoController* c)
{
    if (expected == "trackmaster")
        return dynamic_cast<TTrackmasterTreadmillController*>(c) != nullptr;
    if (expected == "challenger")
        return dynamic_cast<TChallengerStressTrakController*>(c) != nullptr;
    if (expected == "parker")
        return dynamic_cast<TParkerTreadmillController*>(c) != nullptr;
    if (expected == "kip")
        return dynamic_cast<TKipMachinesController*>(c) != nullptr;
    if (expected == "inbra")
        return dynamic_cast<TInbraSportController*>(c) != nullptr;
    // Any label not matched above, such as "test", expects the test controller.
    return dynamic_cast<TTestController*>(c) != nullptr;
}

} // namespace

TEST_F(Factory, BuildsEachIdWithItsClassAndType)
{
    struct Case {
        const char* id;
        const char* cls;
        int type;
    };
    const Case cases[] = {
        { "trackmasterTreadmill", "trackmaster", 0 },
        { "parkerTreadmill", "parker", 0 },
        { "kipMachinesTreadmill", "kip", 0 },
        { "kipMachinesErgometer", "kip", 1 },
        { "inbraSportTreadmillClassic", "inbra", 0 },
        { "inbraSportTreadmillATL", "inbra", 0 },
        { "inbraSportTreadmillSuperATL", "inbra", 0 },
        { "inbraSportCicloErgometer", "inbra", 1 },
        { "challengerStressTrak", "challenger", 0 },
        { "CHALLENGERSTRESSTRAK", "challenger", 0 },
        { "KipMachinesErgometer", "kip", 1 },
        { "TESTCONTROLLER", "test", 0 },
    };
    // Each case gets its own peer, so no port is shared between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        DevicePeer peer(deviceFor(c.id));
        ControllerPtr controller = makeController(c.id, peer.path());
        ASSERT_NE(controller, nullptr);
        EXPECT_TRUE(isClass(c.cls, controller.get()));
        // Type is 1 only for the two ergometer ids in the table, the cycle ergometer included, and
        // 0 for the rest.
        EXPECT_EQ(controller->getType(), c.type);
    }
}

TEST_F(Factory, EverySelectableNameIsABuildableId)
{
    std::vector<std::string> ids;
    // controllerNames is a null-terminated list of "id/label" entries, and the id is the text
    // before the slash.
    for (const char* const* entry = TErgoController::controllerNames; *entry != nullptr; ++entry) {
        const char* slash = std::strchr(*entry, '/');
        ASSERT_NE(slash, nullptr) << *entry;
        EXPECT_NE(slash[1], '\0') << "label missing in " << *entry;
        ids.emplace_back(*entry, slash);
    }
    // There are nine ids, and inbraSportCicloErgometer is not among them even though the first
    // test builds it.
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(ids.front(), "trackmasterTreadmill");
    EXPECT_EQ(ids.back(), "testController");
    for (const std::string& id : ids) {
        EXPECT_NE(id, "inbraSportCicloErgometer");
        DevicePeer peer(deviceFor(id));
        EXPECT_NO_THROW(makeController(id.c_str(), peer.path())) << id;
    }

    std::vector<std::string> ports;
    for (const char* const* port = TErgoController::controllerPorts; *port != nullptr; ++port)
        ports.emplace_back(*port);
    // The port list is compared exactly, order included.
    EXPECT_EQ(ports, (std::vector<std::string> { "COM1", "COM2", "COM3", "COM4", "COM5", "COM6" }));
}

TEST_F(Factory, RefusesAnUnknownId)
{
    const std::string text = "TErgoController::createController : El controlador especificado es inválido";
    // Unknown, empty and null ids all give the same text, and the port plays no part, even one
    // that opens.
    EXPECT_EQ(thrownText([] { makeController("treadmill", "/dev/null"); }), text);
    EXPECT_EQ(thrownText([] { makeController("", "COM1"); }), text);
    EXPECT_EQ(thrownText([] { TErgoController::createController(nullptr, "COM1"); }), text);
}

TEST_F(Factory, APortThatCannotBeOpenedGivesThePortAndTheSystemText)
{
    // KIP and InbraSport ids are included, so the port fails even for drivers that ask for no
    // identification. The text ends with the system's error text for the open.
    for (const char* id : { "trackmasterTreadmill", "parkerTreadmill", "kipMachinesErgometer",
                            "inbraSportTreadmillATL", "challengerStressTrak" })
        EXPECT_EQ(thrownText([&] { makeController(id, "/dev/no-such-port"); }),
                  "Error del puerto /dev/no-such-port : No such file or directory")
            << id;
}

TEST_F(Factory, APortInUseIsRefused)
{
    DevicePeer peer(ByteTreadmill {});
    // first must stay alive while the second open is tried, since the port is held only as long as
    // it exists.
    ControllerPtr first = makeController("trackmasterTreadmill", peer.path());
    EXPECT_EQ(thrownText([&] { makeController("challengerStressTrak", peer.path()); }),
              "Error del puerto " + peer.path() + " : Device or resource busy");
}

TEST_F(Factory, ASilentDeviceFailsAfterThreeTries)
{
    // Only drivers that identify with 0xC0 are listed. With the fixture's short time-outs, the
    // three tries end quickly.
    for (const char* id : { "trackmasterTreadmill", "parkerTreadmill", "challengerStressTrak" }) {
        SCOPED_TRACE(id);
        DevicePeer peer(silentDevice);
        EXPECT_EQ(thrownText([&] { makeController(id, peer.path()); }),
                  "No se pudo establecer comunicación con el equipo de ergometría (puerto " + peer.path() + ")");
        // Exactly three 0xC0 bytes arrive, one per try, and nothing else.
        EXPECT_EQ(peer.received(), "\xC0\xC0\xC0");
    }
}

TEST_F(Factory, ADeviceOfAnotherModelIsRefused)
{
    struct Case {
        const char* id;
        char model;
        bool accepted;
    };
    // Trackmaster takes models 1 and 3, Challenger only 1, Parker only 3.
    const Case cases[] = {
        { "trackmasterTreadmill", '1', true },  { "trackmasterTreadmill", '3', true },
        { "trackmasterTreadmill", '4', false }, { "challengerStressTrak", '1', true },
        { "challengerStressTrak", '2', false }, { "parkerTreadmill", '3', true },
        { "parkerTreadmill", '1', false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " model " + c.model);
        // parker stays false even for the Parker id, because identification sends only the
        // one-byte 0xC0, which the plain protocol already answers.
        DevicePeer peer(ByteTreadmill { c.model, false, {} });
        std::string text = thrownText([&] { makeController(c.id, peer.path()); });
        EXPECT_EQ(text.empty(), c.accepted) << text;
        // A wrong model is a complete answer: no retry.
        EXPECT_EQ(peer.received(), "\xC0");
    }
}

// A plain TEST with no fixture and no device, since conversion is static.
TEST(ControllerUnits, ConvertsFromTheDefaultUnits)
{
    struct Case {
        const char* parameter;
        double value;
        const char* unit;
        double expected;
    };
    // Names and units compare without regard to case. 10 km/h gives 6.2137 mph, and 50 in the
    // default workload unit gives 300 kgm/min, a factor of 6.
    const Case cases[] = {
        { "speed", 10, "mph", 6.21371192237333928 },
        { "speed", 10, "km/h", 10 },
        { "SPEED", 10, "MPH", 6.21371192237333928 },
        { "incline", 5, "%", 5 },
        { "workload", 50, "kgm/min", 300 },
        { "Workload", 50, "Watts", 50 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TErgoController::convertFromDefaultUnits(c.parameter, c.value, c.unit), c.expected)
            << c.parameter << " " << c.unit;
}

// Each unknown unit names its parameter in the text (workload's as 'watts'); an unknown parameter
// gives a text with no name.
TEST(ControllerUnits, RefusesUnknownParametersAndUnits)
{
    const std::string prefix = "TErgoProtocolStage::convertFromDefaultUnits : ";
    EXPECT_EQ(thrownText([] { TErgoController::convertFromDefaultUnits("speed", 1, "m/s"); }),
              prefix + "unidad no reconocida para el parámetro 'speed'");
    EXPECT_EQ(thrownText([] { TErgoController::convertFromDefaultUnits("incline", 5, "deg"); }),
              prefix + "unidad no reconocida para el parámetro 'incline'");
    EXPECT_EQ(thrownText([] { TErgoController::convertFromDefaultUnits("workload", 5, "mph"); }),
              prefix + "unidad no reconocida para el parámetro 'watts'");
    EXPECT_EQ(thrownText([] { TErgoController::convertFromDefaultUnits("cadence", 5, "rpm"); }),
              prefix + "parámetro no reconocido");
}

TEST(ControllerLifetime, FreeingNullDoesNothingAndDefaultsAreTheDevicesTiming)
{
    // Freeing a null controller must return without effect.
    TErgoController::freeController(nullptr);
    // Default-constructed, so these are the real device values. ControllerTest's values are never
    // installed, because this is a plain TEST.
    const ControllerTiming timing;
    EXPECT_EQ(timing.timeouts, (SerialTimeouts { 0, 100, 5000, 100, 5000 }));
    EXPECT_EQ(timing.retryPause, std::chrono::milliseconds(500));
    EXPECT_EQ(timing.framePeriod, std::chrono::milliseconds(100));
}
