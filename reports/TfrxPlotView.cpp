/*
 * Draws two report charts from copied numbers: TfrxPlotView plots y against x as scattered points,
 * lines or bars, and TfrxPlot3DView draws a grid of z heights over x columns and rows in an
 * oblique box. Both lay out the frame with layoutOf, place grid lines and labels with
 * labelSpacing, format labels with formatAxisLabel and scale pen widths with devicePixel. Each
 * writes its numbers in SaveToText in the order its LoadFromText reads them, and AssignData copies
 * them from a view of the same type.
 */
#include "reports/TfrxPlotView.h"

#include <QDateTime>
#include <QTimeZone>
#include <QFontMetrics>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <map>

#include "reports/TfrxTrendView.h"
#include "reports/ViewText.h"

namespace {

// Rounds halves up for non-negative values (2.5 gives 3); since trunc goes toward zero, -2.5 gives
// -2.
int toPixel(double value) { return static_cast<int>(std::trunc(value + 0.5)); }

// The low byte is red, then green, then blue.
QColor colourOf(int colour) { return QColor(colour & 0xff, (colour >> 8) & 0xff, (colour >> 16) & 0xff); }

double devicePixel(const rpt::DrawContext* context)
{
    return context ? std::max(1.0, context->scaleX * 25.4 / 96.0) : 1.0;
}

// The first label value of an axis and the spacing of its labels (the
// fewest steps that keep labels a label's size apart).
bool labelSpacing(double minimum, double step, double pixelsPerUnit, double labelSize, double& first, double& spacing)
{
    // A non-positive step or scale gives no labels at all.
    if (step <= 0 || pixelsPerUnit <= 0)
        return false;
    // n label steps fit in one label's size, so labels go every n + 1 steps; first is then pushed
    // up to the first multiple of spacing not below minimum, within a 1e-9 tolerance.
    const int n = static_cast<int>(labelSize / (pixelsPerUnit * step));
    spacing = (n + 1) * step;
    first = std::trunc(minimum / spacing) * spacing;
    if (first < minimum - 1e-9 * spacing)
        first += spacing;
    return true;
}

// t is the text height; left, top, right and bottom bound the plotting area inside the frame X, Y,
// W, H.
struct Layout {
    int t = 0, X = 0, Y = 0, W = 0, H = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};

Layout layoutOf(QPainter& canvas, int X, int Y, int W, int H)
{
    const QFontMetrics fm = canvas.fontMetrics();
    Layout l;
    l.t = fm.boundingRect(QStringLiteral("1")).height();
    l.X = X, l.Y = Y, l.W = W, l.H = H;
    // The left margin is 1.5 times the width of "000.0" for the y labels, the top half a text
    // height so the top label fits, and the bottom keeps 1.5 text heights for the x labels.
    l.left = X + static_cast<int>(1.5 * fm.horizontalAdvance(QStringLiteral("000.0")));
    l.top = Y + l.t / 2;
    l.right = X + W;
    l.bottom = Y + H - static_cast<int>(1.5 * l.t);
    return l;
}

void drawLabel(QPainter& canvas, int centreX, int centreY, const QString& text, bool centreHorizontally)
{
    const QFontMetrics fm = canvas.fontMetrics();
    const int w = fm.horizontalAdvance(text);
    const int x = centreHorizontally ? centreX - w / 2 : centreX;
    // Putting the baseline at centreY plus half of ascent minus descent centres the glyphs
    // vertically on centreY.
    canvas.drawText(x, centreY + (fm.ascent() - fm.descent()) / 2, text);
}

}  // namespace

QString formatAxisLabel(double value, const std::string& format)
{
    const QString f = QString::fromUtf8(format.c_str());
    // Any of these, in either case, makes the format a date-time one; anything else is formatted
    // as a number.
    static const char* const parts[] = {"hh", "nn", "ss", "dd", "yy"};
    bool dateTime = false;
    for (const char* p : parts)
        dateTime = dateTime || f.contains(QLatin1String(p), Qt::CaseInsensitive);
    if (!dateTime)
        return formatNumberPattern(value, format);
    QString qt = f;
    // Minutes are moved to a placeholder first so the month step below cannot touch them:
    // "hh:nn:ss" becomes "hh:@@:ss", then "HH:@@:ss", then "HH:mm:ss".
    qt.replace(QLatin1String("nn"), QLatin1String("@@"), Qt::CaseInsensitive);
    qt.replace(QLatin1String("mm"), QLatin1String("MM"));
    qt.replace(QLatin1String("hh"), QLatin1String("HH"), Qt::CaseInsensitive);
    qt.replace(QLatin1String("@@"), QLatin1String("mm"));
    // The value counts days from 30 December 1899 in UTC, so 0.5 formats as 12:00 on that day.
    const QDateTime when = QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC)
                               .addMSecs(static_cast<qint64>(std::llround(value * 86400000.0)));
    return when.toString(qt);
}

