#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include "DisplayTestSupport.h"
#include "displays/LinearEcgDisplay.h"

namespace {

constexpr TColor kTrace = 0xFF0000;
constexpr TColor kClip = 0x00FF00;
constexpr TColor kSelect = 0xD0D0D0;

class StripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        place(strip, 1000, 420);  // a 1000 x 400 bitmap over the scroll bar
        strip.setColorCode("Signal", kTrace);
        strip.setColorCode("ClippedSignal", kClip);
    }
    TLinearEcgDisplay strip;
};

TEST_F(StripTest, ViewTimeAndSpan)
{
    strip.setViewTime(0.5);
    EXPECT_DOUBLE_EQ(strip.getViewTime(), 1.0);
    strip.setViewTime(90);
    EXPECT_DOUBLE_EQ(strip.getViewTime(), 60.0);
    strip.setViewTime(5);
    strip.setWidthUnit(2.0);
    EXPECT_DOUBLE_EQ(strip.getSpan(), 10.0);
    EXPECT_EQ(strip.getBitmap().size(), QSize(1000, 400));
}

TEST_F(StripTest, ANewSignalOpensAtTheEndOfItsLeads)
{
    auto signal = makeSignal(250, 2, 30000, [](int, int) { return 0; });
    setLeadTimes(*signal, 0.0, 120.0);
    strip.setViewTime(5.0);
    strip.setSignal(signal.get());
    EXPECT_EQ(strip.getScrollBar()->minimum(), 50);
    EXPECT_EQ(strip.getScrollMax(), 1251);
    EXPECT_EQ(strip.getPageSize(), 50);
    EXPECT_EQ(strip.getScrollBar()->value(), 1202);
    EXPECT_NEAR(strip.getStartTime(), 115.2, 1e-9);

    // Leads shorter than the span open at their start.
    auto shortLeads = makeSignal(250, 2, 1250, [](int, int) { return 0; });
    setLeadTimes(*shortLeads, 2.0, 5.0);
    strip.setSignal(shortLeads.get());
    EXPECT_EQ(strip.getScrollBar()->value(), 70);
    EXPECT_NEAR(strip.getStartTime(), 2.0, 1e-9);
}

TEST_F(StripTest, ScrollBarAndWheelMoveTheViewAndRaiseTheEvent)
{
    auto signal = makeSignal(250, 1, 30000, [](int, int) { return 0; });
    setLeadTimes(*signal, 0.0, 120.0);
    strip.setViewTime(5.0);
    strip.setSignal(signal.get());
    QSignalSpy scrolled(&strip, &TLinearEcgDisplay::OnScrollChange);

    strip.getScrollBar()->setValue(100);
    EXPECT_NEAR(strip.getStartTime(), 5.0, 1e-9);
    EXPECT_EQ(scrolled.count(), 1);

    wheel(strip, -120);  // towards the user: back by the small change (5)
    EXPECT_EQ(strip.getScrollBar()->value(), 95);
    EXPECT_NEAR(strip.getStartTime(), 4.5, 1e-9);
    EXPECT_EQ(scrolled.count(), 2);
    wheel(strip, 120, Qt::ControlModifier);
    EXPECT_EQ(strip.getScrollBar()->value(), 100);
    EXPECT_EQ(scrolled.count(), 3);

    // The bar's last position shows the last page.
    strip.getScrollBar()->setValue(strip.getScrollBar()->maximum());
    EXPECT_NEAR(strip.getStartTime(), 115.2, 1e-9);
    EXPECT_EQ(scrolled.count(), 4);

    // setStartTime and the keys put the thumb where the view is and raise
    // nothing; the wheel goes on from there.
    strip.setStartTime(30);
    EXPECT_EQ(strip.getScrollBar()->value(), 350);
    press(strip, Qt::Key_Right);  // a tenth of the span
    EXPECT_EQ(strip.getScrollBar()->value(), 355);
    EXPECT_EQ(scrolled.count(), 4);
    wheel(strip, 120);
    EXPECT_NEAR(strip.getStartTime(), 31.0, 1e-9);
}

TEST_F(StripTest, CalibrationPulseTakesTheLastMajorSquare)
{
    auto signal = makeSignal(250, 1, 5000, [](int, int) { return 0; });
    strip.setSignal(signal.get());
    strip.setStartTime(0);  // 10 s span: 2500 samples on 1000 columns
    const QImage& image = strip.getBitmap();
    EXPECT_EQ(rowsOf(image, 500, kTrace), std::vector<int>{200});
    EXPECT_TRUE(rowsOf(image, 965, kTrace) == std::vector<int>{240});  // level 0.5 mV down
    EXPECT_EQ(rowsOf(image, 970, kTrace).size(), 81u);                  // step up to 1 mV
    EXPECT_TRUE(rowsOf(image, 980, kTrace) == std::vector<int>{160});
    EXPECT_EQ(rowsOf(image, 990, kTrace).size(), 81u);                  // and back down
    EXPECT_TRUE(rowsOf(image, 995, kTrace) == std::vector<int>{240});

    strip.setShowCalibrator(false);
    EXPECT_EQ(rowsOf(image, 980, kTrace), std::vector<int>{200});
}

