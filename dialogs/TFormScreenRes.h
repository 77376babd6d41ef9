#pragma once
#include <QDialog>
#include <QSize>

class QCheckBox;
class QLabel;
class QPushButton;

// Warns that the screen is smaller than the program's windows need and lets
// the operator switch the warning off for good ("show/resWarning" = "1").
class TFormScreenRes : public QDialog {
    Q_OBJECT
public:
    // The resolution shown is taken once, here: the given size, else the
    // primary screen's.
    explicit TFormScreenRes(QWidget* parent = nullptr, QSize screen = QSize());

    void retranslateUi();

    QLabel* Image1 = nullptr;
    QLabel* lbWarning = nullptr;
    QLabel* lbUserRes = nullptr;
    QLabel* lbRes = nullptr;
    QLabel* Label1 = nullptr;
    QCheckBox* cbDisable = nullptr;
    QPushButton* btOk = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void btOkClick();
};

// Created once at start-up.
extern TFormScreenRes* FormScreenRes;
