/*
 * Tests the raw signal file of 16-bit samples stored as little-endian interleaved frames after a
 * header area of fixed size. The constructor takes the path, channel count, sampling rate, header
 * size and mode (1 creates, 0 opens). Samples come in blocks of 4096 per channel: complete blocks
 * through a cache and, on a file still being written, samples past the last complete block through
 * a window reloaded as the file grows. The tests check appends, header writes, zero padding of
 * reads outside the signal, short files and failed writes against the file's bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileFixture.h"
#include "FileSizeLimit.h"
#include "signal/TChannel.h"
#include "signal/TSignalObserver.h"
#include "study/TRawFileSignal.h"

namespace {

using Signal = TRawFileSignal<short>;

// Bytes of frames whose sample k of channel c is value(c, k), little-endian.
template <typename F>
std::string frames(int channels, int count, F value)
{
    // Within frame k, channel 0 comes first; each value is cast to unsigned short and written low
    // byte first.
    std::string out;
    for (int k = 0; k < count; ++k)
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<unsigned short>(value(c, k));
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>(v >> 8);
        }
    return out;
}

short pattern(int c, int k)
{
    // For k and c not negative the values stay between -15000 and 14999, inside short, and channel
    // c is shifted by 1000 c so that the channels differ.
    return static_cast<short>((k * 7 + c * 1000) % 30000 - 15000);
}

struct CountingObserver : TSignalObserver {
    int calls = 0;
    // Counts the signalUpdated notifications.
    void signalUpdated() override { ++calls; }
};

class RawFileSignal : public FileFixture {};

} // namespace

TEST_F(RawFileSignal, CreatedFileHoldsTheZeroHeaderThenExactFrames)
{
    const std::string f = path("s.ecg");
    // Two channels at 800 Hz with a 6-byte header, created: the header is written as zeros before
    // any frame.
    Signal s(f, 2, 800, 6, 1);
    EXPECT_EQ(contentsOf(f), std::string(6, '\0'));
    EXPECT_EQ(s.getSampleCount(), 0);
    EXPECT_EQ(s.getBlockCount(), 0);
    // 4096 samples per block.
    EXPECT_EQ(s.getBlockSize(), 4096);
    EXPECT_EQ(s.getChannelCount(), 2);
    EXPECT_EQ(s.getSamplingRate(), 800);
    EXPECT_EQ(s.getResolution(), 16);
    EXPECT_EQ(s.getMinAmplitude(), -1.0);
    EXPECT_EQ(s.getMaxAmplitude(), 1.0);
    EXPECT_EQ(s.getChannel(1)->getIndex(), 1);

    // The three appends store the same little-endian interleaved frames.
    const short frame[] = {1, -2, 0x1234, -32768};
    // appendData takes a byte count: 8 bytes are two frames.
    s.appendData(frame, sizeof frame);
    const short c0[] = {258}, c1[] = {-1};
    const void* byChannel[] = {c0, c1};
    // One frame from per-channel arrays; 258 is 0x0102.
    s.appendChannelData(byChannel, 1);
    // Doubles truncate toward zero and keep the low 16 bits.
    const double d0[] = {-1.9, 40000.7}, d1[] = {2.9, -0.5};
    const double* doubles[] = {d0, d1};
    // -1.9 becomes -1, 2.9 becomes 2, -0.5 becomes 0, and 40000.7 becomes 40000 (0x9C40), which
    // reads back as -25536.
    s.appendChannelDoubles(doubles, 2);

    const std::string expected = std::string(6, '\0') + std::string("\x01\x00\xFE\xFF\x34\x12\x00\x80", 8)
        + std::string("\x02\x01\xFF\xFF", 4) + std::string("\xFF\xFF\x02\x00\x40\x9C\x00\x00", 8);
    EXPECT_EQ(contentsOf(f), expected);
    // Two frames, then one, then two.
    EXPECT_EQ(s.getSampleCount(), 5);
    const int ch0[] = {1, 0x1234, 258, -1, -25536};
    const int ch1[] = {-2, -32768, -1, 2, 0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(s.getSample(0, k), ch0[k]) << k;
        EXPECT_EQ(s.getSample(1, k), ch1[k]) << k;
    }
}

TEST_F(RawFileSignal, OpenedFileIgnoresThePartialFrameAndReadsItsLastBlockWithZeros)
{
    const std::string f = path("s.ecg");
    // A 4096-byte header, 10000 frames of three channels, and 3 bytes, fewer than one 6-byte
    // frame.
    put(f, std::string(4096, 'h') + frames(3, 10000, pattern) + "xyz");
    Signal s(f, 3, 250, 4096, 0);
    EXPECT_EQ(s.getSampleCount(), 10000);
    // Blocks 0 and 1 are full and block 2 holds the last 1808 samples: 3 blocks.
    EXPECT_EQ(s.getBlockCount(), 3);
    for (int k : {0, 4095, 4096, 8192, 9999})
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(s.getSample(c, k), pattern(c, k)) << c << " " << k;
    // 12287 is the last slot of block 2, past the end of the file, so it reads 0 like -1 and
    // 10000.
    for (int k : {-1, 10000, 12287})
        EXPECT_EQ(s.getSample(0, k), 0) << k;

    // Block 2 is partial: its data past the file is zero.
    auto* block = static_cast<short*>(s.getBlock(1, 2));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[9999 - 8192], pattern(1, 9999));
    // 10001 - 8192 = 1809, past the 1808 samples the file holds in block 2.
    EXPECT_EQ(block[10001 - 8192], 0);
    EXPECT_EQ(block[4095], 0);
    s.releaseBlock(1, 2);
    // Block 3 is past the last block, so there is no data.
    EXPECT_EQ(s.getBlockData(0, 3), nullptr);
}

TEST_F(RawFileSignal, RunsOfSamplesPadWithZerosOutsideTheSignal)
{
    const std::string f = path("s.ecg");
    put(f, frames(1, 3, [](int, int k) { return 10 * (k + 1); }));
    Signal s(f, 1, 250, 0, 0);
    std::vector<double> out(5, -7.0);
    // Start -2, count 5: two zeros, then samples 0 to 2.
    s.getSamples(0, -2, 5, out.data());
    EXPECT_EQ(out, (std::vector<double>{0, 0, 10, 20, 30}));
    s.getSamples(0, 1, 5, out.data());
    EXPECT_EQ(out, (std::vector<double>{20, 30, 0, 0, 0}));
    out.assign(2, -7.0);
    // A count of 0 writes nothing into out.
    s.getSamples(0, 0, 0, out.data());
    EXPECT_EQ(out, (std::vector<double>{-7, -7}));
}

TEST_F(RawFileSignal, GrowingFileServesCompleteBlocksThroughTheCacheAndTheRestThroughTheWindow)
{
    const std::string f = path("s.averages");
    // Created with no header, and read while it is being written.
    Signal s(f, 2, 1000, 0, 1);
    std::vector<short> a(5000), b(5000);
    for (int k = 0; k < 5000; ++k) {
        a[static_cast<size_t>(k)] = pattern(0, k);
        b[static_cast<size_t>(k)] = pattern(1, k);
    }
    const void* data[] = {a.data(), b.data()};
    s.appendChannelData(data, 5000);
    EXPECT_EQ(s.getSampleCount(), 5000);
    // While the file grows only complete blocks count: 5000 samples are one block of 4096 plus 904
    // served from the window.
    EXPECT_EQ(s.getBlockCount(), 1);
    EXPECT_EQ(s.getSample(1, 4095), pattern(1, 4095));
    EXPECT_EQ(s.getSample(1, 4096), pattern(1, 4096));
    EXPECT_EQ(s.getSample(0, 4999), pattern(0, 4999));

    // A run across the block edge reads the same as sample by sample.
    std::vector<double> run(10);
    // Samples 4090 to 4099 cross from block 0 into the window.
    s.getSamples(0, 4090, 10, run.data());
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(run[static_cast<size_t>(k)], pattern(0, 4090 + k));

    // Frames appended after the window was read are found by reloading it.
    const short more[] = {11, 22, 33, 44};
    // 8 bytes are two frames, {11, 22} and {33, 44}.
    s.appendData(more, sizeof more);
    EXPECT_EQ(s.getSampleCount(), 5002);
    EXPECT_EQ(s.getSample(0, 5001), 33);
    EXPECT_EQ(s.getSample(1, 5001), 44);
    EXPECT_EQ(s.getSample(0, 4999), pattern(0, 4999));

    // Completing the block moves it into the cache.
    std::vector<short> fill(2 * (8192 - 5002), 5);
    // 3190 more frames bring the count to 8192, completing block 1.
    s.appendData(fill.data(), static_cast<int>(fill.size() * sizeof(short)));
    EXPECT_EQ(s.getBlockCount(), 2);
    EXPECT_EQ(s.getSample(0, 8191), 5);
    // Frame 5000 was {11, 22}; it is now read from the cached block.
    EXPECT_EQ(s.getSample(1, 5000), 22);
}

TEST_F(RawFileSignal, WindowCentresOnTheSampleOrSitsAtTheEnds)
{
    // More than one window of frames past the last cached block is only
    // possible on a growing file.
    const std::string f = path("s.ecg");
    Signal s(f, 1, 1000, 0, 1);
    std::vector<short> all(40000);
    for (int k = 0; k < 40000; ++k)
        all[static_cast<size_t>(k)] = pattern(0, k);
    // Appends in pieces smaller than a block, read back at once each time.
    for (int k = 0; k < 40000; k += 1000) {
        // 2000 bytes are 1000 one-channel frames; the last of them is read right away.
        s.appendData(&all[static_cast<size_t>(k)], 2000);
        EXPECT_EQ(s.getSample(0, k + 999), pattern(0, k + 999)) << k;
    }
    // 9 x 4096 = 36864, so 36863 is the last sample of the last complete block of the 40000 and
    // 36864 is the first past it.
    for (int k : {0, 100, 20000, 39999, 36863, 36864})
        EXPECT_EQ(s.getSample(0, k), pattern(0, k)) << k;
}

TEST_F(RawFileSignal, AppendsOnAnOpenedFileChangeNothingAndTellNobody)
{
    const std::string f = path("s.ecg");
    const std::string bytes = std::string(4, 'h') + frames(2, 3, pattern);
    put(f, bytes);
    // Opened with mode 0 over a 4-byte header and three frames.
    Signal s(f, 2, 800, 4, 0);
    CountingObserver observer;
    s.addObserver(&observer);
    const short frame[] = {1, 2};
    const void* byChannel[] = {frame, frame};
    const double d[] = {1.0};
    const double* doubles[] = {d, d};
    // All three appends are ignored on an opened file.
    s.appendData(frame, 4);
    s.appendChannelData(byChannel, 1);
    s.appendChannelDoubles(doubles, 1);
    EXPECT_EQ(contentsOf(f), bytes);
    EXPECT_EQ(s.getSampleCount(), 3);
    EXPECT_EQ(observer.calls, 0);

    Signal created(path("c.ecg"), 2, 800, 4, 1);
    created.addObserver(&observer);
    created.appendData(frame, 4);
    created.appendChannelData(byChannel, 1);
    created.appendChannelDoubles(doubles, 1);
    // One notification per append on a created file.
    EXPECT_EQ(observer.calls, 3);
}

TEST_F(RawFileSignal, AppendedBytesAreWholeFramesOnly)
{
    const std::string f = path("s.ecg");
    Signal s(f, 2, 800, 0, 1);
    const short data[] = {1, 2, 3};
    // 6 bytes with two channels are one and a half frames: only the first 4 bytes are written.
    s.appendData(data, 6);
    s.appendData(data, 4);
    EXPECT_EQ(contentsOf(f), std::string("\x01\x00\x02\x00\x01\x00\x02\x00", 8));
    EXPECT_EQ(s.getSampleCount(), 2);
}

TEST_F(RawFileSignal, HeaderIsCutToItsAreaOrPaddedWithZeros)
{
    const std::string f = path("s.ecg");
    const std::string sample = frames(1, 2, pattern);
    {
        Signal s(f, 1, 800, 4096, 1);
        s.appendData(sample.data(), 4);
        const std::string longText(5000, 'x');
        // The 5000 header bytes are cut to the 4096 of the area, and the frame after it is left as
        // it was.
        s.writeHeader(longText.c_str(), 5000);
        EXPECT_EQ(contentsOf(f), std::string(4096, 'x') + sample);
    }
    Signal s(f, 1, 800, 4096, 0);
    // The opened file's header is rewritten in place: 10 bytes, then zeros up to 4096.
    s.writeHeader("<ergoFile>", 10);
    EXPECT_EQ(contentsOf(f), "<ergoFile>" + std::string(4086, '\0') + sample);
    EXPECT_EQ(s.getSample(0, 1), pattern(0, 1));
}

TEST_F(RawFileSignal, ShortFilesAndBadArguments)
{
    // Shorter than its header: no samples.
    put(path("short.ecg"), "abc");
    // 3 bytes cannot hold a 4096-byte header, so the file has no samples whatever its channel
    // count.
    Signal s(path("short.ecg"), 13, 800, 4096, 0);
    EXPECT_EQ(s.getSampleCount(), 0);
    EXPECT_EQ(s.getBlockCount(), 0);
    EXPECT_EQ(s.getSample(0, 0), 0);

    struct Case { std::string file; int channels, header, mode; std::string error; };
    const Case cases[] = {
        {path("missing.ecg"), 2, 0, 0, "error opening file '" + path("missing.ecg") + "': No such file or directory"},
        {"", 2, 0, 0, "error opening file '': No such file or directory"},
        {path("no-folder/x.ecg"), 2, 0, 1, "error creating file '" + path("no-folder/x.ecg") + "': No such file or directory"},
        {path("short.ecg"), 2, 0, 2, "invalid open mode"},
        {path("short.ecg"), 2, 0, -1, "invalid open mode"},
        {path("short.ecg"), 0, 0, 1, "TRawFileSignal : la cantidad de canales debe estar entre 1 y 16"},
        {path("short.ecg"), 17, 0, 1, "TRawFileSignal : la cantidad de canales debe estar entre 1 y 16"},
    };
    for (const Case& c : cases) {
        try {
            Signal bad(c.file, c.channels, 800, c.header, c.mode);
            ADD_FAILURE() << "nothing thrown for " << c.file << " mode " << c.mode;
        } catch (const TextError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.file << " mode " << c.mode;
        }
    }
    // A bad shape never emptied the file it named.
    EXPECT_EQ(contentsOf(path("short.ecg")), "abc");
}

TEST_F(RawFileSignal, WriteFailuresAreReportedAndTheCountsStay)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // A created header that cannot be written fails the construction.
    EXPECT_THROW(Signal("/dev/full", 2, 800, 4096, 1), TextError);

    // With no header the construction writes nothing and succeeds; the append is what fails.
    Signal s("/dev/full", 2, 800, 0, 1);
    CountingObserver observer;
    s.addObserver(&observer);
    const short frame[] = {1, 2};
    try {
        s.appendData(frame, 4);
        ADD_FAILURE() << "nothing thrown";
    } catch (const TextError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("error writing file '/dev/full': ", 0), 0u) << e.what();
    }
    // A failed append leaves the sample count and the observers untouched.
    EXPECT_EQ(s.getSampleCount(), 0);
    EXPECT_EQ(observer.calls, 0);
    // Opened with mode 0, so only writeHeader writes to the device.
    Signal opened("/dev/full", 2, 800, 16, 0);
    EXPECT_THROW(opened.writeHeader("x", 1), TextError);
}

TEST_F(RawFileSignal, AnAppendCutShortLeavesNoPartOfItBehind)
{
    const std::string f = path("s.ecg");
    // A 4-byte header and one frame: 8 bytes.
    Signal s(f, 2, 800, 4, 1);
    const short first[] = {1, 2};
    s.appendData(first, 4);
    std::vector<short> many(2 * 100, 7);
    {
        // Room for half the frames only.
        FileSizeLimit limit(4 + 4 + 200);
        // 400 bytes are 100 frames; the limit leaves room for 50, so the append fails part way.
        EXPECT_THROW(s.appendData(many.data(), 400), TextError);
    }
    EXPECT_EQ(s.getSampleCount(), 1);
    // The file is cut back to the 8 bytes it had before the failed append.
    EXPECT_EQ(contentsOf(f), std::string(4, '\0') + std::string("\x01\x00\x02\x00", 4));
    s.appendData(first, 4);
    // Appending works again afterwards.
    EXPECT_EQ(s.getSampleCount(), 2);
}
