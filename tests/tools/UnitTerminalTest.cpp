/*
 * Tests PtyUnitEmulator and the emulator program from the PC's end of a pseudo-terminal. Pc opens
 * the slave path raw and reads with poll timeouts, so a silent or hung-up unit shows up as a short
 * read rather than a stall. It also counts every byte it reads, so that count can be compared with
 * the unit's closing count. Expected frames come from the UnitRecording made from the PTB record,
 * through codesAt and heartRateAt. The program tests fork and exec ECGUNIT_EMULATOR, take the
 * slave path from the first line it prints, and end it with a signal or wait for it to exit.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "tools/ecgunit/PtyUnitEmulator.h"
#include "tools/ecgunit/UnitProtocol.h"
#include "tools/ecgunit/UnitRecording.h"

namespace up = unitprotocol;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

const UnitRecording& ptbRecording()
{
    // A function-local static: the first call loads and converts the record, and every later test
    // in the process shares that recording.
    static const UnitRecording recording = UnitRecording::fromRecord(ECG_DATA_DIR "/ptbdb/s0010_re");
    return recording;
}

// The PC's end of the line: the terminal opened raw, reads bounded in time.
class Pc {
public:
    explicit Pc(const std::string& path)
    {
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
        termios raw{};
        tcgetattr(fd_, &raw);
        // Raw mode turns off echo, line buffering and byte translation, so protocol bytes such as
        // 0x02 pass unchanged.
        cfmakeraw(&raw);
        tcsetattr(fd_, TCSANOW, &raw);
    }
    ~Pc() { ::close(fd_); }

    void send(std::uint8_t command) { ASSERT_EQ(::write(fd_, &command, 1), 1); }

    // Up to `count` bytes, waiting at most `timeout` for each; false when the
    // line was hung up.
    Bytes read(std::size_t count, std::chrono::milliseconds timeout = 2000ms)
    {
        Bytes bytes;
        while (bytes.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            // Each poll waits up to the timeout for one chunk. A timeout ends the read with the
            // bytes gathered so far.
            if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
                break;
            std::uint8_t chunk[4096];
            // Reads no more than is still missing, so the bytes of the next frame stay on the
            // line.
            const ssize_t n = ::read(fd_, chunk, std::min(sizeof chunk, count - bytes.size()));
            // A read that finds nothing after poll reported the line ready is taken as the unit
            // having hung up.
            if (n <= 0) {
                hungUp_ = true;
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        // received_ counts every byte read since clearReceived, which matches the unit's closing
        // count as long as every sent byte was read.
        received_ += bytes.size();
        return bytes;
    }

    // Reads until the line stays quiet for `quiet`, as the PC drains a stop.
    Bytes drain(std::chrono::milliseconds quiet = 200ms) { return read(1u << 20, quiet); }

    // Drains a stop up to the unit's closing sequence: on a busy machine the
    // emulator may fall quiet for longer than a drain waits before it sends
    // its last frames and the closing.
    Bytes drainToClosing()
    {
        // Keeps draining for up to 20 s until the tail ends in a closing that decodes.
        Bytes tail = drain();
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!up::decodeClosing(tail) && std::chrono::steady_clock::now() < until) {
            const Bytes more = drain();
            tail.insert(tail.end(), more.begin(), more.end());
        }
        return tail;
    }

    // Skips bytes up to and including the acknowledgement; how many it read.
    std::size_t waitAcknowledge()
    {
        // The result counts the two acknowledgement bytes, so skipped minus 2 is the number of
        // frame bytes passed over. A 2-second silence on any byte gives 0.
        std::size_t skipped = 0;
        std::uint8_t previous = 0;
        for (;;) {
            const Bytes b = read(1);
            if (b.empty())
                return 0;
            ++skipped;
            if (previous == up::kAck0 && b[0] == up::kAck1)
                return skipped;
            previous = b[0];
        }
    }

    std::size_t received() const { return received_; }
    void clearReceived() { received_ = 0; }
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    std::size_t received_ = 0;
    bool hungUp_ = false;
};

// Sets asFastAsRead and the given misbehaviour. The paced test uses default Options instead.
PtyUnitEmulator::Options fastOptions(UnitMisbehaviour misbehaviour = {})
{
    PtyUnitEmulator::Options options;
    options.asFastAsRead = true;
    options.misbehaviour = misbehaviour;
    return options;
}

// Reads `count` frames of `group` and checks them against the recording from
// sample instant `first` on.
void expectRecordingFrames(Pc& pc, int group, std::size_t first, std::size_t count)
{
    const auto& recording = ptbRecording();
    // Group g carries leads 3g-3 to 3g-1 of each instant.
    const std::size_t lead = static_cast<std::size_t>(3 * group - 3);
    for (std::size_t k = 0; k < count; ++k) {
        const Bytes bytes = pc.read(up::kFrameBytes);
        // A short frame means the read timed out or the line hung up.
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(up::kFrameBytes));
        ASSERT_EQ(bytes[0], up::kSync);
        std::string error;
        const auto frame = up::decodeFrame(bytes.data(), group, &error);
        ASSERT_TRUE(frame) << error;
        const auto& codes = recording.codesAt(first + k);
        ASSERT_EQ(frame->codes, (std::array<int, 3>{codes[lead], codes[lead + 1], codes[lead + 2]}))
            << "instant " << first + k;
        ASSERT_EQ(frame->trailer, recording.heartRateAt(first + k));
    }
}

} // namespace

TEST(UnitRecording, PtbRecordPlaysAt800HzWithAPlausibleHeartRate)
{
    const auto& recording = ptbRecording();
    // 38.4 s times 800 Hz.
    EXPECT_EQ(recording.size(), 30720u);  // 38.4 s at 800 Hz
    int lowest = 4095, highest = 0;
    for (std::size_t i = 0; i < recording.size(); ++i) {
        for (int code : recording.codesAt(i)) {
            // The record stays within +-2 mV: about 450 codes around 2048.
            ASSERT_GT(code, 2048 - 460);
            ASSERT_LT(code, 2048 + 460);
        }
        lowest = std::min(lowest, recording.heartRateAt(i));
        highest = std::max(highest, recording.heartRateAt(i));
    }
    // Held heart rates stay between 55 and 90 over the whole recording.
    EXPECT_GE(lowest, 55);
    EXPECT_LE(highest, 90);
}

TEST(PtyUnitEmulator, StreamsGroupsAndClosesWithTheExactByteCount)
{
    PtyUnitEmulator unit(ptbRecording(), fastOptions());
    unit.start();
    Pc pc(unit.slavePath());

    pc.send(up::kStart);
    EXPECT_EQ(pc.read(2), (Bytes{0xD0, 0x02}));
    expectRecordingFrames(pc, 1, 0, 200);

    // Frames already on the line are skipped up to the acknowledgement, which
    // sits between two frames; the next frames carry group 4 and go on with
    // the recording where group 1 left it.
    pc.send(4);
    const std::size_t skipped = pc.waitAcknowledge();
    ASSERT_GT(skipped, 0u);
    // For example, a skip of 52 bytes is the acknowledgement plus 5 frames, so the group 4 frames
    // start at instant 205.
    ASSERT_EQ((skipped - 2) % up::kFrameBytes, 0u);
    const std::size_t next = 200 + (skipped - 2) / up::kFrameBytes;
    expectRecordingFrames(pc, 4, next, 100);

    pc.send(up::kStop);
    // After the stop come the frames already under way, then the 5-byte closing.
    const Bytes tail = pc.drainToClosing();
    ASSERT_GE(tail.size(), 5u);
    EXPECT_EQ((tail.size() - 5) % up::kFrameBytes, 0u) << "the tail ends with whole frames";
    // The closing counts every byte the PC read: both acknowledgements, all frames and the closing
    // itself.
    EXPECT_EQ(up::decodeClosing(tail), pc.received());
    // The unit logs the start as 0x00, the group as 0x04 and the stop as 0x07.
    EXPECT_EQ(unit.receivedCommands(), (Bytes{0x00, 0x04, 0x07}));
    // Every frame is on the line: acknowledgements and closing aside, the PC
    // read exactly the frames the emulator counts.
    EXPECT_EQ(static_cast<std::size_t>(unit.framesOfAcquisition()) * up::kFrameBytes, pc.received() - 2 - 2 - 5);
    EXPECT_EQ(unit.framesSent(), unit.framesOfAcquisition());

    // A second acquisition on the same open line counts afresh.
    pc.clearReceived();
    // The count is reset so the second closing is compared with this acquisition alone. Frames
    // restart at instant 0 and keep group 4.
    pc.send(up::kStart);
    EXPECT_EQ(pc.read(2), (Bytes{0xD0, 0x02}));
    expectRecordingFrames(pc, 4, 0, 10);
    pc.send(up::kStop);
    const Bytes secondTail = pc.drainToClosing();
    EXPECT_EQ(up::decodeClosing(secondTail), pc.received());
}

TEST(PtyUnitEmulator, PacedStreamRunsNear800FramesASecond)
{
    // Default options pace the stream.
    PtyUnitEmulator unit(ptbRecording(), PtyUnitEmulator::Options{});
    unit.start();
    Pc pc(unit.slavePath());
    pc.send(up::kStart);
    ASSERT_EQ(pc.read(2), (Bytes{0xD0, 0x02}));
    const auto started = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    // Bounded reads for about half a second; the rate is frames per measured second.
    while (std::chrono::steady_clock::now() - started < 500ms)
        bytes += pc.read(up::kFrameBytes, 100ms).size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double rate = bytes / static_cast<double>(up::kFrameBytes) / seconds;
    // Loose bounds: the check is that frames are paced, not flooded or starved.
    EXPECT_GT(rate, 400.0);
    EXPECT_LT(rate, 1000.0);
}

TEST(PtyUnitEmulator, LogsEveryCommandByte)
{
    // The temporary file is removed when it is closed.
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    PtyUnitEmulator::Options options = fastOptions();
    options.log = log;
    {
        // The emulator is destroyed at the end of this scope, before the log is read back.
        PtyUnitEmulator unit(ptbRecording(), options);
        unit.start();
        Pc pc(unit.slavePath());
        // Each command is logged before the unit answers it: its answer (an
        // acknowledgement, or the closing of the stop) shows it was taken.
        for (std::uint8_t command : {0x00, 0x01, 0x02, 0x03, 0x04}) {
            pc.send(command);
            ASSERT_GT(pc.waitAcknowledge(), 0u) << int(command);
        }
        pc.send(up::kStop);
        ASSERT_TRUE(up::decodeClosing(pc.drainToClosing()));
        EXPECT_EQ(unit.receivedCommands(), (Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x07}));
    }
    // Rewinds to read back what the emulator wrote.
    std::rewind(log);
    std::string text;
    char line[64];
    while (std::fgets(line, sizeof line, log))
        text += line;
    std::fclose(log);
    // One line per command byte, in the order received, as two hex digits.
    EXPECT_EQ(text, "received 0x00\nreceived 0x01\nreceived 0x02\nreceived 0x03\nreceived 0x04\n"
                    "received 0x07\n");
}

TEST(PtyUnitEmulator, SilenceAfterTheStopLeavesThePcWithoutACount)
{
    UnitMisbehaviour misbehaviour;
    misbehaviour.silentAfter = up::kStop;
    PtyUnitEmulator unit(ptbRecording(), fastOptions(misbehaviour));
    unit.start();
    Pc pc(unit.slavePath());
    pc.send(up::kStart);
    ASSERT_EQ(pc.read(2), (Bytes{0xD0, 0x02}));
    pc.send(up::kStop);
    const Bytes tail = pc.drain();
    // Frames already under way still arrive, but they are only whole frames with no closing after
    // them.
    EXPECT_EQ(tail.size() % up::kFrameBytes, 0u) << "only frames already under way, no closing";
    EXPECT_TRUE(pc.read(1, 200ms).empty());
}

TEST(PtyUnitEmulator, DisconnectHangsUpTheLineAfterTheChosenFrame)
{
    UnitMisbehaviour misbehaviour;
    misbehaviour.disconnectAfterFrames = 50;
    PtyUnitEmulator unit(ptbRecording(), fastOptions(misbehaviour));
    unit.start();
    Pc pc(unit.slavePath());
    pc.send(up::kStart);
    ASSERT_EQ(pc.read(2), (Bytes{0xD0, 0x02}));
    // Exactly the 50 frames before the hang-up arrive intact.
    expectRecordingFrames(pc, 1, 0, 50);
    EXPECT_TRUE(pc.read(1).empty());
    EXPECT_TRUE(pc.hungUp());
    EXPECT_TRUE(unit.hasHungUp());
}

// The port finder opens and closes ports; the unit must stay reachable.
TEST(PtyUnitEmulator, ServesThePcAgainAfterItClosedTheLine)
{
    PtyUnitEmulator unit(ptbRecording(), fastOptions());
    unit.start();
    { Pc probe(unit.slavePath()); }
    Pc pc(unit.slavePath());
    pc.send(up::kStart);
    EXPECT_EQ(pc.read(2), (Bytes{0xD0, 0x02}));
}

namespace {

// Child pid, the read end of its stdout pipe, and the slave path it printed.
struct Process {
    pid_t pid = -1;
    FILE* out = nullptr;
    std::string slave;
};

Process launch(const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe");
    // Built before the fork: the child only redirects and executes.
    std::vector<char*> argv{const_cast<char*>(ECGUNIT_EMULATOR)};
    // argv points into the strings of arguments, which outlive the exec.
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Process process;
    process.pid = fork();
    if (process.pid == 0) {
        // The child's stdout becomes the pipe. Exit code 127 signals that exec failed.
        dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(pipeFds[1]);
    // The first line, without its newline, is the slave path. It stays empty when the program
    // exits without printing, which the refusal test checks.
    process.out = fdopen(pipeFds[0], "r");
    char line[256] = {};
    if (std::fgets(line, sizeof line, process.out))
        process.slave = std::string(line, strcspn(line, "\n"));
    return process;
}

// A signal of 0 just waits for the process to end by itself. The pipe is closed after the wait.
int finish(Process& process, int signal)
{
    if (signal)
        kill(process.pid, signal);
    int status = 0;
    waitpid(process.pid, &status, 0);
    std::fclose(process.out);
    return status;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(EcgUnitEmulatorProgram, ServesThePathItPrintsAndLogsCommands)
{
    const std::string log = ::testing::TempDir() + "ecgunit-emulator.log";
    // The closing reports one byte too many, and the 30th frame gets a bad sync.
    Process process = launch({"--fast", "--wrong-count", "--corrupt-sync", "30", "--log", log});
    ASSERT_EQ(process.slave.rfind("/dev/pts/", 0), 0u) << process.slave;
    {
        Pc pc(process.slave);
        pc.send(up::kStart);
        ASSERT_EQ(pc.read(2), (Bytes{0xD0, 0x02}));
        // 29 good frames come first, then the corrupt 30th.
        expectRecordingFrames(pc, 1, 0, 29);
        const Bytes corrupt = pc.read(up::kFrameBytes);
        ASSERT_EQ(corrupt.size(), 10u);
        EXPECT_NE(corrupt[0] >> 4, 0xD);
        pc.send(up::kStop);
        const Bytes tail = pc.drainToClosing();
        // One more than the PC read, as --wrong-count makes it.
        EXPECT_EQ(up::decodeClosing(tail), pc.received() + 1);
    }
    // SIGTERM must still give a normal exit with status 0.
    const int status = finish(process, SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Only the start and the stop were sent, so only they are logged.
    EXPECT_EQ(fileText(log), "received 0x00\nreceived 0x07\n");
}

TEST(EcgUnitEmulatorProgram, SilenceAndDisconnectOptions)
{
    {
        // Silence after group command 0x03.
        Process process = launch({"--fast", "--silent-after", "0x03", "--log", "/dev/null"});
        Pc pc(process.slave);
        pc.send(up::kStart);
        ASSERT_EQ(pc.read(2), (Bytes{0xD0, 0x02}));
        pc.send(3);
        // Empties the frames sent before the group command was taken.
        pc.drain(100ms);
        EXPECT_TRUE(pc.read(1, 200ms).empty()) << "nothing after the group command";
        EXPECT_FALSE(pc.hungUp());
        finish(process, SIGTERM);
    }
    {
        // After hanging up the program ends by itself.
        Process process = launch({"--fast", "--disconnect-after", "5", "--log", "/dev/null"});
        Pc pc(process.slave);
        pc.send(up::kStart);
        // The acknowledgement plus five frames, 52 bytes, then the line is hung up.
        EXPECT_EQ(pc.read(2 + 5 * up::kFrameBytes).size(), 52u);
        EXPECT_TRUE(pc.read(1).empty());
        EXPECT_TRUE(pc.hungUp());
        const int status = finish(process, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(EcgUnitEmulatorProgram, RefusesBadOptions)
{
    // Each argument set is refused without a slave path being printed and with a nonzero status.
    // The sets are: a corrupt-sync frame of 0, a silent-after value above a byte, an unknown
    // option, --record without a value, and a record that does not exist.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--corrupt-sync", "0"}, {"--silent-after", "300"}, {"--bogus"},
          {"--record"}, {"--record", "/nonexistent/record"}}) {
        Process process = launch(arguments);
        EXPECT_TRUE(process.slave.empty());
        const int status = finish(process, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0) << arguments[0];
    }
}