// ---------------------------------------------------------------- plot view

TfrxPlotView::TfrxPlotView() : TfrxCustomGraphicView(QStringLiteral("TfrxPlotView")) {}

void TfrxPlotView::DrawContent(QPainter& canvas)
{
    setViewFont(canvas, false, false);
    canvas.fillRect(QRect(frameX, frameY, frameW, frameH), Qt::white);
    const Layout l = layoutOf(canvas, frameX, frameY, frameW, frameH);
    // Only as many points as the shorter of x and y are drawn.
    const std::size_t n = std::min(x.size(), y.size());
    if (n == 0 || xMax - xMin <= 0 || yMax - yMin <= 0 || l.right <= l.left || l.bottom <= l.top)
        return;
    const QFontMetrics fm = canvas.fontMetrics();
    const double sx = (l.right - l.left) / (xMax - xMin);
    // sy is negative so larger y values go up, which is why labelSpacing receives -sy.
    const double sy = (l.top - l.bottom) / (yMax - yMin);
    const double px = devicePixel(context);
    QPen dotted(Qt::black);
    dotted.setStyle(Qt::DotLine);
    dotted.setWidthF(px);
    canvas.setBrush(Qt::NoBrush);
    double value = 0, spacing = 0;
    if (labelSpacing(yMin, yStep, -sy, 1.5 * l.t, value, spacing))
        for (int guard = 0; guard < 10000; ++guard, value += spacing) {
            // Rows climb from the bottom; the loop ends at the first row above the plot top.
            const int row = l.bottom + toPixel((value - yMin) * sy);
            if (row < l.top)
                break;
            canvas.setPen(dotted);
            // The grid line starts 10 px left of the axis as a tick.
            canvas.drawLine(l.left - 10, row, l.right, row);
            canvas.setPen(Qt::black);
            drawLabel(canvas, l.X + fm.horizontalAdvance(QString::fromUtf8(yFormat.c_str())) / 4, row,
                      formatAxisLabel(value, yFormat), false);
        }
    if (labelSpacing(xMin, xStep, sx, 1.5 * fm.horizontalAdvance(QString::fromUtf8(xFormat.c_str())), value, spacing))
        for (int guard = 0; guard < 10000; ++guard, value += spacing) {
            const int column = l.left + toPixel((value - xMin) * sx);
            if (column >= l.right)
                break;
            canvas.setPen(dotted);
            canvas.drawLine(column, l.top, column, l.bottom + 10);
            canvas.setPen(Qt::black);
            drawLabel(canvas, column, l.Y + l.H - l.t / 2 - 1, formatAxisLabel(value, xFormat), true);
        }
    QPen axis(Qt::black);
    axis.setWidthF(2 * px);
    canvas.setPen(axis);
    canvas.drawLine(l.left, l.top, l.left, l.bottom);
    canvas.drawLine(l.left, l.bottom, l.right, l.bottom);

    QPen pen(colourOf(colour));
    pen.setWidthF(px);
    canvas.setPen(pen);
    auto cx = [&](double v) { return l.left + toPixel((v - xMin) * sx); };
    auto cy = [&](double v) { return l.bottom + toPixel((v - yMin) * sy); };
    // Style 0 is a scatter of px-sized squares; 1 joins points with lines; any other style draws
    // bars from the zero row.
    if (style == 0) {
        // Each pixel that receives a point is set once.
        std::map<std::pair<int, int>, bool> set;
        for (std::size_t i = 0; i < n; ++i) {
            const int c = cx(x[i]), r = cy(y[i]);
            if (c < l.left || c > l.right || r < l.top || r > l.bottom)
                continue;
            // emplace reports a new pixel only the first time, so repeated points fill no extra
            // squares; points outside the plot area were skipped above.
            if (set.emplace(std::make_pair(c, r), true).second)
                canvas.fillRect(QRectF(c, r, px, px), colourOf(colour));
        }
        return;
    }
    // d is the data width of one pixel; points closer than that in x share a pixel column.
    const double d = 1.0 / sx;
    // The zero row is clamped into the range, so bars grow from 0 or from the range edge nearer to
    // it.
    const int zero = cy(std::clamp(0.0, yMin, yMax));
    std::size_t i = 0;
    // Assuming x ascends, this skips to the last point at or before xMin so the first segment runs
    // in from the left edge.
    while (i + 1 < n && x[i + 1] < xMin)
        ++i;
    if (i + 1 >= n)
        return;
    if (style != 1)
        canvas.setBrush(colourOf(colour));
    // Stops once a segment would start at or past xMax; segments crossing either edge are drawn
    // whole, not cut by this code.
    while (i + 1 < n && x[i] < xMax) {
        if (x[i + 1] - x[i] >= d) {
            // A bar holds y[i] from x[i] to the next point's x, measured from the zero row.
            if (style == 1)
                canvas.drawLine(cx(x[i]), cy(y[i]), cx(x[i + 1]), cy(y[i + 1]));
            else
                canvas.drawRect(QRect(QPoint(cx(x[i]), std::min(zero, cy(y[i]))), QPoint(cx(x[i + 1]), std::max(zero, cy(y[i])))));
            ++i;
        } else {
            // Close points are merged into one vertical stroke from their lowest to highest y:
            // with d = 0.5 and x at 10.0, 10.2, 10.4, 10.6, points up to 10.4 merge and j stops at
            // 10.6.
            double low = y[i], high = y[i];
            std::size_t j = i + 1;
            while (j < n && x[j] - x[i] < d) {
                low = std::min(low, y[j]);
                high = std::max(high, y[j]);
                ++j;
            }
            // Bars also reach the zero row, so a merged stroke covers the whole bar height.
            if (style != 1) {
                low = std::min(low, 0.0);
                high = std::max(high, 0.0);
            }
            canvas.drawLine(cx(x[i]), cy(low), cx(x[i]), cy(high));
            // The last merged point starts the next step, so the trace stays joined.
            i = j - 1;
        }
    }
    // The brush goes back to none so later drawing on this canvas is not filled.
    canvas.setBrush(Qt::NoBrush);
}