TEST_F(StripTest, TracesAreCentredOnTheirMeanAndMoveWithTheOffset)
{
    auto signal = makeSignal(250, 1, 2500, [](int, int i) { return i % 500 < 250 ? 600 : 400; });
    strip.setSignal(signal.get());
    strip.setStartTime(0);
    EXPECT_EQ(strip.getChannelMean(0), 500);
    const QImage& image = strip.getBitmap();
    // 100 raw steps either side of the mean: 35 px up, 36 px down.
    EXPECT_EQ(rowsOf(image, 50, kTrace), std::vector<int>{165});
    EXPECT_EQ(rowsOf(image, 150, kTrace), std::vector<int>{236});
    press(strip, Qt::Key_Down);  // one millimetre: 8 pixels down
    EXPECT_EQ(rowsOf(image, 50, kTrace), std::vector<int>{173});
    press(strip, Qt::Key_Up);
    press(strip, Qt::Key_Up);
    EXPECT_EQ(rowsOf(image, 50, kTrace), std::vector<int>{157});
}

TEST_F(StripTest, PacemakerMarksAndHighlightAreDrawn)
{
    auto signal = makeSignal(250, 2, 2500, [](int, int) { return 0; });
    FixedPulses pulses({0.5, 2.0, 2.01, 7.0});
    strip.setSignal(signal.get());
    strip.setViewTime(5.0);
    strip.setStartTime(1.0);
    strip.setHighlight(3.0, 4.0);
    strip.setPacemakerPulses(&pulses);
    const QImage& image = strip.getBitmap();
    // 200 px per second: the pulse at 2 s stands at x = 200, 3 px wide and
    // 80 px tall, centred on each of the two baselines.
    EXPECT_TRUE(pixelIs(image, 200, 100 - 30, 0x000080));
    EXPECT_TRUE(pixelIs(image, 200, 300 + 30, 0x000080));
    EXPECT_FALSE(pixelIs(image, 200, 100 - 50, 0x000080));
    EXPECT_FALSE(pixelIs(image, 100, 100 - 30, 0x000080));  // the pulse before the window
    // The highlight fills 3..4 s: columns 400..599, under the grid.
    EXPECT_TRUE(pixelIs(image, 403, 150, 0xF0F0E0));
    EXPECT_FALSE(pixelIs(image, 603, 150, 0xF0F0E0));

    pulses.setVisible(false);
    strip.updateGraphic();
    EXPECT_FALSE(pixelIs(image, 200, 100 - 30, 0x000080));
}

TEST_F(StripTest, LeadNamesSitTenPixelsIntoTheirStrips)
{
    auto signal = makeSignal(250, 3, 2500, [](int, int) { return 0; });
    signal->getChannel(0)->setName("I");
    signal->getChannel(1)->setName("II");
    place(strip, 1000, 620);
    strip.setSignal(signal.get());
    strip.setStartTime(0);
    const QImage& image = strip.getBitmap();
    // Names in "NameLabel" grey from x = 5, 10 px below each 200-px strip's
    // top; the third lead has no name.
    for (int k = 0; k < 3; ++k) {
        const QImage corner = image.copy(0, k * 200, 40, 40);
        int ink = countColor(corner, 0x808080);
        if (k < 2)
            EXPECT_GT(ink, 5) << k;
        else
            EXPECT_EQ(ink, 0);
        EXPECT_EQ(countColor(image.copy(0, k * 200, 40, 10), 0x808080), 0) << k;
    }
}

TEST_F(StripTest, ChannelMeansOfLongSpansDoNotOverflow)
{
    // 120 s at 1000 Hz of 30000: the sum passes 2^31.
    auto signal = makeSignal(1000, 1, 120000, [](int, int) { return 30000; });
    strip.setViewTime(60);
    strip.setWidthUnit(2.0);
    strip.setSignal(signal.get());
    strip.setStartTime(0);
    EXPECT_EQ(strip.getChannelMean(0), 30000);
}

