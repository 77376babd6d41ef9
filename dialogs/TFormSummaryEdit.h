#pragma once
#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;
class TErgoDatabase;
class TSignal;

// A small stay-on-top window with the pictures of where the electrodes go.
class TFormDerivationImage : public QDialog {
    Q_OBJECT
public:
    explicit TFormDerivationImage(QWidget* parent = nullptr);

    QTabWidget* pcImage;
    QWidget* tsErgo;
    QWidget* tsECG;
};

// Edits the summary of one stage: duration, parameters, METS, heart rate,
// pressures, double product, comment and the ST level and slope per lead.
class TFormSummaryEdit : public QDialog {
    Q_OBJECT
public:
    TFormSummaryEdit(TErgoDatabase* database, QWidget* parent = nullptr);

    int protocolType = 0;
    double duration = 0;
    double workload = 0, speed = 0, incline = 0;
    double mets = 0;
    double doubleProduct = 0;
    double heartRate = 0;
    double systolic = 0, diastolic = 0;
    std::string comment;
    TSignal* signal = nullptr;
    double (*stValues)[16] = nullptr; // [0] level, [1] slope per channel

    void edBPMChange();
    void retranslate();

    QLineEdit* edDuration;
    QLineEdit* edWorkload;
    QLineEdit* edSpeed;
    QLineEdit* edIncline;
    QLineEdit* edMETS;
    QLineEdit* edBPM;
    QLineEdit* edSysBP;
    QLineEdit* edDiaBP;
    QLineEdit* edDP;
    QLineEdit* edComment;
    QTableWidget* gridST;
    QLabel* lbWorkloadUnits;
    QLabel* lbSpeedUnits;
    QLabel* lbInclineUnits;
    QPushButton* btOK;
    QPushButton* btCancel;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    bool refuse(QWidget* field, const char* message);

    TErgoDatabase* database;
    QLabel* captions[11];
    QLabel* lbWorkload;
    QLabel* lbSpeed;
    QLabel* lbIncline;
    QLabel* lbMin;
};

extern TFormDerivationImage* FormDerivationImage;
extern TFormSummaryEdit* FormSummaryEdit;
