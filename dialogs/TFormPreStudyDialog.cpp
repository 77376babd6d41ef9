/*
 * Builds the pre-study dialog: a message, a device list, a hidden classify-beats check box, and
 * Continue and Cancel buttons. The caller fills the list with setDevices, or empties it with
 * clearPorts. Each time the dialog is shown, FormShow preselects the entry matching the port name
 * stored in the global ergoDatabase's configuration. Each close passes through done, which runs
 * FormClose before the base class: an accepted close with at least one entry writes the chosen
 * text back as the port name. retranslateUi sets every text at construction and again on each
 * language change.
 */
#include "dialogs/TFormPreStudyDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/UiSupport.h"
#include "study/ConfigurationKeys.h"
#include "study/TVclErgoDatabase.h"

// Null until the program creates the dialog at start-up.
TFormPreStudyDialog* FormPreStudyDialog = nullptr;

TFormPreStudyDialog::TFormPreStudyDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("FormPreStudyDialog");
    // Drops the title-bar help button, which the dialog has no use for.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    lbMessage = new QLabel(this);
    lbMessage->setObjectName("lbMessage");
    lbMessage->setAlignment(Qt::AlignCenter);
    lbMessage->setWordWrap(true);
    lbMessage->setMinimumWidth(400);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    cbPort = new QComboBox(this);
    cbPort->setObjectName("cbPort");
    cbPort->setEditable(false);
    cbPort->setMinimumWidth(240);
    // The label's mnemonic moves focus to the device list.
    Label1->setBuddy(cbPort);
    // The designed entries, replaced before every use.
    for (int n = 2; n <= 9; ++n)
        cbPort->addItem(QString("COM%1").arg(n));
    checkClassification = new QCheckBox(this);
    checkClassification->setObjectName("checkClassification");
    // Its text and tooltip are still set, but while it is hidden the vertical layout gives it no
    // space.
    checkClassification->hide();
    btOk = new QPushButton(this);
    btOk->setObjectName("btOk");
    btOk->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");

    auto* device = new QHBoxLayout;
    device->addStretch(1);
    device->addWidget(Label1);
    device->addWidget(cbPort);
    device->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbMessage);
    layout->addSpacing(8);
    layout->addLayout(device);
    layout->addWidget(checkClassification);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    // The click is traced before accept() so the log shows it even though exec() returns right
    // after.
    connect(btOk, &QPushButton::clicked, this, [this] {
        traceClick("fPreStudyDialog", "btOk", "Click ");
        accept();
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        traceClick("fPreStudyDialog", "btCancel", "Click ");
        reject();
    });
    // The texts are set before the size constraint, so the first fixed size is computed from
    // translated texts.
    retranslateUi();
    // A fixed-size dialog that still fits its texts in every language.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormPreStudyDialog::retranslateUi()
{
    setWindowTitle(tr("Atención - Nuevo Estudio"));
    lbMessage->setText(tr("Seleccione el dispositivo de adquisición y verifique su conexión al puerto USB.\n\n"
                          "Seleccione si desea clasificar los latidos al finalizar el estudio."));
    Label1->setText(tr("Dispositivo:"));
    checkClassification->setText(
        tr("Clasificar latidos al finalizar el estudio (puede demorar algunos minutos)"));
    checkClassification->setToolTip(
        tr("Para cambiar el estado de esta opción por defecto, ir a Configurar->Equipo de Adquisición "));
    btOk->setText(tr("Continuar"));
    btCancel->setText(tr("Cancelar"));
}

void TFormPreStudyDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

void TFormPreStudyDialog::clearPorts()
{
    // With no entries, FormShow preselects nothing and FormClose stores nothing.
    cbPort->clear();
}

void TFormPreStudyDialog::setDevices(const std::vector<std::string>& names)
{
    // Entries keep the order of names, so cbPort's index is the index into the caller's vector.
    cbPort->clear();
    for (const std::string& name : names)
        cbPort->addItem(QString::fromStdString(name));
}

void TFormPreStudyDialog::showEvent(QShowEvent* event)
{
    // The base class runs first, then the preselection and focus are applied to the visible
    // dialog.
    QDialog::showEvent(event);
    FormShow();
}

void TFormPreStudyDialog::FormShow()
{
    // An empty list has nothing to select, and focus is left where Qt puts it.
    if (cbPort->count() == 0)
        return;
    std::string last;
    if (ergoDatabase != nullptr)
        last = ConfigurationKeys::readPortName(*ergoDatabase);
    // Exact text, without regard to case.
    const int found = cbPort->findText(QString::fromStdString(last), Qt::MatchFixedString);
    // A stored name that is not in the list falls back to the first entry. Qt::MatchFixedString
    // compares without case, so a stored "com3" selects an entry "COM3".
    cbPort->setCurrentIndex(found >= 0 ? found : 0);
    // Focus on the default button lets Enter continue at once.
    btOk->setFocus();
}

void TFormPreStudyDialog::done(int result)
{
    // The choice is written before the base class ends exec(), so the caller already finds it in
    // the configuration.
    FormClose(result);
    QDialog::done(result);
}

void TFormPreStudyDialog::FormClose(int result)
{
    // Only an accepted close writes; Cancel and Esc leave the stored port name unchanged.
    if (result == QDialog::Accepted && cbPort->count() > 0 && ergoDatabase != nullptr)
        ConfigurationKeys::writeString(*ergoDatabase, ConfigurationKeys::portName, cbPort->currentText().toStdString());
}
