/*
 * Two dialogs set up and exercise the ergometry controller. TFormControllerConfig chooses manual
 * control or a controller model and port and writes them to the "controllerType" and
 * "controllerPort" configuration keys; an empty type means manual. Its test button passes the
 * chosen id, port and display name to a TFormControllerTest and runs it modally.
 * TFormControllerTest creates the controller on demand, starts and stops it, sends workload or
 * speed and incline converted from the configured working units, and logs each result with the
 * time. Any way of closing the test dialog stops and frees the controller.
 */
#include "dialogs/TFormControllerConfig.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QVBoxLayout>

#include <exception>

#include "controllers/TErgoController.h"
#include "dialogs/DecimalText.h"
#include "dialogs/UiSupport.h"
#include "study/ConfigurationKeys.h"
#include "study/TErgoDatabase.h"
#include "study/TErgoProtocolStage.h"

TFormControllerConfig* FormControllerConfig = nullptr;
TFormControllerTest* FormControllerTest = nullptr;

namespace {

QString idOf(const char* entry)
{
    const QString text = QString::fromUtf8(entry);
    // Entries have the form "id/Name": "abc/Device X" gives "abc"; with no '/', indexOf is -1 and
    // the whole entry is returned.
    return text.left(text.indexOf('/'));
}

std::string configString(TErgoDatabase* database, const char* key)
{
    std::string value;
    try {
        // A missing key or a failing read both give an empty string, which callers take as "not
        // set".
        database->getConfigString(key, value);
    } catch (const std::exception&) {
        value.clear();
    }
    return value;
}

} // namespace

// ---------------------------------------------------------------------------

TFormControllerConfig::TFormControllerConfig(TErgoDatabase* database_, TFormControllerTest* testDialog_,
                                             QWidget* parent)
    : QDialog(parent), database(database_), testDialog(testDialog_)
{
    setObjectName("FormControllerConfig");
    Label1 = new QLabel(this);
    rbManual = new QRadioButton(this);
    rbManual->setObjectName("rbManual");
    rbAutomatic = new QRadioButton(this);
    rbAutomatic->setObjectName("rbAutomatic");
    lbControllerNameLabel = new QLabel(this);
    cbControllerName = new QComboBox(this);
    cbControllerName->setObjectName("cbControllerName");
    cbControllerName->setMinimumContentsLength(28);
    lbControllerPortLabel = new QLabel(this);
    cbControllerPort = new QComboBox(this);
    cbControllerPort->setObjectName("cbControllerPort");
    btControllerTest = new QPushButton(this);
    btControllerTest->setObjectName("btControllerTest");
    btOK = new QPushButton(this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");

    for (const char* const* entry = TErgoController::controllerPorts; *entry; ++entry)
        cbControllerPort->addItem(QString::fromUtf8(*entry));
    for (const char* const* entry = TErgoController::controllerNames; *entry; ++entry)
        cbControllerName->addItem(QString(), idOf(*entry));

    auto* choice = new QGridLayout;
    choice->setColumnMinimumWidth(0, 24);
    choice->addWidget(lbControllerNameLabel, 0, 1);
    choice->addWidget(cbControllerName, 0, 2);
    choice->addWidget(lbControllerPortLabel, 1, 1);
    choice->addWidget(cbControllerPort, 1, 2);
    choice->addWidget(btControllerTest, 2, 2, Qt::AlignLeft);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(rbManual);
    layout->addWidget(rbAutomatic);
    layout->addLayout(choice);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(rbManual, &QRadioButton::clicked, this, &TFormControllerConfig::rbManualClick);
    connect(rbAutomatic, &QRadioButton::clicked, this, &TFormControllerConfig::rbAutomaticClick);
    connect(btOK, &QPushButton::clicked, this, &TFormControllerConfig::btOKClick);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btControllerTest, &QPushButton::clicked, this, &TFormControllerConfig::btControllerTestClick);
    retranslate();
}

void TFormControllerConfig::retranslate()
{
    setWindowTitle(tr("Control de equipo de ergometría"));
    Label1->setText(tr("Seleccione el tipo de equipo de ergometría conectado a la PC"));
    rbManual->setText(tr("Control manual  (sin conexión a PC)"));
    rbAutomatic->setText(tr("Control automático"));
    lbControllerNameLabel->setText(tr("Equipo"));
    lbControllerPortLabel->setText(tr("Conexión"));
    btControllerTest->setText(tr("Probar equipo"));
    btOK->setText(tr("Aceptar"));
    btCancel->setText(tr("Cancelar"));
    int i = 0;
    // Walks the same null-terminated array as the constructor, so entry i is still combo item i.
    for (const char* const* entry = TErgoController::controllerNames; *entry; ++entry, ++i) {
        const QString translated = QCoreApplication::translate("TErgoController", *entry);
        // Only the part after '/' is shown, translated under the "TErgoController" context.
        cbControllerName->setItemText(i, translated.mid(translated.indexOf('/') + 1));
    }
}