std::string TfrxPlotView::SaveToText()
{
    ViewTextWriter out;
    // x and y are written as interleaved pairs after their count.
    const std::size_t n = std::min(x.size(), y.size());
    out.integer(static_cast<long long>(n));
    for (std::size_t i = 0; i < n; ++i) {
        out.real(x[i]);
        out.real(y[i]);
    }
    out.real(xStep), out.real(yStep), out.real(xMin), out.real(xMax), out.real(yMin), out.real(yMax);
    out.text(xFormat, 9);
    out.text(yFormat, 9);
    out.text(caption, 39);
    out.integer(colour);
    out.integer(style);
    return out.str();
}

void TfrxPlotView::LoadFromText()
{
    if (Persistidor.empty())
        return;
    ViewTextReader in(Persistidor);
    int count = 0;
    if (!in.integer(count) || count < 0)
        return;
    x.assign(static_cast<std::size_t>(count), 0.0);
    y.assign(static_cast<std::size_t>(count), 0.0);
    // Pairs are read interleaved, as SaveToText writes them.
    for (std::size_t i = 0; i < x.size(); ++i) {
        in.real(x[i]);
        in.real(y[i]);
    }
    in.real(xStep), in.real(yStep), in.real(xMin), in.real(xMax), in.real(yMin), in.real(yMax);
    in.text(xFormat, 9);
    in.text(yFormat, 9);
    in.text(caption, 39);
    in.integer(colour);
    in.integer(style);
}

void TfrxPlotView::AssignData(const TfrxCustomGraphicView& source)
{
    if (const auto* o = dynamic_cast<const TfrxPlotView*>(&source)) {
        x = o->x, y = o->y;
        xMin = o->xMin, yMin = o->yMin, xMax = o->xMax, yMax = o->yMax, xStep = o->xStep, yStep = o->yStep;
        xFormat = o->xFormat, yFormat = o->yFormat, caption = o->caption;
        colour = o->colour, style = o->style;
    }
}

// ---------------------------------------------------------------- 3D view

TfrxPlot3DView::TfrxPlot3DView() : TfrxCustomGraphicView(QStringLiteral("TfrxPlot3DView")) {}

