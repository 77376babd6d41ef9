/*
 * Draws trend charts of values against clock time and stores them as text.
 * TfrxTrendChart::DrawContent lays out the plot and label areas, picks the grid steps, draws the
 * dotted grid with its labels and then the axes, and finally hands the pixel scales sx and sy to
 * the subclass's drawData. x holds date-time days, so setTrend and setTrends turn trend seconds
 * into days by dividing by 86400. SaveToText and LoadFromText of each view write and read the same
 * fields in the same order through ViewTextWriter and ViewTextReader, so the two must always
 * change together.
 */
#include "reports/TfrxTrendView.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "analysis/TTrend.h"
#include "reports/ViewText.h"

// The decimals are the '0' or '#' characters right after the first point: "0.00" gives 2, "0" or a
// pattern with no point gives 0, and "0.0x0" gives 1 because counting stops at the first other
// character.
QString formatNumberPattern(double value, const std::string& pattern)
{
    const std::size_t point = pattern.find('.');
    int decimals = 0;
    if (point != std::string::npos)
        for (std::size_t i = point + 1; i < pattern.size() && (pattern[i] == '0' || pattern[i] == '#'); ++i)
            ++decimals;
    // QLocale() is the default locale, so the decimal separator follows the program's number
    // format; rounding to the pattern's decimals is what can turn a small negative into a signed
    // zero.
    QString text = QLocale().toString(value, 'f', decimals);
    // "-0" and "-0.0" print without their sign.
    bool ok = false;
    // The sign goes only when the rest reads back as exactly zero: -0.04 with one decimal prints
    // "-0.0" and becomes "0.0", while -0.1 keeps "-0.1".
    if (text.startsWith(QLatin1Char('-')) && QLocale().toDouble(text.mid(1), &ok) == 0.0 && ok)
        text.remove(0, 1);
    return text;
}

namespace {

// Rounds half up by adding 0.5 and truncating toward zero, so 2.5 gives 3, and -1.7 gives -1.
int toPixel(double value) { return static_cast<int>(std::trunc(value + 0.5)); }

// Pixels of one 96-dpi screen pixel on the device being drawn: pens and
// marks keep their look on the printer and in the PDF.
double devicePixel(const rpt::DrawContext* context)
{
    // scaleX is device pixels per millimetre, so scaleX * 25.4 / 96 is device pixels per 96-dpi
    // pixel; the 1200-dpi PDF gives 47.24 px/mm and so 12.5, screens below 96 dpi and a null
    // context give 1.
    return context ? std::max(1.0, context->scaleX * 25.4 / 96.0) : 1.0;
}

// Keeps only the time of day: the date-time is rounded to whole seconds and reduced modulo 86400,
// and the second modulo brings negative values into 0..86399; 1.5 days gives 43200 s, "12:00:00".
QString clockLabel(double days)
{
    long long s = std::llround(days * 86400.0);
    s = ((s % 86400) + 86400) % 86400;
    return QString::asprintf("%2.2i:%2.2i:%2.2i", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                             static_cast<int>(s % 60));
}

}  // namespace

TfrxTrendChart::TfrxTrendChart(const QString& className) : TfrxCustomGraphicView(className) {}

// plotRect and the label rectangles are not copied because DrawContent recomputes them at each
// drawing; each subclass copies its own y series after calling this.
void TfrxTrendChart::copyChart(const TfrxTrendChart& source)
{
    x = source.x;
    xMin = source.xMin, xMax = source.xMax, yMin = source.yMin, yMax = source.yMax;
    xStep = source.xStep, yStep = source.yStep;
    yFormat = source.yFormat;
    caption = source.caption;
    colour = source.colour;
    style = source.style;
}

