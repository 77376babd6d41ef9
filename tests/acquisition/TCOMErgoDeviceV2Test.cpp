#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "AcquisitionTestSupport.h"
#include "ScriptedUnit.h"
#include "acquisition/SerialPortLock.h"
#include "acquisition/TCOMErgoDeviceV2.h"

namespace {

using Bytes = ScriptedUnit::Bytes;

// Where a test expects the unit to answer: the unit's own time-out and drain
// poll, which a scripted unit on a busy machine keeps to. The short ones are
// for silence that a test waits out.
const TCOMErgoDeviceV2::Timing kPatient{};
const TCOMErgoDeviceV2::Timing kShort{300, 20ms};

// The bytes a unit sends reach the port's input queue when the kernel gets
// round to it, on a busy machine later than any short poll: waits until the
// queue holds `count` bytes.
bool awaitQueued(TCOMErgoDeviceV2& device, std::size_t count)
{
    return pumpUntil([&] { return device.getInputCount() >= static_cast<int>(count); });
}

ScriptedUnit::Script silent()
{
    return [](std::uint8_t, ScriptedUnit&) { return Bytes{}; };
}

// Answers start and groups with the acknowledgement and the stop with the
// closing count, off by `countError`.
ScriptedUnit::Script polite(std::uint32_t countError = 0)
{
    return [countError](std::uint8_t command, ScriptedUnit& unit) {
        if (command == 0x07)
            return unit.closing(countError);
        return ScriptedUnit::acknowledgement();
    };
}

} // namespace

TEST(TCOMErgoDeviceV2, OpenHoldsTheSerialPortLockUntilThePortIsClosed)
{
    ScriptedUnit unit(silent());
    const auto trace = TraceLog::instance().mark();
    {
        TCOMErgoDeviceV2 device(kShort);
        ASSERT_TRUE(device.open(unit.path().c_str()));
        EXPECT_TRUE(comLock.isHeld());
        TCOMErgoDeviceV2::Characteristics unit;
        device.getCharacteristics(unit);
        EXPECT_EQ(std::vector<int>({unit.wordsPerFrame, unit.sampleRate, unit.bytesPerSample, unit.bits}),
                  std::vector<int>({5, 800, 2, 12}));
        EXPECT_DOUBLE_EQ(unit.minValue, -9.09);
        EXPECT_DOUBLE_EQ(unit.maxValue, 9.09);
        EXPECT_EQ(device.getErrorText(), "");
        EXPECT_TRUE(trace.contains("Puerto serial abierto con exito"));
        EXPECT_FALSE(trace.contains("Puerto serial cerrado"));
    }
    EXPECT_FALSE(comLock.isHeld());
    EXPECT_TRUE(trace.contains("Puerto serial cerrado"));
}

TEST(TCOMErgoDeviceV2, AFailedOpenLeavesTheLockFreeForTheProbe)
{
    const auto trace = TraceLog::instance().mark();
    const std::string text =
        "No se pudo abrir el dispositivo COM (verifique que el equipo se encuentre conectado)";
    {
        TCOMErgoDeviceV2 device(kShort);
        EXPECT_FALSE(device.open("/dev/no-such-ecg-unit"));
        EXPECT_EQ(device.getErrorText(), text);
        EXPECT_FALSE(comLock.isHeld());
        // Not a terminal.
        EXPECT_FALSE(device.open("/dev/null"));
        EXPECT_EQ(device.getErrorText(), text);
        EXPECT_FALSE(comLock.isHeld());
    }
    EXPECT_EQ(trace.count(text), 2);
    EXPECT_FALSE(trace.contains("Puerto serial cerrado"));
    // The probe runs normally: a missing port is not usable, a terminal is.
    EXPECT_FALSE(probeSerialPort("/dev/no-such-ecg-unit"));
    ScriptedUnit unit(silent());
    EXPECT_TRUE(probeSerialPort(unit.path()));
    EXPECT_FALSE(comLock.isHeld());
}

TEST(TCOMErgoDeviceV2, TheProbeAnswersTrueWithoutOpeningWhileAnAcquisitionHoldsTheLock)
{
    ScriptedUnit unit(silent());
    TCOMErgoDeviceV2 device(kShort);
    ASSERT_TRUE(device.open(unit.path().c_str()));
    // On the finder's thread. The port in use is held exclusively, so a probe
    // that opened it would fail; a missing port would fail as well.
    auto probes = std::async(std::launch::async, [&] {
        return std::vector<bool>{probeSerialPort(unit.path()), probeSerialPort("/dev/no-such-ecg-unit")};
    });
    EXPECT_EQ(probes.get(), std::vector<bool>({true, true}));
    EXPECT_TRUE(comLock.isHeld());
}