void TFormControllerConfig::enableChoice(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{lbControllerNameLabel, cbControllerName, lbControllerPortLabel,
                                                      cbControllerPort, btControllerTest})
        w->setEnabled(enabled);
}

void TFormControllerConfig::showEvent(QShowEvent* event)
{
    const QString type = QString::fromStdString(configString(database, ConfigurationKeys::controllerType));
    const QString port = QString::fromStdString(configString(database, ConfigurationKeys::controllerPort));
    // An empty stored type is how manual control is recorded.
    if (type.isEmpty()) {
        rbManual->setChecked(true);
        enableChoice(false);
    } else {
        rbAutomatic->setChecked(true);
        enableChoice(true);
        for (int i = 0; i < cbControllerName->count(); ++i) {
            const QString id = cbControllerName->itemData(i).toString();
            // Prefix match, case-insensitive: a stored type that starts with an item's id selects
            // that item, and the first such item wins; with no match the previous selection stays.
            if (type.left(id.size()).compare(id, Qt::CaseInsensitive) == 0) {
                cbControllerName->setCurrentIndex(i);
                break;
            }
        }
        for (int i = 0; i < cbControllerPort->count(); ++i) {
            if (cbControllerPort->itemText(i).compare(port, Qt::CaseInsensitive) == 0) {
                cbControllerPort->setCurrentIndex(i);
                break;
            }
        }
    }
    QDialog::showEvent(event);
}

void TFormControllerConfig::rbManualClick()
{
    enableChoice(false);
}

void TFormControllerConfig::rbAutomaticClick()
{
    enableChoice(true);
    for (QComboBox* list : {cbControllerName, cbControllerPort})
        if (list->currentIndex() < 0 && list->count() > 0)
            list->setCurrentIndex(0);
}

bool TFormControllerConfig::takeSelection()
{
    // A list with nothing selected gives no id or port: never index -1.
    if (cbControllerName->currentIndex() < 0 || cbControllerPort->currentIndex() < 0)
        return false;
    // The buffers change only when both lists have a selection; otherwise they keep their earlier
    // values.
    bufferId = cbControllerName->currentData().toString().toStdString();
    bufferPort = cbControllerPort->currentText().toStdString();
    return true;
}

void TFormControllerConfig::btOKClick()
{
    const bool automatic = rbAutomatic->isChecked();
    // Refuses to save when neither option is chosen or automatic is chosen without a complete
    // selection.
    if ((!automatic && !rbManual->isChecked()) || (automatic && !takeSelection())) {
        QMessageBox::warning(this, windowTitle(), tr("Debe seleccionar un equipo de ergometría."));
        return;
    }
    if (!automatic)
        bufferId.clear();
    try {
        database->setConfigString(ConfigurationKeys::controllerType, bufferId);
        database->setConfigString(ConfigurationKeys::controllerPort, bufferPort);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
        // On a failed write the dialog stays open and neither key is assumed written.
        return;
    }
    accept();
}

void TFormControllerConfig::btControllerTestClick()
{
    // Testing needs a model and port even when manual control is chosen.
    if (!takeSelection()) {
        QMessageBox::warning(this, windowTitle(), tr("Debe seleccionar un equipo de ergometría."));
        return;
    }
    if (!testDialog)
        return;
    testDialog->setControllerId(bufferId);
    testDialog->setPort(bufferPort);
    testDialog->setTitle(cbControllerName->currentText());
    // The test dialog's done releases the controller when exec returns.
    testDialog->exec();
}

// ---------------------------------------------------------------------------

