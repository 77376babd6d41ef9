#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "AcquisitionTestSupport.h"
#include "acquisition/IErgoDriverObserver.h"
#include "acquisition/TSource.h"
#include "acquisition/TVclErgoDriver.h"
#include "platform/TextError.h"
#include "signal/TBufferedSignal.h"

namespace {

constexpr int kRate = 800;
constexpr int kThreshold = kRate / 15;  // 53 frames

// Frame i carries 100 * channel + i % 100 in each channel.
std::int16_t valueOf(int frame, int channel)
{
    return static_cast<std::int16_t>(100 * channel + frame % 100);
}

// A source whose queue, reader state and stop result the test sets.
class FakeSource : public TSource {
public:
    void pushFrames(int count)
    {
        std::lock_guard guard(mutex);
        for (int i = 0; i < count; ++i, ++pushed) {
            sourceframe::Slots slots{};
            for (int c = 0; c < sourceframe::kSlots; ++c)
                slots[static_cast<std::size_t>(c)] = valueOf(pushed, c);
            const auto bytes = sourceframe::encode(slots);
            queue.insert(queue.end(), bytes.begin(), bytes.end());
        }
        available = static_cast<int>(queue.size());
    }
    void pushPulse(int sample)
    {
        std::lock_guard guard(mutex);
        pulses.push_back(sample);
    }

    bool open(const char*) override { return true; }
    void start() override
    {
        ++starts;
        if (onStart)
            onStart();
        running = true;
    }
    bool isRunning() override { return running; }
    int getReaderStatus() override { return 0; }
    int getAvailableBytes() override { return available; }
    int read(char* destination, int count) override
    {
        std::lock_guard guard(mutex);
        int n = std::min<int>(count, static_cast<int>(queue.size()));
        if (shortReads)
            n = std::max(0, n - 1);
        std::copy_n(queue.begin(), n, destination);
        queue.erase(queue.begin(), queue.begin() + n);
        available = static_cast<int>(queue.size());
        return n;
    }
    int getPacemakerPulse() override
    {
        std::lock_guard guard(mutex);
        if (pulses.empty())
            return 0;
        const int pulse = pulses.front();
        pulses.pop_front();
        return pulse;
    }
    void restoreBaseline() override { ++restores; }
    bool isRestoringBaseline(int) override { return true; }
    void setGroup(int group) override { this->group = group; }
    bool stop() override
    {
        ++stops;
        running = false;
        return stopResult;
    }
    bool checkDeviceType(const std::string&) override { return true; }
    int getChannelCount() override { return 13; }
    int getSampleRate() override { return kRate; }
    int getBytesPerSample() override { return 2; }
    int getResolution() override { return 12; }
    double getMinValue() override { return -9.09; }
    double getMaxValue() override { return 9.09; }
    std::string getErrorText() override { return {}; }
    int getGroup() override { return group; }
    void abort() override {}
    int getReaderError() override { return readerError; }

    std::function<void()> onStart;
    std::atomic<bool> running{false};
    std::atomic<bool> stopResult{true};
    std::atomic<bool> shortReads{false};
    std::atomic<int> readerError{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> restores{0};
    std::atomic<int> group{1};

private:
    std::mutex mutex;
    std::deque<char> queue;
    std::deque<int> pulses;
    std::atomic<int> available{0};
    int pushed = 0;
};

// Writes down what the driver tells, checking it is told on the main thread.
class Recorder : public IErgoDriverObserver {
public:
    void onData(TErgoDriver* driver) override
    {
        note("data " + std::to_string(driver->getSignal()->getSampleCount()));
    }
    void onPacemakerPulse(TErgoDriver*, int sample) override { note("pulse " + std::to_string(sample)); }
    void onCommunicationLost(TErgoDriver*) override { note("lost"); }
    void onError(TErgoDriver*, const char* text) override { note(std::string("error ") + text); }

