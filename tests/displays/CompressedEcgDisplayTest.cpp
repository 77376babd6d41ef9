#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>

#include "DisplayTestSupport.h"
#include "displays/CompressedEcgDisplay.h"

namespace {

constexpr TColor kTrace = 0xFF0000;
constexpr TColor kWeak = 0x00FF00;
constexpr TColor kSelect = 0xD0D0D0;

class CompressedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        place(display, 1020, 400);  // a 1000 x 400 bitmap beside the scroll bar
        display.setColorCode("Signal", kTrace);
        display.setColorCode("WeakSignal", kWeak);
    }
    TCompressedEcgDisplay display;
};

TEST_F(CompressedTest, LineLengthAndScrollRange)
{
    auto signal = makeSignal(250, 1, 95 * 250, [](int, int) { return 0; });
    display.setSignal(signal.get());
    EXPECT_EQ(display.getBitmap().size(), QSize(1000, 400));
    display.setLineLength(5);
    EXPECT_DOUBLE_EQ(display.getLineLength(), 10.0);
    EXPECT_EQ(display.getScrollBar()->maximum(), 0);  // 10 lines of 10 lines
    display.setLineCount(5);
    EXPECT_EQ(display.getScrollBar()->maximum(), 5);
    display.setLineCount(0);
    EXPECT_EQ(display.getLineCount(), 5);

    // The start snaps to a whole line when the position moves.
    display.setStartTime(25);
    EXPECT_EQ(display.getScrollBar()->value(), 2);
    EXPECT_DOUBLE_EQ(display.getStartTime(), 20.0);
    display.getScrollBar()->setValue(4);
    EXPECT_DOUBLE_EQ(display.getStartTime(), 40.0);

    wheel(display, -120);  // one line down
    EXPECT_DOUBLE_EQ(display.getStartTime(), 50.0);
    wheel(display, -120, Qt::ControlModifier);  // longer lines
    EXPECT_DOUBLE_EQ(display.getLineLength(), 20.0);

    display.setLineLength(15);
    EXPECT_DOUBLE_EQ(display.getLineLength(), 15.0);
    EXPECT_EQ(display.getScrollBar()->maximum(), 2);  // 7 lines, 5 shown
}

TEST_F(CompressedTest, TracesScaleToTheStripWithWideProducts)
{
    // 16-bit samples, one strip 400 px high, a height factor of 10: v x g
    // passes 2^31 while the trace stays on the bitmap.
    auto signal = makeSignal(250, 1, 2500, [](int, int i) { return i < 1250 ? -1000 : 1000; }, 16);
    display.setLineCount(1);
    display.setChannelHeight(0, 10.0);
    display.setSignal(signal.get());
    const QImage& image = display.getBitmap();
    // (1000 x 256 x 400 x 10) >> 24 = 61 px either side of the middle.
    EXPECT_EQ(rowsOf(image, 800, kTrace), std::vector<int>{200 - 61});
    EXPECT_EQ(rowsOf(image, 200, kTrace), std::vector<int>{200 + 61});
    EXPECT_DOUBLE_EQ(display.getChannelHeight(0), 10.0);
}

TEST_F(CompressedTest, LinesContinueOneAnotherAndCarryTheirTime)
{
    // Line j holds the value 10 j; each line's own mean is removed, so every
    // line lies on its baseline.
    auto signal = makeSignal(250, 2, 100 * 250, [](int, int i) { return (i / 2500) * 10; });
    display.setSignal(signal.get());
    const QImage& image = display.getBitmap();
    // 10 lines of 40 px, 2 leads of 20 px: baselines 10 and 30 of each line.
    EXPECT_EQ(rowsOf(image, 500, kTrace), (std::vector<int>{10, 30, 50, 70, 90, 110, 130, 150, 170, 190,
                                                             210, 230, 250, 270, 290, 310, 330, 350, 370, 390}));
}

class CompressedBeatsTest : public CompressedTest {
protected:
    void SetUp() override
    {
        CompressedTest::SetUp();
        signal = makeSignal(250, 1, 200 * 250, [](int, int) { return 0; });
        beats = std::make_unique<VectorBeatList>(signal.get());
        beats->add(2.0, 0.5);
        beats->add(9.9, 0.4);  // crosses from line 0 into line 1
        beats->add(12.0, 0.5, false);
        beats->add(15.0, 0.5);
        beats->add(150.0, 0.5);
        display.setSignal(signal.get());
        display.setBeatList(beats.get());
        display.mouseMode = 1;
    }
    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<VectorBeatList> beats;
};