void TfrxPlot3DView::DrawContent(QPainter& canvas)
{
    setViewFont(canvas, false, false);
    canvas.fillRect(QRect(frameX, frameY, frameW, frameH), Qt::white);
    if (widthMM <= 0 || heightMM <= 0)
        return;
    // dx and dy are 40 mm in pixels, the depth offset of the back plane: an 800 px frame 200 mm
    // wide gives dx = 160.
    const int dx = static_cast<int>(frameW * 40 / widthMM), dy = static_cast<int>(frameH * 40 / heightMM);
    const Layout l = layoutOf(canvas, frameX, frameY, frameW, frameH);
    // The ranges must be positive and the plot area larger than the depth offset in both
    // directions.
    if (xMax - xMin <= 0 || yMax - yMin <= 0 || zMax - zMin <= 0 || l.right - l.left <= dx || l.bottom - l.top <= dy)
        return;
    const QFontMetrics fm = canvas.fontMetrics();
    // sx scales x across the front face, narrowed by dx; sz is negative so heights go up; up is
    // vertical pixels per y unit.
    const double sx = (l.right - l.left - dx) / (xMax - xMin);
    const double sz = (l.top - l.bottom) / (zMax - zMin);
    const double up = dy / (yMax - yMin);
    const double px = devicePixel(context);
    QPen dotted(Qt::black);
    dotted.setStyle(Qt::DotLine);
    dotted.setWidthF(px);
    canvas.setBrush(Qt::NoBrush);
    double value = 0, spacing = 0;
    // Heights: along the left wall and the back.
    if (labelSpacing(zMin, zStep, -sz, 1.5 * l.t, value, spacing))
        for (int guard = 0; guard < 10000; ++guard, value += spacing) {
            const int r = l.bottom + toPixel((value - zMin) * sz);
            // A height line is kept only while its back end, dy higher, stays inside the plot.
            if (r - dy < l.top)
                break;
            canvas.setPen(dotted);
            // Tick, left-wall corner, diagonal to the back plane, then across the back wall.
            canvas.drawPolyline(QPolygon({QPoint(l.left - 10, r), QPoint(l.left, r), QPoint(l.left + dx, r - dy),
                                          QPoint(l.right, r - dy)}));
            canvas.setPen(Qt::black);
            drawLabel(canvas, l.X + fm.horizontalAdvance(QString::fromUtf8(zFormat.c_str())) / 4, r,
                      formatAxisLabel(value, zFormat), false);
        }
    // x positions: along the floor and up the back.
    if (labelSpacing(xMin, xStep, sx, 1.5 * fm.horizontalAdvance(QString::fromUtf8(xFormat.c_str())), value, spacing))
        for (int guard = 0; guard < 10000; ++guard, value += spacing) {
            const int c = l.left + toPixel((value - xMin) * sx);
            // x lines stop where their back copy, dx further right, would pass the right edge.
            if (c >= l.right - dx)
                break;
            canvas.setPen(dotted);
            canvas.drawPolyline(QPolygon({QPoint(c, l.bottom + 10), QPoint(c, l.bottom), QPoint(c + dx, l.bottom - dy),
                                          QPoint(c + dx, l.top)}));
            canvas.setPen(Qt::black);
            drawLabel(canvas, c, l.Y + l.H - l.t / 2 - 1, formatAxisLabel(value, xFormat), true);
        }
    // Depth: yMin at the back, yMax at the front.
    if (labelSpacing(yMin, yStep, up, 1.5 * l.t, value, spacing))
        for (int guard = 0; guard < 10000; ++guard, value += spacing) {
            // yMin lies at the back, dy above the floor, and yMax on the floor's front edge;
            // halfway in y gives a row dy/2 up and a shift of dx/2 to the left.
            const int r = l.bottom - dy + toPixel((value - yMin) * dy / (yMax - yMin));
            if (r > l.bottom)
                break;
            const int shift = toPixel((value - yMin) * dx / (yMax - yMin));
            canvas.setPen(dotted);
            canvas.drawPolyline(QPolygon({QPoint(l.right - shift, r), QPoint(l.left + dx - shift, r),
                                          QPoint(l.left + dx - shift, l.top)}));
            canvas.setPen(Qt::black);
            drawLabel(canvas, l.right - shift, r, formatAxisLabel(value, yFormat), false);
        }
    QPen axis(Qt::black);
    axis.setWidthF(2 * px);
    canvas.setPen(axis);
    canvas.drawLine(l.left, l.top, l.left, l.bottom);
    canvas.drawLine(l.left, l.bottom, l.right, l.bottom);
    // The surface is drawn only for style 0 with at least rowCount * columnCount heights and
    // columnCount x values; z is row by row.
    if (style != 0 || rowCount <= 0 || columnCount <= 0 ||
        z.size() < static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(columnCount) ||
        x.size() < static_cast<std::size_t>(columnCount))
        return;
    QPen pen(colourOf(colour));
    pen.setWidthF(px);
    canvas.setPen(pen);
    // The point of a column's height from row zRow, in the rectangle of row
    // `row` moved by (shiftX, shiftY).
    auto pointOf = [&](int row, int zRow, int column, double shiftX, double shiftY) {
        // Row 0 sits on the back plane; each later row moves left by dx/rowCount and down by
        // dy/rowCount, truncated, so rows are evenly spaced whatever their y values and the last
        // row stops one step short of the front.
        const double left = l.left + dx - std::trunc(row * static_cast<double>(dx) / rowCount) + shiftX;
        const double right = l.right - std::trunc(row * static_cast<double>(dx) / rowCount) + shiftX;
        const double top = l.top + std::trunc(row * static_cast<double>(dy) / rowCount) + shiftY;
        const double bottom = l.bottom - dy + std::trunc(row * static_cast<double>(dy) / rowCount) + shiftY;
        const double scaleX = (right - left) / (xMax - xMin), scaleZ = (top - bottom) / (zMax - zMin);
        const double value = z[static_cast<std::size_t>(zRow) * static_cast<std::size_t>(columnCount) + static_cast<std::size_t>(column)];
        return QPoint(static_cast<int>(left) + toPixel((x[static_cast<std::size_t>(column)] - xMin) * scaleX),
                      static_cast<int>(bottom) + toPixel((value - zMin) * scaleZ));
    };
    for (int i = 0; i < rowCount; ++i) {
        QPolygon line;
        for (int j = 0; j < columnCount; ++j)
            line.append(pointOf(i, i, j, 0, 0));
        canvas.drawPolyline(line);
        // Each column of row i is joined to row i + 1's height, drawn one row step toward the
        // front.
        if (i + 1 < rowCount)
            for (int j = 0; j < columnCount; ++j)
                canvas.drawLine(pointOf(i, i, j, 0, 0),
                                pointOf(i, i + 1, j, std::trunc(-static_cast<double>(dx) / rowCount),
                                        std::trunc(static_cast<double>(dy) / rowCount)));
    }
}

