/*
 * Exercises TBufferedSignal, which keeps only the newest bufferSize samples of each channel in a
 * ring of fixed-size blocks while its sample count keeps growing with every append. The helpers
 * feed one channel of shorts through appendChannelData and copy one block out through getBlock,
 * pairing each successful getBlock with releaseBlock. The tests cover the constructor checks, the
 * defaults, wrap-around, zero fill outside the stored data, splitting of interleaved frames,
 * conversion from doubles and observer notices. They also cover writeChannelData, which stores
 * samples without counting them or notifying.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/TextError.h"
#include "signal/TBufferedSignal.h"
#include "signal/TChannel.h"
#include "signal/TSignalObserver.h"

namespace {

// Takes the values by value so the buffer outlives the append call; the one-element pointer array
// matches a one-channel signal.
void appendShorts(TBufferedSignal<short>& s, std::vector<short> values)
{
    const void* channels[1] = {values.data()};
    s.appendChannelData(channels, static_cast<int>(values.size()));
}

std::vector<short> blockOf(TSignal& s, int block)
{
    // A null block, such as one that is not yet complete, gives an empty vector; otherwise exactly
    // getBlockSize samples are copied before the block is released.
    auto* data = static_cast<short*>(s.getBlock(0, block));
    if (!data)
        return {};
    std::vector<short> out(data, data + s.getBlockSize());
    s.releaseBlock(0, block);
    return out;
}

// Records the counts the signal shows at each notification.
class CountRecorder : public TSignalObserver {
public:
    explicit CountRecorder(TSignal* s) : s(s) {}
    // Reading the count inside the callback records the value the triggering append has already
    // set.
    void signalUpdated() override { counts.push_back(s->getSampleCount()); }
    TSignal* s;
    std::vector<int> counts;
};

} // namespace

TEST(BufferedSignal, ConstructionChecksTheRingGeometry)
{
    // 81920 is 20 blocks of 4096, so this ring is accepted; 80000 in the bad cases is not a
    // multiple of 4096.
    EXPECT_NO_THROW((TBufferedSignal<short>(4096, 81920, 13, 800)));
    const char* text = "TBufferedSignal : bufferSize debe ser múltiplo de blockSize";
    struct Case {
        int block, buffer;
    } bad[] = {{4096, 80000}, {0, 8}, {4, 0}, {-4, 8}};
    for (const Case& c : bad) {
        try {
            TBufferedSignal<double> s(c.block, c.buffer, 1, 250);
            ADD_FAILURE() << c.block << "/" << c.buffer << " accepted";
        } catch (const TextError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    // Seventeen channels over an otherwise valid ring also throw; only the exception type is
    // checked here.
    EXPECT_THROW((TBufferedSignal<short>(4, 8, 17, 250)), TextError);
}

TEST(BufferedSignal, StartsEmptyWithDefaultRange)
{
    TBufferedSignal<short> s(4, 8, 3, 800);
    EXPECT_EQ(s.getChannelCount(), 3);
    EXPECT_EQ(s.getSampleCount(), 0);
    EXPECT_EQ(s.getBlockCount(), 0);
    EXPECT_EQ(s.getBitsPerSample(), 16);
    EXPECT_EQ(s.getResolution(), 16);
    // The default range spans 2 units over 2^16 levels of a 16-bit sample.
    EXPECT_EQ(s.getAmplitudeStep(), 2.0 / 65536);
    EXPECT_STREQ(s.getChannel(2)->getName(), "");
    EXPECT_EQ(s.getChannel(2)->getIndex(), 2);
    TBufferedSignal<double> d(4, 8, 1, 250);
    EXPECT_EQ(d.getBitsPerSample(), 64);
    EXPECT_EQ(d.getResolution(), 64);
}

TEST(BufferedSignal, RingKeepsTheNewestSamplesAndReadsZerosElsewhere)
{
    // The ring holds two blocks of 4. After 10 samples only samples 2 to 9 are stored, and only
    // complete blocks count: 10 / 4 = 2.
    TBufferedSignal<short> s(4, 8, 1, 250);
    appendShorts(s, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    EXPECT_EQ(s.getSampleCount(), 10);
    EXPECT_EQ(s.getBlockCount(), 2);
    struct Case {
        int index, value;
    } cases[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 12}, {5, 15}, {9, 19}, {10, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(s.getSample(0, c.index), c.value) << c.index;

    // Block 0 lost its first samples to the ring: it reads as zeros.
    EXPECT_EQ(blockOf(s, 0), (std::vector<short>{0, 0, 0, 0}));
    // Block 1 (samples 4 to 7) survives whole in the ring.
    EXPECT_EQ(blockOf(s, 1), (std::vector<short>{14, 15, 16, 17}));
    // Block 2 holds only samples 8 and 9, so it is not complete and getBlock returns null.
    EXPECT_EQ(s.getBlock(0, 2), nullptr);

    // At 12 samples block 2 is complete, and the ring now keeps samples 4 to 11.
    appendShorts(s, {20, 21});
    EXPECT_EQ(s.getBlockCount(), 3);
    EXPECT_EQ(blockOf(s, 2), (std::vector<short>{18, 19, 20, 21}));
    EXPECT_EQ(s.getSample(0, 3), 0) << "index 3 is now older than the ring";
    EXPECT_EQ(s.getSample(0, 4), 14);
}

TEST(BufferedSignal, GetSamplesFillsPositionsOutsideTheDataWithZeros)
{
    TBufferedSignal<short> s(4, 8, 1, 250);
    appendShorts(s, {7, -8});
    double out[5] = {1, 1, 1, 1, 1};
    // Start -3 with count 5 covers indices -3 to 1: three positions before the data, then the two
    // stored samples.
    s.getSamples(0, -3, 5, out);
    EXPECT_EQ(std::vector<double>(out, out + 5), (std::vector<double>{0, 0, 0, 7, -8}));
    double after[3] = {1, 1, 1};
    // Indices 2 and 3 lie at or past the count of 2 and are written as zeros over the preset ones.
    s.getSamples(0, 1, 3, after);
    EXPECT_EQ(std::vector<double>(after, after + 3), (std::vector<double>{-8, 0, 0}));
    // A zero count must not touch the output pointer, so null is allowed.
    s.getSamples(0, 0, 0, nullptr); // nothing written, nothing read
}

TEST(BufferedSignal, AppendDataSplitsInterleavedFrames)
{
    TBufferedSignal<short> s(4, 8, 13, 800);
    std::vector<short> frames(26);
    for (int i = 0; i < 26; ++i)
        frames[i] = static_cast<short>(i);
    // appendData counts bytes: 26 bytes are 13 shorts, which is one interleaved frame of 13
    // channels.
    s.appendData(frames.data(), 26);
    EXPECT_EQ(s.getSampleCount(), 1);
    // 52 bytes add two frames: sample 1 is values 0 to 12 and sample 2 is values 13 to 25, so
    // channel 12 of sample 2 is 25.
    s.appendData(frames.data(), 52);
    EXPECT_EQ(s.getSampleCount(), 3);
    EXPECT_EQ(s.getSample(0, 0), 0);
    EXPECT_EQ(s.getSample(12, 0), 12);
    EXPECT_EQ(s.getSample(12, 2), 25);

    try {
        // 24 bytes are 12 shorts, not a whole frame, so the call throws before anything is stored.
        s.appendData(frames.data(), 24);
        FAIL() << "24 bytes are not whole frames of 13 channels";
    } catch (const TextError& e) {
        EXPECT_STREQ(e.what(), "TBufferedSignal::appendData : la cantidad de bytes no es "
                               "múltiplo de la cantidad de canales");
    }
    EXPECT_EQ(s.getSampleCount(), 3);
    EXPECT_EQ(s.getSample(0, 3), 0);
}

TEST(BufferedSignal, AppendChannelDoublesTruncatesAndWrapsShorts)
{
    // The last two values are far outside the short range and test truncation and wrap-around.
    const double values[] = {40000.7, -2.9, 2.9, -40000.7, 65536.0 * 3 + 5, 1e300};
    const int n = 6;
    const double* channels[1] = {values};
    TBufferedSignal<short> s(8, 8, 1, 250);
    s.appendChannelDoubles(channels, n);
    // Doubles truncate toward zero and wrap modulo 65536: 40000.7 gives 40000 - 65536 = -25536,
    // -2.9 gives -2, and 196613 gives 5; the test expects 0 for 1e300.
    const int expected[] = {-25536, -2, 2, 25536, 5, 0};
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(s.getSample(0, i), expected[i]) << values[i];

    // A double signal keeps the exact values, while getSample still returns them truncated toward
    // zero.
    TBufferedSignal<double> d(8, 8, 1, 250);
    d.appendChannelDoubles(channels, 2);
    double out[2];
    d.getSamples(0, 0, 2, out);
    EXPECT_EQ(out[0], 40000.7);
    EXPECT_EQ(out[1], -2.9);
    EXPECT_EQ(d.getSample(0, 0), 40000);
    EXPECT_EQ(d.getSample(0, 1), -2);
}

TEST(BufferedSignal, DoubleBlocksHoldDoubles)
{
    TBufferedSignal<double> d(2, 4, 1, 250);
    const double values[] = {0.5, -1.25, 3.0};
    const void* channels[1] = {values};
    // Three samples in blocks of 2 make block 0 complete, holding raw doubles rather than
    // converted shorts.
    d.appendChannelData(channels, 3);
    auto* block = static_cast<double*>(d.getBlock(0, 0));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0.5);
    EXPECT_EQ(block[1], -1.25);
    d.releaseBlock(0, 0);
}

TEST(BufferedSignal, ObserversSeeTheNewCountsOncePerAppend)
{
    TBufferedSignal<short> s(4, 8, 1, 250);
    CountRecorder r(&s);
    s.addObserver(&r);
    appendShorts(s, {1, 2, 3});
    appendShorts(s, {});
    const short frame[1] = {4};
    s.appendData(frame, 2);
    const double d[1] = {5.0};
    const double* dc[1] = {d};
    s.appendChannelDoubles(dc, 1);
    // There is one notice per call, even for an empty append, which repeats 3; appendData with 2
    // bytes (one frame) and appendChannelDoubles notify the same way.
    EXPECT_EQ(r.counts, (std::vector<int>{3, 3, 4, 5}));
}

TEST(BufferedSignal, WriteChannelDataFillsTheRingWithoutCountingOrTelling)
{
    TBufferedSignal<short> s(4, 8, 1, 250);
    CountRecorder r(&s);
    s.addObserver(&r);
    const short values[] = {5, 6, 7, 8, 9, 10};
    const void* channels[1] = {values};
    // The samples are written from position 0 into the ring, but the count, the block count and
    // the observers are left untouched until setSampleCount.
    s.writeChannelData(channels, 0, 6);
    EXPECT_EQ(s.getSampleCount(), 0);
    EXPECT_EQ(s.getBlockCount(), 0);
    EXPECT_TRUE(r.counts.empty());
    s.setSampleCount(6);
    EXPECT_EQ(s.getSample(0, 5), 10);
    // The write position moved with the written samples: the next append is
    // sample 6.
    appendShorts(s, {11, 12, 13});
    EXPECT_EQ(s.getSample(0, 6), 11);
    EXPECT_EQ(s.getSample(0, 8), 13);
    // After nine samples the ring of 8 holds samples 1 to 8, so sample 1 is still present.
    EXPECT_EQ(s.getSample(0, 1), 6);
    EXPECT_EQ(s.getSample(0, 0), 0) << "sample 0 was overwritten by sample 8";
}
