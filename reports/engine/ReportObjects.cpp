/*
 * Implements the drawable kinds: text boxes, pictures, lines, filled rectangles and rich text.
 * Each kind's draw maps its millimetre bounds to pixels through the DrawContext. It paints between
 * save and restore and then draws the common frame on top. contentHeight measures text on a fixed
 * 10 px/mm image, so a growing object's height does not depend on the screen. applyFont turns
 * paper point sizes into fonts for whatever device the painter draws on.
 */
#include "reports/engine/ReportObjects.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPen>
#include <QTextDocument>

#include <cmath>
#include <pugixml.hpp>

#include "reports/engine/RichTextContent.h"

namespace rpt {

namespace {

// Inner gaps of a memo's text, as a text box keeps them.
constexpr double gapX = 2 * mmPerUnit;
constexpr double gapY = 1 * mmPerUnit;

// A device at 10 pixels per millimetre on which texts are measured, so that
// layout never depends on the screen.
QPaintDevice* measureDevice()
{
    // Built once on first call; 10000 dots per metre is 10 pixels per millimetre.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(10000);
        image.setDotsPerMeterY(10000);
        return image;
    }();
    return &device;
}

QFont memoFont(const QString& family, double points, bool bold, bool italic)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setItalic(italic);
    // Without hinting, glyph advances are not snapped to a pixel grid, so measured widths scale in
    // proportion to the size.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QColor colorAttribute(const pugi::xml_node& node, const char* name, const QColor& fallback)
{
    auto a = node.attribute(name);
    if (!a)
        return fallback;
    const QString text = QString::fromUtf8(a.value());
    // "none" yields an invalid colour, which the draw methods treat as nothing painted; a missing
    // attribute yields the fallback.
    if (text == QLatin1String("none"))
        return QColor();
    return QColor(text);
}

}  // namespace

void applyFont(QPainter& painter, const DrawContext& context, const QString& family, double points, bool bold,
               bool italic)
{
    // Points are of the paper: pixels = points / 72 inch at the context's
    // scale, whatever resolution the device claims.
    const double pixels = points * 25.4 / 72.0 * context.scaleY;
    // With no device, 96 dpi is assumed.
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    QFont font = memoFont(family, pixels * 72.0 / dpi, bold, italic);
    painter.setFont(font);
}

// ---------------------------------------------------------------- Memo

std::unique_ptr<ReportObject> Memo::clone() const
{
    auto copy = std::make_unique<Memo>();
    copyBaseTo(*copy);
    copy->text_ = text_;
    copy->sourceText_ = sourceText_;
    copy->fontFamily = fontFamily;
    copy->fontSize = fontSize;
    copy->bold = bold;
    copy->italic = italic;
    copy->textColor = textColor;
    copy->fill = fill;
    copy->hAlign = hAlign;
    copy->vAlign = vAlign;
    copy->wordWrap = wordWrap;
    copy->rotation = rotation;
    copy->stretch = stretch;
    copy->stretchToBand = stretchToBand;
    return copy;
}

static int alignmentFlags(Memo::HAlign h, Memo::VAlign v, bool wrap)
{
    int flags = 0;
    // Alignments map to Qt flags one for one; wrapping adds Qt::TextWordWrap.
    flags |= h == Memo::HAlign::Left ? Qt::AlignLeft : h == Memo::HAlign::Center ? Qt::AlignHCenter : Qt::AlignRight;
    flags |= v == Memo::VAlign::Top ? Qt::AlignTop : v == Memo::VAlign::Center ? Qt::AlignVCenter : Qt::AlignBottom;
    if (wrap)
        flags |= Qt::TextWordWrap;
    return flags;
}

// A one-line label in a box one line high that its font does not quite fit
// (another typeface or a longer translation) is narrowed, down to 70 %,
// rather than broken onto a second line that the box would cut off.
static void fitOneLine(QPainter& p, const QRectF& box, const QString& text)
{
    // Texts with explicit line breaks are left as they are.
    if (text.contains(QLatin1Char('\n')))
        return;
    const QFontMetricsF metrics = p.fontMetrics();
    // A box with room for two lines, allowing half a pixel, may wrap normally.
    if (metrics.height() * 2 <= box.height() + 0.5)
        return;
    const double needed = metrics.horizontalAdvance(text);
    if (needed <= box.width() || needed <= 0)
        return;
    QFont font = p.font();
    // Stretch is the width share in percent: a 80 px box for 100 px of text gives 80. For 200 px
    // of text, 40 is raised to 70, and the rest is cut by the clip.
    font.setStretch(std::max(70, static_cast<int>(100.0 * box.width() / needed)));
    p.setFont(font);
}

