/*
 * Draws a bar chart of the integer counts in bins over xMin..xMax, with dotted vertical grid lines
 * and value labels under a baseline. The counts and settings arrive through LoadFromText,
 * AssignData from another histogram view, or the public fields, and SaveToText writes them in the
 * order LoadFromText reads. DrawContent takes bar widths from the bin count and the frame, and bar
 * heights and shades from the largest count.
 */
#include "reports/TfrxHistogramView.h"

#include <QFontMetrics>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "reports/TfrxTrendView.h"
#include "reports/ViewText.h"

TfrxHistogramView::TfrxHistogramView() : TfrxCustomGraphicView(QStringLiteral("TfrxHistogramView"))
{
    // Counts nobody set are 0 (an unfed view draws only white).
    const long double count = (static_cast<long double>(xMax) - xMin) / binWidth;
    // The bin count is the range over the bin width, truncated and never below zero.
    bins.assign(static_cast<std::size_t>(std::max(0.0L, std::trunc(count))), 0);
}

void TfrxHistogramView::DrawContent(QPainter& canvas)
{
    const int X = frameX, Y = frameY, W = frameW, H = frameH;
    setViewFont(canvas, false, false);
    // The clip rectangle is painted when there is one, otherwise the frame.
    canvas.fillRect(canvas.clipBoundingRect().isEmpty() ? QRectF(X, Y, W, H) : canvas.clipBoundingRect(), Qt::white);
    const int m = bins.empty() ? 0 : *std::max_element(bins.begin(), bins.end());
    // An empty view or one whose largest count is zero or less stays white.
    if (bins.empty() || m <= 0)
        return;
    const QFontMetrics fm = canvas.fontMetrics();
    const int lw = static_cast<int>(1.5 * fm.horizontalAdvance(QString::fromUtf8(labelFormat.c_str())));
    const int lh = static_cast<int>(1.5 * fm.boundingRect(QStringLiteral("1")).height());
    const int chartBottom = Y + H - lh;
    if (W <= 0 || chartBottom <= Y || xMax - xMin <= 0)
        return;
    // Line widths scale with the context's scaleX times 25.4/96, never below 1, and are 1 without
    // a context.
    const double px = context ? std::max(1.0, context->scaleX * 25.4 / 96.0) : 1.0;
    // Labels and their dotted lines.
    const double sx = W / (xMax - xMin);
    if (labelStep > 0) {
        QPen dotted(Qt::black);
        dotted.setStyle(Qt::DotLine);
        dotted.setWidthF(px);
        // n counts the label steps that fit in one label width, and labels go every n + 1 steps:
        // labels 60 px wide with steps 25 px apart give n = 2, a label every 3 steps.
        const int n = static_cast<int>(lw / (sx * labelStep));
        const double spacing = (n + 1) * labelStep;
        // xMin = 0.25 with spacing 0.3 truncates to 0, which is below xMin, so the first label is
        // 0.3; the 1e-9 tolerance keeps a value equal to xMin up to rounding.
        double value = std::trunc(xMin / spacing) * spacing;
        if (value < xMin - 1e-9 * spacing)
            value += spacing;
        // The guard stops after 10000 labels whatever the spacing.
        for (int guard = 0; guard < 10000; ++guard, value += spacing) {
            const int x = X + static_cast<int>(std::trunc((value - xMin) * sx + 0.5));
            if (x >= X + W)
                break;
            canvas.setPen(dotted);
            canvas.drawLine(x, Y, x, chartBottom + 5);
            canvas.setPen(Qt::black);
            canvas.drawText(x - lw / 2, Y + H - (lh * 3) / 4 + fm.ascent() / 2, formatNumberPattern(value, labelFormat));
        }
    }
    // Bars from half to full intensity by height.
    const double bw = static_cast<double>(W) / static_cast<double>(bins.size());
    // The height unit is chart height over m + 1, so the tallest bar leaves one unit free above
    // it.
    const double hu = static_cast<double>(chartBottom - Y) / (m + 1);
    // channels holds blue, green, red in that order, hence the reversed QColor arguments below.
    const int channels[3] = {(colour >> 16) & 0xff, (colour >> 8) & 0xff, colour & 0xff};
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const double f = static_cast<double>(bins[i]) / m;
        int c[3];
        for (int k = 0; k < 3; ++k) {
            // Each channel runs from half to full value with f: a channel of 200 at f = 0.5 gives
            // 150.
            const int start = channels[k] >> 1;
            c[k] = static_cast<int>(std::trunc(start + (channels[k] - start) * f));
        }
        const QColor color(c[2], c[1], c[0]);
        // Edges come from truncating i * bw and (i + 1) * bw, so neighbouring bars share an edge.
        const int left = X + static_cast<int>(i * bw), right = X + static_cast<int>((i + 1) * bw);
        const int height = static_cast<int>(bins[i] * hu);
        if (height > 0)
            canvas.fillRect(QRect(QPoint(left, chartBottom - height), QPoint(right, chartBottom)), color);
    }
    QPen axis(Qt::black);
    axis.setWidthF(2 * px);
    canvas.setPen(axis);
    canvas.drawLine(X, chartBottom, X + W, chartBottom);
}

std::string TfrxHistogramView::SaveToText()
{
    ViewTextWriter out;
    out.integer(static_cast<long long>(bins.size()));
    for (int b : bins)
        out.integer(b);
    out.real(xMin), out.real(xMax), out.real(binWidth), out.real(labelStep);
    // LoadFromText must use the same second arguments, 9 and 39, for these two texts.
    out.text(labelFormat, 9);
    out.text(caption, 39);
    out.integer(colour);
    return out.str();
}

void TfrxHistogramView::LoadFromText()
{
    if (Persistidor.empty())
        return;
    ViewTextReader in(Persistidor);
    int count = 0;
    // A missing or negative bin count leaves the view unchanged.
    if (!in.integer(count) || count < 0)
        return;
    bins.assign(static_cast<std::size_t>(count), 0);
    for (int& b : bins)
        in.integer(b);
    in.real(xMin), in.real(xMax), in.real(binWidth), in.real(labelStep);
    in.text(labelFormat, 9);
    in.text(caption, 39);
    in.integer(colour);
}

void TfrxHistogramView::AssignData(const TfrxCustomGraphicView& source)
{
    if (const auto* o = dynamic_cast<const TfrxHistogramView*>(&source)) {
        bins = o->bins;
        xMin = o->xMin, xMax = o->xMax, binWidth = o->binWidth, labelStep = o->labelStep;
        labelFormat = o->labelFormat;
        caption = o->caption;
        colour = o->colour;
    }
}
