/*
 * Builds the dialog for a predefined phrase's title and rich text, and keeps one shared instance
 * for the program. getInstance makes it on first use and registers its deletion at application
 * shutdown. Each showing reloads the editor from the text handed to setPhraseStream, puts the
 * cursor at the end and centres the window on the primary screen. accept closes only with a
 * non-empty title, one the optional title check does not refuse, and a non-empty text. done drops
 * that check on every close, so each showing needs its own.
 */
#include "app/TFormPhraseEdit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "dialogs/TFrameRichEdit.h"
#include "dialogs/UiSupport.h"

namespace {

// QPointer turns null if the dialog is destroyed elsewhere, and getInstance then makes a fresh
// one.
QPointer<TFormPhraseEdit> sharedDialog;

void deleteSharedDialog() { delete sharedDialog.data(); }

}  // namespace

// The window flags give a title bar with none of the default window buttons.
TFormPhraseEdit::TFormPhraseEdit(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("fPhraseEdit"));
    lbTitle = new QLabel(this);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    edPhraseTitle = new QLineEdit(this);
    edPhraseTitle->setObjectName(QStringLiteral("edPhraseTitle"));
    lbTitle->setBuddy(edPhraseTitle);
    frmEdit = new TFrameRichEdit(this);
    frmEdit->setObjectName(QStringLiteral("frmEdit"));
    // The dialog's own buttons keep the phrase; the editor's save is not used.
    frmEdit->findChild<QToolButton*>(QStringLiteral("ToolButton1"))->setVisible(false);
    // The editor's save action is hidden along with its button, so it cannot be reached another
    // way.
    frmEdit->ActionSave->setVisible(false);
    btOk = new QPushButton(this);
    btOk->setObjectName(QStringLiteral("btOk"));
    // No button is default or auto-default, so Enter in the title field does not close the dialog.
    btOk->setDefault(false);
    btOk->setAutoDefault(false);
    btCancel = new QPushButton(this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(lbTitle, 0, 0);
    layout->addWidget(edPhraseTitle, 0, 1);
    layout->addWidget(frmEdit, 1, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons, 2, 0, 1, 2);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(1, 1);

    // Each button traces its click under the dialog's name before closing, so the trace shows how
    // the dialog was left.
    connect(btOk, &QPushButton::clicked, this, [this] {
        traceClick(QStringLiteral("fPhraseEdit"), QStringLiteral("Aceptar"));
        accept();
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        traceClick(QStringLiteral("fPhraseEdit"), QStringLiteral("Cancelar"));
        reject();
    });
    retranslate();
    // Starting size only; the layout stretches row 1 and column 1, so the editor takes any extra
    // room.
    resize(760, 360);
}

TFormPhraseEdit::~TFormPhraseEdit() = default;

TFormPhraseEdit* TFormPhraseEdit::getInstance()
{
    if (!sharedDialog) {
        // Made with no parent, so no window owns it; the post routine deletes it during
        // application shutdown.
        sharedDialog = new TFormPhraseEdit(nullptr);
        // Gone before the application's own windows system is.
        qAddPostRoutine(deleteSharedDialog);
    }
    return sharedDialog;
}

void TFormPhraseEdit::retranslate()
{
    setWindowTitle(tr("Frase predefinida"));
    lbTitle->setText(tr("Título"));
    // QT_TR_NOOP only marks the text for the catalogue and passes it unchanged to the frame.
    frmEdit->setTitle(QT_TR_NOOP("Frase"));
    btOk->setText(tr("Aceptar"));
    btCancel->setText(tr("Cancelar"));
}

void TFormPhraseEdit::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void TFormPhraseEdit::setPhraseStream(const std::string& rtf) { phraseStream = rtf; }

void TFormPhraseEdit::setTitleCheck(TitleCheck check) { titleCheck = std::move(check); }

void TFormPhraseEdit::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The phrase is loaded on every show, so setPhraseStream must be called before show or exec,
    // and text typed in an earlier showing is replaced.
    frmEdit->setRtf(phraseStream);
    QTextCursor end = frmEdit->richEditText->textCursor();
    end.movePosition(QTextCursor::End);
    frmEdit->richEditText->setTextCursor(end);
    // Centred on the primary screen, whatever window called it; with no screen the position is
    // left as it is.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFormPhraseEdit::accept()
{
    // A title of spaces only counts as empty.
    if (edPhraseTitle->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, windowTitle(), tr("Debe ingresar un título a la frase."));
        edPhraseTitle->setFocus();
        return;
    }
    // A non-empty answer from the check is its refusal: it is shown, and the title is selected for
    // retyping.
    if (const QString refusal = titleCheck ? titleCheck(edPhraseTitle->text()) : QString(); !refusal.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), refusal);
        edPhraseTitle->setFocus();
        edPhraseTitle->selectAll();
        return;
    }
    // Only after the title passes is the text checked, so the operator is sent to one field at a
    // time.
    if (frmEdit->richEditText->document()->isEmpty()) {
        QMessageBox::warning(this, windowTitle(), tr("Debe ingresar un texto a la frase."));
        frmEdit->richEditText->setFocus();
        return;
    }
    QDialog::accept();
}

void TFormPhraseEdit::done(int result)
{
    // Cleared on every close, whether Aceptar, Cancelar or Escape, so a check never carries over
    // to a later showing.
    titleCheck = nullptr;
    QDialog::done(result);
}
