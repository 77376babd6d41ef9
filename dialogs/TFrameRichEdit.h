#pragma once
#include <functional>
#include <string>
#include <string_view>

#include <QImage>
#include <QTextEdit>
#include <QWidget>

class QAction;
class QActionGroup;
class QColorDialog;
class QComboBox;
class QLabel;
class QSpinBox;
class QTextCharFormat;
class QToolBar;

// The rich-text editor of the program's conclusion and predefined phrases:
// a title panel, a formatting tool bar and the rich-text control. Its text
// travels as RTF (getRtf, setRtf). Users that need their own save bind it
// with setSaveHandler.
//
// The control holds at most maxLength characters of plain text (a paragraph
// break counts as one, as the rich-edit control counts it): typing or
// pasting past the limit is refused whole and the text stays as it was, and
// stored text past it is not loaded.
// checkTextLength asks whether the text prints whole where its user will
// print it (setFitCheck).
class TFrameRichEdit : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxLength = 950;

    explicit TFrameRichEdit(QWidget* owner = nullptr);
    ~TFrameRichEdit() override;

    // True when the text, as RTF, passes the fit check its user gave (the
    // conclusion editor: laid out by the report as it will print it);
    // true without one.
    bool textFits();
    void setFitCheck(std::function<bool(const std::string& rtf)> check);
    // textFits; when it does not fit, says so under the editor with how much
    // of the text fits, and when warn is set also in a message.
    bool checkTextLength(bool warn);
    // Characters of the longest beginning of the text that passes the fit
    // check (the whole text's length when it passes).
    int charactersThatFit() const;

    // Characters of the plain text, as the limit counts them.
    int textLength() const;
    // Whether count characters can go in place of the selection.
    bool canInsert(int count) const;
    // canInsert; when they cannot, beeps and says under the editor how many
    // characters are left.
    bool admitInsertion(int count);

    std::string getRtf() const;
    // Replaces the text; false (with the best-effort text loaded) when the
    // RTF is damaged or longer than maxLength, whose text is loaded up to
    // the limit (cut, when given, tells this case). The editor is then
    // marked as not modified.
    bool setRtf(std::string_view rtf, QString* problem = nullptr, bool* cut = nullptr);

    // The title panel's text, given in its Spanish source form and shown
    // translated (again after a change of language).
    void setTitle(const char* source);

    // Replaces what ActionSave does (by default: mark as not modified).
    void setSaveHandler(std::function<void()> handler);

    QWidget* Panel6;
    QLabel* pnTitle;
    QToolBar* tbPhrase;
    QTextEdit* richEditText;
    // The note under the editor: what it refused and what fits (hidden
    // until there is something to say).
    QLabel* lbTextNote;
    QComboBox* cbFontName;
    QSpinBox* edFontSize;
    QColorDialog* cdFuentes;

    QAction* ActionBold;
    QAction* ActionItalic;
    QAction* ActionUnderline;
    QAction* ActionCopy;
    QAction* ActionCut;
    QAction* ActionPaste;
    QAction* ActionUndo;
    QAction* ActionSave;
    QAction* ActionLeftAlign;
    QAction* ActionCenterAlign;
    QAction* ActionRightAlign;
    QAction* ActionBullets;
    QAction* ActionColor;

public slots:
    void ActionBoldExecute();
    void ActionItalicExecute();
    void ActionUnderlineExecute();
    void ActionSaveExecute();
    void ActionAlignExecute(QAction* sender);
    void ActionBulletsExecute();
    void ActionColorExecute();
    void cbFontNameChange(int index);
    void edFontSizeChange(int size);
    void richEditTextSelectionChange();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void mergeFormat(const QTextCharFormat& format);
    void updateActions();

    QActionGroup* alignGroup;
    std::function<void()> saveHandler;
    const char* titleSource = "Frases";
    // Set while the font controls follow the editor, so that their change
    // handlers leave the editor's font alone.
    bool selectionSync = false;
    std::function<bool(const std::string& rtf)> fitCheck;

    enum class Note { none, full, tooLong };
    // Shows the note (again in the language of the moment).
    void setNote(Note note);
    Note shownNote = Note::none;
    // Set while a text is loaded, which is no edit of the user's.
    bool loading = false;
    int noteCount = 0;
    int noteTotal = 0;
};
