#include "reports/engine/RichTextContent.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QImage>

#include <algorithm>
#include <cstring>

#include "dialogs/RtfTextDocument.h"
#include "trace/Traza.h"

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
    // A rich-text object shows what the conclusion editor can hold; stored
    // text past that is not laid out (Qt's layout of a huge text, or of a
    // long unbreakable word, takes minutes).
    bool cut = false;
    if (content.rfind("{\\rtf", 0) == 0) {
        setDocumentRtf(*document, content, nullptr, maxRichTextLength, &cut);  // broken RTF still gives its text
    } else {
        // Every character takes at least one byte: the prefix is enough.
        QString text = QString::fromUtf8(content.c_str(), static_cast<qsizetype>(std::min(
                                                              std::strlen(content.c_str()), maxRichTextLength * 4 + 4)));
        cut = static_cast<std::size_t>(text.size()) > maxRichTextLength;
        if (cut)
            text.truncate(static_cast<qsizetype>(maxRichTextLength));
        document->setPlainText(text);
    }
    if (cut)
        Traza::getInstance()->printText(0, "Texto enriquecido del informe demasiado largo: se muestran sus primeros " +
                                               std::to_string(maxRichTextLength) + " caracteres");
    document->setTextWidth(widthMM * richTextPixelsPerMM);
    return document;
}

}  // namespace rpt
