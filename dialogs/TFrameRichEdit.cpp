/*
 * Implements a rich-text editor frame with a character limit, a formatting tool bar and notes
 * about refused or overlong text. Typed keys, input-method commits and pastes go to the control's
 * admit callback, which the frame binds to admitInsertion. That method compares the edit with
 * room() and either lets it in or beeps and shows a note. A separate fit check on the RTF text
 * drives checkTextLength, and a binary search finds how much of the text fits. Caret and format
 * changes sync the font combo, the size box and the action checks. The selectionSync flag keeps
 * that sync from writing formats back into the text.
 */
#include "dialogs/TFrameRichEdit.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QColorDialog>
#include <QCoreApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "dialogs/RtfTextDocument.h"

namespace {

// The rich-text control with the character limit: an edit that would take
// the text past it is refused whole; the frame says why (admit).
class RichTextControl : public QTextEdit {
public:
    explicit RichTextControl(QWidget* parent) : QTextEdit(parent) {}

    // characterCount includes the document's closing paragraph separator, so an empty editor gives
    // 0.
    int length() const { return document()->characterCount() - 1; }

    // Characters that can still go in place of the selection.
    int room() const
    {
        // For example, with a limit of 100, 90 characters and 5 selected, room is 100 - 85 = 15.
        // It goes negative when a loaded text already exceeds the limit.
        const int selected = static_cast<int>(textCursor().selectedText().size());
        return TFrameRichEdit::maxLength - (length() - selected);
    }

    bool fits(int count) const { return count <= room(); }

