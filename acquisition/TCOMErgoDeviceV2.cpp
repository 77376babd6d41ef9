#include "acquisition/TCOMErgoDeviceV2.h"

#include <cstdio>
#include <thread>
#include <vector>

#include "acquisition/SerialPortLock.h"
#include "platform/MessageCatalogue.h"
#include "platform/StorageError.h"
#include "trace/Traza.h"

namespace {

constexpr int kTraceModule = 2;  // "ADQ"
constexpr std::uint32_t kBaudRate = 250000;
constexpr int kAckLimit = 90000;
constexpr std::size_t kDrainCapacity = 50000;
constexpr int kClosingBytes = 5;
// What a unit may still send after the stop before it is given up on: a few
// seconds of its stream.
constexpr std::size_t kQuiesceLimit = 64 * 1024;
constexpr std::uint8_t kAck0 = 0xD0;
constexpr std::uint8_t kAck1 = 0x02;
constexpr std::uint8_t kClosingMark = 0x02;

const char* const kOpenFailed =
    "No se pudo abrir el dispositivo COM (verifique que el equipo se encuentre conectado)";

Traza& trace()
{
    return *Traza::getInstance();
}

} // namespace

TCOMErgoDeviceV2::TCOMErgoDeviceV2() : TCOMErgoDeviceV2(Timing{}) {}

TCOMErgoDeviceV2::TCOMErgoDeviceV2(Timing timing) : timing_(timing) {}

TCOMErgoDeviceV2::~TCOMErgoDeviceV2()
{
    if (!port_.isOpen())
        return;
    close();
    trace().print(kTraceModule, "Puerto serial cerrado");
}

void TCOMErgoDeviceV2::close()
{
    port_.close();
    if (holdsLock_) {
        holdsLock_ = false;
        comLock.leave();
    }
}

bool TCOMErgoDeviceV2::open(const char* port)
{
    comLock.enter();
    holdsLock_ = true;
    if (port == nullptr || !port_.open(port, SerialPort::Access::ReadWrite)) {
        trace().print(kTraceModule, "%s", kOpenFailed);
        errorText_ = translateText(kOpenFailed);
        causeText_ =
            port == nullptr ? translateText("no se indicó ningún puerto") : describeSystemError(port_.lastError());
        close();
        return false;
    }
    // A port that opens but refuses its settings is as unusable as one that
    // does not open: the caller gets false, an error text and a free lock.
    if (!configure()) {
        trace().print(kTraceModule, "No se pudo configurar el puerto serial: %s",
                      port_.lastErrorText().c_str());
        errorText_ = translateText(kOpenFailed);
        causeText_ = translateText("el puerto no acepta la configuración del equipo") + ": " +
                     describeSystemError(port_.lastError());
        close();
        return false;
    }
    trace().print(kTraceModule, "Puerto serial abierto con exito");
    quiesce();
    characteristics_ = Characteristics{5, 800, 2, 12, -9.09, 9.09};
    return true;
}

void TCOMErgoDeviceV2::quiesce()
{
    // A unit that still streams for a program that died would have its
    // frames counted as answers to the next start, and the counts of the
    // closing stop would never match. A unit that was idle answers the stop
    // with its closing sequence, which is thrown away as well.
    std::size_t discarded = 0;
    if (sendCommand(kStopCommand)) {
        std::vector<std::uint8_t> scratch;
        for (;;) {
            std::this_thread::sleep_for(timing_.drainPoll);
            const int waiting = getInputCount();
            if (waiting <= 0 || discarded >= kQuiesceLimit)
                break;
            scratch.resize(static_cast<std::size_t>(waiting));
            const int got = read(scratch.data(), waiting);
            if (got <= 0)
                break;
            discarded += static_cast<std::size_t>(got);
        }
    }
    port_.purge(true, false);
    counter_ = 0;
    trace().print(kTraceModule, "Equipo detenido antes de iniciar; se descartan %d bytes pendientes",
                  static_cast<int>(discarded));
}

