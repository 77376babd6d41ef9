#include "reports/engine/RichTextContent.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QImage>

#include "dialogs/RtfTextDocument.h"

namespace rpt {

namespace {

// The paint device the documents are laid out on: 96 dots per inch, so a
// document measures the same on every screen and printer.
QPaintDevice* layoutDevice()
{
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(static_cast<int>(richTextPixelsPerMM * 1000 + 0.5));
        image.setDotsPerMeterY(static_cast<int>(richTextPixelsPerMM * 1000 + 0.5));
        return image;
    }();
    return &device;
}

}  // namespace

std::unique_ptr<QTextDocument> richTextDocument(const std::string& content, double widthMM)
{
    auto document = std::make_unique<QTextDocument>();
    document->documentLayout()->setPaintDevice(layoutDevice());
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9.0);
    document->setDefaultFont(font);
    document->setDocumentMargin(2.0);
    if (content.rfind("{\\rtf", 0) == 0)
        setDocumentRtf(*document, content);  // broken RTF still gives its text
    else
        document->setPlainText(QString::fromUtf8(content.c_str()));
    document->setTextWidth(widthMM * richTextPixelsPerMM);
    return document;
}

}  // namespace rpt