    // Asked before an edit of count characters goes in; false refuses it.
    std::function<bool(int count)> admit;

protected:
    // Return and Enter count as one character (a paragraph break), and printable text or a tab
    // counts its own length. Ctrl combinations and keys with no text, such as Backspace or the
    // arrows, count 0 and always pass, so shortcuts and deletions are never refused. admit must be
    // set before input arrives; the frame sets it in its constructor.
    void keyPressEvent(QKeyEvent* event) override
    {
        int count = 0;
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            count = 1;
        else if (!event->text().isEmpty() && (event->text().at(0).isPrint() || event->text() == "\t"))
            count = static_cast<int>(event->text().size());
        if (count > 0 && !(event->modifiers() & Qt::ControlModifier) && !admit(count)) {
            // Accepting the refused key keeps it from reaching the parent widget.
            event->accept();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }

    void inputMethodEvent(QInputMethodEvent* event) override
    {
        // Only the committed string is measured; preedit text that is still being composed is not
        // counted.
        if (!event->commitString().isEmpty() && !admit(static_cast<int>(event->commitString().size()))) {
            event->accept();
            return;
        }
        QTextEdit::inputMethodEvent(event);
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        QString text = source->text();
        // HTML is measured by its plain text, the characters it will add. A paste that is too long
        // is refused whole, not cut to fit.
        if (source->hasHtml())
            text = QTextDocumentFragment::fromHtml(source->html()).toPlainText();
        if (!admit(static_cast<int>(text.size())))
            return;
        QTextEdit::insertFromMimeData(source);
    }
};

enum class Glyph { save, copy, cut, paste, undo, alignLeft, alignCenter, alignRight, bullets };

// Tool bar pictures drawn here, so the editor looks the same on every desktop.
QIcon drawnIcon(Glyph glyph)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(40, 50, 70);
    p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const auto lines = [&](const int (&widths)[4], int align) {
        for (int i = 0; i < 4; ++i) {
            const int y = 7 + i * 6;
            const int w = widths[i];
            const int x = align == 0 ? 5 : align == 1 ? 27 - w : 16 - w / 2;
            p.drawLine(x, y, x + w, y);
        }
    };
    switch (glyph) {
    case Glyph::save:
        p.setBrush(QColor(70, 110, 170));
        p.drawRoundedRect(5, 5, 22, 22, 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(10, 6, 12, 8);
        p.drawRect(10, 19, 12, 7);
        break;
    case Glyph::copy:
        p.setBrush(Qt::white);
        p.drawRect(5, 4, 14, 17);
        p.drawRect(13, 11, 14, 17);
        break;
    case Glyph::cut:
        p.drawLine(9, 4, 20, 21);
        p.drawLine(23, 4, 12, 21);
        p.drawEllipse(QPointF(10, 25), 4, 4);
        p.drawEllipse(QPointF(22, 25), 4, 4);
        break;
    case Glyph::paste:
        p.setBrush(QColor(205, 170, 110));
        p.drawRoundedRect(6, 6, 20, 23, 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(11, 3, 10, 6);
        p.drawRect(10, 12, 12, 13);
        break;
    case Glyph::undo: {
        QPainterPath path;
        path.moveTo(9, 13);
        path.cubicTo(15, 5, 29, 8, 26, 20);
        path.cubicTo(25, 24, 22, 26, 18, 27);
        p.drawPath(path);
        p.setBrush(ink);
        // The arrowhead sits at the open end of the curve.
        p.drawPolygon(QPolygonF({QPointF(4, 7), QPointF(12, 17), QPointF(3, 17)}));
        break;
    }
    case Glyph::alignLeft:
        lines({22, 14, 22, 10}, 0);
        break;
    case Glyph::alignCenter:
        lines({22, 12, 22, 10}, 2);
        break;
    case Glyph::alignRight:
        lines({22, 14, 22, 10}, 1);
        break;
    case Glyph::bullets:
        for (int i = 0; i < 3; ++i) {
            const int y = 8 + i * 8;
            p.setBrush(ink);
            p.drawEllipse(QPointF(7, y), 2, 2);
            p.drawLine(13, y, 27, y);
        }
        break;
    }
    return QIcon(pixmap);
}

// A letter standing for a font style: the first letter of the action's
// caption in the user's language (N for "Negrita", B for "Bold").
QIcon letterIcon(const QString& caption, int style, const QColor& bar = QColor())
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(24);
    // Style 0 is bold, 1 italic and 2 underline. A valid bar also makes the letter bold, raises it
    // 3 px and draws the bar below it. An empty caption draws no letter.
    font.setBold(style == 0 || bar.isValid());
    font.setItalic(style == 1);
    font.setUnderline(style == 2);
    p.setFont(font);
    p.setPen(QColor(40, 50, 70));
    p.drawText(QRect(0, bar.isValid() ? -3 : 0, 32, 32), Qt::AlignCenter, caption.left(1).toUpper());
    if (bar.isValid())
        p.fillRect(4, 25, 24, 5, bar);
    return QIcon(pixmap);
}

}  // namespace

TFrameRichEdit::TFrameRichEdit(QWidget* owner) : QWidget(owner)
{
    setObjectName(QStringLiteral("frRichEdit"));

    Panel6 = new QWidget(this);
    Panel6->setObjectName(QStringLiteral("Panel6"));
    pnTitle = new QLabel(Panel6);
    pnTitle->setObjectName(QStringLiteral("pnTitle"));
    pnTitle->setFrameShape(QFrame::StyledPanel);
    pnTitle->setMargin(4);
    QFont titleFont = pnTitle->font();
    titleFont.setBold(true);
    pnTitle->setFont(titleFont);
    tbPhrase = new QToolBar(Panel6);
    tbPhrase->setObjectName(QStringLiteral("tbPhrase"));
    tbPhrase->setIconSize(QSize(18, 18));
    auto* top = new QHBoxLayout(Panel6);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(pnTitle);
    top->addWidget(tbPhrase, 1);
    // Takes the room of a hidden tool bar, so the title stays on the left.
    top->addStretch(0);

    // admit is set later, at the end of this layout, and before any input can reach the control.
    auto* control = new RichTextControl(this);
    richEditText = control;
    richEditText->setObjectName(QStringLiteral("richEditText"));
    richEditText->setAcceptRichText(true);
    // The default size is held in half points, so dividing by 2 gives points.
    richEditText->document()->setDefaultFont(QFont(QStringLiteral("Tahoma"), richtext::editorHalfPoints / 2));

    cdFuentes = new QColorDialog(this);
    cdFuentes->setObjectName(QStringLiteral("cdFuentes"));
    cdFuentes->setOption(QColorDialog::DontUseNativeDialog);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(Panel6);
    layout->addWidget(richEditText, 1);
    // What the editor refused and what fits, said where the physician types.
    lbTextNote = new QLabel(this);
    lbTextNote->setObjectName(QStringLiteral("lbTextNote"));
    lbTextNote->setWordWrap(true);
    lbTextNote->setStyleSheet(
        QStringLiteral("QLabel { color: #7a1f00; background: #fff4cc; border: 1px solid #e0b000; padding: 3px; }"));
    lbTextNote->hide();
    layout->addWidget(lbTextNote);
    control->admit = [this](int count) { return admitInsertion(count); };
    // An edit that went in answers the note: it said what was, not what is.
    connect(richEditText->document(), &QTextDocument::contentsChanged, this, [this] {
        // Changes made while setRtf loads do not clear the note; setRtf settles the note itself
        // afterwards.
        if (!loading)
            setNote(Note::none);
    });

    const auto makeAction = [this](const char* name) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    ActionBold = makeAction("ActionBold");
    ActionItalic = makeAction("ActionItalic");
    ActionUnderline = makeAction("ActionUnderline");
    ActionCopy = makeAction("ActionCopy");
    ActionCut = makeAction("ActionCut");
    ActionPaste = makeAction("ActionPaste");
    ActionUndo = makeAction("ActionUndo");
    ActionSave = makeAction("ActionSave");
    ActionLeftAlign = makeAction("ActionLeftAlign");
    ActionCenterAlign = makeAction("ActionCenterAlign");
    ActionRightAlign = makeAction("ActionRightAlign");
    ActionBullets = makeAction("ActionBullets");
    ActionColor = makeAction("ActionColor");
    for (QAction* a : {ActionBold, ActionItalic, ActionUnderline, ActionLeftAlign, ActionCenterAlign,
                       ActionRightAlign, ActionBullets})
        a->setCheckable(true);
    // The alignment actions carry the paragraph alignment they set.
    ActionLeftAlign->setData(0);
    // The codes 0 left, 1 right and 2 centre match ActionAlignExecute's switch and the align
    // argument of the drawn line icons.
    ActionCenterAlign->setData(2);
    ActionRightAlign->setData(1);
    // Being exclusive, the group keeps one alignment checked and passes the triggered action to
    // ActionAlignExecute.
    alignGroup = new QActionGroup(this);
    alignGroup->setExclusive(true);
    for (QAction* a : {ActionLeftAlign, ActionCenterAlign, ActionRightAlign})
        alignGroup->addAction(a);

    ActionSave->setIcon(drawnIcon(Glyph::save));
    ActionCopy->setIcon(drawnIcon(Glyph::copy));
    ActionCut->setIcon(drawnIcon(Glyph::cut));
    ActionPaste->setIcon(drawnIcon(Glyph::paste));
    ActionUndo->setIcon(drawnIcon(Glyph::undo));
    ActionLeftAlign->setIcon(drawnIcon(Glyph::alignLeft));
    ActionCenterAlign->setIcon(drawnIcon(Glyph::alignCenter));
    ActionRightAlign->setIcon(drawnIcon(Glyph::alignRight));
    ActionBullets->setIcon(drawnIcon(Glyph::bullets));

    const auto button = [this](QAction* a, const char* name) {
        tbPhrase->addAction(a);
        // Naming the tool button gives each button an object name of its own, apart from its
        // action's.
        tbPhrase->widgetForAction(a)->setObjectName(QString::fromLatin1(name));
    };
    button(ActionSave, "ToolButton1");
    tbPhrase->addSeparator();
    button(ActionCopy, "ToolButton9");
    button(ActionCut, "ToolButton10");
    button(ActionPaste, "ToolButton11");
    button(ActionUndo, "ToolButton16");
    tbPhrase->addSeparator();
    cbFontName = new QComboBox(tbPhrase);
    cbFontName->setObjectName(QStringLiteral("cbFontName"));
    cbFontName->setMaxVisibleItems(10);
    cbFontName->setMinimumContentsLength(14);
    cbFontName->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbFontName->addItems(QFontDatabase::families());
    tbPhrase->addWidget(cbFontName);
    tbPhrase->addSeparator();
    // The size box and its up-down in one control.
    edFontSize = new QSpinBox(tbPhrase);
    edFontSize->setObjectName(QStringLiteral("edFontSize"));
    edFontSize->setRange(1, 1638);
    edFontSize->setValue(richtext::editorHalfPoints / 2);
    tbPhrase->addWidget(edFontSize);
    tbPhrase->addSeparator();
    button(ActionBold, "tbPhraseBold");
    button(ActionItalic, "tbPhraseItalic");
    button(ActionUnderline, "tbPhraseUnderline");
    tbPhrase->addSeparator();
    button(ActionLeftAlign, "ToolButton31");
    button(ActionCenterAlign, "ToolButton32");
    button(ActionRightAlign, "ToolButton33");
    tbPhrase->addSeparator();
    button(ActionBullets, "btBullets");
    button(ActionColor, "ToolButton2");

    // This runs before currentIndexChanged is connected, so choosing it changes no text format.
    const int times = cbFontName->findText(QStringLiteral("Times New Roman"));
    if (times >= 0)
        cbFontName->setCurrentIndex(times);

    // Saving defaults to marking the document unmodified; setSaveHandler can replace it or clear
    // it, hence the null test below.
    saveHandler = [this] { ActionSaveExecute(); };
    connect(ActionBold, &QAction::triggered, this, &TFrameRichEdit::ActionBoldExecute);
    connect(ActionItalic, &QAction::triggered, this, &TFrameRichEdit::ActionItalicExecute);
    connect(ActionUnderline, &QAction::triggered, this, &TFrameRichEdit::ActionUnderlineExecute);
    connect(ActionCopy, &QAction::triggered, richEditText, &QTextEdit::copy);
    connect(ActionCut, &QAction::triggered, richEditText, &QTextEdit::cut);
    connect(ActionPaste, &QAction::triggered, richEditText, &QTextEdit::paste);
    connect(ActionUndo, &QAction::triggered, richEditText, &QTextEdit::undo);
    connect(ActionSave, &QAction::triggered, this, [this] {
        if (saveHandler)
            saveHandler();
    });
    connect(alignGroup, &QActionGroup::triggered, this, &TFrameRichEdit::ActionAlignExecute);
    connect(ActionBullets, &QAction::triggered, this, &TFrameRichEdit::ActionBulletsExecute);
    connect(ActionColor, &QAction::triggered, this, &TFrameRichEdit::ActionColorExecute);
    connect(cbFontName, &QComboBox::currentIndexChanged, this, &TFrameRichEdit::cbFontNameChange);
    connect(edFontSize, &QSpinBox::valueChanged, this, &TFrameRichEdit::edFontSizeChange);
    // Both signals are needed: the format can change without the caret moving, and the caret can
    // move without the format changing.
    connect(richEditText, &QTextEdit::currentCharFormatChanged, this, &TFrameRichEdit::richEditTextSelectionChange);
    connect(richEditText, &QTextEdit::cursorPositionChanged, this, &TFrameRichEdit::richEditTextSelectionChange);
    connect(richEditText, &QTextEdit::copyAvailable, this, [this](bool) { updateActions(); });
    connect(richEditText, &QTextEdit::undoAvailable, this, [this](bool) { updateActions(); });

    // retranslate runs after every action, the combo, the size box and the note label exist, since
    // it writes texts and icons into all of them.
    retranslate();
    // Clearing the flag after setup means the frame starts unmodified.
    richEditText->document()->setModified(false);
    // Syncs the font controls and checks to the empty document's format.
    richEditTextSelectionChange();
}

TFrameRichEdit::~TFrameRichEdit() = default;

void TFrameRichEdit::retranslate()
{
    (void)QT_TR_NOOP("Frases");
    pnTitle->setText(QCoreApplication::translate("TFrameRichEdit", titleSource));
    // Rebuilds the shown note in the new language from the stored counts.
    setNote(shownNote);
    const auto set = [](QAction* a, const QString& caption, const QString& hint) {
        // An icon-only action with no caption takes its hint as text, so it still has a name in
        // menus.
        a->setText(caption.isEmpty() ? hint : caption);
        a->setToolTip(hint);
        a->setStatusTip(hint);
    };
    set(ActionBold, tr("Negrita"), tr("Negrita"));
    set(ActionItalic, tr("Itálica"), tr("Itálica"));
    set(ActionUnderline, tr("Subrayado"), tr("Subrayado"));
    set(ActionCopy, tr("Copiar"), tr("Copiar"));
    set(ActionCut, tr("Cortar"), tr("Cortar"));
    set(ActionPaste, tr("Pegar"), tr("Pegar"));
    set(ActionUndo, tr("Deshacer"), tr("Deshacer"));
    set(ActionSave, tr("Guardar"), tr("Guardar"));
    set(ActionLeftAlign, QString(), tr("Alinear a izquierda"));
    set(ActionCenterAlign, QString(), tr("Centrar"));
    set(ActionRightAlign, QString(), tr("Alinear a derecha"));
    set(ActionBullets, QString(), tr("Tópicos"));
    set(ActionColor, tr("Paleta de colores"), tr("Color de fuente"));
    // The letter icons come from the translated captions, so they are redrawn on each language
    // change.
    ActionBold->setIcon(letterIcon(ActionBold->text(), 0));
    ActionItalic->setIcon(letterIcon(ActionItalic->text(), 1));
    ActionUnderline->setIcon(letterIcon(ActionUnderline->text(), 2));
    ActionColor->setIcon(letterIcon(QStringLiteral("A"), 3, QColor(200, 30, 30)));
    // The part before '|' becomes the tool tip and the part after it the status tip.
    cbFontName->setToolTip(tr("Font Name|Select font name").section(QLatin1Char('|'), 0, 0));
    cbFontName->setStatusTip(tr("Font Name|Select font name").section(QLatin1Char('|'), 1));
    edFontSize->setToolTip(tr("Font Size|Select font size").section(QLatin1Char('|'), 0, 0));
    edFontSize->setStatusTip(tr("Font Size|Select font size").section(QLatin1Char('|'), 1));
}

void TFrameRichEdit::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

bool TFrameRichEdit::textFits()
{
    // With no check installed, every text fits.
    return !fitCheck || fitCheck(getRtf());
}

void TFrameRichEdit::setFitCheck(std::function<bool(const std::string& rtf)> check) { fitCheck = std::move(check); }

bool TFrameRichEdit::checkTextLength(bool warn)
{
    if (textFits())
        return true;
    // The counts are stored before setNote because the note text is built from them. The message
    // box repeats that text.
    noteCount = charactersThatFit();
    noteTotal = textLength();
    setNote(Note::tooLong);
    if (warn) {
        QMessageBox box(QMessageBox::Warning, tr("Atención"), tr("El texto de las conclusiones es demasiado largo."),
                        QMessageBox::Ok, this);
        box.setInformativeText(lbTextNote->text());
        box.exec();
    }
    return false;
}

int TFrameRichEdit::charactersThatFit() const
{
    // The longest beginning of the text that passes the check: the check
    // lays out the whole text, so a longer beginning never fits where a
    // shorter one does not.
    const auto beginningFits = [this](int count) {
        const std::unique_ptr<QTextDocument> part(richEditText->document()->clone());
        QTextCursor cursor(part.get());
        // Everything from position count to the end is removed, leaving the first count characters
        // with their formats.
        cursor.setPosition(count);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        return !fitCheck || fitCheck(documentRtf(*part));
    };
    // The invariant: a beginning of fits characters passes and one of tooLong characters fails.
    // fits starts at 0 without being checked, so 0 is returned when nothing passes. For 1000
    // characters whose whole text fails, the loop tries 500, then 250 or 750, and so on, making
    // about ten checks. Each check clones the document.
    int fits = 0, tooLong = textLength();
    if (beginningFits(tooLong))
        return tooLong;
    while (tooLong - fits > 1) {
        const int middle = (fits + tooLong) / 2;
        (beginningFits(middle) ? fits : tooLong) = middle;
    }
    return fits;
}

bool TFrameRichEdit::admitInsertion(int count)
{
    const int room = static_cast<const RichTextControl*>(richEditText)->room();
    if (count <= room)
        return true;
    QApplication::beep();
    // room is clamped to 0 so that an editor already over the limit reports no free characters
    // rather than a negative number.
    noteCount = std::max(room, 0);
    noteTotal = maxLength;
    setNote(Note::full);
    return false;
}

void TFrameRichEdit::setNote(Note note)
{
    // The note is kept so that retranslate and setRtf can rebuild or reconsider it.
    shownNote = note;
    switch (note) {
    case Note::none:
        lbTextNote->clear();
        break;
    case Note::full:
        // Here %1 is the limit and %2 the free characters; the tooLong message below uses %1 for
        // the characters that fit and %2 for the total.
        lbTextNote->setText(tr("No cabe más texto: el máximo es de %1 caracteres (libres: %2).")
                                .arg(noteTotal)
                                .arg(noteCount));
        break;
    case Note::tooLong:
        lbTextNote->setText(
            tr("El texto de las conclusiones es demasiado largo: en el informe caben %1 de sus %2 caracteres.")
                .arg(noteCount)
                .arg(noteTotal));
        break;
    }
    lbTextNote->setVisible(note != Note::none);
}

int TFrameRichEdit::textLength() const { return richEditText->document()->characterCount() - 1; }

bool TFrameRichEdit::canInsert(int count) const
{
    return static_cast<const RichTextControl*>(richEditText)->fits(count);
}

std::string TFrameRichEdit::getRtf() const { return documentRtf(*richEditText->document()); }

bool TFrameRichEdit::setRtf(std::string_view rtf, QString* problem, bool* cut)
{
    // Keeps the editor's limit and the loader's cap equal, so a loaded text is cut to what could
    // also be typed.
    static_assert(maxLength == static_cast<int>(maxRichTextLength));
    // loading stays true during the load, so contentsChanged leaves the note alone.
    loading = true;
    const bool ok = setDocumentRtf(*richEditText->document(), rtf, problem, maxRichTextLength, cut);
    loading = false;
    // A freshly loaded text is not an unsaved change.
    richEditText->document()->setModified(false);
    // A text loaded again (the view reloads what it saved) is measured again
    // when the note was about its length; a refused edit is past.
    if (shownNote != Note::tooLong || checkTextLength(false))
        setNote(Note::none);
    return ok;
}

void TFrameRichEdit::setTitle(const char* source)
{
    titleSource = source;
    pnTitle->setText(QCoreApplication::translate("TFrameRichEdit", titleSource));
}

void TFrameRichEdit::setSaveHandler(std::function<void()> handler) { saveHandler = std::move(handler); }

void TFrameRichEdit::mergeFormat(const QTextCharFormat& format)
{
    // The selection, or the word at the caret, or what is typed next.
    QTextCursor cursor = richEditText->textCursor();
    if (!cursor.hasSelection())
        cursor.select(QTextCursor::WordUnderCursor);
    cursor.mergeCharFormat(format);
    // Merging into the current format as well makes text typed next take the format, even when the
    // word selection is empty.
    richEditText->mergeCurrentCharFormat(format);
}

void TFrameRichEdit::ActionBoldExecute()
{
    QTextCharFormat f;
    // DemiBold or heavier counts as bold, so a semibold run is turned back to normal.
    f.setFontWeight(richEditText->currentCharFormat().fontWeight() >= QFont::DemiBold ? QFont::Normal : QFont::Bold);
    mergeFormat(f);
    updateActions();
}

void TFrameRichEdit::ActionItalicExecute()
{
    QTextCharFormat f;
    f.setFontItalic(!richEditText->currentCharFormat().fontItalic());
    mergeFormat(f);
    updateActions();
}

void TFrameRichEdit::ActionUnderlineExecute()
{
    QTextCharFormat f;
    f.setFontUnderline(!richEditText->currentCharFormat().fontUnderline());
    mergeFormat(f);
    updateActions();
}

// This only clears the modified flag.
void TFrameRichEdit::ActionSaveExecute() { richEditText->document()->setModified(false); }

void TFrameRichEdit::ActionAlignExecute(QAction* sender)
{
    // Data 1 gives right, 2 gives centre, and any other value gives left.
    switch (sender->data().toInt()) {
    case 1:
        richEditText->setAlignment(Qt::AlignRight);
        break;
    case 2:
        richEditText->setAlignment(Qt::AlignHCenter);
        break;
    default:
        richEditText->setAlignment(Qt::AlignLeft);
        break;
    }
    updateActions();
}

void TFrameRichEdit::ActionBulletsExecute()
{
    QTextCursor cursor = richEditText->textCursor();
    // The edit block makes the whole change a single undo step.
    cursor.beginEditBlock();
    // Qt has already toggled the check before triggered fires, so isChecked is the state the user
    // asked for. Asking for bullets inside a list that exists changes nothing.
    if (ActionBullets->isChecked()) {
        if (!cursor.currentList()) {
            QTextListFormat format;
            format.setStyle(QTextListFormat::ListDisc);
            format.setIndent(1);
            cursor.createList(format);
        }
    } else if (cursor.currentList()) {
        // Every paragraph of the selection leaves the list.
        QTextDocument* doc = richEditText->document();
        QTextBlock block = doc->findBlock(cursor.selectionStart());
        const QTextBlock last = doc->findBlock(cursor.selectionEnd());
        // The walk runs from the block at the selection start through the block at its end, taking
        // each block out of its list and resetting its indent to 0.
        while (block.isValid()) {
            if (QTextList* l = block.textList())
                l->remove(block);
            QTextCursor c(block);
            QTextBlockFormat f = block.blockFormat();
            f.setIndent(0);
            c.setBlockFormat(f);
            if (block == last)
                break;
            block = block.next();
        }
    }
    cursor.endEditBlock();
    updateActions();
}

void TFrameRichEdit::ActionColorExecute()
{
    const QBrush current = richEditText->currentCharFormat().foreground();
    // A NoBrush foreground means the text has no colour of its own, so the dialog starts at black.
    cdFuentes->setCurrentColor(current.style() == Qt::NoBrush ? QColor(Qt::black) : current.color());
    // If the dialog is cancelled, the text is left unchanged.
    if (cdFuentes->exec() != QDialog::Accepted)
        return;
    QTextCharFormat f;
    f.setForeground(cdFuentes->currentColor());
    mergeFormat(f);
}

void TFrameRichEdit::cbFontNameChange(int index)
{
    // While selectionSync is set, the combo is only following the caret and must not write a
    // family back into the text. Index -1 means no item matched.
    if (selectionSync || index < 0)
        return;
    QTextCharFormat f;
    f.setFontFamilies(QStringList{cbFontName->itemText(index)});
    mergeFormat(f);
    // Focus goes back to the editor so the user can keep typing.
    richEditText->setFocus();
}

void TFrameRichEdit::edFontSizeChange(int size)
{
    // This uses the same selectionSync guard as the font combo, and it also ignores sizes of zero
    // or less.
    if (selectionSync || size <= 0)
        return;
    QTextCharFormat f;
    f.setFontPointSize(size);
    mergeFormat(f);
}

void TFrameRichEdit::richEditTextSelectionChange()
{
    selectionSync = true;
    const QTextCharFormat f = richEditText->currentCharFormat();
    const QFont base = richEditText->document()->defaultFont();
    // The size comes from the format if it sets one, otherwise from the default font. It is
    // rounded half up, so 10.5 points shows as 11.
    const double points = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : base.pointSizeF();
    edFontSize->setValue(static_cast<int>(points + 0.5));
    const QStringList families = f.fontFamilies().toStringList();
    // A family missing from the list gives index -1, which leaves the combo showing no item.
    cbFontName->setCurrentIndex(cbFontName->findText(families.isEmpty() ? base.family() : families.first()));
    selectionSync = false;
    updateActions();
}

void TFrameRichEdit::updateActions()
{
    const QTextCharFormat f = richEditText->currentCharFormat();
    ActionBold->setChecked(f.fontWeight() >= QFont::DemiBold);
    ActionItalic->setChecked(f.fontItalic());
    ActionUnderline->setChecked(f.fontUnderline());
    const QTextCursor cursor = richEditText->textCursor();
    ActionCopy->setEnabled(cursor.hasSelection());
    ActionCut->setEnabled(cursor.hasSelection() && !richEditText->isReadOnly());
    ActionPaste->setEnabled(!richEditText->isReadOnly());
    ActionUndo->setEnabled(richEditText->document()->isUndoAvailable());
    // Centre is tested first, then right, with trailing counted as right; leading, justified or no
    // alignment checks left. The exclusive group unchecks the other two.
    const Qt::Alignment a = richEditText->alignment() & Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignHCenter)
        ActionCenterAlign->setChecked(true);
    else if (a & (Qt::AlignRight | Qt::AlignTrailing))
        ActionRightAlign->setChecked(true);
    else
        ActionLeftAlign->setChecked(true);
    // The bullets check follows whether the caret's paragraph is in a list, so it stays in step
    // with ActionBulletsExecute's test.
    ActionBullets->setChecked(cursor.currentList() != nullptr);
}
