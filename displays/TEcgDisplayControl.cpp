/*
 * Base for the ECG widgets: draw() renders into the off-screen bitmap, paintEvent only copies it,
 * and updateGraphic chains the two. Colour changes, channel visibility and resizes all end in
 * updateGraphic, so the bitmap is redrawn before each repaint they cause.
 */
#include "displays/TEcgDisplayControl.h"

#include <QPainter>

#include "displays/EcgPaper.h"

TEcgDisplayControl::TEcgDisplayControl(QWidget* parent, TDisplayColorTable table)
    : QWidget(parent), colors(std::move(table))
{
    for (bool& flag : visible)
        flag = true;
    // Arrows, paging keys and the keypad reach the control's key handler;
    // a mouse press gives the focus (mousePressEvent).
    setFocusPolicy(Qt::TabFocus);
    // Paint events do not clear the widget first, so the bitmap copy is all that appears; this
    // white 40x40 image stands until the first resize.
    setAttribute(Qt::WA_OpaquePaintEvent);
    bitmap = QImage(40, 40, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
}

void TEcgDisplayControl::setColorCode(const QString& name, TColor value)
{
    // The four paper colours are also kept in members; other names reach only the table.
    if (name == QLatin1String("Background"))
        paper.background = value;
    else if (name == QLatin1String("Signal"))
        paper.signal = value;
    else if (name == QLatin1String("Grid"))
        paper.grid = value;
    else if (name == QLatin1String("ClippedSignal"))
        paper.clipped = value;
    colors.setColorCode(name, value);
    updateGraphic();
}

QColor TEcgDisplayControl::cachedColor(TColor value, const char* name) const
{
    return toQColor(value == clNoColor ? colors.getDefault(QLatin1String(name)) : value);
}

void TEcgDisplayControl::setVisibleChannel(int channel, bool value)
{
    // An unchanged flag returns early and skips a full redraw.
    if (visible[channel] == value)
        return;
    visible[channel] = value;
    updateGraphic();
}

int TEcgDisplayControl::getVisibleChannelCount() const
{
    int count = 0;
    // Clamped so a display with more channels than maxChannels never reads past visible.
    int n = std::min(shownChannelCount(), static_cast<int>(maxChannels));
    for (int c = 0; c < n; ++c)
        if (visible[c])
            ++count;
    return count;
}

void TEcgDisplayControl::updateGraphic()
{
    // Draws first, so the repaint that update schedules copies the new picture.
    draw();
    update();
}

void TEcgDisplayControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize size = bitmapSize(width(), height());
    // sizeChanged runs before the redraw, so draw works with the layout for the new size.
    if (bitmap.size() != size) {
        bitmap = QImage(size, QImage::Format_RGB32);
        bitmap.fill(Qt::white);
    }
    sizeChanged();
    updateGraphic();
}

void TEcgDisplayControl::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void TEcgDisplayControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, bitmap);
}

void TEcgDisplayControl::drawSelectionFrames(QPainter& painter, const std::vector<QRect>& rects,
                                             bool valid)
{
    // Restored afterwards, so this pen and brush do not carry into later drawing with the same
    // painter.
    painter.save();
    painter.setPen(QPen(color(QStringLiteral("SignalSelect")), 2));
    painter.setBrush(QBrush(color(QStringLiteral("BackSelect")), valid ? Qt::SolidPattern : Qt::DiagCrossPattern));
    for (const QRect& r : rects) {
        painter.drawRect(r);
        if (hasFocus())
            ecgpaper::focusFrame(painter, r);
    }
    painter.restore();
}
