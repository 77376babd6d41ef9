#include "signal/TAdaptiveGaussianStreamFilter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BeatTestHelpers.h"
#include "platform/TextError.h"
#include "signal/TBeatAverager.h"

namespace {

constexpr int rate = 500;

// A live 500 Hz source with a noisy synthetic ECG, its beats (R every 0.8 s
// from first), a 20 s averager fed with them, and the stream filter with its
// target.
struct LiveChain {
    explicit LiveChain(double seconds, double startTime = 0.0, double first = 0.1,
                       double beatsUntil = 1e9, int sourceRate = rate)
        : clean(syntheticEcg(sourceRate, seconds, first, 0.8))
    {
        std::vector<short> x = clean;
        unsigned state = 99;
        for (short& v : x) {
            state = state * 1103515245u + 12345u;
            v = static_cast<short>(v + static_cast<int>((state >> 16) % 61) - 30);
        }
        input = x;
        source = signalOf(sourceRate, 2, x, 500);
        list = std::make_unique<MemoryBeatList>(source.get());
        averager = std::make_unique<TBeatAverager>(source.get(), list.get(), 20.0);
        for (double r = first; r + 0.5 <= std::min(seconds, beatsUntil); r += 0.8) {
            const TBeat beat = regularBeat(source.get(), r);
            list->addBeat(beat);
            averager->addBeat(beat);
        }
        target = std::make_unique<TBufferedSignal<short>>(500, 500 * 100, 2, sourceRate);
        filter = std::make_unique<TAdaptiveGaussianStreamFilter<short, short>>(
            list.get(), startTime, averager.get());
        filter->setSource(source.get(), 0);
        filter->setTarget(target.get());
    }

    std::vector<short> clean;
    std::vector<short> input;
    std::unique_ptr<TBufferedSignal<short>> source;
    std::unique_ptr<MemoryBeatList> list;
    std::unique_ptr<TBeatAverager> averager;
    std::unique_ptr<TBufferedSignal<short>> target;
    std::unique_ptr<TAdaptiveGaussianStreamFilter<short, short>> filter;
};

} // namespace

TEST(TAdaptiveGaussianStreamFilter, AcceptsOnly500Hz)
{
    LiveChain chain(2.0, 0.0, 0.1, 1e9, 800);
    for (int call = 0; call < 2; ++call) {
        try {
            chain.filter->process();
            FAIL() << "call " << call;
        } catch (const TextError& e) {
            EXPECT_STREQ(e.what(), "TAdaptiveGaussianStreamFilter : unsupported input signal "
                                   "sampling rate (should be 500 hz)");
        }
    }
    EXPECT_EQ(chain.filter->getQrsFlags(), nullptr);
}

TEST(TAdaptiveGaussianStreamFilter, NothingBeforeFourSecondsOfInput)
{
    LiveChain chain(3.0);
    chain.filter->process();
    EXPECT_EQ(chain.target->getSampleCount(), 0);
}

TEST(TAdaptiveGaussianStreamFilter, OutputReachesTheEndOfTheLastValidBeatAtLeastFourSecondsBack)
{
    {
        // Last valid beat: R at 9.7 s, window 9.4 .. 10.2 s; 12 s of input.
        LiveChain chain(12.0, 0.0, 0.1, 10.2);
        TBeat late = regularBeat(chain.source.get(), 10.5);
        late.valid = false;
        chain.list->addBeat(late);
        chain.filter->process();
        EXPECT_EQ(chain.target->getSampleCount(), 4000) << "500 x min(10.2, 12 - 4)";
    }
    {
        LiveChain chain(12.0, 0.0, 0.1, 7.5);
        chain.filter->process();
        // R at 6.5 s ends at 7.0 s: 3500 samples.
        EXPECT_EQ(chain.target->getSampleCount(), 3500);
        chain.filter->process();
        EXPECT_EQ(chain.target->getSampleCount(), 3500) << "a repeated call adds nothing";
    }
}

TEST(TAdaptiveGaussianStreamFilter, FirstNoiseWindowIsCopiedAndTheRestSmoothed)
{
    LiveChain chain(12.0);
    chain.filter->process();
    ASSERT_EQ(chain.target->getSampleCount(), 4000);
    ASSERT_GT(chain.filter->getProcessor(0)->getQrsPower(), 0.0);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(chain.target->getSample(0, i), chain.input[static_cast<size_t>(i)]) << i;
    double noiseIn = 0.0;
    double noiseOut = 0.0;
    for (int i = 1000; i < 4000; ++i) {
        const double c = chain.clean[static_cast<size_t>(i)];
        const double in = chain.input[static_cast<size_t>(i)] - c;
        const double out = chain.target->getSample(0, i) - c;
        noiseIn += in * in;
        noiseOut += out * out;
    }
    EXPECT_LT(noiseOut, 0.5 * noiseIn);
}

