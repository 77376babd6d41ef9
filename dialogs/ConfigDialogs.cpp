/*
 * Builds four settings dialogs in code and ties each one to the settings store. Each constructor
 * creates named radio buttons, puts them in panels with the group helper and adds OK and Cancel
 * with okCancel. Each showEvent reads its keys on every show and checks the button of the matching
 * value. Each btOKClick checks that a choice was made, writes the keys through the
 * ConfigurationKeys write helpers and accepts. A dialog given no database uses the global
 * ergoDatabase instead.
 */
#include "dialogs/ConfigDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <string>

#include "dialogs/UiSupport.h"
#include "study/ConfigurationKeys.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

// These pointers start null, and nothing in this file creates the dialogs or assigns them.
TFormFilterConfig* FormFilterConfig = nullptr;
TFormSourceConfig* FormSourceConfig = nullptr;
TFormSTCalcConfig* FormSTCalcConfig = nullptr;
TFormWorkingUnitsConfig* FormWorkingUnitsConfig = nullptr;

namespace K = ConfigurationKeys;

namespace {

// With no database the result is empty. That matches none of the known values, so the callers
// leave their buttons as they were.
std::string stored(TErgoDatabase* db, const char* key)
{
    std::string value;
    if (db)
        db->getConfigString(key, value);
    return value;
}

// Comparison ignores case, so a stored "DEMO" matches "demo". The filter dialog uses == instead
// and needs the exact case.
bool sameText(const std::string& a, const char* b)
{
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

QRadioButton* radio(QWidget* parent, const char* name, const QString& text)
{
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(name);
    return r;
}

// The widgets are built with the dialog as parent, so each is reparented into the box before it is
// laid out. An empty title gives a plain frame. Widgets that are not radio buttons are laid out
// but are not put in the button group.
QGroupBox* group(QWidget* parent, const char* name, const QString& title, std::initializer_list<QWidget*> widgets)
{
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(name);
    auto* layout = new QVBoxLayout(box);
    for (QWidget* w : widgets) {
        w->setParent(box);
        layout->addWidget(w);
    }
    // Radio buttons of one panel are exclusive among themselves only.
    auto* buttons = new QButtonGroup(box);
    for (QWidget* w : widgets)
        if (auto* r = qobject_cast<QRadioButton*>(w))
            buttons->addButton(r);
    return box;
}

// Word wrap lets the long IMPORTANTE notes break over several lines.
QLabel* note(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// OK and Cancel at the bottom right.
QHBoxLayout* okCancel(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel)
{
    // OK is the default button, so Enter presses it. Cancel has autoDefault off, so it does not
    // take the default role when it has focus and Enter still presses OK.
    ok = new QPushButton(QDialog::tr("Aceptar"), dialog);
    ok->setObjectName("btOK");
    ok->setDefault(true);
    cancel = new QPushButton(QDialog::tr("Cancelar"), dialog);
    cancel->setObjectName("btCancel");
    cancel->setAutoDefault(false);
    // The row has no parent. The caller's addLayout takes ownership of it.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

} // namespace

// ---- filters ----

TFormFilterConfig::TFormFilterConfig(QWidget* parent, TErgoDatabase* database)
    : QDialog(parent), database(database ? database : ergoDatabase)
{
    setObjectName("FormFilterConfig");
    setWindowTitle(tr("Filtros de ECG"));
    Label1 = note(this, "Label1", tr("Filtros de adquisición y visualización del ECG"));
    rbNotch50hz = radio(this, "rbNotch50hz", tr("50 Hz"));
    rbNotch60hz = radio(this, "rbNotch60hz", tr("60 Hz"));
    // The notch choice is Panel2, the treadmill filter is Panel1 and the ergometer filter is
    // Panel3. The layout stacks them in the order 2, 1, 3.
    Panel2 = group(this, "Panel2", tr("Filtro notch de línea eléctrica"), {rbNotch50hz, rbNotch60hz});
    rbLowPassTreadmill25hz = radio(this, "rbLowPassTreadmill25hz", tr("25 Hz"));
    rbLowPassTreadmill40hz = radio(this, "rbLowPassTreadmill40hz", tr("40 Hz"));
    rbLowPassTreadmillAdaptive = radio(this, "rbLowPassTreadmillAdaptive", tr("Adaptado"));
    Panel1 = group(this, "Panel1", tr("Filtro de ruido muscular para cinta"),
                   {rbLowPassTreadmill25hz, rbLowPassTreadmill40hz, rbLowPassTreadmillAdaptive});
    rbLowPassErgometer25hz = radio(this, "rbLowPassErgometer25hz", tr("25 Hz"));
    rbLowPassErgometer40hz = radio(this, "rbLowPassErgometer40hz", tr("40 Hz"));
    rbLowPassErgometerAdaptive = radio(this, "rbLowPassErgometerAdaptive", tr("Adaptado"));
    Panel3 = group(this, "Panel3", tr("Filtro de ruido muscular para bicicleta"),
                   {rbLowPassErgometer25hz, rbLowPassErgometer40hz, rbLowPassErgometerAdaptive});
    lbFilterWarning = note(this, "lbFilterWarning",
                           tr("IMPORTANTE: Para el correcto desempeño del filtro tipo Adaptado se requiere CPU de "
                              "doble núcleo de 3 GHz (mínimo)"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Panel2);
    layout->addWidget(Panel1);
    layout->addWidget(Panel3);
    layout->addWidget(lbFilterWarning);
    layout->addLayout(okCancel(this, btOK, btCancel));
    // A fixed size makes the dialog follow the layout's size hint, so the panels hidden in
    // showEvent take no space.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // All six low-pass buttons run the same handler, which shows or hides the CPU warning.
    for (QRadioButton* r : {rbLowPassTreadmill25hz, rbLowPassTreadmill40hz, rbLowPassTreadmillAdaptive,
                            rbLowPassErgometer25hz, rbLowPassErgometer40hz, rbLowPassErgometerAdaptive})
        connect(r, &QRadioButton::clicked, this, [this] { rbLowPassErgometerAdaptiveClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
}

void TFormFilterConfig::showEvent(QShowEvent* event)
{
    // Exact comparison. An unknown or missing value leaves the buttons as they were on the
    // previous show.
    const std::string notch = stored(database, K::filterLineNotchType);
    if (notch == K::notch50)
        rbNotch50hz->setChecked(true);
    else if (notch == K::notch60)
        rbNotch60hz->setChecked(true);
    auto lowPass = [this](const char* key, QRadioButton* r25, QRadioButton* r40, QRadioButton* adaptive) {
        const std::string value = stored(database, key);
        if (value == K::lowPass25)
            r25->setChecked(true);
        else if (value == K::lowPass40)
            r40->setChecked(true);
        else if (value == K::lowPassAdaptiveGaussian)
            adaptive->setChecked(true);
    };
    lowPass(K::filterLowPassTypeTreadmill, rbLowPassTreadmill25hz, rbLowPassTreadmill40hz, rbLowPassTreadmillAdaptive);
    lowPass(K::filterLowPassTypeErgometer, rbLowPassErgometer25hz, rbLowPassErgometer40hz, rbLowPassErgometerAdaptive);
    // Only the line-notch choice is offered.
    Panel1->hide();
    Panel3->hide();
    lbFilterWarning->hide();
    QDialog::showEvent(event);
}

void TFormFilterConfig::rbLowPassErgometerAdaptiveClick()
{
    // The warning shows if either adaptive button is checked. For example, treadmill at 25 Hz and
    // ergometer Adaptive shows it.
    lbFilterWarning->setVisible(rbLowPassTreadmillAdaptive->isChecked() || rbLowPassErgometerAdaptive->isChecked());
}

void TFormFilterConfig::btOKClick()
{
    // On a first show with an unknown stored value neither button is checked, so OK warns and
    // keeps the dialog open.
    if (!rbNotch50hz->isChecked() && !rbNotch60hz->isChecked()) {
        QMessageBox::warning(this, windowTitle(), tr("Debe seleccionar un tipo de filtro de línea"));
        return;
    }
    K::writeString(*database, K::filterLineNotchType, rbNotch50hz->isChecked() ? K::notch50 : K::notch60);
    Traza::getInstance()->printText(1, std::string("Click fFilterConfig.btOK Actualiza configuracion. Activo: ") +
                                           (rbNotch50hz->isChecked() ? "Notch 50 Hz" : "Notch 60 Hz"));
    // Both low-pass keys are written as 40 Hz whatever the hidden buttons hold.
    K::writeString(*database, K::filterLowPassTypeTreadmill, K::lowPass40);
    K::writeString(*database, K::filterLowPassTypeErgometer, K::lowPass40);
    accept();
}

void TFormFilterConfig::btCancelClick()
{
    // Only this dialog's Cancel is traced. The other dialogs reject directly.
    traceClick("fFilterConfig", "btCancel");
    reject();
}

// ---- acquisition source ----

TFormSourceConfig::TFormSourceConfig(QWidget* parent, TErgoDatabase* database)
    : QDialog(parent), database(database ? database : ergoDatabase)
{
    setObjectName("FormSourceConfig");
    setWindowTitle(tr("Adquisición del ECG"));
    Label1 = note(this, "Label1", tr("Seleccione el dispositivo de adquisición"));
    rbDemo = radio(this, "rbDemo", tr("Demostración (adquisición simulada)"));
    rbUSBPort = radio(this, "rbUSBPort", tr("Puerto USB"));
    auto* sPanel1 = group(this, "sPanel1", QString(), {rbDemo, rbUSBPort});
    cbCM5 = new QCheckBox(tr("Habilitar CM5"), this);
    cbCM5->setObjectName("cbCM5");
    cbClassifitacion = new QCheckBox(tr("Habilitar clasificación"), this);
    cbClassifitacion->setObjectName("cbClassifitacion");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(sPanel1);
    layout->addWidget(cbCM5);
    layout->addWidget(cbClassifitacion);
    layout->addLayout(okCancel(this, btOK, btCancel));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TFormSourceConfig::showEvent(QShowEvent* event)
{
    const std::string source = stored(database, K::adquisitionSource);
    // A USB port choice is stored as K::sourceSerialUnit.
    if (sameText(source, K::sourceSerialUnit))
        rbUSBPort->setChecked(true);
    else if (sameText(source, K::sourceDemo))
        rbDemo->setChecked(true);
    // cm5 stays false when there is no database.
    bool cm5 = false;
    if (database)
        database->getConfigBool(K::showCM5, cm5);
    cbCM5->setChecked(cm5);
    // Only the exact text "1" counts as checked. On OK the flag is written under
    // K::showClassificationWritten, not under this key.
    cbClassifitacion->setChecked(stored(database, K::showClassification) == "1");
    // The two flags are kept as read, not offered.
    cbCM5->hide();
    cbClassifitacion->hide();
    QDialog::showEvent(event);
    // Focus is set after the base showEvent so that it lands on OK once the dialog is shown.
    btOK->setFocus();
}

void TFormSourceConfig::btOKClick()
{
    if (!rbUSBPort->isChecked() && !rbDemo->isChecked()) {
        QMessageBox::warning(this, windowTitle(), tr("Debe seleccionar el dispositivo de adquisición."));
        return;
    }
    // The device is stored as text, but CM5 goes through writeFlag.
    K::writeString(*database, K::adquisitionSource, rbUSBPort->isChecked() ? K::sourceSerialUnit : K::sourceDemo);
    K::writeFlag(*database, K::showCM5, cbCM5->isChecked());
    K::writeString(*database, K::showClassificationWritten, cbClassifitacion->isChecked() ? "1" : "0");
    accept();
}

// ---- ST calculation ----

TFormSTCalcConfig::TFormSTCalcConfig(QWidget* parent, TErgoDatabase* database)
    : QDialog(parent), database(database ? database : ergoDatabase)
{
    setObjectName("FormSTCalcConfig");
    setWindowTitle(tr("Cálculo de parámetros ST"));
    rbManual = radio(this, "rbManual", tr("Manual"));
    rbAuto = radio(this, "rbAuto", tr("Automático"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note(this, "Label1", tr("Seleccione el método de cálculo de nivel y pendiente ST")));
    layout->addWidget(rbManual);
    layout->addWidget(note(this, "Label2",
                           tr("El usuario determina los puntos de medición mediante el ajuste de calipers sobre el "
                              "latido promedio.")));
    layout->addWidget(note(this, "Label4",
                           tr("IMPORTANTE: El usuario es responsable de ajustar los calipers durante el estudio en "
                              "función del cambio de morfología observado en el latido promedio.")));
    layout->addWidget(rbAuto);
    layout->addWidget(note(this, "Label3",
                           tr("El sistema realiza las mediciones automáticamente. El desnivel se calcula en el punto "
                              "J y la pendiente en J + 80 mseg.")));
    layout->addWidget(note(this, "Label5",
                           tr("IMPORTANTE: Las mediciones automáticas son sensibles al ruido y pueden no representar "
                              "exactamente los valores reales de desnivel y/o pendiente observados por el técnico.")));
    layout->addLayout(okCancel(this, btOK, btCancel));
    // The notes word-wrap, so this width keeps them from wrapping into a tall, narrow column.
    setMinimumWidth(460);
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TFormSTCalcConfig::showEvent(QShowEvent* event)
{
    const std::string value = stored(database, K::processSTCalc);
    // Matching ignores case. A value that matches neither method leaves both buttons as they were,
    // and OK then refuses until one is chosen.
    if (sameText(value, K::stCalcManual))
        rbManual->setChecked(true);
    else if (sameText(value, K::stCalcAuto))
        rbAuto->setChecked(true);
    QDialog::showEvent(event);
}

void TFormSTCalcConfig::btOKClick()
{
    if (!rbManual->isChecked() && !rbAuto->isChecked()) {
        QMessageBox::warning(this, windowTitle(), tr("Debe seleccionar un método de cálculo."));
        return;
    }
    K::writeString(*database, K::processSTCalc, rbManual->isChecked() ? K::stCalcManual : K::stCalcAuto);
    accept();
}

// ---- working units ----

TFormWorkingUnitsConfig::TFormWorkingUnitsConfig(QWidget* parent, TErgoDatabase* database)
    : QDialog(parent), database(database ? database : ergoDatabase)
{
    setObjectName("FormWorkingUnitsConfig");
    setWindowTitle(tr("Unidades de trabajo"));
    rbSpeedKMH = radio(this, "rbSpeedKMH", tr("Km/h  (kilómetros por hora)"));
    rbSpeedMPH = radio(this, "rbSpeedMPH", tr("MPH  (millas por hora)"));
    rbWorkloadWATTS = radio(this, "rbWorkloadWATTS", tr("Watts"));
    rbWorkloadKGMMIN = radio(this, "rbWorkloadKGMMIN", tr("Kgm/min  (kilográmetros por minuto)"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note(this, "Label1", tr("Velocidad de cinta")));
    layout->addWidget(group(this, "Panel1", QString(), {rbSpeedKMH, rbSpeedMPH}));
    layout->addWidget(note(this, "Label2", tr("Carga de trabajo de ergómetro")));
    layout->addWidget(group(this, "Panel2", QString(), {rbWorkloadWATTS, rbWorkloadKGMMIN}));
    layout->addWidget(note(this, "Label3", tr("NOTA: Si modifica las unidades de trabajo debe reabrir el estudio corriente.")));
    layout->addLayout(okCancel(this, btOK, btCancel));
    setMinimumWidth(360);
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TFormWorkingUnitsConfig::showEvent(QShowEvent* event)
{
    // The base showEvent runs first here, before the buttons are set.
    QDialog::showEvent(event);
    const std::string speed = stored(database, K::workingUnitsTreadmillSpeed);
    const std::string workload = stored(database, K::workingUnitsErgometerWorkload);
    QStringList invalid;
    if (sameText(speed, K::speedKmh))
        rbSpeedKMH->setChecked(true);
    else if (sameText(speed, K::speedMph))
        rbSpeedMPH->setChecked(true);
    else
        invalid << tr("Valor de configuración workingUnits/treadmillSpeed inválido");
    if (sameText(workload, K::workloadWatts))
        rbWorkloadWATTS->setChecked(true);
    else if (sameText(workload, K::workloadKgmMin))
        rbWorkloadKGMMIN->setChecked(true);
    else
        invalid << tr("Valor de configuración workingUnits/ergometerWorkload inválido");
    // The messages come while the dialog opens; it opens anyway.
    for (const QString& text : invalid)
        QTimer::singleShot(0, this, [this, text] { QMessageBox::warning(this, windowTitle(), text); });
}

void TFormWorkingUnitsConfig::btOKClick()
{
    // Each pair is written only when it has a choice. A pair with no button checked, as after an
    // invalid stored value, keeps its stored value.
    if (rbSpeedKMH->isChecked() || rbSpeedMPH->isChecked())
        K::writeString(*database, K::workingUnitsTreadmillSpeed, rbSpeedKMH->isChecked() ? K::speedKmh : K::speedMph);
    if (rbWorkloadWATTS->isChecked() || rbWorkloadKGMMIN->isChecked())
        K::writeString(*database, K::workingUnitsErgometerWorkload,
                       rbWorkloadWATTS->isChecked() ? K::workloadWatts : K::workloadKgmMin);
    accept();
}