bool TCOMErgoDeviceV2::configure()
{
    SerialTimeouts timeouts;
    timeouts.readIntervalMs = 0;
    timeouts.readTotalMultiplierMs = 0;
    timeouts.readTotalConstantMs = timing_.readTimeoutMs;
    timeouts.writeTotalMultiplierMs = 2;
    timeouts.writeTotalConstantMs = 100;
    // The driver's 2048-byte buffers have no counterpart here: the terminal
    // layer keeps its own queues.
    return port_.setLineAnyRate(kBaudRate) && port_.setTimeouts(timeouts) && port_.purge(true, true);
}

int TCOMErgoDeviceV2::read(void* buffer, int count)
{
    if (count <= 0)
        return 0;
    const auto started = std::chrono::steady_clock::now();
    std::size_t got = 0;
    if (!port_.read(buffer, static_cast<std::size_t>(count), got)) {
        trace().print(kTraceModule, "ReadFile (): Error de lectura Codigo: %x",
                      static_cast<unsigned>(port_.lastError()));
        causeText_ = translateText("error de lectura") + ": " + describeSystemError(port_.lastError());
        return -1;
    }
    if (got < static_cast<std::size_t>(count)) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        trace().print(kTraceModule,
                      "ReadFile (): Se leyeron menos datos que lo esperado. Llegaron: %d, se esperaban: "
                      "%d. Duracion: %d ms",
                      static_cast<int>(got), count, static_cast<int>(took.count()));
    }
    counter_ += static_cast<std::uint32_t>(got);
    return static_cast<int>(got);
}

bool TCOMErgoDeviceV2::sendCommand(std::uint8_t command)
{
    std::size_t written = 0;
    if (!port_.write(&command, 1, written) || written == 0) {
        trace().print(kTraceModule, "Ha ocurrido un error intentando enviar un comando al equpo");
        return false;
    }
    return true;
}

int TCOMErgoDeviceV2::waitAcknowledge()
{
    int consumed = 0;
    bool found = false;
    bool delivered = true;
    skipped_.clear();
    while (!found && delivered && consumed < kAckLimit) {
        std::uint8_t byte = 0;
        if (read(&byte, 1) != 1)
            break;
        if (byte == kAck0) {
            std::uint8_t next = 0;
            if (read(&next, 1) == 1) {
                found = next == kAck1;
                consumed += 2;
                if (!found) {
                    skipped_.push_back(byte);
                    skipped_.push_back(next);
                }
            } else {
                consumed += 1;
                delivered = false;
            }
        } else {
            consumed += 1;
            skipped_.push_back(byte);
        }
    }
    if (!found) {
        trace().print(kTraceModule, "Error. No se encontro el comando de confirmacion enviado por el equipo");
        return -1;
    }
    return consumed;
}

bool TCOMErgoDeviceV2::sendStart()
{
    trace().print(kTraceModule, "Enviando comando Start al equipo");
    if (!sendCommand(kStartCommand) || waitAcknowledge() < 0)
        return false;
    // The unit counts from its start command, its acknowledgement first; so
    // does the PC, also after a stop whose counts did not match. What came
    // before the acknowledgement the unit sent before it took the start (a
    // late answer to an earlier stop, the frames of a unit left streaming)
    // and counted for no acquisition of this start.
    counter_ = 2;
    return true;
}