void Memo::draw(DrawContext& context)
{
    QPainter& p = *context.painter;
    const QRect r = context.toPixels(bounds());
    p.save();
    // The fill covers the whole box, inner gaps included.
    if (fill.isValid())
        p.fillRect(r, fill);
    if (!text_.isEmpty()) {
        applyFont(p, context, fontFamily, fontSize, bold, italic);
        p.setPen(textColor);
        const int flags = alignmentFlags(hAlign, vAlign, wordWrap);
        if (rotation != 90) {
            // A box a little lower than one line of its font (templates size
            // their boxes for screen font metrics at 96 dpi) still shows its
            // line whole: the text box grows to one line and the clip with it.
            QRectF inner(r.left() + gapX * context.scaleX, r.top() + gapY * context.scaleY,
                         r.width() - 2 * gapX * context.scaleX, r.height() - 2 * gapY * context.scaleY);
            // If a line is 30 px and the inner box 24 px, the deficit is 6. Top alignment extends
            // the bottom by 6, bottom alignment raises the top by 6, and centring grows each side
            // by 3.
            const double deficit = p.fontMetrics().height() - inner.height();
            if (deficit > 0) {
                if (vAlign == VAlign::Top)
                    inner.setBottom(inner.bottom() + deficit);
                else if (vAlign == VAlign::Bottom)
                    inner.setTop(inner.top() - deficit);
                else
                    inner.adjust(0, -deficit / 2, 0, deficit / 2);
            }
            // The clip is the box joined with the grown text's vertical extent, narrowed by any
            // clip already set, such as the preview's page.
            p.setClipRect(QRectF(r).united(QRectF(r.left(), inner.top(), r.width(), inner.height())), Qt::IntersectClip);
            // Any rotation other than 90 draws horizontally.
            fitOneLine(p, inner, text_);
            p.drawText(inner, flags, text_);
        } else {
            p.setClipRect(r, Qt::IntersectClip);
            // Reads from bottom to top.
            p.translate(r.left(), r.top() + r.height());
            p.rotate(-90);
            const QRectF inner(gapY * context.scaleY, gapX * context.scaleX, r.height() - 2 * gapY * context.scaleY,
                               r.width() - 2 * gapX * context.scaleX);
            p.drawText(inner, flags, text_);
        }
    }
    // Restoring before the frame keeps the frame free of the text's clip and rotation.
    p.restore();
    drawFrame(context);
}

double Memo::contentHeight() const
{
    // Empty or rotated memos keep their template height.
    if (text_.isEmpty() || rotation != 0)
        return height();
    const QFontMetricsF metrics(memoFont(fontFamily, fontSize, bold, italic), measureDevice());
    const double pxPerMM = 10.0;
    // The width less both gaps is given in measuring pixels, and the height is left practically
    // unbounded so that only wrapping decides the lines.
    const QRectF box(0, 0, (width() - 2 * gapX) * pxPerMM, 1e6);
    const QRectF used = metrics.boundingRect(box, alignmentFlags(HAlign::Left, VAlign::Top, wordWrap), text_);
    // 120 measured pixels give 12 mm plus two gapY (about 0.53 mm), 12.53 mm, but never less than
    // the box's own height.
    return std::max(height(), used.height() / pxPerMM + 2 * gapY);
}

void Memo::readXml(const pugi::xml_node& node)
{
    ReportObject::readXml(node);
    // Both texts start as the element's content; a caller may later replace the printed text with
    // setText.
    sourceText_ = QString::fromUtf8(node.child_value());
    text_ = sourceText_;
    if (auto a = node.attribute("font"))
        fontFamily = QString::fromUtf8(a.value());
    fontSize = node.attribute("size").as_double(fontSize);
    const std::string style = node.attribute("style").value();
    // Style is searched for the words as substrings, so "bold italic" sets both.
    bold = style.find("bold") != std::string::npos;
    italic = style.find("italic") != std::string::npos;
    textColor = colorAttribute(node, "color", Qt::black);
    fill = colorAttribute(node, "fill", QColor());
    const std::string h = node.attribute("align").value();
    // Any value other than "center" or "right", or none at all, means left; vertical alignment
    // likewise falls back to top.
    hAlign = h == "center" ? HAlign::Center : h == "right" ? HAlign::Right : HAlign::Left;
    const std::string v = node.attribute("valign").value();
    vAlign = v == "center" ? VAlign::Center : v == "bottom" ? VAlign::Bottom : VAlign::Top;
    wordWrap = node.attribute("wrap").as_bool(true);
    rotation = node.attribute("rotation").as_int(0);
    const std::string stretchMode = node.attribute("stretch").value();
    // stretch="max" selects band stretching and excludes plain stretching; any other value is read
    // as a boolean.
    stretchToBand = stretchMode == "max";
    stretch = !stretchToBand && node.attribute("stretch").as_bool(false);
}

void Memo::writeXml(pugi::xml_node& node) const
{
    ReportObject::writeXml(node);
    node.append_attribute("font") = fontFamily.toUtf8().constData();
    node.append_attribute("size") = fontSize;
    // Style is written only when set, and the text written is the printed text.
    if (bold || italic)
        node.append_attribute("style") = bold && italic ? "bold italic" : bold ? "bold" : "italic";
    node.text() = text_.toUtf8().constData();
}

// ---------------------------------------------------------------- Picture