// The left margin is 1.5 widths of "000.0" for value labels and the bottom margin 1.5 text heights
// for clock labels; drawData reads plotRect's left and bottom as the origin of its mapping.
void TfrxTrendChart::DrawContent(QPainter& canvas)
{
    const int X = frameX, Y = frameY, W = frameW, H = frameH;
    setViewFont(canvas, false, false);
    const QFontMetrics fm = canvas.fontMetrics();
    const int t = fm.boundingRect(QStringLiteral("1")).height();
    const int w = fm.horizontalAdvance(QStringLiteral("000.0"));
    const int bottomMargin = static_cast<int>(1.5 * t);
    const int leftMargin = static_cast<int>(1.5 * w);
    // Half a text height above the plot keeps the top value's label whole.
    const int left = X + leftMargin, top = Y + t / 2, right = X + W, bottom = Y + H - bottomMargin;
    plotRect = QRect(QPoint(left, top), QPoint(right, bottom));
    yLabelRect = QRect(QPoint(X, Y), QPoint(left, bottom));
    xLabelRect = QRect(QPoint(left, bottom), QPoint(right, Y + H));

    // The background is filled before the range check, so an empty range or a frame too small for
    // the margins still shows a blank white area.
    canvas.fillRect(QRect(X, Y, W, H), Qt::white);
    if (xMax - xMin <= 0 || yMax - yMin <= 0 || right <= left || bottom <= top)
        return;
    // sx is pixels per day; sy is negative because rows grow downward, so a larger value maps to a
    // smaller row: a 200-pixel plot for yMin -1 and yMax 1 gives sy = -100.
    const double sx = (right - left) / (xMax - xMin);
    const double sy = (top - bottom) / (yMax - yMin);
    const double px = devicePixel(context);
    QPen dotted(Qt::black);
    dotted.setStyle(Qt::DotLine);
    dotted.setWidthF(px);
    canvas.setBrush(Qt::NoBrush);

    // Value step: 2, 5 or 10 times a power of ten, so that labels keep
    // one and a half text heights apart.
    if (choosesYStep()) {
        // e is the value span of 1.5 text heights: with t = 12 and sy = -100 it is 0.18,
        // normalised to 1.8 with power 0.1, so yStep becomes 0.2; a non-finite or non-positive e
        // leaves yStep as it was.
        double e = 1.5 * t / -sy;
        double power = 1.0;
        if (e > 0 && std::isfinite(e)) {
            while (e >= 10) {
                e /= 10;
                power *= 10;
            }
            while (e < 1) {
                e *= 10;
                power /= 10;
            }
            yStep = power * (e <= 2 ? 2 : e <= 5 ? 5 : 10);
        }
    }
    if (yStep > 0) {
        // When one step is narrower than 1.5 text heights, labels go every n + 1 steps: for a
        // given step of 0.5 at 30 pixels per unit and t = 12, 18 / 15 truncates to n = 1 and
        // labels are one unit apart.
        const int n = static_cast<int>(1.5 * t / (-sy * yStep));
        const double spacing = (n + 1) * yStep;
        // The first label is the lowest multiple of spacing at or above yMin: trunc rounds toward
        // zero, so yMin 0.3 with spacing 1 gives 0, which is below and is moved to 1, while yMin
        // -1.5 gives -1, kept; the tolerance keeps a value equal to yMin up to rounding.
        double value = std::trunc(yMin / spacing) * spacing;
        if (value < yMin - 1e-9 * spacing)
            value += spacing;
        // guard caps the loop at 10000 labels; it normally ends when a row passes above the plot's
        // top.
        for (int guard = 0; guard < 10000; ++guard, value += spacing) {
            const int row = bottom + toPixel((value - yMin) * sy);
            if (row < top)
                break;
            canvas.setPen(dotted);
            canvas.drawLine(left - 10, row, right, row);
            canvas.setPen(Qt::black);
            // The label box is two text heights tall, centred on the grid row, and ends 10 pixels
            // left of the plot where the grid line starts; a value within 1e-9 spacings of zero is
            // printed as 0 rather than as a tiny remainder.
            canvas.drawText(QRect(X + w / 4, row - t, left - 10 - X - w / 4, 2 * t), Qt::AlignLeft | Qt::AlignVCenter,
                            formatNumberPattern(std::abs(value) < 1e-9 * spacing ? 0.0 : value, yFormat));
        }
    }

    // Clock-time step: the fewest of 1 s … 1 h that keep labels apart.
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("00:00:00"));
    // s is the seconds that 1.3 label widths span: with labels 50 pixels wide and 10 minutes over
    // 500 pixels (sx = 72000), s = 78, and the first listed step at least that long, 300 s, is
    // taken; above 1800 s the step is one hour.
    const double s = labelWidth * 1.3 * 86400.0 / sx;
    const double seconds = s <= 1 ? 1 : s <= 5 ? 5 : s <= 10 ? 10 : s <= 30 ? 30 : s <= 60 ? 60 : s <= 300 ? 300
                         : s <= 600 ? 600 : s <= 1800 ? 1800 : 3600;
    xStep = seconds / 86400.0;
    {
        // n is above 0 only when the chosen step is no wider than 1.3 label widths, as when even
        // one hour is too narrow; labels then go every n + 1 steps.
        const int n = static_cast<int>(labelWidth * 1.3 / (sx * xStep));
        const double spacing = (n + 1) * xStep;
        double value = std::trunc(xMin / spacing) * spacing;
        if (value < xMin - 1e-9 * spacing)
            value += spacing;
        for (int guard = 0; guard < 10000; ++guard, value += spacing) {
            const int column = left + toPixel((value - xMin) * sx);
            // Stopping at right keeps a label off the plot's right border.
            if (column >= right)
                break;
            canvas.setPen(dotted);
            canvas.drawLine(column, top, column, bottom + 10);
            canvas.setPen(Qt::black);
            const QString label = clockLabel(value);
            const int lw = fm.horizontalAdvance(label);
            // The box is twice the label's width centred on the grid column, so the label is
            // centred under its line; its top sits one text height plus the descent above the
            // frame's bottom.
            canvas.drawText(QRect(column - lw, Y + H - t - fm.descent(), 2 * lw, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                            label);
        }
    }

    // The axes are drawn after the grid so they cover its lines at left and bottom, and the data
    // goes over both.
    QPen axis(Qt::black);
    axis.setWidthF(2 * px);
    canvas.setPen(axis);
    canvas.drawLine(left, top, left, bottom);
    canvas.drawLine(left, bottom, right, bottom);

    drawData(canvas, sx, sy);
}

