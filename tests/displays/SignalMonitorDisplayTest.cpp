#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "displays/SignalMonitorDisplay.h"

namespace {

constexpr TColor kTrace = 0xFF0000;
constexpr TColor kClip = 0x00FF00;

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        place(monitor, 1000, 400);
        monitor.setColorCode("Signal", kTrace);
        monitor.setColorCode("ClippedSignal", kClip);
    }
    TSignalMonitorDisplay monitor;
};

TEST_F(MonitorTest, ViewTimeIsClampedAndScaledByTheWidthUnit)
{
    struct Case {
        double viewTime;
        double widthUnit;
        double span;
    } cases[] = {{1.0, 1.0, 2.0}, {100, 1.0, 60.0}, {5, 0.5, 2.5}, {5, 2.0, 10.0}};
    for (const Case& c : cases) {
        monitor.setWidthUnit(c.widthUnit);
        monitor.setViewTime(c.viewTime);
        EXPECT_DOUBLE_EQ(monitor.getViewTime(), c.span) << c.viewTime << " x " << c.widthUnit;
    }
    // The width unit re-applies the stored view time.
    monitor.setViewTime(4);
    monitor.setWidthUnit(1.5);
    EXPECT_DOUBLE_EQ(monitor.getViewTime(), 6.0);
}

// 6.5 s at 250 Hz: +100 before 6.0 s, -100 from 6.0 s on.
TEST_F(MonitorTest, SweepDrawsTheNewPageFromTheLeftAndTheOldOneRightOfTheCursor)
{
    auto signal = makeSignal(250, 1, 1625, [](int, int i) { return i < 1500 ? 100 : -100; });
    monitor.setWidthUnit(0.5);
    monitor.setViewTime(2.0);  // a 1 s page: 250 samples on 1000 columns
    monitor.setActive(true);
    monitor.setSignal(signal.get());
    const QImage& image = monitor.getBitmap();
    const int baseline = 200;
    // 100 raw steps at 80 px/mV; the arithmetic shifts floor, so -100 goes
    // one pixel further down than +100 goes up.
    // The cursor stands after the newest sample: 124 samples x 4 px.
    EXPECT_EQ(rowsOf(image, 496, kTrace).size(), 400u);
    EXPECT_EQ(rowsOf(image, 200, kTrace), std::vector<int>{baseline + 36});
    EXPECT_EQ(rowsOf(image, 700, kTrace), std::vector<int>{baseline - 35});
    EXPECT_EQ(rowsOf(image, 999, kTrace), std::vector<int>{baseline - 35});
}

TEST_F(MonitorTest, SweepMarksClippedSamples)
{
    auto signal = makeSignal(250, 1, 200, [](int, int) { return 0; });
    FixedClipping clipping({{50, 60}});
    monitor.setWidthUnit(0.5);
    monitor.setViewTime(2.0);
    monitor.setActive(true);
    monitor.setClippingFinder(&clipping);
    monitor.setSignal(signal.get());
    const QImage& image = monitor.getBitmap();
    EXPECT_TRUE(pixelIs(image, 50 * 4 + 1, 200, kClip));
    EXPECT_TRUE(pixelIs(image, 59 * 4 + 1, 200, kClip));
    EXPECT_TRUE(pixelIs(image, 60 * 4 + 1, 200, kTrace));
    EXPECT_TRUE(pixelIs(image, 49 * 4 + 1, 200, kTrace));
}

TEST_F(MonitorTest, InactiveWindowShowsTheLeadsOwnStretch)
{
    // 20 s at 250 Hz, the lead acquired from 10 to 12 s: 5 s span on 1000
    // columns means 200 px per second, so 400 columns and the cursor at 400.
    auto signal = makeSignal(250, 1, 5000, [](int, int i) { return i >= 2500 && i < 3000 ? 300 : 0; });
    setLeadTimes(*signal, 10.0, 12.0);
    monitor.setSignal(signal.get());
    const QImage& image = monitor.getBitmap();
    EXPECT_EQ(rowsOf(image, 10, kTrace), std::vector<int>{200 - 106});
    EXPECT_EQ(rowsOf(image, 399, kTrace), std::vector<int>{200 - 106});
    EXPECT_EQ(rowsOf(image, 400, kTrace).size(), 400u);  // cursor
    EXPECT_TRUE(rowsOf(image, 401, kTrace).empty());
    EXPECT_TRUE(rowsOf(image, 900, kTrace).empty());
}

TEST_F(MonitorTest, ActiveWindowFillsFromTheStartTimeThenScrolls)
{
    auto signal = makeSignal(250, 1, 750, [](int, int) { return 0; });
    monitor.setActive(true);
    monitor.setSignal(signal.get());
    // 3 s of 5: 600 columns drawn, the cursor at the newest sample.
    const QImage& image = monitor.getBitmap();
    EXPECT_FALSE(rowsOf(image, 598, kTrace).empty());
    EXPECT_EQ(rowsOf(image, 599, kTrace).size(), 400u);
    EXPECT_TRUE(rowsOf(image, 700, kTrace).empty());

    auto longer = makeSignal(250, 1, 5000, [](int, int) { return 0; });
    monitor.setSignal(longer.get());
    EXPECT_FALSE(rowsOf(image, 998, kTrace).empty());  // the whole width
    EXPECT_EQ(rowsOf(image, 500, kTrace).size(), 1u);  // no cursor inside
}

