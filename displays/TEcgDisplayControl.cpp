#include "displays/TEcgDisplayControl.h"

#include <QPainter>

TEcgDisplayControl::TEcgDisplayControl(QWidget* parent, TDisplayColorTable table)
    : QWidget(parent), colors(std::move(table))
{
    for (bool& flag : visible)
        flag = true;
    // Arrows, paging keys and the keypad reach the control's key handler.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    bitmap = QImage(40, 40, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
}

void TEcgDisplayControl::setColorCode(const QString& name, TColor value)
{
    colors.setColorCode(name, value);
    updateGraphic();
}

void TEcgDisplayControl::setVisibleChannel(int channel, bool value)
{
    if (visible[channel] == value)
        return;
    visible[channel] = value;
    updateGraphic();
}

int TEcgDisplayControl::getVisibleChannelCount() const
{
    int count = 0;
    int n = std::min(shownChannelCount(), static_cast<int>(maxChannels));
    for (int c = 0; c < n; ++c)
        if (visible[c])
            ++count;
    return count;
}

void TEcgDisplayControl::updateGraphic()
{
    draw();
    update();
}

void TEcgDisplayControl::sizeBitmap(int w, int h)
{
    if (bitmap.width() == w && bitmap.height() == h)
        return;
    // The old picture stays in the corner until the next draw.
    QImage resized(w, h, QImage::Format_RGB32);
    resized.fill(Qt::white);
    QPainter painter(&resized);
    painter.drawImage(0, 0, bitmap);
    painter.end();
    bitmap = resized;
}

void TEcgDisplayControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, bitmap);
}
