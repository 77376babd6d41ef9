/*
 * Gives report objects their shared base: converting millimetre boxes to pixels, drawing an
 * object's border, copying common properties into clones, and reading and writing the common
 * template attributes. A kind's clone calls copyBaseTo and then copies its own fields. Its draw
 * paints through a DrawContext and usually finishes with drawFrame. Its readXml and writeXml call
 * the base versions first.
 */
#include "reports/engine/ReportObject.h"

#include <QPainter>
#include <QPen>

#include <cmath>
#include <pugixml.hpp>

namespace rpt {

// Each edge is rounded on its own rather than the width, so two boxes that share a millimetre edge
// meet at the same pixel. At 10 px/mm and offset 5, left 1.04 and width 2 give x0 = lround(15.4) =
// 15, x1 = lround(35.4) = 35 and width 20.
QRect DrawContext::toPixels(const QRectF& mm) const
{
    const int x0 = static_cast<int>(std::lround(offsetX + mm.left() * scaleX));
    const int y0 = static_cast<int>(std::lround(offsetY + mm.top() * scaleY));
    const int x1 = static_cast<int>(std::lround(offsetX + mm.right() * scaleX));
    const int y1 = static_cast<int>(std::lround(offsetY + mm.bottom() * scaleY));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

// Only scaleX is used. One unit (about 0.265 mm) at 10 px/mm gives lround(2.65) = 3, and hairlines
// never vanish.
int DrawContext::penPixels(double mm) const
{
    const int px = static_cast<int>(std::lround(mm * scaleX));
    return px < 1 ? 1 : px;
}

void ReportObject::setBounds(double left, double top, double width, double height)
{
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
}

void ReportObject::copyBaseTo(ReportObject& target) const
{
    target.name_ = name_;
    target.left_ = left_;
    target.top_ = top_;
    target.width_ = width_;
    target.height_ = height_;
    target.visible_ = visible_;
    target.frame_ = frame_;
    // The clone points at the same band until setParentBand moves it; className_ is not copied,
    // because the clone's constructor sets it.
    target.parent_ = parent_;
    target.growWith = growWith;
}

void ReportObject::drawFrame(DrawContext& context) const
{
    // Objects without sides draw nothing, so frame colour and width are ignored.
    if (frame_.sides == 0)
        return;
    QPainter& p = *context.painter;
    p.save();
    QPen pen(frame_.color);
    pen.setWidth(context.penPixels(frame_.width));
    // Square caps reach half a pen past each line's end, so meeting sides close their corners.
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    const QRect r = context.toPixels(bounds());
    // x1 and y1 are one past QRect::right() and bottom(), matching the edge that toPixels rounded.
    const int x0 = r.left(), y0 = r.top(), x1 = r.left() + r.width(), y1 = r.top() + r.height();
    if (frame_.sides & FrameLeft)
        p.drawLine(x0, y0, x0, y1);
    if (frame_.sides & FrameTop)
        p.drawLine(x0, y0, x1, y0);
    if (frame_.sides & FrameRight)
        p.drawLine(x1, y0, x1, y1);
    if (frame_.sides & FrameBottom)
        p.drawLine(x0, y1, x1, y1);
    // Restores the caller's pen, so later drawing is not affected by the frame's pen.
    p.restore();
}

namespace {
// "all" gives 15; any other text sets a side for each of the letters l, t, r and b it contains, so
// "lb" gives 1 | 8 = 9.
int parseFrame(const char* text)
{
    const std::string s = text;
    if (s == "all")
        return FrameAll;
    int sides = 0;
    if (s.find('l') != std::string::npos)
        sides |= FrameLeft;
    if (s.find('t') != std::string::npos)
        sides |= FrameTop;
    if (s.find('r') != std::string::npos)
        sides |= FrameRight;
    if (s.find('b') != std::string::npos)
        sides |= FrameBottom;
    return sides;
}

// The inverse of parseFrame: 15 becomes "all", and 9 becomes "lb".
std::string frameText(int sides)
{
    if (sides == FrameAll)
        return "all";
    std::string s;
    if (sides & FrameLeft)
        s += 'l';
    if (sides & FrameTop)
        s += 't';
    if (sides & FrameRight)
        s += 'r';
    if (sides & FrameBottom)
        s += 'b';
    return s;
}
}  // namespace

void ReportObject::readXml(const pugi::xml_node& node)
{
    // The name and growWith are always overwritten, becoming empty when the attribute is absent;
    // missing bounds read as 0.
    name_ = QString::fromUtf8(node.attribute("name").value());
    left_ = node.attribute("x").as_double(0);
    top_ = node.attribute("y").as_double(0);
    width_ = node.attribute("w").as_double(0);
    height_ = node.attribute("h").as_double(0);
    visible_ = node.attribute("visible").as_bool(true);
    // The frame's attributes change it only when present, so an absent one keeps the current or
    // default value.
    if (auto f = node.attribute("frame"))
        frame_.sides = parseFrame(f.value());
    if (auto fw = node.attribute("frame-width"))
        frame_.width = fw.as_double(mmPerUnit);
    if (auto fc = node.attribute("frame-color"))
        frame_.color = QColor(QString::fromUtf8(fc.value()));
    growWith = QString::fromUtf8(node.attribute("grow-with").value());
}

void ReportObject::writeXml(pugi::xml_node& node) const
{
    node.append_attribute("name") = name_.toUtf8().constData();
    node.append_attribute("x") = left_;
    node.append_attribute("y") = top_;
    node.append_attribute("w") = width_;
    node.append_attribute("h") = height_;
    // Visibility is written only when false, since reading defaults it to true.
    if (!visible_)
        node.append_attribute("visible") = false;
    if (frame_.sides) {
        node.append_attribute("frame") = frameText(frame_.sides).c_str();
        node.append_attribute("frame-width") = frame_.width;
    }
}

}  // namespace rpt