bool TCOMErgoDeviceV2::sendGroup(int group)
{
    trace().print(kTraceModule, "Inicio de adquisicion enviado para el grupo #%d", group);
    if (group < 1 || group > 4)
        return false;
    if (!sendCommand(static_cast<std::uint8_t>(group)) || waitAcknowledge() < 0)
        return false;
    // After the start the unit sends whole frames, and the acknowledgement
    // comes between two of them: what came before it must be whole frames,
    // each with its sync byte, or the stream is damaged from its first frame.
    const std::size_t frameBytes = static_cast<std::size_t>(characteristics_.wordsPerFrame) * 2;
    bool framed = frameBytes > 0 && skipped_.size() % frameBytes == 0;
    for (std::size_t at = 0; framed && at < skipped_.size(); at += frameBytes)
        framed = (skipped_[at] & 0xF0) == 0xD0;
    if (!framed) {
        trace().print(kTraceModule, "Sincronizacion de datos perdida. Se termina el proceso");
        char text[256];
        std::snprintf(text, sizeof text,
                      translateText("las tramas que el equipo envió antes de confirmar el grupo de derivaciones %d "
                                    "están dañadas")
                          .c_str(),
                      group);
        causeText_ = text;
        return false;
    }
    return true;
}

bool TCOMErgoDeviceV2::sendStop()
{
    trace().print(kTraceModule, "Enviando comando Stop al equipo");
    if (!sendCommand(kStopCommand))
        return false;
    const std::int64_t unitCount = readCounter();
    if (unitCount != static_cast<std::int64_t>(counter_)) {
        trace().print(kTraceModule,
                      "Error de consistencia de datos. Los contadores del equipo y la PC no coinciden. "
                      "Contador del equipo: %d, Contador de la PC: %d",
                      static_cast<int>(unitCount), static_cast<int>(counter_));
        char text[256];
        std::snprintf(text, sizeof text,
                      translateText("el equipo contó %lld bytes y la PC %llu").c_str(),
                      static_cast<long long>(unitCount), static_cast<unsigned long long>(counter_));
        causeText_ = unitCount < 0 ? translateText("el equipo no envió la cuenta de bytes después de la detención")
                                   : std::string(text);
        return false;
    }
    trace().print(kTraceModule, "Stop. Contadores coinciden. %d bytes", static_cast<int>(unitCount));
    counter_ = 0;
    return true;
}

int TCOMErgoDeviceV2::getInputCount()
{
    const int waiting = port_.bytesQueued();
    if (waiting < 0) {
        trace().print(kTraceModule, "Error ClearComError ()");
        return -1;
    }
    return waiting;
}

std::int64_t TCOMErgoDeviceV2::readCounter()
{
    std::vector<std::uint8_t> drained(kDrainCapacity, 0);
    std::size_t total = 0;
    const auto endsWithClosing = [&] {
        return total >= static_cast<std::size_t>(kClosingBytes) && drained[total - kClosingBytes] == kClosingMark;
    };
    // The closing sequence ends the unit's answer: a poll in silence ends the
    // drain once it has come. Before, the unit is only late (a busy machine,
    // a radio link), and the drain waits for its next byte as long as any
    // read waits; a unit silent that long, or gone, sent no count.
    for (;;) {
        std::this_thread::sleep_for(timing_.drainPoll);
        int waiting = getInputCount();
        if (waiting < 0)
            return -1;
        if (waiting == 0) {
            if (endsWithClosing())
                break;
            waiting = 1;
        }
        if (total + static_cast<std::size_t>(waiting) > kDrainCapacity - 1)
            return -1;
        const int got = read(drained.data() + total, waiting);
        if (got <= 0)
            break;
        total += static_cast<std::size_t>(got);
        if (got < waiting)
            return -1;
    }
    if (!endsWithClosing()) {
        trace().print(kTraceModule, "Error. No se encontro el contador");
        return -1;
    }
    std::uint32_t count = 0;
    for (std::size_t i = total - 4; i < total; ++i)
        count = (count << 8) | drained[i];
    return count;
}

bool probeSerialPort(const std::string& port)
{
    if (!comLock.tryEnter())
        return true;
    SerialPort probe;
    bool usable = probe.open(port, SerialPort::Access::ReadOnly) && probe.readLineState();
    if (probe.isOpen()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        probe.purge(true, false);
        probe.close();
    }
    comLock.leave();
    return usable;
}
