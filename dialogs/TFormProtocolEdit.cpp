/*
 * Wraps the protocol editor frame in a modal dialog with OK and Cancel. Each show resets the texts
 * and runs the frame's retranslate and prepare. OK closes only when the frame's confirmProtocol
 * agrees. Cancel, Esc and the close box all go through reject, which calls the frame's revert
 * first.
 */
#include "dialogs/TFormProtocolEdit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/TFrameProtocolEdit.h"

TFormProtocolEdit* FormProtocolEdit = nullptr;

TFormProtocolEdit::TFormProtocolEdit(TErgoDatabase* database, TFormProtocolStageEdit* stageDialog, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("FormProtocolEdit");
    setModal(true);
    // The database and the stage dialog are handed straight to the frame, which does the editing.
    FrameProtocolEdit = new TFrameProtocolEdit(database, stageDialog, this);
    FrameProtocolEdit->setObjectName("FrameProtocolEdit");
    btOK = new QPushButton(this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");
    connect(btOK, &QPushButton::clicked, this, &TFormProtocolEdit::btOKClick);
    connect(btCancel, &QPushButton::clicked, this, &TFormProtocolEdit::btCancelClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FrameProtocolEdit, 1);
    layout->addLayout(buttons);
    resize(760, 480);
}

void TFormProtocolEdit::showEvent(QShowEvent* event)
{
    setWindowTitle(tr("Tabla de protocolos"));
    btOK->setText(tr("Aceptar"));
    btCancel->setText(tr("Cancelar"));
    FrameProtocolEdit->retranslate();
    // Runs on every show, so each opening starts from the frame's prepared state.
    FrameProtocolEdit->prepare();
    QDialog::showEvent(event);
}

void TFormProtocolEdit::btOKClick()
{
    // When confirmProtocol returns false the dialog stays open.
    if (FrameProtocolEdit->confirmProtocol())
        accept();
}

void TFormProtocolEdit::btCancelClick()
{
    reject();
}

void TFormProtocolEdit::reject()
{
    // The frame's edits are undone before the dialog closes.
    FrameProtocolEdit->revert();
    QDialog::reject();
}
