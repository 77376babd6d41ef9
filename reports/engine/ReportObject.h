#pragma once
#include <QColor>
#include <QRect>
#include <QRectF>
#include <QString>

#include <memory>

class QPainter;
namespace pugi {
class xml_node;
}

// Our own small report engine: templates of pages, bands and objects placed
// in millimetres, prepared into pages that are drawn with QPainter on the
// preview, the printer and PDF.
namespace rpt {

// Millimetres of one report unit (1/96 inch), the unit the report windows
// count their sizes in (grow a placeholder by one unit on every side).
constexpr double mmPerUnit = 25.4 / 96.0;

// Frame sides of an object.
enum FrameSide { FrameLeft = 1, FrameTop = 2, FrameRight = 4, FrameBottom = 8, FrameAll = 15 };

struct Frame {
    int sides = 0;
    double width = mmPerUnit;  // millimetres
    QColor color = Qt::black;
};

// Where and how one page is being drawn: the painter, the pixels per
// millimetre and the pixel position of the printable area's top-left corner.
struct DrawContext {
    QPainter* painter = nullptr;
    double scaleX = 1.0;  // pixels per millimetre
    double scaleY = 1.0;
    double offsetX = 0.0;  // pixels
    double offsetY = 0.0;
    bool printer = false;  // printing or PDF rather than the screen
    double zoom = 1.0;     // the preview's zoom (1.0 on paper)

    // The pixel rectangle of a millimetre rectangle, edges rounded.
    QRect toPixels(const QRectF& mm) const;
    // A length in millimetres as pixels, at least one.
    int penPixels(double mm) const;
};

class Band;

// One object of a template or of a prepared page. Positions are millimetres
// from the top-left corner of its band (or of the page's printable area
// when it lies directly on the page).
class ReportObject {
public:
    explicit ReportObject(const QString& className) : className_(className) {}
    virtual ~ReportObject() = default;
    ReportObject(const ReportObject&) = delete;
    ReportObject& operator=(const ReportObject&) = delete;

    const QString& className() const { return className_; }
    const QString& name() const { return name_; }
    void setName(const QString& value) { name_ = value; }

    double left() const { return left_; }
    double top() const { return top_; }
    double width() const { return width_; }
    double height() const { return height_; }
    void setBounds(double left, double top, double width, double height);
    void setLeft(double v) { left_ = v; }
    void setTop(double v) { top_ = v; }
    void setWidth(double v) { width_ = v; }
    void setHeight(double v) { height_ = v; }
    QRectF bounds() const { return QRectF(left_, top_, width_, height_); }

    bool isVisible() const { return visible_; }
    void setVisible(bool value) { visible_ = value; }
    const Frame& frame() const { return frame_; }
    void setFrame(const Frame& value) { frame_ = value; }

    // The name of the object whose growth with its content this one follows
    // (a frame round a growing text grows with it), on a page or in a band.
    QString growWith;

    // The band that holds the object; null for an object on the page.
    Band* parentBand() const { return parent_; }
    void setParentBand(Band* band) { parent_ = band; }

    // A copy with every property and the content (the engine copies template
    // objects onto the prepared pages).
    virtual std::unique_ptr<ReportObject> clone() const = 0;
    // Draws the object at its bounds.
    virtual void draw(DrawContext& context) = 0;
    // The height the object needs for its content at its width (objects
    // that grow with their content answer more than their height).
    virtual double contentHeight() const { return height_; }

    // The template's attributes of the object (bounds, frame, visibility),
    // then the kind's own.
    virtual void readXml(const pugi::xml_node& node);
    virtual void writeXml(pugi::xml_node& node) const;

protected:
    // Copies the common properties into a clone.
    void copyBaseTo(ReportObject& target) const;
    // The object's border lines.
    void drawFrame(DrawContext& context) const;

private:
    QString className_;
    QString name_;
    double left_ = 0;
    double top_ = 0;
    double width_ = 0;
    double height_ = 0;
    bool visible_ = true;
    Frame frame_;
    Band* parent_ = nullptr;
};

}  // namespace rpt