TEST(TAdaptiveGaussianStreamFilter, UndetectedStretchCountsAsQrs)
{
    // 7 s of input without beats: the flags trail by 7 s, so 2 s of ones are
    // appended and the output advances to their end, unsmoothed (no power yet).
    LiveChain chain(7.0, 0.0, 0.1, 0.0);
    chain.filter->process();
    TSignal* flags = chain.filter->getQrsFlags();
    ASSERT_EQ(flags->getSampleCount(), 1000);
    for (int i = 0; i < 1000; i += 97)
        EXPECT_EQ(flags->getSample(1, i), 1) << i;
    ASSERT_EQ(chain.target->getSampleCount(), 1000);
    for (int i = 0; i < 1000; i += 13)
        ASSERT_EQ(chain.target->getSample(0, i), chain.input[static_cast<size_t>(i)]) << i;
}

TEST(TAdaptiveGaussianStreamFilter, QrsZonesLieAtTheBeatsOwnTimesAfterARebuild)
{
    // Rebuilt at 6 s: only beats after that count, and their zones are put at
    // their own source samples (not 6 s earlier).
    LiveChain chain(12.0, 6.0);
    chain.filter->process();
    TSignal* flags = chain.filter->getQrsFlags();
    ASSERT_GT(flags->getSampleCount(), 11 * rate);
    EXPECT_EQ(flags->getSample(0, static_cast<int>(5.7 * rate)), 0) << "a beat before the rebuild";
    for (double r = 6.5; r < 11.0; r += 0.8) {
        const int at = static_cast<int>(std::lround(r * rate));
        EXPECT_EQ(flags->getSample(0, at), 1) << "R at " << r;
        EXPECT_EQ(flags->getSample(0, at - 50), 0) << "0.1 s before R at " << r;
        EXPECT_EQ(flags->getSample(0, at + 50), 0) << "0.1 s after R at " << r;
    }
    EXPECT_EQ(flags->getSample(0, static_cast<int>(std::lround(0.5 * rate))), 0);
    EXPECT_GT(chain.target->getSampleCount(), 0);
}

TEST(TAdaptiveGaussianStreamFilter, LongRunIsSplitIntoWholeBuffers)
{
    // 30 s without beats: 25 s of output (12500 samples per lead) in one
    // call, more than one output buffer holds.
    LiveChain chain(30.0, 0.0, 0.1, 0.0);
    chain.filter->process();
    ASSERT_EQ(chain.target->getSampleCount(), 12500);
    EXPECT_EQ(chain.target->getSample(1, 12499), chain.input[12499]);
    EXPECT_EQ(chain.target->getSample(0, 10000), chain.input[10000]);
}

namespace {

// A beat list that keeps only its newest `capacity` beats and renumbers the
// rest from 0 when it drops the oldest, as the live session's ring does.
class RingBeatList : public MemoryBeatList {
public:
    RingBeatList(TSignal* signal, size_t capacity) : MemoryBeatList(signal), capacity(capacity) {}
    int addBeat(const TBeat& beat) override
    {
        MemoryBeatList::addBeat(beat);
        if (beats.size() > capacity)
            beats.erase(beats.begin());
        for (size_t i = 0; i < beats.size(); ++i)
            beats[i].index = static_cast<int>(i);
        return getCount() - 1;
    }

private:
    size_t capacity;
};

} // namespace

TEST(TAdaptiveGaussianStreamFilter, FollowsEveryBeatWhenAFullRingDropsItsOldest)
{
    LiveChain chain(12.0, 0.0, 0.1, 0.0);
    RingBeatList ring(chain.source.get(), 2);
    TAdaptiveGaussianStreamFilter<short, short> filter(&ring, 0.0, chain.averager.get());
    TBufferedSignal<short> target(500, 500 * 100, 2, rate);
    filter.setSource(chain.source.get(), 0);
    filter.setTarget(&target);
    // Beats arrive one at a time between passes; from the third on, each add
    // drops the oldest and renumbers, so an index followed would skip.
    std::vector<double> rs;
    for (double r = 0.1; r + 0.5 <= 6.0; r += 0.8) {
        ring.addBeat(regularBeat(chain.source.get(), r));
        rs.push_back(r);
        filter.process();
    }
    TSignal* flags = filter.getQrsFlags();
    for (double r : rs) {
        const int at = static_cast<int>(std::lround(r * rate));
        ASSERT_LT(at, flags->getSampleCount()) << "R at " << r;
        EXPECT_EQ(flags->getSample(0, at), 1) << "R at " << r;
    }
}