TEST_F(StripTest, CompressedColumnsShowClippingAndDropArtefacts)
{
    // A jump of 2000 raw units inside column 100, a clipped run at 200..210.
    auto signal = makeSignal(250, 1, 2500, [](int, int i) { return i == 251 ? 2000 : 0; });
    FixedClipping clipping({{500, 525}});
    strip.setClippingFinder(&clipping);
    strip.setSignal(signal.get());
    strip.setStartTime(0);
    const QImage& image = strip.getBitmap();
    EXPECT_EQ(rowsOf(image, 100, kTrace), std::vector<int>{200});
    EXPECT_EQ(rowsOf(image, 200, kClip), std::vector<int>{200});
    EXPECT_EQ(rowsOf(image, 209, kClip), std::vector<int>{200});
    EXPECT_EQ(rowsOf(image, 210, kTrace), std::vector<int>{200});
}

TEST_F(StripTest, ExpandedTraceJoinsSamplesAndMarksClippedSegments)
{
    // 2 s span at 250 Hz: 500 samples on 1000 columns, 2 px per sample.
    auto signal = makeSignal(250, 1, 2500, [](int, int) { return 0; });
    FixedClipping clipping({{10, 20}});
    strip.setClippingFinder(&clipping);
    strip.setSignal(signal.get());
    strip.setViewTime(2.0);
    strip.setStartTime(0);
    const QImage& image = strip.getBitmap();
    EXPECT_TRUE(pixelIs(image, 21, 200, kClip));
    EXPECT_TRUE(pixelIs(image, 37, 200, kClip));
    EXPECT_TRUE(pixelIs(image, 41, 200, kTrace));
    EXPECT_TRUE(pixelIs(image, 600, 200, kTrace));
}

class StripBeatsTest : public StripTest {
protected:
    void SetUp() override
    {
        StripTest::SetUp();
        signal = makeSignal(250, 1, 5000, [](int, int) { return 0; });  // 20 s
        beats = std::make_unique<VectorBeatList>(signal.get());
        for (int i = 0; i < 20; ++i)
            beats->add(i * 1.0, 1.0, i != 5);  // beat 5 is a false beat
        strip.setSignal(signal.get());
        strip.setBeatList(beats.get());
        strip.setViewTime(5.0);
        strip.setStartTime(0);
        strip.mouseMode = 1;
    }
    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<VectorBeatList> beats;
};

TEST_F(StripBeatsTest, SelectedBeatIsDrawnAndFollowsKeys)
{
    QSignalSpy selected(&strip, &TLinearEcgDisplay::OnSelectBeat);
    strip.setSelectedBeatId(3);
    EXPECT_EQ(selected.count(), 1);
    strip.setSelectedBeatId(3);
    EXPECT_EQ(selected.count(), 1);
    const QImage& image = strip.getBitmap();
    // Beat 3 lies on columns 600..799 at 200 px per second.
    EXPECT_TRUE(pixelIs(image, 701, 101, kSelect));
    EXPECT_FALSE(pixelIs(image, 501, 101, kSelect));

    press(strip, Qt::Key_Right);
    EXPECT_EQ(strip.getSelectedBeatId(), 4);
    press(strip, Qt::Key_Right);  // the false beat 5 is skipped
    EXPECT_EQ(strip.getSelectedBeatId(), 6);
    EXPECT_NEAR(strip.getStartTime(), 2.0, 1e-9);  // beat 6 ends at 7 s
    press(strip, Qt::Key_Left);
    EXPECT_EQ(strip.getSelectedBeatId(), 4);
    EXPECT_EQ(selected.count(), 4);

    press(strip, Qt::Key_End);
    EXPECT_EQ(strip.getSelectedBeatId(), 19);
    EXPECT_NEAR(strip.getStartTime(), 15.0, 1e-9);
    press(strip, Qt::Key_Home);
    EXPECT_EQ(strip.getSelectedBeatId(), 0);
    EXPECT_DOUBLE_EQ(strip.getStartTime(), 0.0);
    EXPECT_EQ(selected.count(), 6);
}

TEST_F(StripBeatsTest, AFalseBeatIsHatched)
{
    strip.setSelectedBeatId(5);
    const QImage& image = strip.getBitmap();
    int hatched = 0;
    int clear = 0;
    strip.setStartTime(3);  // beat 5 on columns 400..599
    for (int x = 410; x < 590; ++x) {
        if (pixelIs(image, x, 50, kSelect))
            ++hatched;
        else if (pixelIs(image, x, 50, 0xFFFFFF))
            ++clear;
    }
    EXPECT_GT(hatched, 10);
    EXPECT_GT(clear, 10);
}

TEST_F(StripBeatsTest, ClicksSelectOnlyANewBeat)
{
    QSignalSpy selected(&strip, &TLinearEcgDisplay::OnSelectBeat);
    click(strip, 450, 100);  // 2.25 s
    EXPECT_EQ(strip.getSelectedBeatId(), 2);
    EXPECT_EQ(selected.count(), 1);
    click(strip, 480, 100);  // same beat: no event
    EXPECT_EQ(selected.count(), 1);
}

