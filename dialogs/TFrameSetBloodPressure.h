#pragma once
#include <QDialog>
#include <QFrame>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The blood-pressure entry of the session window: systolic and diastolic
// pressure and a comment. Accept checks the pair; both buttons hand the pair
// to the owner (a cancelled prompt gives a zero pair) and hide the frame.
class TFrameSetBloodPressure : public QFrame {
    Q_OBJECT
public:
    explicit TFrameSetBloodPressure(QWidget* parent = nullptr);

    int getSystolic() const { return systolic; }
    int getDiastolic() const { return diastolic; }

    // The owner's handler that stores the pair (the session's bbPressureClick).
    std::function<void()> onPressure;

    void edPASChange();
    void edPADChange();
    void btAceptarClick();
    void btCancelarClick();
    void retranslate();

    // The check shared with the dialog twin: the refusal message, or an
    // empty text when the pair may be stored.
    static QString checkPressures(int systolic, int diastolic);

    QLabel* lblTempStage;
    QLabel* lblStage;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLineEdit* edPAS;
    QLineEdit* edPAD;
    QLineEdit* edComment;
    QPushButton* btAceptar;
    QPushButton* btCancelar;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int systolic = 0;
    int diastolic = 0;
};

// The window twin of the frame, kept for the whole run.
class TFormSetBloodPressure : public QDialog {
    Q_OBJECT
public:
    explicit TFormSetBloodPressure(QWidget* parent = nullptr);

    int systolic = 0;
    int diastolic = 0;
    int flag = 0;

    // The owner's stage text and pressure handler.
    std::function<QString()> stageText;
    std::function<void()> onPressure;

    void btStartClick();
    void btCancelClick();
    void retranslate();

    QLabel* lblTempStage;
    QLabel* lblStage;
    QLineEdit* edPAS;
    QLineEdit* edPAD;
    QLineEdit* edComment;
    QPushButton* btStart;
    QPushButton* btCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
};

extern TFormSetBloodPressure* FormSetBloodPressure;