    int count(const std::string& event) const
    {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    std::vector<std::string> events;
    bool offMainThread = false;

private:
    void note(const std::string& event)
    {
        offMainThread = offMainThread || !MainThreadDispatcher::instance().isMainThread();
        events.push_back(event);
    }
};

// Counts the hand-overs workers post to the main thread, which a test that
// runs none of them can wait for: a worker that has posted one waits in it.
class HandOverCounter {
public:
    HandOverCounter()
    {
        MainThreadDispatcher::instance().setWakeUpHandler([this] { ++posted; });
    }
    ~HandOverCounter() { MainThreadDispatcher::instance().setWakeUpHandler({}); }
    HandOverCounter(const HandOverCounter&) = delete;
    HandOverCounter& operator=(const HandOverCounter&) = delete;

    bool waitFor(int count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (posted.load() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::atomic<int> posted{0};
};

struct DriverRig {
    DriverRig() : signal(100, 8000, 13, kRate), driver(&source, &signal) { driver.addObserver(&recorder); }

    // First made, last gone: it outlives the driver's thread.
    HandOverCounter handOvers;
    FakeSource source;
    TBufferedSignal<short> signal;
    Recorder recorder;
    TVclErgoDriver driver;
};

} // namespace

TEST(TVclErgoDriver, PullsOnlyWhenMoreThanAFifteenthOfASecondIsWaiting)
{
    DriverRig rig;
    rig.source.pushFrames(kThreshold);
    rig.driver.start();
    EXPECT_FALSE(pumpUntil([&] { return !rig.recorder.events.empty(); }, 200ms));
    EXPECT_EQ(rig.signal.getSampleCount(), 0);

    rig.source.pushFrames(1);
    ASSERT_TRUE(pumpUntil([&] { return !rig.recorder.events.empty(); }));
    EXPECT_EQ(rig.recorder.events, std::vector<std::string>({"data 54"}));
    for (int i = 0; i < 54; ++i)
        for (int c = 0; c < 13; ++c)
            ASSERT_EQ(rig.signal.getSample(c, i), valueOf(i, c)) << "frame " << i << " channel " << c;
    EXPECT_TRUE(rig.driver.stop());
    EXPECT_FALSE(rig.recorder.offMainThread);
    EXPECT_EQ(rig.source.starts, 1);
    EXPECT_EQ(rig.source.stops, 1);
}

TEST(TVclErgoDriver, ABacklogDrainsInOneSecondBlocks)
{
    DriverRig rig;
    rig.source.pushFrames(2000);  // 2.5 s
    rig.driver.start();
    ASSERT_TRUE(pumpUntil([&] { return rig.recorder.events.size() == 3; }));
    EXPECT_EQ(rig.recorder.events, std::vector<std::string>({"data 800", "data 1600", "data 2000"}));
    EXPECT_TRUE(rig.driver.stop());
}

TEST(TVclErgoDriver, MaskedChannelsArriveAsZerosAndPulsesComeBeforeTheirBlock)
{
    DriverRig rig;
    rig.driver.setChannelMask(3, 1);
    rig.driver.setChannelMask(12, 0xFF);
    rig.source.pushPulse(17);
    rig.source.pushPulse(40);
    rig.source.pushFrames(100);
    rig.driver.start();
    ASSERT_TRUE(pumpUntil([&] { return rig.recorder.count("data 100") == 1; }));
    EXPECT_EQ(rig.recorder.events, std::vector<std::string>({"pulse 17", "pulse 40", "data 100"}));
    EXPECT_EQ(rig.source.restores, 0);
    for (int i = 0; i < 100; ++i)
        for (int c = 0; c < 13; ++c)
            ASSERT_EQ(rig.signal.getSample(c, i), c == 3 || c == 12 ? 0 : valueOf(i, c));

    // A mask cleared later lets the channel through again; a baseline
    // restore goes to the source with the next pull.
    rig.driver.setChannelMask(3, 0);
    rig.driver.restoreBaseline();
    rig.source.pushFrames(60);
    ASSERT_TRUE(pumpUntil([&] { return rig.recorder.count("data 160") == 1; }));
    EXPECT_EQ(rig.source.restores, 1);
    EXPECT_EQ(rig.signal.getSample(3, 150), valueOf(150, 3));
    EXPECT_EQ(rig.signal.getSample(12, 150), 0);
    EXPECT_TRUE(rig.driver.stop());
}

TEST(TVclErgoDriver, ALostSourceIsReportedOnceAndStoppedOnce)
{
    struct Case {
        const char* name;
        std::function<void(FakeSource&)> lose;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"reader aborted", [](FakeSource& s) { s.readerError = -1; }, {"lost"}},
        {"source no longer running", [](FakeSource& s) { s.running = false; }, {"lost"}},
        // The whole frames a failing read still delivered are kept.
        {"short read", [](FakeSource& s) {
             s.shortReads = true;
             s.pushFrames(60);
         }, {"data 59", "lost"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        rig.driver.start();
        ASSERT_TRUE(pumpUntil([&] { return rig.source.starts == 1; }));
        c.lose(rig.source);
        ASSERT_TRUE(pumpUntil([&] { return rig.source.stops == 1; }));
        EXPECT_EQ(rig.recorder.events, c.events);
        // The thread stopped the source itself; the driver's stop leaves it.
        EXPECT_TRUE(rig.driver.stop());
        EXPECT_EQ(rig.source.stops, 1);
        EXPECT_EQ(rig.recorder.count("lost"), 1);
    }
}

TEST(TVclErgoDriver, FramesReceivedBeforeTheLossAreRecordedBeforeItIsReported)
{
    // Fewer frames than a pass would wait for, and more than one pull takes.
    for (int queued : {40, 1000}) {
        SCOPED_TRACE(queued);
        DriverRig rig;
        rig.source.readerError = -1;
        rig.source.pushFrames(queued);
        rig.driver.start();
        ASSERT_TRUE(pumpUntil([&] { return rig.source.stops == 1; }));
        const std::vector<std::string> expected =
            queued == 40 ? std::vector<std::string>{"data 40", "lost"}
                         : std::vector<std::string>{"data 800", "data 1000", "lost"};
        EXPECT_EQ(rig.recorder.events, expected);
        ASSERT_EQ(rig.signal.getSampleCount(), queued);
        EXPECT_EQ(rig.signal.getSample(2, queued - 1), valueOf(queued - 1, 2));
        EXPECT_TRUE(rig.driver.stop());
    }
}

TEST(TVclErgoDriver, StopWhileTheReaderHasAbortedReportsTheLossOnce)
{
    // Whether the thread is about to notice the abort or is already waiting
    // to hand the loss over, the observers hear of it once and the source is
    // stopped once.
    for (bool handingOver : {false, true}) {
        SCOPED_TRACE(handingOver ? "handing the loss over" : "about to notice");
        DriverRig rig;
        rig.driver.start();
        ASSERT_TRUE(pumpUntil([&] { return rig.source.starts == 1; }));
        const int before = rig.handOvers.posted.load();
        rig.source.stopResult = false;
        rig.source.readerError = -1;
        if (handingOver) {  // without running hand-overs
            ASSERT_TRUE(rig.handOvers.waitFor(before + 1));
        }
        EXPECT_FALSE(rig.driver.stop());
        EXPECT_EQ(rig.recorder.events, std::vector<std::string>({"lost"}));
        EXPECT_EQ(rig.source.stops, 1);
        MainThreadDispatcher::instance().processPending();
        EXPECT_EQ(rig.recorder.count("lost"), 1);
    }
}

TEST(TVclErgoDriver, StopsCleanlyWhileAHandOverIsPending)
{
    DriverRig rig;
    rig.source.pushFrames(100);
    rig.driver.start();
    // The thread pulls the block and waits for the main thread, which does
    // not run hand-overs now.
    ASSERT_TRUE(rig.handOvers.waitFor(1));
    EXPECT_EQ(rig.source.getAvailableBytes(), 0);
    EXPECT_TRUE(rig.driver.stop());
    // The block already pulled went into the signal; nobody was told.
    EXPECT_EQ(rig.signal.getSampleCount(), 100);
    EXPECT_TRUE(rig.recorder.events.empty());
    EXPECT_EQ(rig.source.stops, 1);
    EXPECT_FALSE(rig.driver.isRestoringBaseline(0));
    rig.driver.startGroup(3);  // no source any more: nothing happens
    EXPECT_EQ(rig.source.group, 1);
}

TEST(TVclErgoDriver, GroupsAndBaselineQuestionsGoToTheSource)
{
    DriverRig rig;
    rig.driver.startGroup(4);
    EXPECT_EQ(rig.source.group, 4);
    EXPECT_TRUE(rig.driver.isRestoringBaseline(2));
    EXPECT_TRUE(rig.driver.stop());  // never started: the source is stopped all the same
    EXPECT_FALSE(rig.driver.isRestoringBaseline(2));
    EXPECT_EQ(rig.source.stops, 1);
}

TEST(TVclErgoDriver, ErrorsEndTheThreadAndReachTheObservers)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string event;
    };
    const Case cases[] = {
        {"exception", [] { throw TextError("no se pudo abrir el archivo"); },
         "error Error: no se pudo abrir el archivo"},
        {"anything else", [] { throw 42; }, "error Error no especificado de la aplicación"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        rig.source.onStart = c.fail;
        rig.driver.start();
        ASSERT_TRUE(pumpUntil([&] { return !rig.recorder.events.empty(); }));
        EXPECT_EQ(rig.recorder.events, std::vector<std::string>({c.event}));
        EXPECT_TRUE(rig.driver.stop());
        EXPECT_EQ(rig.recorder.events.size(), 1u);
    }
}

TEST(TVclErgoDriver, ADriverDeletedWhileRunningEndsItsThread)
{
    HandOverCounter handOvers;
    FakeSource source;
    TBufferedSignal<short> signal(100, 8000, 13, kRate);
    Recorder recorder;
    {
        TVclErgoDriver driver(&source, &signal);
        driver.addObserver(&recorder);
        source.pushFrames(100);
        driver.start();
        ASSERT_TRUE(handOvers.waitFor(1));  // a hand-over is pending
    }
    EXPECT_TRUE(recorder.events.empty());
}

namespace {

// An observer that stops the driver from inside the loss notice, as an
// engine reset from a message box would.
class StoppingObserver : public IErgoDriverObserver {
public:
    void onData(TErgoDriver*) override {}
    void onPacemakerPulse(TErgoDriver*, int) override {}
    void onCommunicationLost(TErgoDriver* driver) override
    {
        ++lost;
        result = driver->stop();
    }
    void onError(TErgoDriver*, const char*) override {}
    int lost = 0;
    bool result = false;
};

} // namespace

TEST(TVclErgoDriver, AStopFromInsideTheLossNoticeDoesNotWaitForItself)
{
    FakeSource source;
    TBufferedSignal<short> signal(100, 8000, 13, kRate);
    StoppingObserver observer;
    {
        TVclErgoDriver driver(&source, &signal);
        driver.addObserver(&observer);
        driver.start();
        ASSERT_TRUE(pumpUntil([&] { return source.starts == 1; }));
        source.readerError = -1;
        ASSERT_TRUE(pumpUntil([&] { return observer.lost == 1; }));
        EXPECT_TRUE(observer.result);
    }
    EXPECT_EQ(observer.lost, 1);
    EXPECT_EQ(source.stops, 1);
}

// A block pulled from the source and waiting for the main thread is still
// held by the driver, so a group change handled meanwhile knows those frames
// come first; once appended, none is held.
TEST(TVclErgoDriver, TheBlockWaitingForTheMainThreadIsCountedAsHeld)
{
    DriverRig rig;
    EXPECT_EQ(rig.driver.getFramesHeld(), 0);
    rig.source.pushFrames(100);
    rig.driver.start();
    // Nothing is run on the main thread yet: the worker waits in its first
    // hand-over with the block it pulled.
    ASSERT_TRUE(rig.handOvers.waitFor(1));
    EXPECT_EQ(rig.driver.getFramesHeld(), 100);
    EXPECT_EQ(rig.source.getAvailableBytes(), 0);
    ASSERT_TRUE(pumpUntil([&] { return rig.signal.getSampleCount() == 100; }));
    EXPECT_EQ(rig.driver.getFramesHeld(), 0);
    EXPECT_TRUE(rig.driver.stop());
}
