/*
 * Converts between QTextDocument and the richtext model that the RTF reader and writer use, and on
 * that loads, saves, inserts and draws RTF. Loading goes readRtf, then fill into a cleared
 * document inside one edit block; saving walks blocks and fragments into Paragraph and TextRun
 * values for writeRtf. Lengths cross through twipsPerPixel, and a bullet paragraph's list indent
 * is taken out of its margin on the way in and added back on the way out.
 */
#include "dialogs/RtfTextDocument.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QGuiApplication>
#include <QScreen>
#include <QFont>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>

#include "platform/RtfReader.h"
#include "platform/RtfWriter.h"

using namespace richtext;

namespace {

Qt::Alignment qtAlignment(Alignment a)
{
    switch (a) {
    case Alignment::right:
        return Qt::AlignRight;
    case Alignment::center:
        return Qt::AlignHCenter;
    case Alignment::justify:
        return Qt::AlignJustify;
    case Alignment::left:
        break;
    }
    return Qt::AlignLeft;
}

// Only the horizontal bits count, tested centre, then justify, then right; AlignTrailing counts as
// right whatever the text direction.
Alignment richAlignment(Qt::Alignment a)
{
    a &= Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignHCenter)
        return Alignment::center;
    if (a & Qt::AlignJustify)
        return Alignment::justify;
    if (a & (Qt::AlignRight | Qt::AlignTrailing))
        return Alignment::right;
    return Alignment::left;
}

// A halfPoints of zero or less, or an empty font name, leaves that property unset so the
// document's default applies; 24 half-points give 12 pt.
QTextCharFormat qtCharFormat(const RichDocument& rich, const CharFormat& f)
{
    QTextCharFormat c;
    if (const std::string& font = rich.fontName(f); !font.empty())
        c.setFontFamilies(QStringList{QString::fromStdString(font)});
    if (f.halfPoints > 0)
        c.setFontPointSize(f.halfPoints / 2.0);
    c.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
    c.setFontItalic(f.italic);
    c.setFontUnderline(f.underline);
    if (f.color)
        c.setForeground(QColor::fromRgb(static_cast<QRgb>(*f.color)));
    return c;
}

// Properties the fragment does not set come from base, so each run records a font, size, bold and
// italic: a 10.5 pt default gives 21 half-points, never fewer than 1. Bold means DemiBold or
// heavier; the colour keeps only its 24 RGB bits, and only when a brush is set.
CharFormat richCharFormat(RichDocument& rich, const QTextCharFormat& c, const QFont& base)
{
    CharFormat f;
    const QStringList families = c.fontFamilies().toStringList();
    f.font = rich.fontIndex((families.isEmpty() ? base.family() : families.first()).toStdString());
    const double points = c.hasProperty(QTextFormat::FontPointSize) ? c.fontPointSize() : base.pointSizeF();
    f.halfPoints = std::max(1, static_cast<int>(std::lround(points * 2)));
    f.bold = c.hasProperty(QTextFormat::FontWeight) ? c.fontWeight() >= QFont::DemiBold : base.bold();
    f.italic = c.hasProperty(QTextFormat::FontItalic) ? c.fontItalic() : base.italic();
    f.underline = c.fontUnderline();
    if (c.foreground().style() != Qt::NoBrush)
        f.color = c.foreground().color().rgb() & 0xFFFFFFu;
    return f;
}

// Fills the document from the model; the caller holds the edit block.
void fill(QTextCursor& cursor, QTextDocument& document, const RichDocument& rich)
{
    const double twipsPerPixel = ::twipsPerPixel(document);
    QTextList* list = nullptr;
    bool first = true;
    for (const Paragraph& p : rich.paragraphs) {
        QTextBlockFormat block;
        block.setAlignment(qtAlignment(p.alignment));
        block.setRightMargin(p.rightIndent / twipsPerPixel);
        // At 96 dpi (15 twips per pixel) a 720-twip indent is 48 pixels; a bullet keeps 8 as its
        // margin when indentWidth is 40, and richDocumentOf adds the 40 back.
        if (p.bullet) {
            // The list itself indents by one step; the rest is the margin.
            block.setLeftMargin(std::max(0.0, p.leftIndent / twipsPerPixel - document.indentWidth()));
        } else {
            block.setLeftMargin(p.leftIndent / twipsPerPixel);
            block.setTextIndent(p.firstIndent / twipsPerPixel);
        }
        // A cleared document already holds one empty block, so the first paragraph reformats it
        // instead of adding a second.
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        first = false;
        // Consecutive bullet paragraphs join one QTextList; a paragraph without a bullet ends it,
        // so the next bullet starts a new list.
        if (p.bullet) {
            if (list) {
                list->add(cursor.block());
            } else {
                QTextListFormat format;
                format.setStyle(QTextListFormat::ListDisc);
                format.setIndent(1);
                list = cursor.createList(format);
            }
        } else {
            list = nullptr;
        }
        for (const TextRun& run : p.runs) {
            QString text = QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size()));
            // A paragraph separator inside a run would split the paragraph.
            text.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
            // A newline is swapped for the same reason, so it stays a line break inside the
            // paragraph.
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
            cursor.insertText(text, qtCharFormat(rich, run.format));
        }
    }
}

}  // namespace

