#pragma once
#include <QWidget>

#include <functional>
#include <string>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;
class QToolButton;
class TErgoProtocol;

// A pair of arrows that moves a whole position between a minimum and a
// maximum; the owner reacts to each press.
class TRampUpDown : public QWidget {
    Q_OBJECT
public:
    TRampUpDown(int minimum, int maximum, QWidget* parent = nullptr);
    int position() const { return pos; }
    void setPosition(int value);
    int minimum() const { return lo; }
    int maximum() const { return hi; }
    QToolButton* upButton() const { return up; }
    QToolButton* downButton() const { return down; }

signals:
    // up: the up arrow was pressed.
    void clicked(bool up);

private:
    int pos = 0;
    int lo;
    int hi;
    QToolButton* up;
    QToolButton* down;
};

// The ramp calculator: turns a test duration, an exercise type and start,
// end and recovery values of speed and incline into the many short stages of
// a ramp protocol. The end point is chosen so that the patient reaches a
// target oxygen uptake (ACSM walking and running equations) from the maximal
// uptake predicted for the patient's sex and age.
//
// Speeds are shown and typed in the working speed unit and inclines in the
// working incline unit; the oxygen-uptake equation works in km/h and percent,
// so values are converted at the equation.
class TFrameRampConfig : public QWidget {
    Q_OBJECT
public:
    explicit TFrameRampConfig(QWidget* parent = nullptr);

    // Working units of the frame's values (those of the protocol editor).
    void setUnits(const std::string& speedUnits, const std::string& inclineUnits);
    // The patient's sex (item index of the gender list, -1 for none) and age
    // text, from the dialog that holds the protocol editor.
    std::function<void(int& genderIndex, QString& ageText)> patientSource;

    struct Coefficients {
        float c1;
        float c2;
    };
    static Coefficients vo2Coefficients(int exerciseType);
    static float predictedVO2Max(int genderIndex, const QString& ageText);
    // Oxygen uptake in ml/kg/min at speed and incline given in tenths of the
    // working units.
    float vo2At(int speedTenths, int inclineTenths) const;
    // Sets the end speed and incline positions that reach the target.
    void endPointFor(float vo2, int capKmhTenths);
    static int stepDelta(bool up, int position);

    void resetFromPatient();
    // Replaces the protocol's stages by the ramp's. False (with the reason in
    // error, nothing changed) when the values give no usable stage length.
    bool buildStages(TErgoProtocol& protocol, QString& error) const;

    void retranslate();

    // Handlers.
    void rgExerciseTypeClick();
    void edRVO2MaxExpChange();
    void edRSpeedEndChange();
    void edRSpeedInitChange();
    void edRInclineInitChange();
    void edRSpeedRecChange();
    void edRInclineRecChange();
    void rbBPYesClick();

    QTimeEdit* dtpTestLapse;
    QButtonGroup* rgExerciseType;
    QRadioButton* rbWalking;
    QRadioButton* rbRunning;
    QLineEdit* edRVO2MaxDef;
    QLineEdit* edRVO2MaxExp;
    QLineEdit* edRSpeedInit;
    QLineEdit* edRSpeedEnd;
    QLineEdit* edRSpeedRec;
    QLineEdit* edRInclineInit;
    QLineEdit* edRInclineEnd;
    QLineEdit* edRInclineRec;
    TRampUpDown* udSpeedInit;
    TRampUpDown* udSpeedEnd;
    TRampUpDown* udSpeedRec;
    TRampUpDown* udInclineInit;
    TRampUpDown* udInclineEnd;
    TRampUpDown* udInclineRec;
    QLineEdit* edMakeEvent;
    TRampUpDown* upMakeEvent;
    QRadioButton* rbBPYes;
    QRadioButton* rbBPNo;
    QLineEdit* edTakeBP;
    TRampUpDown* UpDown1;

private:
    void attachChangeHandlers(bool attach);
    void writeEdit(QLineEdit* edit, const TRampUpDown* ud);
    void typedValue(QLineEdit* edit, TRampUpDown* ud);
    void arrowClick(TRampUpDown* ud, QLineEdit* edit, bool up);
    int speedCapTenths(int capKmhTenths) const;
    // Position (tenths of the working unit) from the number in an edit.
    static int tenthsOf(const QLineEdit* edit);

    std::string speedUnits = "km/h";
    std::string inclineUnits = "%";
    bool handlersAttached = true;

    QGroupBox* gbLapse;
    QGroupBox* gbType;
    QGroupBox* gbVO2;
    QGroupBox* gbSpeed;
    QGroupBox* gbIncline;
    QGroupBox* gbEvents;
    QLabel* lbLapseUnit;
    QLabel* lbVO2Def;
    QLabel* lbVO2Exp;
    QLabel* lbVO2DefUnit;
    QLabel* lbVO2ExpUnit;
    QLabel* lbSpeedInit;
    QLabel* lbSpeedEnd;
    QLabel* lbSpeedRec;
    QLabel* lbInclineInit;
    QLabel* lbInclineEnd;
    QLabel* lbInclineRec;
    QLabel* speedUnitLabels[3];
    QLabel* inclineUnitLabels[3];
    QLabel* lbMakeEvent;
    QLabel* lbMakeEventEvery;
    QLabel* lbMakeEventUnit;
    QLabel* lbTakeBP;
    QLabel* lbTakeBPEvery;
    QLabel* lbTakeBPUnit;
};