TEST_F(CompressedBeatsTest, BeatsAreColouredAcrossLineEnds)
{
    const QImage& image = display.getBitmap();
    // Line 0 (baseline 20): the beat at 2.0..2.5 s is columns 200..249.
    EXPECT_TRUE(pixelIs(image, 220, 20, kTrace));
    EXPECT_TRUE(pixelIs(image, 300, 20, kWeak));
    // The wrapping beat: the end of line 0 and the start of line 1.
    EXPECT_TRUE(pixelIs(image, 995, 20, kTrace));
    EXPECT_TRUE(pixelIs(image, 20, 60, kTrace));
    EXPECT_TRUE(pixelIs(image, 40, 60, kWeak));
    // A false beat is not coloured.
    EXPECT_TRUE(pixelIs(image, 220, 60, kWeak));

    TBeat beat;
    beats->getBeat(1, beat);
    EXPECT_EQ(display.section2graphic(beat), (TRect{990, 0, 30, 80}));
    beats->getBeat(4, beat);
    EXPECT_TRUE(display.section2graphic(beat).isEmpty());

    // Without a beat list every trace is plain.
    display.setBeatList(nullptr);
    EXPECT_TRUE(pixelIs(image, 300, 20, kTrace));
}

TEST_F(CompressedBeatsTest, AWrappingSelectionIsFramedTwice)
{
    QSignalSpy selected(&display, &TCompressedEcgDisplay::OnSelectBeat);
    click(display, 995, 5);
    EXPECT_EQ(display.getSelectedBeat(), 1);
    EXPECT_EQ(selected.count(), 1);
    click(display, 995, 5);  // even when already selected
    EXPECT_EQ(selected.count(), 2);
    const QImage& image = display.getBitmap();
    EXPECT_TRUE(pixelIs(image, 993, 10, kSelect));  // end of line 0
    EXPECT_TRUE(pixelIs(image, 25, 72, kSelect));   // start of line 1
    EXPECT_FALSE(pixelIs(image, 25, 32, kSelect));
    EXPECT_FALSE(pixelIs(image, 993, 72, kSelect));
}

TEST_F(CompressedBeatsTest, KeysWalkTheBeatsAndPages)
{
    QSignalSpy selected(&display, &TCompressedEcgDisplay::OnSelectBeat);
    press(display, Qt::Key_Home);
    EXPECT_EQ(display.getSelectedBeat(), 0);
    press(display, Qt::Key_Right);
    press(display, Qt::Key_Right);  // skips the false beat 2
    EXPECT_EQ(display.getSelectedBeat(), 3);
    press(display, Qt::Key_Up);     // the beat above 15 s: before 5.25 s
    EXPECT_EQ(display.getSelectedBeat(), 0);
    press(display, Qt::Key_Down);   // the beat below: after 11.75 s
    EXPECT_EQ(display.getSelectedBeat(), 2);
    press(display, Qt::Key_End);
    EXPECT_EQ(display.getSelectedBeat(), 4);
    EXPECT_DOUBLE_EQ(display.getStartTime(), 100.0);
    press(display, Qt::Key_PageUp);
    EXPECT_DOUBLE_EQ(display.getStartTime(), 0.0);
    press(display, Qt::Key_PageDown);
    EXPECT_DOUBLE_EQ(display.getStartTime(), 100.0);
    EXPECT_EQ(selected.count(), 8);
}

TEST(CompressedLabels, FirstLabelIsTheNextTenSeconds)
{
    const TDateTime noon = 45000.5;
    EXPECT_EQ(TCompressedEcgDisplay::firstTimeLabel(noon + 3.0 / 86400, 0.0), 43210);
    EXPECT_EQ(TCompressedEcgDisplay::firstTimeLabel(noon, 20.0), 43220);
    EXPECT_EQ(TCompressedEcgDisplay::firstTimeLabel(0.0, 25.5), 30);
    EXPECT_EQ(TCompressedEcgDisplay::firstTimeLabel(0.0, 0.0), 0);
}

}  // namespace

#include "ClassTestSupport.h"

namespace {

TEST_F(CompressedBeatsTest, BeatsTakeTheColourOfTheirClassType)
{
    ensureTypeLabels();
    MemoryBeatClassification classification(signal.get(), beats.get());
    TBeatClass* ventricular = classification.createClass(4);
    ventricular->setLabel(1, nullptr);
    ventricular->addBeat(0);
    display.setBeatClassification(&classification);
    const QImage& image = display.getBitmap();
    EXPECT_TRUE(pixelIs(image, 220, 20, 0x800080));
    EXPECT_TRUE(pixelIs(image, 995, 20, kTrace));
}

}  // namespace
