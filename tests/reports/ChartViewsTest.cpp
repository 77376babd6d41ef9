/*
 * Draws the report chart views onto an image and checks pixels: empty views stay white, histogram
 * bars shade by height, and plots and 3D meshes leave their colour on the image. It also checks
 * that each view reads back what SaveToText stored. drawn() and onlyWhiteInside() share one
 * geometry, so a change to the size or scale in one needs the same change in the other.
 */
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ReportTestSupport.h"
#include "reports/TfrxHistogramView.h"
#include "reports/TfrxPlotView.h"
#include "reports/TfrxTrendView.h"
#include "reports/engine/ReportObject.h"

namespace {

// Draws a view of 80 x 50 mm at 4 pixels per millimetre on red paper.
QImage drawn(TfrxCustomGraphicView& view)
{
    ensureApplication();
    // Bounds of 1, 1, 80, 50 mm at 4 pixels per millimetre place the view at pixels 4 to 324
    // across and 4 to 204 down, leaving a 4-pixel red margin in the 328 by 208 image.
    view.setBounds(1, 1, 80, 50);
    QImage image(328, 208, QImage::Format_RGB32);
    // The red paper shows any pixel inside the bounds that the view left undrawn.
    image.fill(Qt::red);
    QPainter painter(&image);
    rpt::DrawContext context;
    context.painter = &painter;
    context.scaleX = context.scaleY = 4;
    view.draw(context);
    return image;
}

bool onlyWhiteInside(const QImage& image)
{
    // Sampling starts 4 pixels inside each edge of the view, so neither the frame line nor the red
    // margin is checked.
    for (int y = 8; y < 200; ++y)
        for (int x = 8; x < 320; ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

}  // namespace

// Views without data or with an empty range draw only their white frame.
TEST(ChartViews, EmptyViewsDrawOnlyWhite)
{
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TfrxCustomGraphicView>()> make;
    };
    const Case cases[] = {
        {"histogram never fed", [] { return std::make_unique<TfrxHistogramView>(); }},
        {"histogram of zeros",
         [] {
             auto v = std::make_unique<TfrxHistogramView>();
             v->bins = {0, 0, 0};
             return v;
         }},
        {"plot without points", [] { return std::make_unique<TfrxPlotView>(); }},
        {"plot with an empty x range",
         [] {
             auto v = std::make_unique<TfrxPlotView>();
             v->x = {0, 1};
             v->y = {0, 1};
             // Here the points exist, but the x range has zero width, so there is nowhere to place
             // them.
             v->xMax = v->xMin;
             return v;
         }},
        {"3D plot with an empty z range",
         [] {
             auto v = std::make_unique<TfrxPlot3DView>();
             v->zMax = v->zMin;
             return v;
         }},
        {"trend with xMin equal to xMax", [] { return std::make_unique<TfrxTrendView>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto view = c.make();
        EXPECT_TRUE(onlyWhiteInside(drawn(*view)));
    }
}

TEST(ChartViews, HistogramBarsShadeFromHalfToFullColour)
{
    TfrxHistogramView view;
    view.bins = {0, 5, 10, 5};
    view.xMin = 0;
    view.xMax = 4;
    view.labelStep = 1;
    view.labelFormat = "0";
    // Colours are in blue-green-red order, so 0xff0000 is full blue and 0x0000ff is red.
    view.colour = 0xff0000;  // full blue
    const QImage image = drawn(view);
    image.save(picturesFolder() + QStringLiteral("/histogram-view.png"));
    // Bars of a quarter of the width each; sample them just above the axis.
    const int y = 4 + static_cast<int>(40 * 4 * 0.8);
    // x = 4 + 120 = 124 is the middle of the second quarter, bin 5, half the highest bin. x = 4 +
    // 200 = 204 is the middle of the third quarter, bin 10, the highest bin.
    const QColor half(image.pixel(4 + 80 * 4 * 3 / 8, y)), full(image.pixel(4 + 80 * 4 * 5 / 8, y));
    EXPECT_EQ(full.blue(), 255);
    EXPECT_EQ(full.red(), 0);
    // A bar at half the highest bin gets its channel halfway from 127 to 255, which is 191; the
    // highest bar gets 255.
    EXPECT_EQ(half.blue(), 127 + (255 - 127) / 2);
    // Stored and read back.
    TfrxHistogramView copy;
    copy.Persistidor = view.SaveToText();
    copy.LoadFromText();
    EXPECT_EQ(copy.bins, view.bins);
    EXPECT_EQ(copy.colour, view.colour);
    EXPECT_EQ(copy.labelFormat, "0");
}

TEST(ChartViews, AxisLabelsAreClockTimesOrNumbersByTheirFormat)
{
    // For clock formats, the value is a fraction of a day: 0.5 is noon, and 0.75 plus 90 seconds
    // is 18:01:30.
    EXPECT_EQ(formatAxisLabel(0.5, "hh:nn"), QStringLiteral("12:00"));
    EXPECT_EQ(formatAxisLabel(0.75 + 90.0 / 86400, "hh:nn:ss"), QStringLiteral("18:01:30"));
    EXPECT_EQ(formatAxisLabel(0.5, "0.00"), QLocale().toString(0.5, 'f', 2));
    // -0.04 rounds to 0.0 at one decimal, and the label must equal the locale's 0.0 with no minus
    // sign.
    EXPECT_EQ(formatAxisLabel(-0.04, "0.0"), QLocale().toString(0.0, 'f', 1));
}

TEST(ChartViews, PlotsDrawTheirDataAndReadBackFromTheirText)
{
    TfrxPlotView plot;
    plot.x = {-0.5, 0, 0.5};
    plot.y = {0.5, -0.5, 0.25};
    plot.style = 1;
    plot.colour = 0x0000ff;  // red
    plot.xFormat = "0.0";
    const QImage line = drawn(plot);
    line.save(picturesFolder() + QStringLiteral("/plot-view.png"));
    int red = 0;
    for (int y = 0; y < line.height(); ++y)
        for (int x = 8; x < 320; ++x)
            red += QColor(line.pixel(x, y)) == QColor(Qt::red) ? 1 : 0;
    EXPECT_GT(red, 50);
    TfrxPlotView copy;
    copy.Persistidor = plot.SaveToText();
    copy.LoadFromText();
    EXPECT_EQ(copy.y, plot.y);
    EXPECT_EQ(copy.style, 1);

    TfrxPlot3DView surface;
    // The mesh is columnCount by rowCount, so z holds 3 × 2 = 6 heights, x has one value per
    // column and y one per row.
    surface.columnCount = 3;
    surface.rowCount = 2;
    surface.x = {-1, 0, 1};
    surface.y = {-1, 1};
    surface.z = {0, 0.5, 0, -0.5, 0.8, -0.5};
    surface.colour = 0xff0000;
    const QImage mesh = drawn(surface);
    mesh.save(picturesFolder() + QStringLiteral("/plot3d-view.png"));
    int blue = 0;
    for (int y = 0; y < mesh.height(); ++y)
        for (int x = 8; x < 320; ++x)
            blue += QColor(mesh.pixel(x, y)) == QColor(Qt::blue) ? 1 : 0;
    EXPECT_GT(blue, 50);
    TfrxPlot3DView back;
    back.Persistidor = surface.SaveToText();
    back.LoadFromText();
    EXPECT_EQ(back.z, surface.z);
    EXPECT_EQ(back.rowCount, 2);
}
