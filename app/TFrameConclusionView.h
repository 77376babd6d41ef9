#pragma once
#include <QPersistentModelIndex>

#include <memory>
#include <string>

#include "app/TFrameStudyView.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStandardItem;
class QToolBar;
class QToolButton;
class QTreeView;
class PhraseLibrary;
class TFrameRichEdit;

// The study window's "conclusion" view: the conclusion editor (the study
// property "conclusion", kept as RTF), the library of predefined phrases of
// the program's language and a preview of the selected phrase. A phrase goes
// into the conclusion by double-clicking it or dragging it onto the editor.
//
// A conclusion whose save was refused because another program changed the
// study, or holds it, is never saved over what is stored: the window may close
// keeping it (when asked whether to close all the same), and the study
// opened again shows the stored conclusion in the editor with the kept one
// beside it, read-only, to be moved into the editor or discarded. "No" to
// saving the edits discards them for good.
class TFrameConclusionView : public TFrameStudyView {
    Q_OBJECT
public:
    // Why the last save of the conclusion was refused, when no save from
    // this window can go through for now.
    enum class Refused { no, changedElsewhere, heldElsewhere };
    // A conclusion kept from a refused save, and why it was refused.
    struct Kept {
        std::string rtf;
        Refused why = Refused::no;
    };

    explicit TFrameConclusionView(QWidget* owner);
    TFrameConclusionView(QWidget* owner, TErgoStudy* study);
    ~TFrameConclusionView() override;

    bool checkTextLength() override;
    bool queryClose() override;

    // Conclusions kept from refused saves, in this run, of studies whose
    // windows are closed: quitting loses them.
    static bool anyKept();

    // The language code of the library ("ES" unless "language/application"
    // names another).
    const std::string& getLanguage() const { return language; }
    PhraseLibrary* getLibrary() const { return library.get(); }

    void loadConclusion();
    // Writes the editor's content into the study and saves the study; false
    // (after saying why) when the study could not be saved.
    bool saveConclusion();
    // Puts the selected phrase in place of the editor's selection.
    void insertSelectedPhrase();

    QLabel* Panel8 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QTreeView* tvPhrases = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* acAddNode = nullptr;
    QAction* acEditNode = nullptr;
    QAction* acDelNode = nullptr;
    QAction* acAddItem = nullptr;
    QAction* acEditItem = nullptr;
    QAction* acDelItem = nullptr;
    QAction* acNodeMoveDown = nullptr;
    QAction* acNodeMoveUp = nullptr;
    TFrameRichEdit* frmConclusionEdit = nullptr;
    TFrameRichEdit* frmPhraseEdit = nullptr;
    // Beside the editor, shown while a conclusion kept from a refused save
    // is offered: the kept text, a note and its two choices.
    QWidget* frKept = nullptr;
    QLabel* lbKeptNote = nullptr;
    TFrameRichEdit* frmKeptEdit = nullptr;
    QPushButton* btKeptTake = nullptr;
    QPushButton* btKeptDiscard = nullptr;

public slots:
    void acAddNodeExecute();
    void acAddItemExecute();
    void acEditItemExecute();
    void acDelNodeExecute();
    void acDelItemExecute();
    void acNodeMoveDownExecute();
    void acNodeMoveUpExecute();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void retranslate();
    // The note beside a kept conclusion says why it was refused.
    void retranslateKeptNote();
    void FrameEnter();
    void FrameExit();
    // Asks whether to keep the edited conclusion; saves or discards it.
    void askToKeepConclusion();
    // A refused save's text kept for the study opened again, when the
    // operator closes the window all the same.
    bool closeKeepingRefused();
    // The kept conclusion offered beside the editor (none: the offer goes).
    void offerKept(const Kept& kept);
    // The kept conclusion into the editor, unsaved; or gone for good.
    void takeKept();
    void discardKept();
    void tvPhrasesChange();
    void updateActions();
    void reloadPreview();
    // After an in-place edit of a label: says why a blank label was refused
    // (refused) and takes away a new group that was left without a name.
    void labelEditEnded(const QPersistentModelIndex& edited, const QPersistentModelIndex& refused);
    QStandardItem* selectedItem() const;
    void selectItem(QStandardItem* item);
    void showError(const QString& text);
    // Runs a library edit, showing the error of a failed write.
    template <typename Edit>
    void editLibrary(Edit edit);

    std::string language = "ES";
    std::shared_ptr<PhraseLibrary> library;
    bool focusInside = false;
    bool asking = false;
    // A conclusion kept from a refused save is offered: said once the view
    // is first entered.
    bool keptToTell = false;
    // The last save was refused because another program changed the study
    // (no save from this window can go through) or holds it (none can until
    // it lets the study go).
    Refused refused = Refused::no;
    // Why the conclusion offered beside the editor was refused.
    Refused keptWhy = Refused::no;
    QSplitter* splitter = nullptr;
};
