// ecgunit-emulator: plays the serial ECG acquisition unit on a pseudo-terminal.
//
// It prints the terminal's path on the first line of its output and serves it
// until it is interrupted (or hangs up when told to). See --help.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "tools/ecgunit/PtyUnitEmulator.h"
#include "tools/ecgunit/UnitRecording.h"

namespace {

// The emulator that onSignal stops. It is set just before run() and cleared once run() returns.
PtyUnitEmulator* running = nullptr;

void onSignal(int)
{
    // stop() is declared safe to call from a signal handler; a signal that arrives while running
    // is null does nothing.
    if (running)
        running->stop();
}

void usage(std::FILE* to)
{
    std::fprintf(to,
        "usage: ecgunit-emulator [options]\n"
        "Plays the serial ECG acquisition unit on a pseudo-terminal whose path is\n"
        "printed on the first line of the output.\n"
        "  --record PATH          12-lead WFDB record to play, without extension\n"
        "                         (default %s/ptbdb/s0010_re)\n"
        "  --fast                 send frames as fast as they are read, not 800 a second\n"
        "  --log FILE             log each received command byte to FILE (default stderr)\n"
        "  --corrupt-sync N       the N-th frame after each start has a bad sync byte\n"
        "  --wrong-count          the count closing a stop is one too many\n"
        "  --silent-after BYTE    send nothing more once command BYTE arrives (0x07, 3, ...)\n"
        "  --disconnect-after N   hang up after the N-th frame of an acquisition\n"
        "  --help                 this text\n",
        ECG_DATA_DIR);
}

long number(const char* option, const char* text, long low, long high)
{
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts 0x and leading-zero octal forms, so "0x07" gives 7 and "010" gives 8. errno
    // is cleared first so that only this call's range error is seen.
    const long value = std::strtol(text, &end, 0);
    // Rejects empty text, trailing characters such as "3x" and values outside low..high; usage
    // errors exit with status 2.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        std::fprintf(stderr, "ecgunit-emulator: %s wants a number from %ld to %ld, not '%s'\n",
                     option, low, high, text);
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    std::string record = std::string(ECG_DATA_DIR) + "/ptbdb/s0010_re";
    std::string logPath;
    PtyUnitEmulator::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the option's value from the next argument and advances i past it, so the loop does
        // not read the value as an option.
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ecgunit-emulator: %s needs a value\n", option.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (option == "--record")
            record = value();
        else if (option == "--fast")
            options.asFastAsRead = true;
        else if (option == "--log")
            logPath = value();
        else if (option == "--corrupt-sync")
            options.misbehaviour.corruptSyncFrame = number("--corrupt-sync", value(), 1, 1L << 40);
        else if (option == "--wrong-count")
            options.misbehaviour.wrongCount = true;
        else if (option == "--silent-after")
            options.misbehaviour.silentAfter = static_cast<std::uint8_t>(number("--silent-after", value(), 0, 255));
        else if (option == "--disconnect-after")
            options.misbehaviour.disconnectAfterFrames = number("--disconnect-after", value(), 1, 1L << 40);
        else if (option == "--help") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "ecgunit-emulator: unknown option %s\n", option.c_str());
            usage(stderr);
            return 2;
        }
    }

    // fclose runs only on a file that was opened, since a null pointer gets no deleter call. The
    // file is declared outside the try block so that it stays open until the emulator, which
    // writes to it, is destroyed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, &std::fclose);
    if (!logPath.empty()) {
        logFile.reset(std::fopen(logPath.c_str(), "w"));
        if (!logFile) {
            std::fprintf(stderr, "ecgunit-emulator: cannot write %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // Without --log, command bytes go to stderr and stay off stdout, where the path is printed.
    options.log = logFile ? logFile.get() : stderr;

    try {
        PtyUnitEmulator unit(UnitRecording::fromRecord(record), options);
        std::printf("%s\n", unit.slavePath().c_str());
        // Flushed at once so that a process reading the pipe gets the path before run() blocks.
        std::fflush(stdout);
        // Set before the handlers are installed. From then on, SIGINT or SIGTERM ends run() and
        // main returns 0 instead of the process being killed.
        running = &unit;
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        unit.run();
        running = nullptr;
        return 0;
    } catch (const std::exception& e) {
        // Covers a record that cannot be loaded and a terminal that cannot be opened; both exit
        // with status 1.
        std::fprintf(stderr, "ecgunit-emulator: %s\n", e.what());
        return 1;
    }
}
