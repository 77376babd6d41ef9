#include "dialogs/TFormPatientData.h"

#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/BirthDateEdit.h"
#include "dialogs/PatientGender.h"
#include "study/FixedText.h"

TFormPatientData* FormPatientData = nullptr;

namespace {

template <typename Field>
void copyField(Field& field, const QString& text)
{
    setField(field, text.toStdString());
}

template <typename Field>
QString fieldString(const Field& field)
{
    return QString::fromStdString(fieldText(field));
}

} // namespace

TFormPatientData::TFormPatientData(QWidget* parent) : QDialog(parent)
{
    setObjectName("FormPatientData");
    setWindowTitle(tr("Datos del paciente"));
    auto make = [this](const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        return edit;
    };
    edName = make("edName");
    edSurname = make("edSurname");
    cbGender = new QComboBox(this);
    cbGender->setObjectName("cbGender");
    cbGender->addItems({tr("F"), tr("M")});
    dtpBirthDate = new BirthDateEdit(this);
    dtpBirthDate->setObjectName("dtpBirthDate");
    edPersonID = make("edPersonID");
    edHospitalID = make("edHospitalID");
    edSocialSecurity = make("edSocialSecurity");
    edAddress = make("edAddress");
    edCity = make("edCity");
    edState = make("edState");
    edPhoneNumber = make("edPhoneNumber");
    btOK = new QPushButton(tr("Aceptar"), this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton(tr("Cancelar"), this);
    btCancel->setObjectName("btCancel");
    btCancel->setAutoDefault(false);

    auto* form = new QFormLayout;
    form->addRow(tr("Nombre"), edName);
    form->addRow(tr("Apellido"), edSurname);
    form->addRow(tr("Sexo"), cbGender);
    form->addRow(tr("Fecha de nac."), dtpBirthDate);
    form->addRow(dtpBirthDate->note());
    form->addRow(tr("DNI/otro"), edPersonID);
    form->addRow(tr("Historia Clínica"), edHospitalID);
    form->addRow(tr("Obra social"), edSocialSecurity);
    form->addRow(tr("Dirección"), edAddress);
    form->addRow(tr("Localidad"), edCity);
    form->addRow(tr("Provincia"), edState);
    form->addRow(tr("Teléfono"), edPhoneNumber);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TFormPatientData::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    dtpBirthDate->useRegionalSetting();
    if (newPatient) {
        patientData = TErgoDatabase::PatientData();
        for (QLineEdit* e : {edName, edSurname, edPersonID, edHospitalID, edSocialSecurity, edAddress, edCity,
                             edState, edPhoneNumber})
            e->clear();
        cbGender->setCurrentIndex(-1);
        dtpBirthDate->startEmpty();
    } else {
        edName->setText(fieldString(patientData.name));
        edSurname->setText(fieldString(patientData.surname));
        // The study-data dialog, or another language, may have written the
        // sex: its item is found by meaning, and OK keeps the stored text
        // unless the operator chooses another item.
        cbGender->setCurrentIndex(genderItemIndex(fieldString(patientData.gender)));
        edPersonID->setText(fieldString(patientData.personID));
        edHospitalID->setText(fieldString(patientData.hospitalID));
        edSocialSecurity->setText(fieldString(patientData.socialSecurity));
        edAddress->setText(fieldString(patientData.address));
        edCity->setText(fieldString(patientData.city));
        edState->setText(fieldString(patientData.state));
        edPhoneNumber->setText(fieldString(patientData.phoneNumber));
        // A stored date that does not read shows as none, with a note, and
        // stays as stored.
        dtpBirthDate->showStored(fieldString(patientData.birthDate));
    }
    loadedGenderIndex = cbGender->currentIndex();
    edName->setFocus();
}

void TFormPatientData::btOKClick()
{
    // A birth date that reads as no date, or as one still to come, is put
    // to the operator: the record never keeps another date in its place.
    const QString refused = dtpBirthDate->unreadable() ? dtpBirthDate->unreadableMessage()
                            : dtpBirthDate->date() > QDate::currentDate()
                                ? tr("Fecha de nacimiento: la fecha es posterior a la fecha de hoy.")
                                : QString();
    if (!refused.isEmpty()) {
        dtpBirthDate->setFocus();
        QMessageBox::warning(this, tr("Atención"), refused);
        return;
    }
    // Each text is cut to its field, keeping the field's terminating zero.
    copyField(patientData.name, edName->text());
    copyField(patientData.surname, edSurname->text());
    if (newPatient || cbGender->currentIndex() != loadedGenderIndex)
        copyField(patientData.gender, cbGender->currentText());
    copyField(patientData.personID, edPersonID->text());
    copyField(patientData.hospitalID, edHospitalID->text());
    copyField(patientData.socialSecurity, edSocialSecurity->text());
    copyField(patientData.address, edAddress->text());
    copyField(patientData.city, edCity->text());
    copyField(patientData.state, edState->text());
    copyField(patientData.phoneNumber, edPhoneNumber->text());
    // A date left alone keeps the stored text as it is; an entered one is
    // stored as the study-data dialog stores it, an emptied field as none.
    copyField(patientData.birthDate, dtpBirthDate->textToStore());
    accept();
}
