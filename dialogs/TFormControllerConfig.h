#pragma once
#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TErgoController;
class TErgoDatabase;

// Tries out a treadmill or cycle ergometer: connects to it through the
// controller library, starts and stops it and sends it values, logging each
// answer.
class TFormControllerTest : public QDialog {
    Q_OBJECT
public:
    TFormControllerTest(TErgoDatabase* database, QWidget* parent = nullptr);
    ~TFormControllerTest() override;

    void setControllerId(const std::string& id) { controllerId = id; }
    void setPort(const std::string& value) { port = value; }
    void setTitle(const QString& text);

    void btConnectClick();
    void btStartClick();
    void btStopClick();
    void btSendClick();

    void retranslate();

    QLabel* lbTitle;
    QPushButton* btConnect;
    QPushButton* btStart;
    QPushButton* btStop;
    QLabel* lbWorkload;
    QLineEdit* edWorkload;
    QLabel* lbWorkloadUnits;
    QLabel* lbSpeed;
    QLineEdit* edSpeed;
    QLabel* lbSpeedUnits;
    QLabel* lbIncline;
    QLineEdit* edIncline;
    QLabel* lbInclineUnits;
    QPushButton* btSend;
    QLabel* lbLog;
    QPlainTextEdit* mmLog;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void log(const QString& text);
    void sendValues();
    void releaseController();

    TErgoDatabase* database;
    std::string controllerId;
    std::string port;
    TErgoController* controller = nullptr;
    bool started = false;
    std::string speedUnits, inclineUnits, workloadUnits;
};

// Chooses the treadmill or cycle ergometer the program drives (or manual
// control) and its port, stored as "controller/type" and "controller/port".
class TFormControllerConfig : public QDialog {
    Q_OBJECT
public:
    TFormControllerConfig(TErgoDatabase* database, TFormControllerTest* testDialog, QWidget* parent = nullptr);

    // The test dialog the test button shows (made after this dialog at start-up).
    void setTestDialog(TFormControllerTest* dialog) { testDialog = dialog; }

    void rbManualClick();
    void rbAutomaticClick();
    void btOKClick();
    void btControllerTestClick();

    void retranslate();

    QLabel* Label1;
    QRadioButton* rbManual;
    QRadioButton* rbAutomatic;
    QLabel* lbControllerNameLabel;
    QComboBox* cbControllerName;
    QLabel* lbControllerPortLabel;
    QComboBox* cbControllerPort;
    QPushButton* btControllerTest;
    QPushButton* btOK;
    QPushButton* btCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void enableChoice(bool enabled);
    // Puts the selected id and port into the buffer; false when either list
    // has nothing selected.
    bool takeSelection();

    TErgoDatabase* database;
    TFormControllerTest* testDialog;
    std::string bufferId;
    std::string bufferPort;
};

extern TFormControllerConfig* FormControllerConfig;
extern TFormControllerTest* FormControllerTest;
