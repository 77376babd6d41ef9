/*
 * Tests the simulated real-time source, which replays a file of little-endian doubles as 16-bit
 * samples. The tests cover the conversion of values to samples, looped replay after a header,
 * pacing to the file's rate, refusal of unusable files, and playback of the demonstration
 * recording through the driver into a buffered signal. DoublesFile writes each input file into a
 * scratch folder. takeSamples polls the source for two-byte samples until it has enough or a
 * deadline passes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "AcquisitionTestSupport.h"
#include "acquisition/IErgoDriverObserver.h"
#include "acquisition/TSimRealTimeSourceDouble.h"
#include "acquisition/TSimRealTimeSourceDoubleReader.h"
#include "acquisition/TVclErgoDriver.h"
#include "platform/TextError.h"
#include "signal/TBufferedSignal.h"

namespace {

// A file of frames of doubles, little-endian, written into the test's
// scratch folder.
class DoublesFile {
public:
    // The header bytes come first, so the source's header-length argument is exercised; each
    // double is written low byte first, so the file is little-endian on any host.
    DoublesFile(const std::vector<double>& values, int header = 0)
    {
        path_ = scratch_.root() / "frames.ecg";
        std::ofstream out(path_, std::ios::binary);
        out << std::string(static_cast<std::size_t>(header), 'h');
        for (double value : values) {
            std::uint64_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            for (int i = 0; i < 8; ++i)
                out.put(static_cast<char>((bits >> (8 * i)) & 0xFF));
        }
    }
    std::string path() const { return path_.string(); }

private:
    // The file sits inside this scratch environment, which lives as long as the object.
    ScratchEnvironment scratch_;
    std::filesystem::path path_;
};

// Reads only when at least two bytes are waiting, so no sample is split, and sleeps 1 ms
// otherwise; on timeout it returns fewer samples than asked, which callers check by size.
std::vector<std::int16_t> takeSamples(TSource& source, std::size_t count,
                                      std::chrono::milliseconds timeout = 30000ms)
{
    std::vector<std::int16_t> samples;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char bytes[2];
    while (samples.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (source.getAvailableBytes() >= 2 && source.read(bytes, 2) == 2)
            samples.push_back(sourceframe::sampleAt(bytes, 0));
        else
            std::this_thread::sleep_for(1ms);
    }
    return samples;
}

} // namespace

// With 12 bits and full scale 1.0 a value is scaled by 2048, truncated toward zero and clamped to
// -2048..2047, and NaN gives 0: 0.5 gives 1024, -0.75 gives -1536, and 1.0 gives 2048, which is
// clamped to 2047.
TEST(TSimRealTimeSourceDouble, ValuesBecomeSamplesLimitedAndTruncated)
{
    struct Case {
        double value;
        int sample;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.0, 2047},   {-1.0, -2048}, {0.5, 1024},  {-0.0001, 0}, {0.00049, 1}, {-0.75, -1536},
        {3.0, 2047},   {-3.0, -2048}, {inf, 2047},  {-inf, -2048},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TSimRealTimeSourceDoubleReader::toSample(c.value, 12, 1.0), c.sample) << c.value;
}

TEST(TSimRealTimeSourceDouble, ReplaysTheFileInALoopWithoutAGap)
{
    // Two channels, ten frames: frame k holds k/16 and -k/16 after a header.
    std::vector<double> values;
    for (int k = 0; k < 10; ++k) {
        values.push_back(k / 16.0);
        values.push_back(-k / 16.0);
    }
    values.push_back(0.9);  // a trailing partial frame, never used
    DoublesFile file(values, 16);
    // The last argument, 16, matches the header length written above.
    TSimRealTimeSourceDouble source(file.path(), 2, 1000, 1.0, 2, 12, 16);
    EXPECT_TRUE(source.open("anything"));
    // No group is set yet, so the group is -1.
    EXPECT_EQ(source.getGroup(), -1);
    EXPECT_DOUBLE_EQ(source.getMinValue(), -1.0);
    EXPECT_DOUBLE_EQ(source.getMaxValue(), 1.0);
    // Stopping a source that never started still reports success.
    EXPECT_TRUE(source.stop());  // never started

    source.start();
    // A second start changes nothing: the samples still begin at frame 0, once.
    source.start();
    // 25 frames from a ten-frame file wrap twice, so frame 10 must follow frame 9 with no gap.
    const auto samples = takeSamples(source, 2 * 25);
    ASSERT_EQ(samples.size(), 50u);
    for (int i = 0; i < 25; ++i) {
        const int k = i % 10;
        // k/16 scaled by 2048 is 128k; frame 13 holds k = 3, giving 384 and -384.
        EXPECT_EQ(samples[static_cast<std::size_t>(2 * i)], 128 * k) << "frame " << i;
        EXPECT_EQ(samples[static_cast<std::size_t>(2 * i + 1)], -128 * k) << "frame " << i;
    }
    EXPECT_TRUE(source.stop());
    EXPECT_FALSE(source.isRunning());

    // A new start replays from the first frame.
    source.start();
    EXPECT_EQ(takeSamples(source, 4), std::vector<std::int16_t>({0, 0, 128, -128}));
    EXPECT_TRUE(source.stop());
}

TEST(TSimRealTimeSourceDouble, PacesItselfToTheFilesRate)
{
    // 13 channels at 1000 samples a second: 26000 bytes a second.
    DoublesFile file(std::vector<double>(13 * 100, 0.25));
    TSimRealTimeSourceDouble source(file.path(), 13, 1000, 1.0, 2, 12, 0);
    const auto started = std::chrono::steady_clock::now();
    source.start();
    std::this_thread::sleep_for(400ms);
    const int bytes = source.getAvailableBytes();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    source.stop();
    // Bytes arrive only in whole frames of 13 channels × 2 bytes.
    EXPECT_EQ(bytes % 26, 0);
    // The reader sleeps for as long as each burst lasts in signal time, so it
    // can never be ahead of the clock by more than one burst of 25 ms; on a
    // busy machine it may fall behind.
    EXPECT_LE(bytes, 26000 * (seconds + 0.025) + 26);
    // At least a quarter of real-time pace, even on a busy machine.
    EXPECT_GT(bytes, 26000 * seconds * 0.25);
}

TEST(TSimRealTimeSourceDouble, StartRefusesAMissingOrEmptyFile)
{
    // A missing file is refused on start, not at construction.
    TSimRealTimeSourceDouble missing("/no/such/demo1000.ecg", 13, 1000, 1.0, 2, 12, 0);
    try {
        missing.start();
        FAIL() << "no error";
    } catch (const TextError& error) {
        EXPECT_STREQ(error.what(), "no se pudo abrir el archivo");
    }
    EXPECT_FALSE(missing.isRunning());

    // Shorter than one frame: there would be nothing to replay, for ever.
    DoublesFile shortFile(std::vector<double>(12, 0.1));
    TSimRealTimeSourceDouble tooShort(shortFile.path(), 13, 1000, 1.0, 2, 12, 0);
    try {
        tooShort.start();
        FAIL() << "no error";
    } catch (const TextError& error) {
        EXPECT_STREQ(error.what(), "el archivo no contiene ninguna muestra completa");
    }
    EXPECT_FALSE(tooShort.isRunning());
    // Stopping after a refused start still succeeds.
    EXPECT_TRUE(tooShort.stop());
}

namespace {

class CountingObserver : public IErgoDriverObserver {
public:
    void onData(TErgoDriver*) override { ++data; }
    void onPacemakerPulse(TErgoDriver*, int) override {}
    void onCommunicationLost(TErgoDriver*) override { ++lost; }
    void onError(TErgoDriver*, const char* text) override { errors.push_back(text); }
    int data = 0;
    int lost = 0;
    std::vector<std::string> errors;
};

} // namespace

TEST(TSimRealTimeSourceDouble, TheDemonstrationRecordingPlaysThroughTheDriver)
{
    const std::string path = ECG_SOURCE_DIR "/resources/demo1000.ecg";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::vector<double> first(13 * 200);
    // The first 200 frames are read straight as doubles to serve as the reference.
    file.read(reinterpret_cast<char*>(first.data()), static_cast<std::streamsize>(first.size() * 8));

    TSimRealTimeSourceDouble source(path, 13, 1000, 1.0, 2, 12, 0);
    TBufferedSignal<short> signal(100, 10000, 13, 1000);
    CountingObserver observer;
    {
        // The driver lives in its own scope, so its destruction stops the source before the checks
        // that follow.
        TVclErgoDriver driver(&source, &signal);
        driver.addObserver(&observer);
        driver.start();
        ASSERT_TRUE(pumpUntil([&] { return signal.getSampleCount() >= 200; }));
        EXPECT_TRUE(driver.stop());
    }
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(observer.lost, 0);
    EXPECT_TRUE(observer.errors.empty());
    // Frames are stored channel by channel, so sample c of frame i is double 13·i + c of the file.
    for (int i = 0; i < 200; ++i)
        for (int c = 0; c < 13; ++c)
            ASSERT_EQ(signal.getSample(c, i),
                      TSimRealTimeSourceDoubleReader::toSample(first[static_cast<std::size_t>(13 * i + c)], 12, 1.0));
}
