#pragma once
#include <QDialog>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QWidget;
class TErgoDatabase;

// The modal dialog for one protocol stage. The caller fills the public fields
// (values in the working units), makes tsStepConfig the active page and shows
// the dialog; after OK the fields hold what the operator entered.
class TFormProtocolStageEdit : public QDialog {
    Q_OBJECT
public:
    explicit TFormProtocolStageEdit(TErgoDatabase* database, QWidget* parent = nullptr);

    int protocolType = 0;
    int phase = 0;
    double duration = 60.0;
    double workload = 0.0;
    double speed = 0.0;
    double incline = 0.0;
    QString comment;
    bool printStage = false;
    bool takeBP = true;

    void showStepConfig();
    bool isStepConfigActive() const;

    // "mm:ss" of whole minutes and seconds, two digits each at least.
    static QString formatDuration(double seconds);
    // Minutes, a colon and seconds (below 60); false when the text is not
    // that or the total is not above zero.
    static bool readDuration(const QString& text, double& seconds);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool storeFields();
    void retranslate();

    TErgoDatabase* database;
    QStackedWidget* PageControl1;
    QWidget* tsStepConfig;
    QWidget* tsRampConfig;
    QRadioButton* phaseButtons[3];
    QButtonGroup* rgPhase;
    QLabel* lbPhase;
    QLabel* lbDuration;
    QLabel* lbDurationUnits;
    QLabel* lbWorkload;
    QLabel* lbSpeed;
    QLabel* lbIncline;
    QLabel* lbComment;
    QLineEdit* edDuration;
    QLineEdit* edWorkload;
    QLineEdit* edSpeed;
    QLineEdit* edIncline;
    QLabel* lbWorkloadUnits;
    QLabel* lbSpeedUnits;
    QLabel* lbInclineUnits;
    QLineEdit* edComment;
    QCheckBox* cbPrintStageEnd;
    QCheckBox* cbTakeBP;
    QPushButton* btOK;
    QPushButton* btCancel;
};

// Created once at start-up.
extern TFormProtocolStageEdit* FormProtocolStageEdit;