TEST(TCOMErgoDeviceV2, AcknowledgementIsSearchedByteByByte)
{
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;  // written one after the other, 50 ms apart
        int consumed;
    };
    const Case cases[] = {
        {"at once", {{0xD0, 0x02}}, 2},
        {"after other bytes", {{0x11, 0xD5, 0xD0, 0x02, 0x33}}, 4},
        {"split across reads", {{0x11, 0xD0}, {0x02}}, 3},
        {"0xD0 0xD0 0x02 is none", {{0xD0, 0xD0, 0x02}}, -1},
        {"silence", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUnit unit(silent());
        TCOMErgoDeviceV2 device(c.consumed < 0 ? kShort : kPatient);
        ASSERT_TRUE(device.open(unit.path().c_str()));
        const auto trace = TraceLog::instance().mark();
        std::thread writer([&] {
            for (const Bytes& piece : c.pieces) {
                unit.send(piece);
                // A gap in the stream, not a hand-over: however late the next
                // piece comes, the device waits for it for the unit's own
                // time-out.
                std::this_thread::sleep_for(50ms);
            }
        });
        EXPECT_EQ(device.waitAcknowledge(), c.consumed);
        writer.join();
        EXPECT_EQ(trace.contains("Error. No se encontro el comando de confirmacion enviado por el equipo"),
                  c.consumed < 0);
    }
}

