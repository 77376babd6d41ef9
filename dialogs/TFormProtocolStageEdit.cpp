/*
 * Implements the modal editor for one protocol stage. The caller sets the public fields and shows
 * the dialog. showEvent copies the fields into the controls, reads unit labels from the database
 * configuration, and enables only the fields of the protocol type: speed and incline for type 0,
 * workload for type 1. On OK, done calls storeFields while the step page is active. storeFields
 * reads the controls back into the fields; when a value does not read, it shows a warning, focuses
 * the field and keeps the dialog open. Cancel closes without touching the fields.
 */
#include "dialogs/TFormProtocolStageEdit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

#include "dialogs/DecimalText.h"
#include "study/TErgoDatabase.h"

// Null until the program creates the dialog at start-up.
TFormProtocolStageEdit* FormProtocolStageEdit = nullptr;

TFormProtocolStageEdit::TFormProtocolStageEdit(TErgoDatabase* db, QWidget* parent) : QDialog(parent), database(db)
{
    setObjectName("FormProtocolStageEdit");
    setModal(true);

    // Page 0 holds the step fields; page 1 stays empty. Only page 0 triggers the checks in done.
    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName("PageControl1");
    tsStepConfig = new QWidget;
    tsStepConfig->setObjectName("tsStepConfig");
    // The ramp fields of the form are never shown; the page is kept empty.
    tsRampConfig = new QWidget;
    tsRampConfig->setObjectName("tsRampConfig");
    PageControl1->addWidget(tsStepConfig);
    PageControl1->addWidget(tsRampConfig);

    auto* phaseBox = new QGroupBox(tsStepConfig);
    phaseBox->setObjectName("gbPhase");
    // No phase label is created; the group box title takes that role in retranslate.
    lbPhase = nullptr;
    rgPhase = new QButtonGroup(this);
    rgPhase->setObjectName("rgPhase");
    auto* phaseLayout = new QHBoxLayout(phaseBox);
    // The button ids 0 to 2 are the phase values: showEvent checks phaseButtons[phase], and
    // storeFields reads rgPhase->checkedId() back into phase.
    for (int i = 0; i < 3; ++i) {
        phaseButtons[i] = new QRadioButton(phaseBox);
        phaseButtons[i]->setObjectName(QString("rgPhase%1").arg(i));
        rgPhase->addButton(phaseButtons[i], i);
        phaseLayout->addWidget(phaseButtons[i]);
    }

    // Every edit and label is a child of the step page, so the grid layout placed on that page
    // owns them.
    auto makeEdit = [this](const char* name) {
        auto* e = new QLineEdit(tsStepConfig);
        e->setObjectName(name);
        return e;
    };
    auto makeLabel = [this](const char* name) {
        auto* l = new QLabel(tsStepConfig);
        l->setObjectName(name);
        return l;
    };
    edDuration = makeEdit("edDuration");
    // Minutes (one or two digits), a colon and two digits of seconds.
    edDuration->setInputMask("09:99;_");
    edWorkload = makeEdit("edWorkload");
    edSpeed = makeEdit("edSpeed");
    edIncline = makeEdit("edIncline");
    edComment = makeEdit("edComment");
    lbDuration = makeLabel("lbDuration");
    lbDurationUnits = makeLabel("lbDurationUnits");
    lbWorkload = makeLabel("lbWorkload");
    lbSpeed = makeLabel("lbSpeed");
    lbIncline = makeLabel("lbIncline");
    lbComment = makeLabel("lbComment");
    lbWorkloadUnits = makeLabel("lbWorkloadUnits");
    lbSpeedUnits = makeLabel("lbSpeedUnits");
    lbInclineUnits = makeLabel("lbInclineUnits");
    cbPrintStageEnd = new QCheckBox(tsStepConfig);
    cbPrintStageEnd->setObjectName("cbPrintStageEnd");
    cbTakeBP = new QCheckBox(tsStepConfig);
    cbTakeBP->setObjectName("cbTakeBP");

    auto* grid = new QGridLayout(tsStepConfig);
    grid->addWidget(phaseBox, 0, 0, 1, 3);
    grid->addWidget(lbDuration, 1, 0);
    grid->addWidget(edDuration, 1, 1);
    grid->addWidget(lbDurationUnits, 1, 2);
    grid->addWidget(lbWorkload, 2, 0);
    grid->addWidget(edWorkload, 2, 1);
    grid->addWidget(lbWorkloadUnits, 2, 2);
    grid->addWidget(lbSpeed, 3, 0);
    grid->addWidget(edSpeed, 3, 1);
    grid->addWidget(lbSpeedUnits, 3, 2);
    grid->addWidget(lbIncline, 4, 0);
    grid->addWidget(edIncline, 4, 1);
    grid->addWidget(lbInclineUnits, 4, 2);
    grid->addWidget(lbComment, 5, 0);
    grid->addWidget(edComment, 5, 1, 1, 2);
    grid->addWidget(cbPrintStageEnd, 6, 0, 1, 3);
    grid->addWidget(cbTakeBP, 7, 0, 1, 3);

    btOK = new QPushButton(this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");
    // OK goes through accept to the overridden done, where the fields are checked and stored.
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addLayout(buttons);

    // The texts are set here and again on each show.
    retranslate();
}

void TFormProtocolStageEdit::retranslate()
{
    setWindowTitle(tr("Modificar parámetros"));
    // The phase group box is the parent given to every phase button, so the first button's parent
    // is that box.
    static_cast<QGroupBox*>(phaseButtons[0]->parentWidget())->setTitle(tr(" Fase "));
    phaseButtons[0]->setText(tr("Reposo"));
    phaseButtons[1]->setText(tr("Esfuerzo"));
    phaseButtons[2]->setText(tr("Recuperación"));
    lbDuration->setText(tr("Duración"));
    lbDurationUnits->setText(tr("min."));
    lbWorkload->setText(tr("Carga de trabajo"));
    lbSpeed->setText(tr("Velocidad"));
    lbIncline->setText(tr("Inclinación"));
    lbComment->setText(tr("Comentario"));
    cbPrintStageEnd->setText(tr("Imprimir final de etapa"));
    cbTakeBP->setText(tr("Ingresar presión arterial"));
    btOK->setText(tr("Aceptar"));
    btCancel->setText(tr("Cancelar"));
}

void TFormProtocolStageEdit::showStepConfig()
{
    // Callers must make this page current before showing the dialog, or done skips storeFields.
    PageControl1->setCurrentWidget(tsStepConfig);
}

bool TFormProtocolStageEdit::isStepConfigActive() const
{
    return PageControl1->currentWidget() == tsStepConfig;
}

QString TFormProtocolStageEdit::formatDuration(double seconds)
{
    // Negative values become 0 and fractions are dropped. The precision 2 pads each part to two
    // digits without capping it: 125.7 gives "02:05" and 7260 gives "121:00".
    const long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QString::asprintf("%2.2lli:%2.2lli", whole / 60, whole % 60);
}

bool TFormProtocolStageEdit::readDuration(const QString& text, double& seconds)
{
    // The text is split at the first colon. " 2:05" reads as 125 seconds; "1:60", "abc" and
    // "00:00" are refused.
    const int colon = text.indexOf(QChar(':'));
    if (colon < 0)
        return false;
    const QString minutesText = text.left(colon).trimmed();
    const QString secondsText = text.mid(colon + 1).trimmed();
    bool okMinutes = false;
    bool okSeconds = false;
    const int minutes = minutesText.toInt(&okMinutes, 10);
    // An empty part fails toInt, so a field with a missing half is refused.
    const int secs = secondsText.toInt(&okSeconds, 10);
    if (!okMinutes || !okSeconds || minutes < 0 || secs < 0 || secs >= 60)
        return false;
    const int total = minutes * 60 + secs;
    // A zero-length stage is refused like an unreadable one.
    if (total <= 0)
        return false;
    seconds = total;
    return true;
}

void TFormProtocolStageEdit::showEvent(QShowEvent* event)
{
    // Texts and unit labels are refreshed on every show, so a changed language or unit setting
    // appears the next time the dialog opens.
    retranslate();
    std::string speedUnits, inclineUnits, workloadUnits;
    // The unit labels show the configured units as stored; the values themselves are not
    // converted.
    database->getConfigString("workingUnits/treadmillSpeed", speedUnits);
    database->getConfigString("workingUnits/treadmillIncline", inclineUnits);
    database->getConfigString("workingUnits/ergometerWorkload", workloadUnits);
    lbSpeedUnits->setText(QString::fromStdString(speedUnits));
    lbInclineUnits->setText(QString::fromStdString(inclineUnits));
    lbWorkloadUnits->setText(QString::fromStdString(workloadUnits));

    // A phase outside 0 to 2 leaves whichever button was checked before.
    if (phase >= 0 && phase < 3)
        phaseButtons[phase]->setChecked(true);
    edDuration->setText(formatDuration(duration));
    // Other protocol types leave all three numeric fields empty and disabled.
    const bool treadmill = protocolType == 0;
    const bool ergometer = protocolType == 1;
    edWorkload->setText(ergometer ? formatDecimal1(workload) : QString());
    edSpeed->setText(treadmill ? formatDecimal1(speed) : QString());
    edIncline->setText(treadmill ? formatDecimal1(incline) : QString());
    for (QWidget* w : {static_cast<QWidget*>(lbWorkload), static_cast<QWidget*>(edWorkload),
                       static_cast<QWidget*>(lbWorkloadUnits)})
        w->setEnabled(ergometer);
    for (QWidget* w : {static_cast<QWidget*>(lbSpeed), static_cast<QWidget*>(edSpeed),
                       static_cast<QWidget*>(lbSpeedUnits), static_cast<QWidget*>(lbIncline),
                       static_cast<QWidget*>(edIncline), static_cast<QWidget*>(lbInclineUnits)})
        w->setEnabled(treadmill);
    edComment->setText(comment);
    cbPrintStageEnd->setChecked(printStage);
    cbTakeBP->setChecked(takeBP);
    QDialog::showEvent(event);
}

void TFormProtocolStageEdit::done(int result)
{
    // Returning without calling the base class keeps the dialog open after a refusal. Cancel, and
    // OK on the other page, close without storing anything.
    if (result == QDialog::Accepted && isStepConfigActive() && !storeFields())
        return;
    QDialog::done(result);
}

bool TFormProtocolStageEdit::storeFields()
{
    // Shows the message, puts the cursor in the field in question, and returns false for
    // storeFields to pass on.
    auto refuse = [this](QLineEdit* field, const QString& message) {
        QMessageBox::warning(this, tr("Atención"), message);
        field->setFocus();
        return false;
    };
    // checkedId() is -1 when no button is checked; phase then keeps its value.
    const int checked = rgPhase->checkedId();
    if (checked >= 0)
        phase = checked;
    // Phase and both check boxes are stored before any value is checked, so they are already
    // updated when a later field is refused.
    printStage = cbPrintStageEnd->isChecked();
    takeBP = cbTakeBP->isChecked();

    double seconds = 0.0;
    if (!readDuration(edDuration->text(), seconds))
        return refuse(edDuration, tr("Debe ingresar un valor válido para la duración"));
    // duration is written only after the text reads.
    duration = seconds;

    // Values are read with either decimal separator: the dialog shows them
    // with the locale's, and a value shown must read back as itself.
    double value = 0.0;
    // Zero is accepted and negatives are refused. Speed is read before incline, so a bad speed is
    // reported first. Types other than 0 and 1 store no number.
    if (protocolType == 0) {
        if (!readDecimal(edSpeed->text(), value) || value < 0)
            return refuse(edSpeed, tr("Debe ingresar un valor válido para la velocidad"));
        speed = value;
        if (!readDecimal(edIncline->text(), value) || value < 0)
            return refuse(edIncline, tr("Debe ingresar un valor válido para la inclinación"));
        incline = value;
    } else if (protocolType == 1) {
        if (!readDecimal(edWorkload->text(), value) || value < 0)
            return refuse(edWorkload, tr("Debe ingresar un valor válido para la carga de trabajo"));
        workload = value;
    }
    // The comment is stored as typed, with no length check.
    comment = edComment->text();
    return true;
}
