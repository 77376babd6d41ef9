#pragma once
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TErgoDatabase;

// The small settings dialogs of the "Configurar" menu. Each reads its keys
// of the settings store when shown, offers them as radio buttons, and writes
// them on OK; Cancel writes nothing. The dialogs live for the whole run, so
// a button whose stored value is not recognised keeps its earlier state.

// "Filtros de ECG": the line-notch filter (the muscle-noise filters are
// fixed at 40 Hz and not offered).
class TFormFilterConfig : public QDialog {
    Q_OBJECT
public:
    explicit TFormFilterConfig(QWidget* parent = nullptr, TErgoDatabase* database = nullptr);
    void btOKClick();
    void btCancelClick();
    void rbLowPassErgometerAdaptiveClick();

    QLabel* Label1 = nullptr;
    QGroupBox* Panel2 = nullptr;
    QRadioButton* rbNotch50hz = nullptr;
    QRadioButton* rbNotch60hz = nullptr;
    QGroupBox* Panel1 = nullptr;
    QRadioButton* rbLowPassTreadmill25hz = nullptr;
    QRadioButton* rbLowPassTreadmill40hz = nullptr;
    QRadioButton* rbLowPassTreadmillAdaptive = nullptr;
    QGroupBox* Panel3 = nullptr;
    QRadioButton* rbLowPassErgometer25hz = nullptr;
    QRadioButton* rbLowPassErgometer40hz = nullptr;
    QRadioButton* rbLowPassErgometerAdaptive = nullptr;
    QLabel* lbFilterWarning = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TErgoDatabase* database;
};

// "Adquisición del ECG": the acquisition device.
class TFormSourceConfig : public QDialog {
    Q_OBJECT
public:
    explicit TFormSourceConfig(QWidget* parent = nullptr, TErgoDatabase* database = nullptr);
    void btOKClick();

    QLabel* Label1 = nullptr;
    QRadioButton* rbDemo = nullptr;
    QRadioButton* rbUSBPort = nullptr;
    QCheckBox* cbCM5 = nullptr;
    QCheckBox* cbClassifitacion = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TErgoDatabase* database;
};

// "Cálculo de parámetros ST": manual or automatic ST measurement.
class TFormSTCalcConfig : public QDialog {
    Q_OBJECT
public:
    explicit TFormSTCalcConfig(QWidget* parent = nullptr, TErgoDatabase* database = nullptr);
    void btOKClick();

    QRadioButton* rbManual = nullptr;
    QRadioButton* rbAuto = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TErgoDatabase* database;
};

// "Unidades de trabajo": treadmill speed and ergometer workload units.
class TFormWorkingUnitsConfig : public QDialog {
    Q_OBJECT
public:
    explicit TFormWorkingUnitsConfig(QWidget* parent = nullptr, TErgoDatabase* database = nullptr);
    void btOKClick();

    QRadioButton* rbSpeedKMH = nullptr;
    QRadioButton* rbSpeedMPH = nullptr;
    QRadioButton* rbWorkloadWATTS = nullptr;
    QRadioButton* rbWorkloadKGMMIN = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TErgoDatabase* database;
};

extern TFormFilterConfig* FormFilterConfig;
extern TFormSourceConfig* FormSourceConfig;
extern TFormSTCalcConfig* FormSTCalcConfig;
extern TFormWorkingUnitsConfig* FormWorkingUnitsConfig;