double twipsPerPixel(const QTextDocument& document)
{
    // 96 dpi stays when there is neither a layout device nor a screen; that, or a dpi of zero or
    // less, gives 15 twips per pixel.
    double dpi = 96;
    // Asked of a layout the document already has: asking documentLayout()
    // would make one, and every later insertion would be laid out at once.
    const auto* layout = document.findChild<QAbstractTextDocumentLayout*>(QString(), Qt::FindDirectChildrenOnly);
    if (const QPaintDevice* device = layout ? layout->paintDevice() : nullptr)
        dpi = device->logicalDpiX();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchX();
    return dpi > 0 ? 1440.0 / dpi : 15.0;
}

RichDocument richDocumentOf(const QTextDocument& document)
{
    const double perPixel = twipsPerPixel(document);
    const auto twips = [perPixel](double pixels) { return static_cast<int>(std::lround(pixels * perPixel)); };
    RichDocument rich;
    // An empty document gives no paragraphs at all, not one empty paragraph.
    if (document.isEmpty())
        return rich;
    const QFont base = document.defaultFont();
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        Paragraph p;
        const QTextBlockFormat block = b.blockFormat();
        p.alignment = richAlignment(block.alignment());
        p.rightIndent = twips(block.rightMargin());
        if (const QTextList* list = b.textList()) {
            p.bullet = true;
            // A list paragraph stores its whole indent, margin plus the list's indent steps, which
            // fill takes one step back out of.
            p.leftIndent = twips(block.leftMargin() + list->format().indent() * document.indentWidth());
            p.firstIndent = -p.leftIndent;  // the bullet hangs in the indent, as rich-edit writes it
        } else {
            p.leftIndent = twips(block.leftMargin());
            p.firstIndent = twips(block.textIndent());
        }
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QString text = fragment.text();
            // Object replacement characters are dropped; a fragment left empty adds no run.
            text.remove(QChar::ObjectReplacementCharacter);
            if (text.isEmpty())
                continue;
            CharFormat f = richCharFormat(rich, fragment.charFormat(), base);
            const QByteArray utf8 = text.toUtf8();
            // Adjacent fragments whose formats convert to an equal CharFormat are merged, so Qt
            // format differences the model does not keep never split a run.
            if (!p.runs.empty() && p.runs.back().format == f)
                p.runs.back().text.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
            else
                p.runs.push_back(TextRun{utf8.toStdString(), std::move(f)});
        }
        rich.paragraphs.push_back(std::move(p));
    }
    return rich;
}

void fillDocument(QTextDocument& document, const RichDocument& rich)
{
    // Clearing first and filling inside one edit block groups the whole load into a single edit.
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    fill(cursor, document, rich);
    cursor.endEditBlock();
}

bool setDocumentRtf(QTextDocument& document, std::string_view rtf, QString* problem, std::size_t maxLength,
                    bool* cut)
{
    const RtfReadResult read = readRtf(rtf, maxLength);
    // The document is filled even when the read failed, so it holds whatever text the reader
    // recovered.
    fillDocument(document, read.document);
    if (problem)
        *problem = QString::fromStdString(read.problem);
    if (cut)
        *cut = read.cut;
    return read.ok();
}

std::string documentRtf(const QTextDocument& document) { return writeRtf(richDocumentOf(document)); }

bool insertRtf(QTextCursor& cursor, std::string_view rtf, QString* problem)
{
    const RtfReadResult read = readRtf(rtf);
    if (problem)
        *problem = QString::fromStdString(read.problem);
    // The RTF is built in a scratch document with the target's default font, then inserted as one
    // fragment so its paragraphs and formats come along.
    QTextDocument piece;
    if (const QTextDocument* target = cursor.document())
        piece.setDefaultFont(target->defaultFont());
    fillDocument(piece, read.document);
    cursor.beginEditBlock();
    // RTF with no paragraphs only removes the selection.
    if (read.document.paragraphs.empty())
        cursor.removeSelectedText();
    else
        cursor.insertFragment(QTextDocumentFragment(&piece));
    cursor.endEditBlock();
    return read.ok();
}

bool drawRtf(QPainter& painter, const QRectF& bounds, std::string_view rtf, const QFont& defaultFont,
             QString* problem)
{
    QTextDocument document;
    document.setDefaultFont(defaultFont);
    // No margin, so the text starts exactly at the top-left of bounds.
    document.setDocumentMargin(0);
    const bool ok = setDocumentRtf(document, rtf, problem);
    // The width is set after filling so lines wrap to bounds; save and restore keep the
    // translation off the caller's painter.
    document.setTextWidth(bounds.width());
    painter.save();
    painter.translate(bounds.topLeft());
    document.drawContents(&painter, QRectF(0, 0, bounds.width(), bounds.height()));
    painter.restore();
    return ok;
}
