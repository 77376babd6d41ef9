#include <gtest/gtest.h>

#include <QPainter>

#include "DisplayTestSupport.h"
#include "displays/EcgPaper.h"
#include "displays/TDisplayColorTable.h"
#include "signal/TChannel.h"

namespace {

TEST(EcgPaper, MillimetreScaleFollowsTheWidth)
{
    struct Case {
        int width;
        double major;
        int pixelsPerMv;
    } cases[] = {{1000, 40.0, 80}, {400, 16.0, 32}, {1300, 52.0, 104}, {999, 39.96, 79}};
    for (const Case& c : cases) {
        ecgpaper::Scale s = ecgpaper::scaleForWidth(c.width);
        EXPECT_NEAR(s.major, c.major, 1e-9) << c.width;
        EXPECT_NEAR(s.minor, c.major / 5, 1e-9) << c.width;
        EXPECT_EQ(s.pixelsPerMillivolt, c.pixelsPerMv) << c.width;
    }
}

TEST(EcgPaper, OneMillivoltAt12BitsIs79PixelsAtTheThousandPixelScale)
{
    auto signal = makeSignal(250, 1, 1, [](int, int) { return 0; });
    const int gain = ecgpaper::gainOf(*signal, 1.0);
    EXPECT_EQ(gain, 4654);  // 256 x 18.18 mV
    const int oneMv = static_cast<int>(1.0 / signal->getAmplitudeStep());
    EXPECT_EQ(oneMv, 225);
    EXPECT_EQ(ecgpaper::mapAmplitude(300, oneMv, gain, 80, 12), 300 - 79);
    EXPECT_EQ(ecgpaper::mapAmplitude(300, -oneMv, gain, 80, 12), 300 + 80);  // shifts floor
    // 20 mm/mV doubles the deflection.
    const int doubled = ecgpaper::gainOf(*signal, 0.5);
    EXPECT_EQ(ecgpaper::mapAmplitude(300, oneMv, doubled, 80, 12), 300 - 159);
}

TEST(EcgPaper, LargeGainsDoNotWrap)
{
    // A tenth of the height unit on a 16-bit extreme: v x G passes 2^31.
    const int gain = 256 * 182;  // 18.18 mV at height unit 0.1
    const int y = ecgpaper::mapAmplitude(0, 32767, gain, 80, 16);
    EXPECT_LT(y, 0);
    EXPECT_EQ(y, -static_cast<int>((((32767LL * gain) >> 8) * 80) >> 16));
}

TEST(EcgPaper, ThreeStripsShareSixHundredPixels)
{
    const int s = ecgpaper::stripHeight(600, 3);
    EXPECT_EQ(s, 200);
    EXPECT_EQ(ecgpaper::baselineOf(0, s), 100);
    EXPECT_EQ(ecgpaper::baselineOf(1, s), 300);
    EXPECT_EQ(ecgpaper::baselineOf(2, s), 500);
}

// Grid colour, for pixel checks.
constexpr TColor kGrid = 0x123456;

QImage gridOf(int width, ecgpaper::GridStyle style, double x0 = 0)
{
    QImage image(width, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    ecgpaper::drawGrid(painter, width, 200, x0, style, toQColor(kGrid));
    return image;
}

TEST(EcgPaper, GridDrawsDotsOrLinesBySquareSize)
{
    ensureApplication();
    // M = 40: minor 8 px; dots at minor intersections, solid major lines.
    QImage monitor = gridOf(1000, ecgpaper::GridStyle::Monitor);
    EXPECT_TRUE(pixelIs(monitor, 8, 8, kGrid));
    EXPECT_FALSE(pixelIs(monitor, 9, 8, kGrid));
    EXPECT_TRUE(pixelIs(monitor, 40, 13, kGrid));  // major vertical line
    EXPECT_TRUE(pixelIs(monitor, 13, 40, kGrid));  // major horizontal line

    // M = 16: major lines only.
    QImage coarse = gridOf(400, ecgpaper::GridStyle::Strip);
    EXPECT_FALSE(pixelIs(coarse, 3, 3, kGrid)); // minor 3.2 px: no dot
    EXPECT_TRUE(pixelIs(coarse, 16, 7, kGrid));
    EXPECT_TRUE(pixelIs(coarse, 32, 7, kGrid));

    // M = 52 in the strip: dotted minor lines (gaps within a line).
    QImage fine = gridOf(1300, ecgpaper::GridStyle::Strip);
    int onMinorLine = 0;
    for (int y = 0; y < 40; ++y)
        onMinorLine += pixelIs(fine, 10, y, kGrid) ? 1 : 0;  // x = 10.4 -> 10
    EXPECT_GT(onMinorLine, 5);
    EXPECT_LT(onMinorLine, 40);
    // ... and plain dots in the monitor at the same size.
    QImage fineMonitor = gridOf(1300, ecgpaper::GridStyle::Monitor);
    EXPECT_TRUE(pixelIs(fineMonitor, 10, 10, kGrid));
    EXPECT_FALSE(pixelIs(fineMonitor, 10, 12, kGrid));

    // M < 10: no grid at all.
    EXPECT_EQ(countColor(gridOf(240, ecgpaper::GridStyle::Strip), kGrid), 0);
}

TEST(EcgPaper, GridShiftsWithTheOffset)
{
    ensureApplication();
    QImage shifted = gridOf(1000, ecgpaper::GridStyle::Monitor, -10.0);
    EXPECT_TRUE(pixelIs(shifted, 30, 5, kGrid));  // major at -10 + 40
    EXPECT_FALSE(pixelIs(shifted, 40, 5, kGrid));
}

// Which parts of a window a lead recorded, from the signal's stored lead
// windows: none stored means the whole recording; a lead without one beside
// leads that have one was never recorded; a lead whose group was recorded
// twice holds both windows, and the time between them is not recorded.
TEST(EcgPaper, RecordedStretchesComeFromTheStoredLeadWindows)
{
    using Stretches = std::vector<std::pair<double, double>>;
    using Windows = std::vector<TLeadWindow>;
    struct Case {
        const char* what;
        Windows windows[3];
        int channel;
        double t0, t1;
        Stretches recorded;
    } cases[] = {
        {"no windows stored", {{}, {}, {}}, 1, 2, 7, {{2, 7}}},
        {"started, never stopped", {{{0, 9}}, {{9, 0}}, {}}, 1, 6, 30, {{9, 20}}},
        {"inside its window", {{{0, 9}}, {{9, 18}}, {}}, 1, 10, 15, {{10, 15}}},
        {"window ends inside", {{{0, 9}}, {{9, 18}}, {}}, 0, 6, 11, {{6, 9}}},
        {"window starts inside", {{{0, 9}}, {{9, 18}}, {}}, 1, 6, 11, {{9, 11}}},
        {"after its window", {{{0, 9}}, {{9, 18}}, {}}, 0, 12, 17, {}},
        {"never recorded", {{{0, 9}}, {{9, 18}}, {}}, 2, 0, 5, {}},
        {"no such lead", {{}, {}, {}}, 3, 0, 5, {}},
        {"recorded twice, both in view", {{{0, 4}, {8, 12}}, {{4, 8}}, {}}, 0, 2, 10, {{2, 4}, {8, 10}}},
        {"recorded twice, between them", {{{0, 4}, {8, 12}}, {{4, 8}}, {}}, 0, 5, 7, {}},
        {"recorded twice, the second open", {{{0, 4}, {8, 4}}, {{4, 8}}, {}}, 0, 0, 20, {{0, 4}, {8, 20}}},
        {"the other group between them", {{{0, 4}, {8, 12}}, {{4, 8}}, {}}, 1, 0, 20, {{4, 8}}},
    };
    for (const Case& c : cases) {
        auto signal = makeSignal(250, 3, 20 * 250, [](int, int) { return 0; });
        for (int k = 0; k < 3; ++k)
            signal->getChannel(k)->setWindows(c.windows[k]);
        Stretches seen;
        for (const ecgpaper::RecordedStretch& r : ecgpaper::recordedStretches(*signal, c.channel, c.t0, c.t1))
            seen.push_back({r.from, r.to});
        EXPECT_EQ(seen, c.recorded) << c.what;
    }
    // In samples, for the strip and the paper: the same two stretches.
    auto signal = makeSignal(250, 1, 20 * 250, [](int, int) { return 0; });
    signal->getChannel(0)->setWindows({{0, 4}, {8, 12}});
    EXPECT_EQ(ecgpaper::recordedSamples(*signal, 0, 500, 2000), ecgpaper::SampleRanges({{0, 500}, {1500, 2000}}));
}

TEST(DisplayColorTable, EntriesHoldDecimalColoursOrNothing)
{
    TDisplayColorTable table({{"Signal", 0}, {"Grid", 0xC0C0C0}});
    EXPECT_EQ(table.getValue("Grid"), QString::number(0xC0C0C0));
    table.setColorCode("Grid", -1);
    EXPECT_TRUE(table.hasEntry("Grid"));
    EXPECT_EQ(table.getValue("Grid"), QString());
    TColor c = 1;
    EXPECT_FALSE(table.findColor("Grid", c));
    // Drawing falls back to the control's default for the name.
    EXPECT_EQ(table.getColor("Grid"), 0xC0C0C0);
    table.setColorCode("selGrid", 0x10);
    EXPECT_TRUE(table.findColor("selGrid", c));
    EXPECT_EQ(c, 0x10);
    EXPECT_EQ(table.lines().last(), QStringLiteral("selGrid=16"));
}

TEST(DisplayColorTable, ClassLabelsAreLookedUpBeforeTheirSubtype)
{
    EXPECT_EQ(ecgpaper::classColorName("Ventricular/Prematuro"), QStringLiteral("Ventricular"));
    EXPECT_EQ(ecgpaper::classColorName("Normal"), QStringLiteral("Normal"));
    EXPECT_EQ(ecgpaper::classColorName(nullptr), QString());
}

}  // namespace
