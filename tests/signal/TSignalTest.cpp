/*
 * Runs TSignal and TChannel through ProbeSignal, an in-memory signal whose sample i is a vector
 * entry and whose blocks each hold a single sample. ProbeSignal logs every block it makes and
 * frees, and counts its sample reads. This lets the tests see what the block cache loaded or
 * evicted, and how many samples an envelope scan touched. The tests cover the block cache, time
 * and amplitude conversions, channel lookup and times, heart-axis truncation, observers, envelopes
 * and the out-of-range search. Each test builds its own signal, so no state carries from one test
 * to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "signal/TChannel.h"
#include "signal/TSignal.h"
#include "signal/TSignalObserver.h"

namespace {

// A concrete channel with only the base constructors, so ProbeSignal has something to put in its
// channel slots.
class PlainChannel final : public TChannel {
public:
    using TChannel::TChannel;
};

// A signal whose sample i is values[i] (zero outside), cut into blocks of
// one sample, that records which blocks it made and freed.
class ProbeSignal : public TSignal {
public:
    // The base fields are all set before allocBlockTables is called; the probe owns the channels
    // it creates here.
    ProbeSignal(std::vector<int> samples, int blocks, int channelCount = 1)
        : values(std::move(samples))
    {
        this->channelCount = channelCount;
        for (int c = 0; c < channelCount; ++c)
            channels[c] = new PlainChannel(c, this);
        blockSize = 1;
        blockCount = blocks;
        sampleCount = static_cast<int>(values.size());
        // At 250 samples per second, 500 samples last 2.0 s and sample 125 falls at 0.5 s, which
        // the time test relies on.
        samplingRate = 250;
        allocBlockTables();
    }
    // Channels created by the constructor are deleted here, then freeLoadedBlocks is called on
    // whatever the base still holds.
    ~ProbeSignal() override
    {
        for (int c = 0; c < channelCount; ++c)
            delete channels[c];
        freeLoadedBlocks();
    }

    // The channel is ignored, so every channel reads the same values; any index outside the vector
    // reads 0, which the circular-window test uses to tell wrapped reads from plain ones.
    int getSample(int, int index) override
    {
        ++sampleReads;
        return index >= 0 && index < static_cast<int>(values.size()) ? values[index] : 0;
    }
    void getSamples(int channel, int first, int count, double* out) override
    {
        for (int i = 0; i < count; ++i)
            out[i] = getSample(channel, first + i);
    }
    // Each block's data is a new int holding its own block index, so a test can read back which
    // block it was handed; made logs every load in order.
    void* getBlockData(int, int block) override
    {
        made.push_back(block);
        return new int(block);
    }
    // Logs the block index before deleting it, so eviction order can be checked against made.
    void freeBlockData(void* data) override
    {
        freed.push_back(*static_cast<int*>(data));
        delete static_cast<int*>(data);
    }

    std::vector<int> values;
    std::vector<int> made;
    std::vector<int> freed;
    // Counts getSample calls, including those made through getSamples.
    int sampleReads = 0;
};

// Appends its id to a shared log on each notification, so one log shows both the order and the
// number of calls.
class CountingObserver : public TSignalObserver {
public:
    explicit CountingObserver(std::vector<int>* log, int id) : log(log), id(id) {}
    void signalUpdated() override { log->push_back(id); }
    std::vector<int>* log;
    int id;
};

} // namespace

// Channel 2 is past the two channels made; blocks 4096 and 4500 fail even though blockCount is
// 5000, so the tables hold 4096 blocks per channel. No failed request reaches getBlockData.
TEST(SignalBlockCache, OutOfRangeRequestsGiveNullAndCountNothing)
{
    ProbeSignal s(std::vector<int>(5000), 5000, 2);
    struct Case {
        int channel, block;
    } cases[] = {{0, 5000}, {0, -1}, {-1, 0}, {2, 0}, {0, 4096}, {1, 4500}};
    for (const Case& c : cases)
        EXPECT_EQ(s.getBlock(c.channel, c.block), nullptr) << c.channel << "," << c.block;
    EXPECT_TRUE(s.made.empty());
    // The highest block the tables hold is still served.
    int* last = static_cast<int*>(s.getBlock(1, 4095));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*last, 4095);
}

// Two gets of one block return the same pointer and load it once; the loop below then loads 300
// released blocks, enough to force evictions, yet block 3 is neither freed nor loaded again.
TEST(SignalBlockCache, SharesLoadedBlocksAndCountsReferences)
{
    ProbeSignal s({}, 400);
    void* a = s.getBlock(0, 3);
    void* b = s.getBlock(0, 3);
    EXPECT_EQ(a, b);
    EXPECT_EQ(s.made, std::vector<int>{3});
    // Releasing more often than taken leaves the count at zero, not below:
    // one later reference must then protect the block again.
    s.releaseBlock(0, 3);
    s.releaseBlock(0, 3);
    s.releaseBlock(0, 3);
    s.getBlock(0, 3);
    for (int k = 100; k < 400; ++k) {
        s.getBlock(0, k);
        s.releaseBlock(0, k);
    }
    EXPECT_FALSE(s.freed.empty());
    EXPECT_EQ(std::set<int>(s.freed.begin(), s.freed.end()).count(3), 0u);
    EXPECT_EQ(s.made.front(), 3);
    EXPECT_EQ(std::count(s.made.begin(), s.made.end(), 3), 1);
}

// Blocks 0 to 256 are 257 loaded blocks and nothing is freed. Loading block 257 makes 258, so the
// oldest unreferenced block, 1, is freed, while 0 is skipped because it is still referenced.
// Loading 258 frees 2 at load time, before 258 is released.
TEST(SignalBlockCache, EvictsOldestUnreferencedBlockOnlyPastTheBound)
{
    ProbeSignal s({}, 400);
    // Block 0 stays referenced; 1.. are released at once.
    s.getBlock(0, 0);
    for (int k = 1; k < 257; ++k) {
        s.getBlock(0, k);
        s.releaseBlock(0, k);
    }
    EXPECT_TRUE(s.freed.empty()) << "257 loaded blocks evict nothing";
    s.getBlock(0, 257);
    s.releaseBlock(0, 257);
    EXPECT_EQ(s.freed, std::vector<int>{1}) << "the 258th frees the oldest unreferenced";
    s.getBlock(0, 258);
    EXPECT_EQ(s.freed, (std::vector<int>{1, 2}));
    // An evicted block is made again when read again.
    s.getBlock(0, 1);
    EXPECT_EQ(s.made.back(), 1);
}

// With all 300 blocks referenced, the cache grows past its bound rather than free any. After 5 and
// then 0 are released, the next load frees 0: the choice follows load order, not release order.
TEST(SignalBlockCache, FreesNothingWhileEveryLoadedBlockIsReferenced)
{
    ProbeSignal s({}, 400);
    for (int k = 0; k < 300; ++k)
        ASSERT_NE(s.getBlock(0, k), nullptr);
    EXPECT_TRUE(s.freed.empty());
    // Once released, the next load frees the oldest again.
    s.releaseBlock(0, 5);
    s.releaseBlock(0, 0);
    s.getBlock(0, 300);
    EXPECT_EQ(s.freed, std::vector<int>{0});
}

TEST(SignalTime, ConvertsBetweenSamplesAndSecondsTruncatingTowardZero)
{
    ProbeSignal s(std::vector<int>(500), 0);
    struct Case {
        double seconds;
        int sample;
    } cases[] = {{1.0, 250}, {0.001, 0}, {0.003, 1}, {-0.02, -4}, {0.0, 0}, {-0.001, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(s.timeToSample(c.seconds), c.sample) << c.seconds;
    EXPECT_DOUBLE_EQ(s.sampleToTime(125), 0.5);
    EXPECT_DOUBLE_EQ(s.sampleToTime(-25), -0.1);
    // 500 samples at 250 per second give 2.0 s for both duration and total time.
    EXPECT_DOUBLE_EQ(s.getDuration(), 2.0);
    EXPECT_DOUBLE_EQ(s.getTotalTime(), 2.0);
}

// The step is the range width over 2 to the resolution: 18.18 / 4096 at 12 bits. Changing the
// resolution after the range recomputes it as 18.18 / 65536.
TEST(SignalAmplitude, StepFollowsRangeAndResolution)
{
    ProbeSignal s({}, 0);
    s.setResolution(12);
    s.setAmplitudeRange(-9.09, 9.09);
    EXPECT_EQ(s.getAmplitudeStep(), 18.18 / 4096);
    s.setResolution(16);
    EXPECT_EQ(s.getAmplitudeStep(), 18.18 / 65536);
    EXPECT_EQ(s.getMinAmplitude(), -9.09);
    EXPECT_EQ(s.getMaxAmplitude(), 9.09);
}

// The lookup is exact and case-sensitive. Among the two "aVR" channels it returns the first, 5. A
// prefix such as "aV" finds nothing.
TEST(SignalChannels, FindsNamesExactlyAndSetsTimes)
{
    ProbeSignal s({}, 0, 14);
    s.getChannel(3)->setName("avr");
    s.getChannel(5)->setName("aVR");
    s.getChannel(6)->setName("aVR");
    EXPECT_EQ(s.findChannel("aVR"), s.getChannel(5));
    EXPECT_EQ(s.findChannel("AVR"), nullptr);
    EXPECT_EQ(s.findChannel("aV"), nullptr);

    // Thirteen entries each, the number setChannelTimes reads; channel 13 keeps the 7.0 set by
    // hand until clearChannelTimes zeroes every channel.
    float start[13], stop[13];
    for (int i = 0; i < 13; ++i) {
        start[i] = static_cast<float>(i);
        stop[i] = static_cast<float>(i + 10);
    }
    s.getChannel(13)->startTime = 7.0f;
    s.setChannelTimes(start, stop);
    EXPECT_EQ(s.getChannel(12)->startTime, 12.0f);
    EXPECT_EQ(s.getChannel(12)->stopTime, 22.0f);
    EXPECT_EQ(s.getChannel(13)->startTime, 7.0f) << "only the first 13 channels are set";
    s.clearChannelTimes();
    EXPECT_EQ(s.getChannel(12)->stopTime, 0.0f);
    EXPECT_EQ(s.getChannel(13)->startTime, 0.0f);
}

// At most three bytes are kept, and a cut never splits the two-byte UTF-8 character. "+120"
// becomes "+12". A string ending in that character after two digits would need four bytes, so only
// "90" is kept, not half the character.
TEST(SignalHeartAxis, KeepsAtMostThreeBytesOnCharacterBoundaries)
{
    ProbeSignal s({}, 0);
    EXPECT_EQ(s.getHeartAxis(), "");
    struct Case {
        const char* in;
        const char* kept;
    } cases[] = {{"60", "60"}, {"-30", "-30"}, {"+120", "+12"}, {"\xC2\xB1" "90", "\xC2\xB1" "9"},
                 {"9\xC2\xB1" "0", "9\xC2\xB1"}, {"90\xC2\xB1", "90"}};
    for (const Case& c : cases) {
        s.setHeartAxis(c.in);
        EXPECT_EQ(s.getHeartAxis(), c.kept) << c.in;
    }
}

// An observer added twice is notified twice, in the order added. removeObserver drops both
// entries. appendChannelData with no data still notifies.
TEST(SignalObservers, NotifiesInOrderAndRemovesEveryOccurrence)
{
    ProbeSignal s({}, 0);
    std::vector<int> log;
    CountingObserver a(&log, 1), b(&log, 2);
    s.addObserver(&a);
    s.addObserver(&b);
    s.addObserver(&a);
    s.notifyObservers();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 1}));
    s.removeObserver(&a);
    log.clear();
    s.appendChannelData(nullptr, 0);
    EXPECT_EQ(log, std::vector<int>{2});
}

TEST(ChannelEnvelope, SpreadsTheRemainderAndCarriesTheProbeValue)
{
    // Sample i is i, so each column's maximum is the last sample it covers
    // and its minimum the value carried from the column before.
    std::vector<int> ramp(40);
    for (int i = 0; i < 40; ++i)
        ramp[i] = i;
    ProbeSignal s(ramp, 0);
    // The -1 sentinels show which slots the call writes: only columns 1 to 4 change, and slots 0
    // and 5 stay -1.
    int mn[6] = {-1, -1, -1, -1, -1, -1}, mx[6] = {-1, -1, -1, -1, -1, -1};
    s.getChannel(0)->getEnvelopeLinear(20, 10, mn, mx, 1, 4);
    // Column ends 22, 25, 27, 30 (widths 2, 3, 2, 3); sample 20 is never read.
    EXPECT_EQ(std::vector<int>(mx, mx + 6), (std::vector<int>{-1, 21, 24, 26, 29, -1}));
    EXPECT_EQ(std::vector<int>(mn, mn + 6), (std::vector<int>{-1, 21, 21, 24, 26, -1}));
}

// Nothing is written for zero samples, zero columns, or fewer samples than columns (3 samples over
// 4 columns).
TEST(ChannelEnvelope, WritesNothingForEmptyOrTooNarrowInput)
{
    ProbeSignal s(std::vector<int>(40, 5), 0);
    struct Case {
        int n, m;
    } cases[] = {{0, 4}, {10, 0}, {3, 4}};
    for (const Case& c : cases) {
        int mn[4] = {-1, -1, -1, -1}, mx[4] = {-1, -1, -1, -1};
        s.getChannel(0)->getEnvelopeLinear(0, c.n, mn, mx, 0, c.m);
        EXPECT_EQ(std::vector<int>(mn, mn + 4), std::vector<int>(4, -1)) << c.n << "/" << c.m;
        EXPECT_EQ(std::vector<int>(mx, mx + 4), std::vector<int>(4, -1)) << c.n << "/" << c.m;
    }
}

// 10000 samples over 10 columns give 1000 per column; the read count stays near 17 per column, so
// the envelope probes samples rather than reading all 10000.
TEST(ChannelEnvelope, ProbesAtMostAboutSixteenSamplesPerColumn)
{
    std::vector<int> samples(10000);
    samples[5000] = 99; // falls between probes of the 1000-wide column
    ProbeSignal s(samples, 0);
    int mn[10], mx[10];
    s.getChannel(0)->getEnvelopeLinear(0, 10000, mn, mx, 0, 10);
    EXPECT_LE(s.sampleReads, 10 * 17 + 1);
    EXPECT_EQ(mx[5], 0);
}

TEST(ChannelEnvelope, CircularWindowWrapsAtTheNewestSample)
{
    // 20 samples; a window of 10 starting at 15 runs past the newest sample
    // and continues from sample 5 as a ring would.
    std::vector<int> ramp(20);
    for (int i = 0; i < 20; ++i)
        ramp[i] = i;
    ProbeSignal s(ramp, 0);
    int mn[2], mx[2];
    // With the wrap flag, column 0 covers samples 15 to 19.
    s.getChannel(0)->getEnvelope(15, 10, mn, mx, 0, 2, true);
    EXPECT_EQ(mx[0], 19);
    EXPECT_EQ(mn[0], 16);
    // Column 0's end wraps to 10, so column 1 ends at 15 and probes 9 to 14,
    // starting from the value 19 carried over.
    EXPECT_EQ(mn[1], 9);
    EXPECT_EQ(mx[1], 19);
    // Without the flag, column 1 reads indices 20 to 24, which the probe returns as 0; the 19
    // carried from column 0 stays its maximum.
    s.getChannel(0)->getEnvelope(15, 10, mn, mx, 0, 2, false);
    EXPECT_EQ(mn[1], 0) << "without the flag it reads zeros past the newest sample";
    EXPECT_EQ(mx[1], 19);
}

// The limits -8 and 8 are inclusive, since 8 and -8 alone are not reported. The run end is the
// first index back in range or the search end. Only the first run is reported. Samples before
// start are ignored. An empty range returns false and leaves both outputs untouched.
TEST(ChannelFindOutOfRange, ReportsTheFirstRun)
{
    struct Case {
        std::vector<int> samples;
        int start, end;
        bool found;
        int first, runEnd;
    } cases[] = {
        {{0, 5, 9, 9, 0}, 0, 5, true, 2, 4},
        {{0, 9, 9}, 0, 3, true, 1, 3},
        {{0, -9, 0, 9, 9}, 0, 5, true, 1, 2},
        {{0, 8, -8, 0}, 0, 4, false, -1, -1},
        {{9, 9, 0, 9}, 2, 4, true, 3, 4},
        {{9, 9}, 1, 1, false, -1, -1},
    };
    for (const Case& c : cases) {
        ProbeSignal s(c.samples, 0);
        int first = -1, runEnd = -1;
        EXPECT_EQ(s.getChannel(0)->findOutOfRange(c.start, c.end, -8, 8, &first, &runEnd),
                  c.found);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(runEnd, c.runEnd);
    }
}

// The 5000-sample run from 4000 to 9000 is reported whole, so the search keeps following a run
// across however it reads the samples.
TEST(ChannelFindOutOfRange, FollowsARunAcrossReadChunks)
{
    std::vector<int> samples(10000);
    for (int i = 4000; i < 9000; ++i)
        samples[i] = 100;
    ProbeSignal s(samples, 0);
    int first = 0, runEnd = 0;
    ASSERT_TRUE(s.getChannel(0)->findOutOfRange(10, 10000, -8, 8, &first, &runEnd));
    EXPECT_EQ(first, 4000);
    EXPECT_EQ(runEnd, 9000);
}