// ---------------------------------------------------------------- trend view

TfrxTrendView::TfrxTrendView() : TfrxTrendChart(QStringLiteral("TfrxTrendView")) {}

// Both series are cleared first, so a null trend leaves no points; the ranges and steps stay for
// the caller to set, and EstaVacio is set false even with no points.
void TfrxTrendView::setTrend(double start, TTrend* trend)
{
    x.clear();
    y.clear();
    const int count = trend ? trend->getCount() : 0;
    for (int i = 0; i < count; ++i) {
        x.push_back(start + trend->getX(i) / 86400.0);
        y.push_back(trend->getY(i));
    }
    EstaVacio = false;
}

// Draws line segments for style 0 and bars from the zero row for other styles; points closer than
// one pixel in x are merged into one vertical stroke from their lowest to their highest value, so
// dense series keep their peaks.
void TfrxTrendView::drawData(QPainter& canvas, double sx, double sy)
{
    const int n = static_cast<int>(x.size());
    const int left = plotRect.left(), bottom = plotRect.bottom();
    auto px = [&](double v) { return left + toPixel((v - xMin) * sx); };
    auto py = [&](double v) { return bottom + toPixel((v - yMin) * sy); };
    int i = 0;
    // Starts at the last point before xMin, so the first segment comes in from the left edge and
    // is clipped rather than missing; with no point at or after that one, nothing is drawn.
    while (i + 1 < n && x[i + 1] < xMin)
        ++i;
    if (i + 1 >= n)
        return;
    canvas.save();
    // save and restore keep this clip and pen from reaching the drawing done after drawData.
    canvas.setClipRect(plotRect.adjusted(0, 0, 1, 1), Qt::IntersectClip);
    // colour holds red in its lowest byte, then green, then blue.
    const QColor color = QColor(colour & 0xff, (colour >> 8) & 0xff, (colour >> 16) & 0xff);
    QPen pen(color);
    pen.setWidthF(2 * devicePixel(context));
    canvas.setPen(pen);
    // d is the x span of one pixel in days; neighbours at least that far apart draw as a segment
    // or bar, closer ones merge.
    const double d = 1.0 / sx;
    // The bars' base is zero held inside the y range: with yMin 50 it is the plot's bottom row.
    const int zero = py(std::clamp(0.0, yMin, yMax));
    while (i + 1 < n && x[i] < xMax) {
        if (x[i + 1] - x[i] >= d) {
            if (style == 0) {
                canvas.drawLine(px(x[i]), py(y[i]), px(x[i + 1]), py(y[i + 1]));
            } else {
                // A bar spans from x[i] to x[i + 1] at the height of y[i]; min and max order its
                // corners whether the value lies above or below the base.
                canvas.fillRect(QRect(QPoint(px(x[i]), std::min(zero, py(y[i]))), QPoint(px(x[i + 1]), std::max(zero, py(y[i])))),
                                color);
            }
            ++i;
        } else {
            double low = y[i], high = y[i];
            int j = i + 1;
            // Gathers every following point within one pixel of x[i]; in bar styles the range is
            // stretched to include zero so the stroke reaches the base.
            while (j < n && x[j] - x[i] < d) {
                low = std::min(low, y[j]);
                high = std::max(high, y[j]);
                ++j;
            }
            if (style != 0) {
                low = std::min(low, 0.0);
                high = std::max(high, 0.0);
            }
            canvas.drawLine(px(x[i]), py(low), px(x[i]), py(high));
            // Resuming at the last merged point lets the next segment join it to the point after
            // it.
            i = j - 1;
        }
    }
    canvas.restore();
}

