#pragma once
#include <QDialog>

#include "dialogs/BirthDateEdit.h"
#include "study/TErgoDatabase.h"

class QComboBox;
class QLineEdit;
class QPushButton;

// "Datos del paciente": shows and edits one patient record. The caller sets
// newPatient and, for an existing patient, patientData; on OK patientData
// holds the edited record.
class TFormPatientData : public QDialog {
    Q_OBJECT
public:
    explicit TFormPatientData(QWidget* parent = nullptr);

    void btOKClick();

    bool newPatient = true;
    TErgoDatabase::PatientData patientData;

    QLineEdit* edName = nullptr;
    QLineEdit* edSurname = nullptr;
    QComboBox* cbGender = nullptr;
    BirthDateEdit* dtpBirthDate = nullptr;
    QLineEdit* edPersonID = nullptr;
    QLineEdit* edHospitalID = nullptr;
    QLineEdit* edSocialSecurity = nullptr;
    QLineEdit* edAddress = nullptr;
    QLineEdit* edCity = nullptr;
    QLineEdit* edState = nullptr;
    QLineEdit* edPhoneNumber = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The sex item shown for the stored text.
    int loadedGenderIndex = -1;
};

extern TFormPatientData* FormPatientData;