bool Picture::loadFromFile(const QString& fileName)
{
    // Read from the file every time: a picture replaced under the same name
    // must print as it is now.
    QImageReader reader(fileName);
    // Auto-transform applies the orientation stored in the file, so photographs print upright.
    reader.setAutoTransform(true);
    QImage loaded = reader.read();
    // A failed read leaves a null image, so the old picture is dropped.
    image_ = loaded;
    return !loaded.isNull();
}

std::unique_ptr<ReportObject> Picture::clone() const
{
    auto copy = std::make_unique<Picture>();
    copyBaseTo(*copy);
    copy->image_ = image_;
    copy->center = center;
    return copy;
}

void Picture::draw(DrawContext& context)
{
    const QRect r = context.toPixels(bounds());
    // A missing picture or an empty box skips the image but still draws the frame.
    if (!image_.isNull() && r.width() > 0 && r.height() > 0) {
        // A 400×200 image in a 100×100 box becomes 100×50 at the top-left corner; centring moves
        // it down by 25 px.
        QSize size = image_.size().scaled(r.size(), Qt::KeepAspectRatio);
        QRect target(r.topLeft(), size);
        if (center)
            target.moveCenter(r.center());
        QPainter& p = *context.painter;
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image_);
        p.restore();
    }
    drawFrame(context);
}

void Picture::readXml(const pugi::xml_node& node)
{
    ReportObject::readXml(node);
    center = node.attribute("center").as_bool(true);
}

// ---------------------------------------------------------------- Line

std::unique_ptr<ReportObject> Line::clone() const
{
    auto copy = std::make_unique<Line>();
    copyBaseTo(*copy);
    copy->penWidth = penWidth;
    copy->color = color;
    return copy;
}

void Line::draw(DrawContext& context)
{
    QPainter& p = *context.painter;
    p.save();
    QPen pen(color);
    pen.setWidth(context.penPixels(penWidth));
    p.setPen(pen);
    const QRect r = context.toPixels(bounds());
    // Drawn from the top-left to the bottom-right corner, so a zero height gives a horizontal line
    // and a zero width gives a vertical one.
    p.drawLine(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
    p.restore();
}

void Line::readXml(const pugi::xml_node& node)
{
    ReportObject::readXml(node);
    penWidth = node.attribute("pen-width").as_double(mmPerUnit);
    color = colorAttribute(node, "color", Qt::black);
}

// ---------------------------------------------------------------- Shape

std::unique_ptr<ReportObject> Shape::clone() const
{
    auto copy = std::make_unique<Shape>();
    copyBaseTo(*copy);
    copy->fill = fill;
    copy->penColor = penColor;
    copy->penWidth = penWidth;
    return copy;
}

void Shape::draw(DrawContext& context)
{
    QPainter& p = *context.painter;
    p.save();
    const QRect r = context.toPixels(bounds());
    if (fill.isValid())
        p.fillRect(r, fill);
    // A colour of "none" leaves the rectangle without an outline.
    if (penColor.isValid()) {
        QPen pen(penColor);
        pen.setWidth(context.penPixels(penWidth));
        p.setPen(pen);
        // Without a brush, drawRect only outlines and leaves the fill untouched.
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
    }
    p.restore();
    drawFrame(context);
}

void Shape::readXml(const pugi::xml_node& node)
{
    ReportObject::readXml(node);
    fill = colorAttribute(node, "fill", Qt::white);
    penColor = colorAttribute(node, "color", Qt::black);
    penWidth = node.attribute("pen-width").as_double(mmPerUnit);
}

// ---------------------------------------------------------------- RichText

std::unique_ptr<ReportObject> RichText::clone() const
{
    auto copy = std::make_unique<RichText>();
    copyBaseTo(*copy);
    copy->content_ = content_;
    copy->autoHeight = autoHeight;
    return copy;
}

void RichText::draw(DrawContext& context)
{
    const QRect r = context.toPixels(bounds());
    // Empty content or a box with no width draws only the frame.
    if (!content_.empty() && r.width() > 0) {
        auto document = richTextDocument(content_, width());
        QPainter& p = *context.painter;
        p.save();
        p.setClipRect(r, Qt::IntersectClip);
        p.translate(r.topLeft());
        // The document is laid out in its own units of richTextPixelsPerMM per millimetre, and
        // scaling maps those onto the context's pixels per millimetre.
        p.scale(context.scaleX / richTextPixelsPerMM, context.scaleY / richTextPixelsPerMM);
        document->drawContents(&p);
        p.restore();
    }
    drawFrame(context);
}

double RichText::contentHeight() const
{
    // Without autoHeight the template height stands.
    if (!autoHeight || content_.empty())
        return height();
    auto document = richTextDocument(content_, width());
    // The document's height is converted back to millimetres and never goes below the box's
    // height.
    return std::max(height(), document->size().height() / richTextPixelsPerMM);
}

void RichText::readXml(const pugi::xml_node& node)
{
    ReportObject::readXml(node);
    autoHeight = node.attribute("auto-height").as_bool(false);
    content_ = node.child_value();
}

}  // namespace rpt