std::string TfrxPlot3DView::SaveToText()
{
    ViewTextWriter out;
    // The counts come first because LoadFromText sizes x by columnCount, y by rowCount and z by
    // their product before reading them.
    out.integer(columnCount);
    out.integer(rowCount);
    for (double v : x)
        out.real(v);
    for (double v : y)
        out.real(v);
    for (double v : z)
        out.real(v);
    out.real(xStep), out.real(yStep), out.real(zStep);
    out.real(xMin), out.real(xMax), out.real(yMin), out.real(yMax), out.real(zMin), out.real(zMax);
    out.text(xFormat, 9);
    out.text(yFormat, 9);
    out.text(zFormat, 9);
    out.text(caption, 39);
    out.integer(colour);
    out.integer(style);
    return out.str();
}

void TfrxPlot3DView::LoadFromText()
{
    if (Persistidor.empty())
        return;
    ViewTextReader in(Persistidor);
    int columns = 0, rows = 0;
    // A missing or negative count leaves the view unchanged.
    if (!in.integer(columns) || !in.integer(rows) || columns < 0 || rows < 0)
        return;
    columnCount = columns;
    rowCount = rows;
    x.assign(static_cast<std::size_t>(columns), 0.0);
    y.assign(static_cast<std::size_t>(rows), 0.0);
    z.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0.0);
    for (double& v : x)
        in.real(v);
    for (double& v : y)
        in.real(v);
    for (double& v : z)
        in.real(v);
    in.real(xStep), in.real(yStep), in.real(zStep);
    in.real(xMin), in.real(xMax), in.real(yMin), in.real(yMax), in.real(zMin), in.real(zMax);
    in.text(xFormat, 9);
    in.text(yFormat, 9);
    in.text(zFormat, 9);
    in.text(caption, 39);
    in.integer(colour);
    in.integer(style);
}

void TfrxPlot3DView::AssignData(const TfrxCustomGraphicView& source)
{
    if (const auto* o = dynamic_cast<const TfrxPlot3DView*>(&source)) {
        columnCount = o->columnCount, rowCount = o->rowCount;
        x = o->x, y = o->y, z = o->z;
        xMin = o->xMin, yMin = o->yMin, xMax = o->xMax, yMax = o->yMax, zMin = o->zMin, zMax = o->zMax;
        xStep = o->xStep, yStep = o->yStep, zStep = o->zStep;
        xFormat = o->xFormat, yFormat = o->yFormat, zFormat = o->zFormat, caption = o->caption;
        colour = o->colour, style = o->style;
    }
}