TFormControllerTest::TFormControllerTest(TErgoDatabase* database_, QWidget* parent)
    : QDialog(parent), database(database_)
{
    setObjectName("FormControllerTest");
    lbTitle = new QLabel(this);
    lbTitle->setObjectName("lbTitle");
    lbTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont = lbTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    lbTitle->setFont(titleFont);
    auto button = [this](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        // Buttons here are not auto-default, so Enter in a value field does not press whichever
        // button last had focus.
        b->setAutoDefault(false);
        return b;
    };
    btConnect = button("btConnect");
    btStart = button("btStart");
    btStop = button("btStop");
    btSend = button("btSend");
    auto valueRow = [this](const char* name, QLabel*& caption, QLineEdit*& edit, QLabel*& units) {
        caption = new QLabel(this);
        edit = new QLineEdit("0", this);
        edit->setObjectName(name);
        edit->setMaximumWidth(80);
        edit->setAlignment(Qt::AlignRight);
        units = new QLabel(this);
    };
    valueRow("edWorkload", lbWorkload, edWorkload, lbWorkloadUnits);
    valueRow("edSpeed", lbSpeed, edSpeed, lbSpeedUnits);
    valueRow("edIncline", lbIncline, edIncline, lbInclineUnits);
    lbLog = new QLabel(this);
    mmLog = new QPlainTextEdit(this);
    mmLog->setObjectName("mmLog");
    mmLog->setReadOnly(true);
    mmLog->setMinimumSize(360, 160);

    auto* commands = new QHBoxLayout;
    commands->addWidget(btConnect);
    commands->addWidget(btStart);
    commands->addWidget(btStop);
    commands->addStretch();
    auto* values = new QGridLayout;
    values->addWidget(lbWorkload, 0, 0);
    values->addWidget(edWorkload, 0, 1);
    values->addWidget(lbWorkloadUnits, 0, 2);
    values->addWidget(lbSpeed, 1, 0);
    values->addWidget(edSpeed, 1, 1);
    values->addWidget(lbSpeedUnits, 1, 2);
    values->addWidget(lbIncline, 2, 0);
    values->addWidget(edIncline, 2, 1);
    values->addWidget(lbInclineUnits, 2, 2);
    values->addWidget(btSend, 3, 1);
    values->setColumnStretch(3, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbTitle);
    layout->addLayout(commands);
    layout->addLayout(values);
    layout->addWidget(lbLog);
    layout->addWidget(mmLog, 1);

    connect(btConnect, &QPushButton::clicked, this, &TFormControllerTest::btConnectClick);
    connect(btStart, &QPushButton::clicked, this, &TFormControllerTest::btStartClick);
    connect(btStop, &QPushButton::clicked, this, &TFormControllerTest::btStopClick);
    connect(btSend, &QPushButton::clicked, this, &TFormControllerTest::btSendClick);
    // Placeholder until setTitle is called with the model's name.
    lbTitle->setText("Titulo");
    retranslate();
}

TFormControllerTest::~TFormControllerTest()
{
    releaseController();
}

void TFormControllerTest::retranslate()
{
    setWindowTitle(tr("Prueba del equipo de ergometría"));
    btConnect->setText(tr("Conectar"));
    btStart->setText(tr("Comenzar"));
    btStop->setText(tr("Detener"));
    lbWorkload->setText(tr("Carga de trabajo"));
    lbSpeed->setText(tr("Velocidad"));
    lbIncline->setText(tr("Inclinación"));
    btSend->setText(tr("Enviar"));
    lbLog->setText(tr("Log:"));
}

void TFormControllerTest::setTitle(const QString& text)
{
    lbTitle->setText(text);
}

void TFormControllerTest::showEvent(QShowEvent* event)
{
    btConnect->setEnabled(true);
    // Every show starts disconnected: only Connect is usable until a controller is created.
    for (QWidget* w : std::initializer_list<QWidget*>{btStart, btStop, btSend, mmLog, lbWorkload, edWorkload,
                                                      lbWorkloadUnits, lbSpeed, edSpeed, lbSpeedUnits, lbIncline,
                                                      edIncline, lbInclineUnits})
        w->setEnabled(false);
    mmLog->clear();
    started = false;
    // Units are read on every show, so sendValues converts from the units configured at that
    // moment.
    speedUnits = configString(database, ConfigurationKeys::workingUnitsTreadmillSpeed);
    inclineUnits = configString(database, ConfigurationKeys::workingUnitsTreadmillIncline);
    workloadUnits = configString(database, ConfigurationKeys::workingUnitsErgometerWorkload);
    lbSpeedUnits->setText(QString::fromStdString(speedUnits));
    lbInclineUnits->setText(QString::fromStdString(inclineUnits));
    lbWorkloadUnits->setText(QString::fromStdString(workloadUnits));
    QDialog::showEvent(event);
}

void TFormControllerTest::log(const QString& text)
{
    // Lines look like "14:03:07: Conexión OK".
    mmLog->appendPlainText(QTime::currentTime().toString("hh:mm:ss") + ": " + text);
}