// The count, then x and y pairs, then the steps and ranges, the format cut to 9 characters and the
// caption to 39, then colour and style; LoadFromText reads this exact order.
std::string TfrxTrendView::SaveToText()
{
    ViewTextWriter out;
    out.integer(static_cast<long long>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        out.real(x[i]);
        out.real(y[i]);
    }
    out.real(xStep), out.real(yStep), out.real(xMin), out.real(xMax), out.real(yMin), out.real(yMax);
    out.text(yFormat, 9);
    out.text(caption, 39);
    out.integer(colour);
    out.integer(style);
    return out.str();
}

void TfrxTrendView::LoadFromText()
{
    // An empty stored text, or a count that fails to read or is negative, leaves every field
    // unchanged.
    if (Persistidor.empty())
        return;
    ViewTextReader in(Persistidor);
    int count = 0;
    if (!in.integer(count) || count < 0)
        return;
    // The series are sized before reading, so a text that ends early leaves the unread points at 0
    // and, as the reader keeps failing, every later field as it was.
    x.assign(static_cast<std::size_t>(count), 0.0);
    y.assign(static_cast<std::size_t>(count), 0.0);
    for (int i = 0; i < count; ++i) {
        in.real(x[static_cast<std::size_t>(i)]);
        in.real(y[static_cast<std::size_t>(i)]);
    }
    in.real(xStep), in.real(yStep), in.real(xMin), in.real(xMax), in.real(yMin), in.real(yMax);
    in.text(yFormat, 9);
    in.text(caption, 39);
    in.integer(colour);
    in.integer(style);
}

void TfrxTrendView::AssignData(const TfrxCustomGraphicView& source)
{
    // Only a source of the same class is copied; any other leaves this view unchanged. x comes
    // through copyChart and y here.
    if (const auto* other = dynamic_cast<const TfrxTrendView*>(&source)) {
        copyChart(*other);
        y = other->y;
    }
}