TEST(TCOMErgoDeviceV2, ReadCounterTakesTheCountFromTheLastFiveBytesOfTheTail)
{
    struct Case {
        const char* name;
        Bytes tail;
        // Sent a second after the tail: longer than a drain poll, as a unit
        // on a busy machine or a radio link may fall silent before its end.
        Bytes late;
        std::int64_t count;
    };
    const Case cases[] = {
        {"closing alone", {0x02, 0x00, 0x00, 0x12, 0x34}, {}, 4660},
        {"after a frame's rest", {0x14, 0x56, 0x2F, 0xFF, 0xC0, 0x48, 0x02, 0x00, 0x01, 0x00, 0x00}, {}, 65536},
        {"a closing later than a poll", {0x14, 0x56, 0x2F, 0xFF, 0xC0, 0x48}, {0x02, 0x00, 0x01, 0x00, 0x00}, 65536},
        {"a closing cut by a silence", {0x14, 0x56, 0x02, 0x00}, {0x01, 0x00, 0x00}, 65536},
        {"nothing", {}, {}, -1},
        {"fewer than five bytes", {0x00, 0x12, 0x34}, {}, -1},
        {"no 0x02 before the count", {0x03, 0x00, 0x00, 0x12, 0x34}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUnit unit(silent());
        // A unit that sends no count is waited for as long as any read.
        TCOMErgoDeviceV2 device(c.count < 0 ? kShort : kPatient);
        ASSERT_TRUE(device.open(unit.path().c_str()));
        const auto trace = TraceLog::instance().mark();
        if (!c.tail.empty()) {
            unit.send(c.tail);
            ASSERT_TRUE(awaitQueued(device, c.tail.size()));
        }
        std::thread writer([&] {
            if (c.late.empty())
                return;
            std::this_thread::sleep_for(1s);
            unit.send(c.late);
        });
        EXPECT_EQ(device.readCounter(), c.count);
        writer.join();
        EXPECT_EQ(trace.contains("Error. No se encontro el contador"), c.count < 0);
        EXPECT_EQ(device.getByteCounter(), c.tail.size() + c.late.size());
    }
}

// Whatever the unit sent before it took the start (its answer to the stop
// that opening the port sends, late on a busy machine; the frames of a unit
// left streaming) comes before the start's acknowledgement and belongs to
// no acquisition of that start: the counts of its stop match.
TEST(TCOMErgoDeviceV2, BytesBeforeTheStartsAcknowledgementAreNotCounted)
{
    const Bytes frame = {0xD5, 0x00, 0x01, 0x23, 0x14, 0x56, 0x2F, 0xFF, 0xC0, 0x48};
    struct Case {
        const char* name;
        Bytes before;
    };
    const Case cases[] = {
        {"a late answer to the opening's stop", {0x02, 0x00, 0x00, 0x00, 0x05}},
        {"a frame's rest and a closing", {0x2F, 0xFF, 0xC0, 0x48, 0x02, 0x00, 0x00, 0x12, 0x34}},
        {"frames", {frame.begin(), frame.end()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUnit unit(polite());
        TCOMErgoDeviceV2 device(kPatient);
        ASSERT_TRUE(device.open(unit.path().c_str()));
        unit.send(c.before);
        const auto trace = TraceLog::instance().mark();
        ASSERT_TRUE(device.sendStart());
        ASSERT_TRUE(device.sendGroup(3));
        EXPECT_TRUE(device.sendStop());
        EXPECT_TRUE(trace.contains("Stop. Contadores coinciden. 9 bytes")) << trace.text();
    }
}

TEST(TCOMErgoDeviceV2, StopChecksTheCountsAndAStartClearsAMismatchedCounter)
{
    std::atomic<std::uint32_t> countError{1};
    ScriptedUnit unit([&](std::uint8_t command, ScriptedUnit& self) {
        return command == 0x07 ? self.closing(countError) : ScriptedUnit::acknowledgement();
    });
    TCOMErgoDeviceV2 device(kPatient);
    ASSERT_TRUE(device.open(unit.path().c_str()));

    auto trace = TraceLog::instance().mark();
    ASSERT_TRUE(device.sendStart());
    EXPECT_TRUE(trace.contains("Enviando comando Start al equipo"));
    ASSERT_TRUE(device.sendGroup(2));
    EXPECT_TRUE(trace.contains("Inicio de adquisicion enviado para el grupo #2"));
    EXPECT_FALSE(device.sendStop());
    EXPECT_TRUE(trace.contains("Enviando comando Stop al equipo"));
    EXPECT_TRUE(trace.contains("Error de consistencia de datos. Los contadores del equipo y la PC no coinciden. "
                               "Contador del equipo: 10, Contador de la PC: 9"));
    EXPECT_EQ(device.getByteCounter(), 9u);  // kept after a mismatch

    // The next acquisition on the same open port counts afresh.
    countError = 0;
    trace = TraceLog::instance().mark();
    ASSERT_TRUE(device.sendStart());
    EXPECT_TRUE(device.sendStop());
    EXPECT_TRUE(trace.contains("Stop. Contadores coinciden. 7 bytes"));
    EXPECT_EQ(device.getByteCounter(), 0u);
    EXPECT_EQ(unit.commands(), std::vector<std::uint8_t>({0x07, 0x00, 0x02, 0x07, 0x00, 0x07}));
}

TEST(TCOMErgoDeviceV2, GroupsOutsideOneToFourAreNotSent)
{
    ScriptedUnit unit(polite());
    TCOMErgoDeviceV2 device(kPatient);
    ASSERT_TRUE(device.open(unit.path().c_str()));
    EXPECT_FALSE(device.sendGroup(0));
    EXPECT_FALSE(device.sendGroup(5));
    // Acknowledged: the unit has read the command.
    EXPECT_TRUE(device.sendGroup(4));
    EXPECT_EQ(unit.commands(), std::vector<std::uint8_t>({0x07, 0x04}));
}

// The unit streams whole frames from its start: what comes before a lead
// group's acknowledgement must be whole frames with their sync bytes, so a
// stream damaged from its very first frame ends the acquisition.
TEST(TCOMErgoDeviceV2, FramesBeforeAGroupAcknowledgementMustBeWhole)
{
    const ScriptedUnit::Bytes good = {0xD5, 0x00, 0x01, 0x23, 0x14, 0x56, 0x2F, 0xFF, 0xC0, 0x48};
    ScriptedUnit::Bytes badSync = good;
    badSync[0] = 0x55;
    const auto join = [](std::initializer_list<ScriptedUnit::Bytes> parts) {
        ScriptedUnit::Bytes all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* name;
        ScriptedUnit::Bytes before;
        bool accepted;
    };
    const Case cases[] = {
        {"no frame", {}, true},
        {"two frames", join({good, good}), true},
        {"a bad sync byte on the first frame", join({badSync, good}), false},
        {"a bad sync byte on a later frame", join({good, badSync}), false},
        {"a frame cut short", ScriptedUnit::Bytes(good.begin(), good.begin() + 7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUnit unit([&](std::uint8_t, ScriptedUnit&) { return join({c.before, ScriptedUnit::acknowledgement()}); });
        TCOMErgoDeviceV2 device(kPatient);
        ASSERT_TRUE(device.open(unit.path().c_str()));
        const auto trace = TraceLog::instance().mark();
        EXPECT_EQ(device.sendGroup(1), c.accepted);
        EXPECT_EQ(trace.contains("Sincronizacion de datos perdida. Se termina el proceso"), !c.accepted);
        EXPECT_EQ(device.getCauseText().empty(), c.accepted);
    }
}
