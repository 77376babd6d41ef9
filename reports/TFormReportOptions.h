#pragma once
#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;
class TErgoReportData;

// Edits the report options of one study's report data and makes them the
// database's default report options.
class TFormReportOptions : public QDialog {
    Q_OBJECT
public:
    explicit TFormReportOptions(QWidget* owner = nullptr);

    void setReportData(TErgoReportData* data) { reportData = data; }
    TErgoReportData* getReportData() const { return reportData; }
    void enableStressOptions(bool enable);
    void enableFullDisclosureOptions(bool enable);

    // Loads the controls; throws TextError "reportData no fue asignado"
    // without report data (the dialog then does not open).
    void FormShow();
    // Stores the options, all or nothing; closes with OK when they are valid.
    void btOKClick();
    void checkPrintFullDisclosureClick();
    void retranslate();

    // Shows the dialog modally after loading its controls.
    int exec() override;

    // Shows a validation message (a message box unless replaced).
    std::function<void(const QString& text)> warn;

    QWidget* pnErgo;
    QWidget* pnOpc;
    QGroupBox* Panel4;
    QCheckBox* checkPrintProtocolTable;
    QCheckBox* checkPrintSTLevelTable;
    QCheckBox* checkPrintSTSlopeTable;
    QGroupBox* Panel3;
    QCheckBox* checkPrintProtocolGraphic;
    QCheckBox* checkPrintSTLevelGraphic;
    QCheckBox* checkPrintSTSlopeGraphic;
    QCheckBox* checkPrintAveragedBeatsGraphic;
    QGroupBox* Panel1;
    QRadioButton* rbPrintCompleteEventFalse;
    QRadioButton* rbPrintCompleteEventTrue;
    QGroupBox* Panel5;
    QRadioButton* rbPrintOneColumn;
    QRadioButton* rbPrintTwoColumns;
    QCheckBox* checkPrintFullDisclosure;
    QGroupBox* Panel2;
    QRadioButton* rbFullDisclosure5minPage;
    QRadioButton* rbFullDisclosure10minPage;
    QLabel* lbFullDisclosurePrintChannelIndex;
    QComboBox* comboFullDisclosurePrintChannelIndex;
    QLabel* lbFullDisclosureHeightFactor;
    QComboBox* comboFullDisclosureHeightFactor;
    QGroupBox* Panel6;
    QCheckBox* checkFilterLineNotch;
    QCheckBox* checkFilterLowPass;
    QCheckBox* checkFilterBaseline;
    QGroupBox* panelPrintLeads;
    QCheckBox* checkPrintLead[13];
    QCheckBox* checkPrintLeadCM5;
    QLabel* lbRhythm;
    QComboBox* comboRhythmIndex;
    QPushButton* btOK;
    QPushButton* btCancel;

private:
    TErgoReportData* reportData = nullptr;
    bool showCM5 = false;
};

extern TFormReportOptions* FormReportOptions;
