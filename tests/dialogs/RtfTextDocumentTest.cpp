/*
 * Checks the bridge between RTF and QTextDocument. setDocumentRtf fills a document from RTF,
 * documentRtf writes one back, and insertRtf splices RTF in at a cursor. The shared sample covers
 * alignment, the font and colour tables, code-page escapes, bullet paragraphs and a line break
 * inside a paragraph. readRtf from the platform reader parses both sides, so written RTF is
 * compared structurally and not byte for byte.
 */
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include "dialogs/DialogTestSupport.h"
#include "dialogs/ModalHelper.h"
#include "dialogs/RtfTextDocument.h"
#include "platform/RtfReader.h"

using namespace richtext;

namespace {

// Five paragraphs: a centred bold heading, a line of mixed formatting, two bullet paragraphs and a
// right-aligned signature split by \line; \fs gives sizes in half points.
const std::string conclusionRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang3082{\\fonttbl{\\f0\\fswiss\\fcharset0 Tahoma;}"
    "{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\fnil\\fcharset2 Symbol;}}\r\n"
    "{\\colortbl ;\\red255\\green0\\blue0;}\r\n\\viewkind4\\uc1"
    "\\pard\\qc\\f0\\fs20\\b Conclusi\\'f3n\\b0\\par\r\n"
    "\\pard\\f1\\fs24 Ritmo \\i sinusal\\i0 , \\ul sin\\ulnone  \\cf1 alteraciones\\cf0 . 50 \\'80\\par\r\n"
    "\\pard{\\pntext\\f2\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf2\\pnindent0{\\pntxtb\\'b7}}\\fi-720\\li720\\f0\\fs16 "
    "Extras\\'edstoles aisladas\\par\r\n"
    "{\\pntext\\f2\\'b7\\tab}Bloqueo de rama\\par\r\n"
    "\\pard\\qr\\li300\\ri150\\fi100 Dr. P\\'e9rez\\line Cardiolog\\'eda\\par\r\n}\r\n";

// Returns the char format of the fragment that covers the first occurrence of piece. Fragment
// positions are document-wide, so the block's position is subtracted before comparing with the
// block-relative index. A missing piece fails the expectation and yields a default format.
QTextCharFormat formatAt(const QTextBlock& block, const QString& piece)
{
    const int at = block.text().indexOf(piece);
    EXPECT_GE(at, 0) << piece.toStdString();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.position() - block.position() <= at && at < f.position() - block.position() + f.length())
            return f.charFormat();
    }
    return {};
}