TEST_F(MonitorTest, StripsLeadNamesAndNoSignal)
{
    auto signal = makeSignal(250, 3, 2000, [](int, int) { return 0; });
    signal->getChannel(0)->setName("I");
    signal->getChannel(2)->setName("III");
    monitor.setActive(true);
    monitor.setSignal(signal.get());
    place(monitor, 1000, 600);
    const QImage& image = monitor.getBitmap();
    EXPECT_EQ(rowsOf(image, 800, kTrace), (std::vector<int>{100, 300, 500}));
    EXPECT_EQ(monitor.getVisibleChannelCount(), 3);
    // Hiding a lead gives the others its room.
    monitor.setVisibleChannel(1, false);
    EXPECT_EQ(rowsOf(image, 800, kTrace), (std::vector<int>{150, 450}));
    EXPECT_EQ(monitor.getVisibleChannelCount(), 2);

    // Without a signal the picture stays as it was.
    QImage before = image.copy();
    monitor.setSignal(nullptr);
    EXPECT_EQ(monitor.getBitmap(), before);
    EXPECT_EQ(monitor.getVisibleChannelCount(), 0);
}

TEST_F(MonitorTest, EmptyColourEntriesDrawInTheDefaultColour)
{
    auto signal = makeSignal(250, 1, 2000, [](int, int) { return 0; });
    monitor.setSignal(signal.get());
    monitor.setColorCode("Background", -1);
    monitor.setColorCode("Grid", -1);
    EXPECT_EQ(monitor.getColorTable().getValue("Grid"), QString());
    EXPECT_TRUE(pixelIs(monitor.getBitmap(), 3, 3, 0xFFFFFF));
    EXPECT_TRUE(pixelIs(monitor.getBitmap(), 40, 3, 0xC0C0C0));
}

}  // namespace

#include "signal/TBeatAverager.h"

namespace {

// An averager over a 250 Hz signal with a 200-unit spike every second, fed
// with the regular beats of its first 10 s.
struct AveragedSignal {
    AveragedSignal()
    {
        signal = makeSignal(250, 2, 2500, [](int, int i) { return i % 250 == 125 ? 200 : 0; });
        beats = std::make_unique<VectorBeatList>(signal.get());
        averager = std::make_unique<TBeatAverager>(signal.get(), beats.get(), 20.0);
        for (int i = 1; i < 9; ++i) {
            TBeat beat(0, signal.get());
            beat.time = i + 0.2;
            beat.duration = 0.6;
            beat.valid = true;
            beat.setValue(TBeat::RR, 1.0);
            beat.setValue(TBeat::ReferenceRR, 1.0);
            for (int lead = 0; lead < 2; ++lead) {
                beat.setLeadValue(lead, TBeat::RPeak, i + 0.5);
                beat.setLeadValue(lead, TBeat::QRSPolarity, 1);
            }
            beats->addBeat(beat);
            averager->addBeat(beat);
        }
    }
    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<VectorBeatList> beats;
    std::unique_ptr<TBeatAverager> averager;
};

TEST(MonitorLabels, StLevelsPrintWithSignAndOneDecimal)
{
    EXPECT_EQ(TSignalMonitorDisplay::stLabel(0.05), QStringLiteral("---"));
    EXPECT_EQ(TSignalMonitorDisplay::stLabel(-0.09), QStringLiteral("---"));
    EXPECT_EQ(TSignalMonitorDisplay::stLabel(-0.1), QStringLiteral("-0.1"));
    EXPECT_EQ(TSignalMonitorDisplay::stLabel(2), QStringLiteral("+2.0"));
}

TEST_F(MonitorTest, AveragesPanelTakesTheTemplatesShareOfTheSpan)
{
    AveragedSignal data;
    ASSERT_GT(data.averager->getAveragedBeatCount(), 0);
    monitor.setActive(true);
    monitor.setSignal(data.signal.get());
    monitor.setAverage(data.averager.get());
    EXPECT_EQ(monitor.getPanelWidth(), 0);  // hidden until asked for
    monitor.setVisibleAverage(true);
    // 0.8 s of 5 s on 1000 px.
    EXPECT_EQ(monitor.getPanelWidth(), 160);
    EXPECT_EQ(monitor.getSignalAreaWidth(), 840);
    const QImage& image = monitor.getBitmap();
    // The separator, 3 px of grid at x = 160.
    EXPECT_TRUE(pixelIs(image, 160, 50, 0xC0C0C0));
    EXPECT_TRUE(pixelIs(image, 161, 50, 0xC0C0C0));
    // The averaged spike: 0.3 s into 0.8 s, about 60 px from the left and
    // 70 px above the first lead's baseline (200 units at 80 px/mV).
    std::vector<int> spike;
    for (int x = 55; x < 66; ++x)
        for (int y : rowsOf(image, x, kTrace))
            spike.push_back(y);
    ASSERT_FALSE(spike.empty());
    EXPECT_NEAR(*std::min_element(spike.begin(), spike.end()), 100 - 70, 2);
    // The ST label sits in the panel's top-right corner of each strip.
    monitor.setSTLevel(0, 1.5);
    monitor.updateGraphic();
    EXPECT_GT(countColor(image.copy(130, 10, 30, 20), 0x808080), 5);
}

TEST_F(MonitorTest, APanelWiderThanTheSpanLeavesNoPageAndStaysOnTheBitmap)
{
    AveragedSignal data;
    monitor.setActive(true);
    monitor.setSignal(data.signal.get());
    monitor.setAverage(data.averager.get());
    monitor.setVisibleAverage(true);
    monitor.setViewTime(2.0);
    monitor.setWidthUnit(0.25);  // a 0.5 s span beside a 0.8 s template
    EXPECT_EQ(monitor.getPanelWidth(), 1000);
    EXPECT_EQ(monitor.getSignalAreaWidth(), 0);
    EXPECT_EQ(monitor.getBitmap().size(), QSize(1000, 400));
}

}  // namespace
