#pragma once
#include <QColor>
#include <QImage>
#include <QString>

#include <string>

#include "reports/engine/ReportObject.h"

namespace rpt {

// A text box. Bracketed names in its text ("[institution/name]") are the
// report's variables, replaced when the report is prepared.
class Memo : public ReportObject {
public:
    enum class HAlign { Left, Center, Right };
    enum class VAlign { Top, Center, Bottom };

    Memo() : ReportObject(QStringLiteral("TfrxMemoView")) {}

    // The text as printed (the translated text in a template).
    const QString& text() const { return text_; }
    void setText(const QString& value) { text_ = value; }
    // The Spanish source text the template was written with.
    const QString& sourceText() const { return sourceText_; }
    void setSourceText(const QString& value) { sourceText_ = value; }

    QString fontFamily = QStringLiteral("Arial");
    double fontSize = 9.0;  // points
    bool bold = false;
    bool italic = false;
    QColor textColor = Qt::black;
    QColor fill;  // invalid: transparent
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    int rotation = 0;  // 0 or 90 (reads bottom to top)
    bool stretch = false;  // grows with its text inside a stretching band
    // Reaches down as far as its stretching band grows (a frame drawn round
    // the band's growing texts); written stretch="max".
    bool stretchToBand = false;

    std::unique_ptr<ReportObject> clone() const override;
    void draw(DrawContext& context) override;
    double contentHeight() const override;
    void readXml(const pugi::xml_node& node) override;
    void writeXml(pugi::xml_node& node) const override;

private:
    QString text_;
    QString sourceText_;
};

// A picture loaded from a file, drawn in its box keeping its proportions.
class Picture : public ReportObject {
public:
    Picture() : ReportObject(QStringLiteral("TfrxPictureView")) {}

    // Loads the file afresh; false (and no picture) when it cannot be read.
    bool loadFromFile(const QString& fileName);
    void clear() { image_ = QImage(); }
    const QImage& image() const { return image_; }
    void setImage(const QImage& image) { image_ = image; }
    bool center = true;

    std::unique_ptr<ReportObject> clone() const override;
    void draw(DrawContext& context) override;
    void readXml(const pugi::xml_node& node) override;

private:
    QImage image_;
};

// A horizontal or vertical line: one of width and height is zero.
class Line : public ReportObject {
public:
    Line() : ReportObject(QStringLiteral("TfrxLineView")) {}
    double penWidth = mmPerUnit;
    QColor color = Qt::black;

    std::unique_ptr<ReportObject> clone() const override;
    void draw(DrawContext& context) override;
    void readXml(const pugi::xml_node& node) override;
};

// A filled rectangle.
class Shape : public ReportObject {
public:
    Shape() : ReportObject(QStringLiteral("TfrxShapeView")) {}
    QColor fill = Qt::white;
    QColor penColor = Qt::black;
    double penWidth = mmPerUnit;

    std::unique_ptr<ReportObject> clone() const override;
    void draw(DrawContext& context) override;
    void readXml(const pugi::xml_node& node) override;
};

// Rich text: the stored content (RTF as the rich-text editor writes it, or
// plain text) drawn in its box; its height follows its content when
// autoHeight is set.
class RichText : public ReportObject {
public:
    RichText() : ReportObject(QStringLiteral("TfrxRichView")) {}

    void setContent(const std::string& content) { content_ = content; }
    const std::string& content() const { return content_; }
    bool autoHeight = false;

    std::unique_ptr<ReportObject> clone() const override;
    void draw(DrawContext& context) override;
    double contentHeight() const override;
    void readXml(const pugi::xml_node& node) override;

private:
    std::string content_;
};

// The fonts of a memo as the painter's device needs them: point sizes are
// of the paper, whatever the device's resolution.
void applyFont(QPainter& painter, const DrawContext& context, const QString& family, double points, bool bold,
               bool italic);

}  // namespace rpt