TEST(RtfTextDocumentTest, FillsTheDocumentWithTextAndFormatting)
{
    ensureApplication();
    QTextDocument doc;
    ASSERT_TRUE(setDocumentRtf(doc, conclusionRtf));
    ASSERT_EQ(doc.blockCount(), 5);
    QTextBlock b = doc.begin();
    EXPECT_EQ(b.text(), QString::fromUtf8("Conclusión"));
    EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(formatAt(b, "Conclus").fontWeight(), QFont::Bold);
    // \fs20 is 20 half points, so 10 points.
    EXPECT_EQ(formatAt(b, "Conclus").fontPointSize(), 10.0);
    EXPECT_EQ(formatAt(b, "Conclus").fontFamilies().toStringList(), QStringList{"Tahoma"});

    b = b.next();
    EXPECT_EQ(b.text(), QString::fromUtf8("Ritmo sinusal, sin alteraciones. 50 €"));
    EXPECT_TRUE(formatAt(b, "sinusal").fontItalic());
    EXPECT_FALSE(formatAt(b, "Ritmo").fontItalic());
    EXPECT_TRUE(formatAt(b, "sin ").fontUnderline());
    EXPECT_EQ(formatAt(b, "alteraciones").foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(formatAt(b, "Ritmo").fontFamilies().toStringList(), QStringList{"Times New Roman"});
    EXPECT_EQ(formatAt(b, "Ritmo").fontPointSize(), 12.0);

    b = b.next();
    ASSERT_NE(b.textList(), nullptr);
    EXPECT_EQ(b.textList()->format().style(), QTextListFormat::ListDisc);
    // Both bullet paragraphs must share one QTextList, not one list each.
    EXPECT_EQ(b.next().textList(), b.textList()) << "consecutive bullets form one list";
    b = b.next().next();
    EXPECT_EQ(b.textList(), nullptr);
    EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // \li300 and \ri150 come out as 20.0 and 10.0 on the document's default layout device.
    EXPECT_DOUBLE_EQ(b.blockFormat().leftMargin(), 20.0);
    EXPECT_DOUBLE_EQ(b.blockFormat().rightMargin(), 10.0);
    // \line stays inside the block as QChar::LineSeparator instead of starting a new paragraph.
    EXPECT_EQ(b.text(), QString::fromUtf8("Dr. Pérez") + QChar::LineSeparator + QString::fromUtf8("Cardiología"));
}

TEST(RtfTextDocumentTest, DocumentToRtfAndBackKeepsEverything)
{
    ensureApplication();
    QTextDocument doc;
    setDocumentRtf(doc, conclusionRtf);
    const std::string written = documentRtf(doc);
    // The rich-edit bullets (hanging by their indent) come back exactly.
    EXPECT_EQ(readRtf(written).document, readRtf(conclusionRtf).document) << written;

    QTextDocument again;
    ASSERT_TRUE(setDocumentRtf(again, written));
    EXPECT_EQ(again.toPlainText(), doc.toPlainText());
    // Reading the written RTF and writing it again must give identical text, so the round trip is
    // stable.
    EXPECT_EQ(documentRtf(again), written);
}

TEST(RtfTextDocumentTest, EditsMadeInTheDocumentReachTheRtf)
{
    ensureApplication();
    QTextDocument doc;
    // The test expects text with no explicit char format to be written with the document's default
    // font, here Tahoma at 8 points, which is 16 half points.
    doc.setDefaultFont(QFont("Tahoma", 8));
    QTextCursor c(&doc);
    c.insertText("Normal ");
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setFontPointSize(14);
    c.insertText("grande", bold);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    c.insertBlock(centred);
    c.insertText("centrado");

    const RichDocument rich = readRtf(documentRtf(doc)).document;
    ASSERT_EQ(rich.paragraphs.size(), 2u);
    ASSERT_EQ(rich.paragraphs[0].runs.size(), 2u);
    EXPECT_EQ(rich.fontName(rich.paragraphs[0].runs[0].format), "Tahoma");
    EXPECT_EQ(rich.paragraphs[0].runs[0].format.halfPoints, 16) << "the document's own font";
    EXPECT_TRUE(rich.paragraphs[0].runs[1].format.bold);
    // 14 points is written as 28 half points.
    EXPECT_EQ(rich.paragraphs[0].runs[1].format.halfPoints, 28);
    EXPECT_EQ(rich.paragraphs[1].alignment, Alignment::center);

    // An empty editor writes no paragraph and reads back empty.
    QTextDocument empty;
    // An empty document produces RTF with no paragraphs, and loading that RTF leaves the document
    // empty.
    EXPECT_TRUE(readRtf(documentRtf(empty)).document.paragraphs.empty());
    setDocumentRtf(empty, documentRtf(empty));
    EXPECT_TRUE(empty.isEmpty());
}

TEST(RtfTextDocumentTest, InsertReplacesTheSelectionWithTheFormattedPhrase)
{
    ensureApplication();
    QTextDocument doc;
    doc.setPlainText("Ritmo XXX. Fin");
    QTextCursor c(&doc);
    // The selection from 6 to 9 covers exactly "XXX", which the phrase replaces.
    c.setPosition(6);
    c.setPosition(9, QTextCursor::KeepAnchor);
    const std::string phrase =
        "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Tahoma;}}\\viewkind4\\uc1\\pard\\f0\\fs16\\b sinusal\\b0  normal\\par\r\n}";
    ASSERT_TRUE(insertRtf(c, phrase));
    EXPECT_EQ(doc.toPlainText(), "Ritmo sinusal normal. Fin");
    EXPECT_EQ(doc.blockCount(), 1) << "a one-paragraph phrase goes into the line";
    EXPECT_EQ(formatAt(doc.begin(), "sinusal").fontWeight(), QFont::Bold);
    // A single undo restores the original text, so the replacement and the insertion form one
    // edit.
    doc.undo();
    EXPECT_EQ(doc.toPlainText(), "Ritmo XXX. Fin") << "the insertion is one edit";

    // Broken RTF inserts its best-effort text and says so.
    QTextCursor end(&doc);
    end.movePosition(QTextCursor::End);
    QString problem;
    // The group is never closed, so the call returns false and fills problem, yet the readable
    // text is still inserted.
    EXPECT_FALSE(insertRtf(end, "{\\rtf1 resto", &problem));
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_TRUE(doc.toPlainText().endsWith("resto"));
}

}  // namespace

namespace {

// A report lays its documents out on its own device: indents follow that
// device's resolution, so an inch stays an inch on paper.
TEST(RtfTextDocumentTest, IndentsFollowTheLayoutDeviceResolution)
{
    ensureApplication();
    QImage device(1, 1, QImage::Format_RGB32);
    // Setting both axes gives square device pixels, so one inch becomes 254 pixels across and
    // down.
    device.setDotsPerMeterX(10000);  // 254 dots per inch
    device.setDotsPerMeterY(10000);
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(&device);
    // \li1440 is one inch and \fi-720 half an inch hanging, so at 254 dots per inch the margins
    // are 254 and -127 pixels; writing back must convert the pixels to the same twips.
    const std::string rtf = "{\\rtf1\\ansi\\viewkind4\\uc1\\pard\\li1440\\fi-720 Una pulgada\\par\r\n}";
    ASSERT_TRUE(setDocumentRtf(doc, rtf));
    EXPECT_NEAR(doc.begin().blockFormat().leftMargin(), 254.0, 0.5);
    EXPECT_NEAR(doc.begin().blockFormat().textIndent(), -127.0, 0.5);
    const Paragraph p = readRtf(documentRtf(doc)).document.paragraphs.at(0);
    EXPECT_EQ(p.leftIndent, 1440);
    EXPECT_EQ(p.firstIndent, -720);
}

}  // namespace