TEST_F(StripBeatsTest, PagingStopsAtTheEnd)
{
    QSignalSpy selected(&strip, &TLinearEcgDisplay::OnSelectBeat);
    strip.setStartTime(13.0);
    press(strip, Qt::Key_PageDown);
    // 13 -> 14 -> 15 -> 16: then start + span passes the 20 s duration.
    EXPECT_NEAR(strip.getStartTime(), 16.0, 1e-9);
    EXPECT_EQ(strip.getSelectedBeatId(), 19);  // the last beat before 23 s
    EXPECT_EQ(selected.count(), 1);
    press(strip, Qt::Key_PageUp);
    EXPECT_NEAR(strip.getStartTime(), 11.0, 1e-9);

    // In caliper mode Home only moves the view.
    strip.mouseMode = 0;
    press(strip, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(strip.getStartTime(), 0.0);
    EXPECT_EQ(selected.count(), 2);
    press(strip, Qt::Key_Right);
    EXPECT_NEAR(strip.getStartTime(), 0.5, 1e-9);
}

TEST_F(StripBeatsTest, KeypadZoomsTheView)
{
    press(strip, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(strip.getViewTime(), 3.75);
    press(strip, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(strip.getViewTime(), 5.0);
    press(strip, Qt::Key_Plus);  // the main keyboard's plus does nothing
    EXPECT_DOUBLE_EQ(strip.getViewTime(), 5.0);
}

TEST(StripStatics, LabelIntervalsAndCaliper)
{
    struct Case {
        int textWidth;
        double span;
        int width;
        int interval;
    } cases[] = {{30, 60, 800, 5}, {30, 5, 1000, 1}, {30, 60, 20, 60}, {30, 30, 100, 30}};
    for (const Case& c : cases)
        EXPECT_EQ(TLinearEcgDisplay::timeLabelInterval(c.textWidth, c.span, c.width), c.interval);

    // Labels fall on whole intervals; a view that starts before the recording
    // labels nothing before its start (no "00:-02").
    auto texts = [](double t0, double span, int interval) {
        QStringList out;
        for (const auto& label : TLinearEcgDisplay::timeLabels(t0, span, interval))
            out << label.second;
        return out;
    };
    EXPECT_EQ(texts(-3.5, 5, 1), (QStringList{"00:00", "00:01"}));
    EXPECT_EQ(texts(58.2, 10, 5), (QStringList{"01:00", "01:05"}));
    EXPECT_EQ(texts(3599.5, 2, 1), (QStringList{"59:59", "01:00:00", "01:00:01"}));
    EXPECT_TRUE(texts(-20, 5, 1).isEmpty());

    // At 200 px/s: 80 px per mV and 0.2 px per ms; the true values print.
    EXPECT_EQ(TLinearEcgDisplay::caliperTexts(200, -80, 1000, 5.0),
              (QStringList{"1000.00 ms.", "1.00 mV."}));
    EXPECT_EQ(TLinearEcgDisplay::caliperTexts(-30, 120, 1000, 5.0),
              (QStringList{"150.00 ms.", "1.50 mV."}));
}

}  // namespace

#include "ClassTestSupport.h"

namespace {

TEST_F(StripBeatsTest, BeatsTakeTheColourOfTheirClassType)
{
    ensureTypeLabels();
    MemoryBeatClassification classification(signal.get(), beats.get());
    TBeatClass* ventricular = classification.createClass(1);
    ventricular->setLabel(1, "Bigeminado");
    ventricular->addBeat(3);
    TBeatClass* supra = classification.createClass(2);
    supra->setLabel(3, nullptr);
    supra->addBeat(2);
    TBeatClass* fusion = classification.createClass(3);
    fusion->setLabel(2, nullptr);
    fusion->addBeat(1);
    strip.setBeatClassification(&classification);
    strip.setColorCode("Supra ventricular", -1);  // an empty entry draws as the trace
    const QImage& image = strip.getBitmap();
    // 200 px per second; beat k covers columns 200 k .. 200 k + 199.
    EXPECT_EQ(rowsOf(image, 700, 0x800080), std::vector<int>{200});
    EXPECT_EQ(rowsOf(image, 500, kTrace), std::vector<int>{200});  // empty entry
    EXPECT_EQ(rowsOf(image, 300, kTrace), std::vector<int>{200});  // no "Fusion" entry
    EXPECT_EQ(rowsOf(image, 100, kTrace), std::vector<int>{200});  // the default class

    // The colour follows the table.
    strip.setColorCode("Ventricular", 0x00FF00);
    EXPECT_EQ(rowsOf(image, 700, 0x00FF00), std::vector<int>{200});
}

}  // namespace
