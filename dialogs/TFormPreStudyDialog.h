#pragma once
#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// Before a new study: the choice of the paired acquisition unit to record
// from, when the port finder knows more than one, and the classify-beats
// choice. The device chosen last ("port/name") is preselected.
//
// The caller fills the list (setDevices, in the port finder's order), sets
// checkClassification, runs exec() and reads cbPort->currentIndex(), which is
// the index of the port finder's entry.
class TFormPreStudyDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFormPreStudyDialog(QWidget* parent = nullptr);

    void clearPorts();
    void setDevices(const std::vector<std::string>& names);

    void retranslateUi();

    QLabel* lbMessage = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cbPort = nullptr;
    QCheckBox* checkClassification = nullptr;
    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void done(int result) override;

private:
    void FormShow();
    void FormClose(int result);
};

// Created once at start-up.
extern TFormPreStudyDialog* FormPreStudyDialog;
