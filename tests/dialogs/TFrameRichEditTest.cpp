/*
 * Drives the rich-text editing frame through its toolbar buttons, the keyboard and the clipboard,
 * and checks the results by reading the frame's RTF back into a RichDocument, so each test sees
 * what would be stored rather than the widget's state. The cases cover style toggles, paragraph
 * alignment and bullets, the enabling of copy and cut, the font shown at the caret, colour from
 * the colour dialog answered through ModalAnswer, the character limit and the fit check that the
 * frame's user can install, and how save handling changes once a save handler is set.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextList>
#include <QToolButton>

#include "dialogs/DialogTestSupport.h"
#include "dialogs/ModalHelper.h"
#include "dialogs/RtfTextDocument.h"
#include "dialogs/TFrameRichEdit.h"
#include "platform/RtfReader.h"

using namespace richtext;

namespace {

class TFrameRichEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        frame = std::make_unique<TFrameRichEdit>();
        frame->resize(900, 300);
        frame->show();
        // Focus on the editor so key clicks reach it.
        frame->richEditText->setFocus();
    }

    // Looks a toolbar button up by object name; the result is null if no child has that name.
    QToolButton* button(const char* name) { return frame->findChild<QToolButton*>(name); }

    // Anchor at from and caret at to; equal values just move the caret with no selection.
    void select(int from, int to)
    {
        QTextCursor c = frame->richEditText->textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        frame->richEditText->setTextCursor(c);
    }

    // Parses the frame's current RTF, so checks see the stored form.
    RichDocument stored() { return readRtf(frame->getRtf()).document; }

    std::unique_ptr<TFrameRichEdit> frame;
};

TEST_F(TFrameRichEditTest, StyleButtonsToggleTheSelection)
{
    QTest::keyClicks(frame->richEditText, "Ritmo sinusal normal");
    // Positions 6 to 13 cover the middle word, so the paragraph splits into three runs.
    select(6, 13);
    QTest::mouseClick(button("tbPhraseBold"), Qt::LeftButton);
    QTest::mouseClick(button("tbPhraseItalic"), Qt::LeftButton);
    EXPECT_TRUE(frame->ActionBold->isChecked());
    RichDocument d = stored();
    ASSERT_EQ(d.paragraphs.at(0).runs.size(), 3u);
    EXPECT_EQ(d.paragraphs[0].runs[1].text, "sinusal");
    EXPECT_TRUE(d.paragraphs[0].runs[1].format.bold);
    EXPECT_TRUE(d.paragraphs[0].runs[1].format.italic);
    EXPECT_FALSE(d.paragraphs[0].runs[0].format.bold);

    // Pressed again while bold, bold goes; italic stays.
    QTest::mouseClick(button("tbPhraseBold"), Qt::LeftButton);
    EXPECT_FALSE(frame->ActionBold->isChecked());
    d = stored();
    EXPECT_FALSE(d.paragraphs[0].runs[1].format.bold);
    EXPECT_TRUE(d.paragraphs[0].runs[1].format.italic);

    QTest::mouseClick(button("tbPhraseUnderline"), Qt::LeftButton);
    EXPECT_TRUE(stored().paragraphs[0].runs[1].format.underline);
}

TEST_F(TFrameRichEditTest, AlignmentAndBulletButtonsChangeTheCurrentParagraph)
{
    // The alignment actions carry codes in their data: center is 2, right is 1.
    EXPECT_EQ(frame->ActionCenterAlign->data().toInt(), 2);
    EXPECT_EQ(frame->ActionRightAlign->data().toInt(), 1);
    QTest::keyClicks(frame->richEditText, "Uno");
    QTest::keyClick(frame->richEditText, Qt::Key_Return);
    QTest::keyClicks(frame->richEditText, "Dos");
    // The center button acts on the paragraph holding the caret, the second one.
    QTest::mouseClick(button("ToolButton32"), Qt::LeftButton);
    EXPECT_EQ(stored().paragraphs.at(1).alignment, Alignment::center);
    EXPECT_EQ(stored().paragraphs.at(0).alignment, Alignment::left);
    QTest::mouseClick(button("ToolButton33"), Qt::LeftButton);
    EXPECT_EQ(stored().paragraphs.at(1).alignment, Alignment::right);
    EXPECT_TRUE(frame->ActionRightAlign->isChecked());

    QTest::mouseClick(button("btBullets"), Qt::LeftButton);
    EXPECT_TRUE(stored().paragraphs.at(1).bullet);
    EXPECT_FALSE(stored().paragraphs.at(0).bullet);
    // The caret moving to the first line shows its own state.
    select(0, 0);
    EXPECT_FALSE(frame->ActionBullets->isChecked());
    EXPECT_TRUE(frame->ActionLeftAlign->isChecked());
    select(5, 5);
    EXPECT_TRUE(frame->ActionBullets->isChecked());
    QTest::mouseClick(button("btBullets"), Qt::LeftButton);
    EXPECT_FALSE(stored().paragraphs.at(1).bullet);
    // Turning the bullet off also removes the second block from its text list.
    EXPECT_EQ(frame->richEditText->document()->begin().next().textList(), nullptr);
}

TEST_F(TFrameRichEditTest, CopyAndCutNeedASelectionPasteAndUndoWork)
{
    QTest::keyClicks(frame->richEditText, "Bloqueo AV");
    // Position 10 is the end of the text, so nothing is selected.
    select(10, 10);
    EXPECT_FALSE(frame->ActionCopy->isEnabled());
    EXPECT_FALSE(frame->ActionCut->isEnabled());
    EXPECT_TRUE(frame->ActionPaste->isEnabled());
    select(0, 7);
    EXPECT_TRUE(frame->ActionCopy->isEnabled());
    EXPECT_TRUE(frame->ActionCut->isEnabled());
    // Cut takes the first word to the clipboard.
    QTest::mouseClick(button("ToolButton10"), Qt::LeftButton);
    EXPECT_EQ(frame->richEditText->toPlainText(), " AV");
    EXPECT_EQ(QApplication::clipboard()->text(), "Bloqueo");
    select(3, 3);
    // Paste at position 3, the end of the remaining text.
    QTest::mouseClick(button("ToolButton11"), Qt::LeftButton);
    EXPECT_EQ(frame->richEditText->toPlainText(), " AVBloqueo");
    ASSERT_TRUE(frame->ActionUndo->isEnabled());
    // Undo takes back only the paste.
    QTest::mouseClick(button("ToolButton16"), Qt::LeftButton);
    EXPECT_EQ(frame->richEditText->toPlainText(), " AV");
}

TEST_F(TFrameRichEditTest, MovingTheCaretShowsItsFontWithoutChangingIt)
{
    const std::string rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Tahoma;}{\\f1\\fnil DejaVu Serif;}}\\viewkind4\\uc1"
        "\\pard\\f0\\fs16 chico \\f1\\fs36 grande\\par\r\n}";
    ASSERT_TRUE(frame->setRtf(rtf));
    const std::string before = frame->getRtf();
    // Position 9 lies inside the second word, after the six characters of the first word and its
    // space.
    select(9, 9);
    EXPECT_EQ(frame->edFontSize->value(), 18);
    EXPECT_EQ(frame->cbFontName->currentText(), "DejaVu Serif");
    select(2, 2);
    EXPECT_EQ(frame->edFontSize->value(), 8);
    EXPECT_EQ(frame->getRtf(), before);
    EXPECT_FALSE(frame->richEditText->document()->isModified());

    // The user's choice in the size box does change the selection.
    select(0, 5);
    frame->edFontSize->setValue(12);
    // 12 pt is stored as 24 half-points.
    EXPECT_EQ(stored().paragraphs[0].runs[0].format.halfPoints, 24);
    EXPECT_EQ(stored().paragraphs[0].runs[0].text, "chico");
    select(0, 5);
    frame->cbFontName->setCurrentText("DejaVu Serif");
    const RichDocument serif = stored();
    EXPECT_EQ(serif.fontName(serif.paragraphs[0].runs[0].format), "DejaVu Serif");
}

TEST_F(TFrameRichEditTest, ColourComesFromTheColourDialog)
{
    QTest::keyClicks(frame->richEditText, "rojo");
    select(0, 4);
    ModalAnswer answer([](QWidget* w) {
        auto* dialog = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->setCurrentColor(QColor(200, 0, 0));
        dialog->accept();
    });
    QTest::mouseClick(button("ToolButton2"), Qt::LeftButton);
    EXPECT_TRUE(answer.shown());
    // The colour is packed as 0xRRGGBB, and red 200 is 0xC8.
    EXPECT_EQ(stored().paragraphs.at(0).runs.at(0).format.color, 0xC80000u);
}

TEST_F(TFrameRichEditTest, TextPastTheCharacterLimitIsRefusedWhole)
{
    // The text starts two characters short of maxLength, so of the three typed characters only two
    // go in.
    const std::string rtf = "{\\rtf1\\ansi\\viewkind4\\uc1\\pard " + std::string(TFrameRichEdit::maxLength - 2, 'x') +
                            "\\par\r\n}";
    frame->setRtf(rtf);
    ASSERT_EQ(frame->textLength(), TFrameRichEdit::maxLength - 2);
    QTextCursor end = frame->richEditText->textCursor();
    end.movePosition(QTextCursor::End);
    frame->richEditText->setTextCursor(end);
    QTest::keyClicks(frame->richEditText, "abc");
    EXPECT_EQ(frame->textLength(), TFrameRichEdit::maxLength);
    EXPECT_TRUE(frame->richEditText->toPlainText().endsWith("xab"));

    // A paste that does not fit leaves the text as it was.
    QApplication::clipboard()->setText("ritmo");
    // Pasting five characters over a two-character selection would add three with none free, so
    // the whole paste is refused.
    select(0, 2);
    QTest::mouseClick(button("ToolButton11"), Qt::LeftButton);
    EXPECT_TRUE(frame->richEditText->toPlainText().startsWith("xx"));
    EXPECT_EQ(frame->textLength(), TFrameRichEdit::maxLength);
    // Said under the text, with the room there is: the selection's two.
    EXPECT_TRUE(frame->lbTextNote->isVisibleTo(frame.get()));
    EXPECT_EQ(frame->lbTextNote->text(),
              QString::fromUtf8("No cabe más texto: el máximo es de 950 caracteres (libres: 2)."));
    // One that replaces as much as it brings goes in.
    QApplication::clipboard()->setText("ab");
    QTest::mouseClick(button("ToolButton11"), Qt::LeftButton);
    EXPECT_TRUE(frame->richEditText->toPlainText().startsWith("abx"));
    // At the limit no single character more can be inserted.
    EXPECT_FALSE(frame->canInsert(1));
}

TEST_F(TFrameRichEditTest, LengthCheckAsksItsUsersFitCheckWithTheTextAsRtf)
{
    frame->setRtf("{\\rtf1\\ansi\\viewkind4\\uc1\\pard Ritmo sinusal.\\par\r\n}");
    // Without a place to print it, nothing can be too long.
    EXPECT_TRUE(frame->textFits());
    EXPECT_TRUE(frame->checkTextLength(true));

    std::string asked;
    bool fits = true;
    // The fit check is given the same RTF that getRtf returns.
    frame->setFitCheck([&](const std::string& rtf) {
        asked = rtf;
        return fits;
    });
    EXPECT_TRUE(frame->checkTextLength(true));
    EXPECT_EQ(asked, frame->getRtf());
    fits = false;
    EXPECT_FALSE(frame->textFits());
    // With false no message is shown; with true a message box is shown, answered here with Ok.
    EXPECT_FALSE(frame->checkTextLength(false));
    ModalAnswer answer = ModalAnswer::button(QMessageBox::Ok);
    EXPECT_FALSE(frame->checkTextLength(true));
    EXPECT_TRUE(answer.shown());
    EXPECT_EQ(answer.text(), "El texto de las conclusiones es demasiado largo.");

    // How much fits: the longest beginning of the text the check accepts
    // ("Ritmo sinusal." holds 14 characters, the check takes 6).
    frame->setFitCheck([](const std::string& rtf) {
        QTextDocument document;
        setDocumentRtf(document, rtf);
        // characterCount includes the final paragraph separator, hence the minus one.
        return document.characterCount() - 1 <= 6;
    });
    EXPECT_EQ(frame->charactersThatFit(), 6);
    EXPECT_FALSE(frame->checkTextLength(false));
    EXPECT_EQ(frame->lbTextNote->text(),
              "El texto de las conclusiones es demasiado largo: en el informe caben 6 de sus 14 caracteres.");
}

TEST_F(TFrameRichEditTest, SaveMarksUnmodifiedUnlessItsUserBindsItsOwn)
{
    EXPECT_EQ(frame->pnTitle->text(), "Frases");
    QTest::keyClicks(frame->richEditText, "texto");
    EXPECT_TRUE(frame->richEditText->document()->isModified());
    // Without a save handler, save clears the modified flag. Once a handler is set, the handler is
    // called and the flag is left as it was.
    QTest::mouseClick(button("ToolButton1"), Qt::LeftButton);
    EXPECT_FALSE(frame->richEditText->document()->isModified());

    int saves = 0;
    frame->setSaveHandler([&] { ++saves; });
    QTest::keyClicks(frame->richEditText, "x");
    QTest::mouseClick(button("ToolButton1"), Qt::LeftButton);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(frame->richEditText->document()->isModified());
}

}  // namespace