// ---------------------------------------------------------------- min/max view

TfrxMinMaxTrendView::TfrxMinMaxTrendView() : TfrxTrendChart(QStringLiteral("TfrxMinMaxTrendView")) {}

// The point count and x come from the low trend, so a null low trend gives no points whatever the
// high trend holds.
void TfrxMinMaxTrendView::setTrends(double start, TTrend* low, TTrend* high)
{
    x.clear();
    yLow.clear();
    yHigh.clear();
    const int count = low ? low->getCount() : 0;
    const int highCount = high ? high->getCount() : 0;
    for (int i = 0; i < count; ++i) {
        x.push_back(start + low->getX(i) / 86400.0);
        yLow.push_back(low->getY(i));
        yHigh.push_back(i < highCount ? high->getY(i) : 0.0);
    }
    EstaVacio = false;
}

void TfrxMinMaxTrendView::drawData(QPainter& canvas, double sx, double sy)
{
    // Only style 0 draws; other styles leave the plot empty.
    if (style != 0)
        return;
    const int left = plotRect.left(), bottom = plotRect.bottom();
    const double px = devicePixel(context);
    QPen pen(QColor(colour & 0xff, (colour >> 8) & 0xff, (colour >> 16) & 0xff));
    pen.setWidthF(px);
    canvas.setPen(pen);
    canvas.setBrush(Qt::NoBrush);
    // r is 1.8 screen pixels on the device, rounded: 12.5 on the 1200-dpi PDF gives 23.
    const int r = static_cast<int>(px * 1.8 + 0.5);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // x must rise for every point in range to be drawn, since the loop stops at the first
        // point at or after xMax.
        if (x[i] < xMin)
            continue;
        if (x[i] >= xMax)
            break;
        const int c = left + toPixel((x[i] - xMin) * sx);
        const int lo = bottom + toPixel((yLow[i] - yMin) * sy);
        const int hi = bottom + toPixel((yHigh[i] - yMin) * sy);
        canvas.drawLine(c, lo, c, hi);
        canvas.drawEllipse(QPoint(c, lo), r, r);
        canvas.drawEllipse(QPoint(c, hi), r, r);
    }
}

// The same layout as the trend view's text, with three values per point: x, low and high.
std::string TfrxMinMaxTrendView::SaveToText()
{
    ViewTextWriter out;
    out.integer(static_cast<long long>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        out.real(x[i]);
        out.real(yLow[i]);
        out.real(yHigh[i]);
    }
    out.real(xStep), out.real(yStep), out.real(xMin), out.real(xMax), out.real(yMin), out.real(yMax);
    out.text(yFormat, 9);
    out.text(caption, 39);
    out.integer(colour);
    out.integer(style);
    return out.str();
}

void TfrxMinMaxTrendView::LoadFromText()
{
    if (Persistidor.empty())
        return;
    ViewTextReader in(Persistidor);
    int count = 0;
    if (!in.integer(count) || count < 0)
        return;
    const auto n = static_cast<std::size_t>(count);
    // All three series take the stored count before any point is read, so they stay the same
    // length even when the text ends early.
    x.assign(n, 0.0), yLow.assign(n, 0.0), yHigh.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        in.real(x[i]);
        in.real(yLow[i]);
        in.real(yHigh[i]);
    }
    in.real(xStep), in.real(yStep), in.real(xMin), in.real(xMax), in.real(yMin), in.real(yMax);
    in.text(yFormat, 9);
    in.text(caption, 39);
    in.integer(colour);
    in.integer(style);
}

void TfrxMinMaxTrendView::AssignData(const TfrxCustomGraphicView& source)
{
    // Only a source of the same class is copied; x comes through copyChart, the low and high
    // series here.
    if (const auto* other = dynamic_cast<const TfrxMinMaxTrendView*>(&source)) {
        copyChart(*other);
        yLow = other->yLow;
        yHigh = other->yHigh;
    }
}