void TFormControllerTest::btConnectClick()
{
    // Needs an id set by the config dialog and no controller already open.
    if (controllerId.empty() || controller)
        return;
    const QString question =
        tr("Conecte el equipo de ergometría al puerto %s \ny presione <Aceptar> cuando esté listo.")
            .replace("%s", QString::fromStdString(port));
    if (QMessageBox::question(this, tr("Atención"), question, QMessageBox::Ok | QMessageBox::Cancel,
                              QMessageBox::Ok) != QMessageBox::Ok)
        return;
    try {
        WaitCursor wait;
        controller = TErgoController::createController(controllerId.c_str(), port.c_str());
    } catch (const std::exception& e) {
        // Cleared so the dialog stays disconnected and Connect can be tried again.
        controller = nullptr;
        QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
        return;
    }
    btConnect->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{btStart, btStop, btSend, mmLog})
        w->setEnabled(true);
    // Type 1 is handled as an ergometer with a workload field; any other type gets the speed and
    // incline fields.
    const bool ergometer = controller->getType() == 1;
    for (QWidget* w : std::initializer_list<QWidget*>{lbWorkload, edWorkload, lbWorkloadUnits})
        w->setEnabled(ergometer);
    for (QWidget* w :
         std::initializer_list<QWidget*>{lbSpeed, edSpeed, lbSpeedUnits, lbIncline, edIncline, lbInclineUnits})
        w->setEnabled(!ergometer);
    log(tr("Conexión OK"));
}

void TFormControllerTest::btStartClick()
{
    if (!controller)
        return;
    if (started) {
        log(tr("El equipo ya está listo"));
        return;
    }
    if (controller->start()) {
        // The values in the fields are sent right after a successful start, and started is set
        // only when start succeeds.
        sendValues();
        started = true;
        log(tr("Start OK"));
    } else {
        log(tr("Start Error"));
    }
}

void TFormControllerTest::btStopClick()
{
    if (!controller)
        return;
    if (!started) {
        log(tr("El equipo ya está parado"));
        return;
    }
    if (controller->stop()) {
        started = false;
        log(tr("Stop OK"));
    } else {
        log(tr("Stop Error"));
    }
}

void TFormControllerTest::btSendClick()
{
    // Values go to the controller only after it has started.
    if (started)
        sendValues();
    else
        log(tr("No ha comenzado el equipo"));
}

void TFormControllerTest::sendValues()
{
    if (!controller)
        return;
    auto read = [this](QLineEdit* edit, const char* parameter, const std::string& units, double& value) {
        double typed = 0.0;
        // Text readDecimal rejects shows a message and sends nothing.
        if (!readDecimal(edit->text(), typed)) {
            QMessageBox::critical(this, windowTitle(),
                                  tr("'%1' no es un valor de punto flotante válido").arg(edit->text()));
            return false;
        }
        try {
            // Converts from the configured working unit to the controller's default unit; a
            // failing conversion stops sending as well.
            value = TErgoProtocolStage::convertToDefaultUnits(parameter, typed, units);
        } catch (const std::exception& e) {
            QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
            return false;
        }
        return true;
    };
    if (controller->getType() == 1) {
        double workload = 0.0;
        if (!read(edWorkload, "workload", workloadUnits, workload))
            return;
        log(controller->setParam("workload", workload) ? tr("Workload OK") : tr("Workload Error"));
    } else {
        double speed = 0.0, incline = 0.0;
        // Both values are read and converted before either is sent, so a bad incline also keeps
        // the speed from being sent.
        if (!read(edSpeed, "speed", speedUnits, speed) || !read(edIncline, "incline", inclineUnits, incline))
            return;
        if (controller->setParam("speed", speed)) {
            // Incline is sent only after speed is accepted, and its result is logged before "Speed
            // OK".
            log(controller->setParam("incline", incline) ? tr("Incline OK") : tr("Incline Error"));
            log(tr("Speed OK"));
        } else {
            log(tr("Speed Error"));
        }
    }
    // Reached after any setParam outcome, OK or Error; only a read or conversion failure returns
    // before it.
    controller->apply();
}

void TFormControllerTest::releaseController()
{
    if (!controller)
        return;
    // A started controller is stopped before it is freed; the result of stop is not checked.
    if (started)
        controller->stop();
    TErgoController::freeController(controller);
    // Cleared so the destructor, after done, finds nothing to free.
    controller = nullptr;
    started = false;
}

void TFormControllerTest::done(int result)
{
    // Resetting the fields and releasing here covers every way the dialog closes, so the next show
    // starts from zero and disconnected.
    for (QLineEdit* e : {edWorkload, edSpeed, edIncline})
        e->setText("0");
    releaseController();
    QDialog::done(result);
}
