#pragma once
#include <QDialog>

class QPushButton;
class TErgoDatabase;
class TFormProtocolStageEdit;
class TFrameProtocolEdit;

// The protocol-table dialog: the protocol editor frame with OK and Cancel.
class TFormProtocolEdit : public QDialog {
    Q_OBJECT
public:
    TFormProtocolEdit(TErgoDatabase* database, TFormProtocolStageEdit* stageDialog, QWidget* parent = nullptr);

    TFrameProtocolEdit* frame() const { return FrameProtocolEdit; }

    void btOKClick();
    void btCancelClick();
    // Esc and the window's close box cancel like btCancel.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TFrameProtocolEdit* FrameProtocolEdit;
    QPushButton* btOK;
    QPushButton* btCancel;
};

// Created once at start-up.
extern TFormProtocolEdit* FormProtocolEdit;
