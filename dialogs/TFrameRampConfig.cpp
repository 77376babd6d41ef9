/*
 * Lets the operator set up an exercise ramp (duration, walking or running, predicted and desired
 * VO2 max, initial, final and recovery speed and incline, and event and BP intervals) and turns it
 * into protocol stages. Each speed or incline edit is paired with a TRampUpDown whose clamped
 * integer position holds the value in tenths of the working unit. Arrows move the position and
 * rewrite the edit; typing moves the position from the edit. The desired VO2 and the end speed and
 * incline are tied through a linear VO2 equation: a VO2 or type change solves for an end point,
 * and an end-value change recomputes VO2. The handlersAttached flag keeps these code-driven
 * rewrites from feeding back. resetFromPatient seeds everything from the gender and age that
 * patientSource supplies, and buildStages reads the edits and writes rest, exercise and recovery
 * stages into a TErgoProtocol.
 */
#include "dialogs/TFrameRampConfig.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTime>
#include <QTimeEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "dialogs/DecimalText.h"
#include "study/TErgoProtocol.h"

// Two stacked arrow buttons with an integer position in [minimum, maximum]. It only reports which
// arrow was pressed (true for up); the holder moves the position and updates its edit.
TRampUpDown::TRampUpDown(int minimum, int maximum, QWidget* parent) : QWidget(parent), lo(minimum), hi(maximum)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    up->setFixedSize(18, 11);
    down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    down->setFixedSize(18, 11);
    layout->addWidget(up);
    layout->addWidget(down);
    connect(up, &QToolButton::clicked, this, [this] { emit clicked(true); });
    connect(down, &QToolButton::clicked, this, [this] { emit clicked(false); });
}

void TRampUpDown::setPosition(int value)
{
    // Out-of-range values are clamped, not refused: on a 0..400 control, 450 becomes 400 and -1
    // becomes 0.
    pos = std::clamp(value, lo, hi);
}

namespace {

// Two decimals with the locale's separator, the form used in the VO2 edits; 42.18 shows as "42,18"
// where the separator is a comma.
QString format2(double value)
{
    QString text = QString::asprintf("%.2f", value);
    if (localeDecimalSeparator() != QChar('.'))
        text.replace(QChar('.'), localeDecimalSeparator());
    return text;
}

double numberOf(const QLineEdit* edit)
{
    double value = 0.0;
    // Empty or unreadable text counts as 0, so callers never see a failed parse.
    return readDecimal(edit->text(), value) ? value : 0.0;
}

// Reads whole-number fields (age, event and BP intervals), returning the given default when the
// text is not an integer.
int integerOr(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

QLineEdit* numberEdit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMaximumWidth(64);
    e->setAlignment(Qt::AlignRight);
    return e;
}

QLabel* label(QWidget* parent)
{
    return new QLabel(parent);
}

} // namespace

TFrameRampConfig::TFrameRampConfig(QWidget* parent) : QWidget(parent)
{
    setObjectName("FrameRampConfig1");
    // One key filter, installed in valueRows and shared by all six speed and incline edits.
    auto* keys = new DecimalKeyFilter(this);

    gbLapse = new QGroupBox(this);
    dtpTestLapse = new QTimeEdit(gbLapse);
    dtpTestLapse->setObjectName("dtpTestLapse");
    dtpTestLapse->setDisplayFormat("mm:ss");
    dtpTestLapse->setTime(QTime(0, 10, 0));
    lbLapseUnit = label(gbLapse);
    auto* lapse = new QHBoxLayout(gbLapse);
    lapse->addWidget(dtpTestLapse);
    lapse->addWidget(lbLapseUnit);
    lapse->addStretch();

    gbType = new QGroupBox(this);
    rgExerciseType = new QButtonGroup(this);
    rbWalking = new QRadioButton(gbType);
    rbWalking->setObjectName("rgExerciseType0");
    rbRunning = new QRadioButton(gbType);
    rbRunning->setObjectName("rgExerciseType1");
    rgExerciseType->addButton(rbWalking, 0);
    rgExerciseType->addButton(rbRunning, 1);
    rbWalking->setChecked(true);
    auto* type = new QHBoxLayout(gbType);
    type->addWidget(rbWalking);
    type->addWidget(rbRunning);
    type->addStretch();

    gbVO2 = new QGroupBox(this);
    lbVO2Def = label(gbVO2);
    lbVO2Exp = label(gbVO2);
    lbVO2DefUnit = label(gbVO2);
    lbVO2ExpUnit = label(gbVO2);
    edRVO2MaxDef = numberEdit(gbVO2, "edRVO2MaxDef");
    edRVO2MaxDef->setEnabled(false);
    edRVO2MaxExp = numberEdit(gbVO2, "edRVO2MaxExp");
    auto* vo2 = new QGridLayout(gbVO2);
    vo2->addWidget(lbVO2Def, 0, 0);
    vo2->addWidget(edRVO2MaxDef, 0, 1);
    vo2->addWidget(lbVO2DefUnit, 0, 2);
    vo2->addWidget(lbVO2Exp, 1, 0);
    vo2->addWidget(edRVO2MaxExp, 1, 1);
    vo2->addWidget(lbVO2ExpUnit, 1, 2);

    // Builds three rows (initial, final, recovery) of caption, edit, arrow control and unit label.
    // names alternates edit and arrow object names, so row r uses names[2r] and names[2r+1].
    // maxima[r] is the arrow's upper bound in tenths.
    auto valueRows = [&](QGroupBox* box, QLineEdit** edits, TRampUpDown** uds, QLabel** captions, QLabel** units,
                         const char* const* names, const int* maxima) {
        auto* grid = new QGridLayout(box);
        for (int r = 0; r < 3; ++r) {
            captions[r] = label(box);
            edits[r] = numberEdit(box, names[2 * r]);
            edits[r]->installEventFilter(keys);
            uds[r] = new TRampUpDown(0, maxima[r], box);
            uds[r]->setObjectName(names[2 * r + 1]);
            units[r] = label(box);
            grid->addWidget(captions[r], r, 0);
            grid->addWidget(edits[r], r, 1);
            grid->addWidget(uds[r], r, 2);
            grid->addWidget(units[r], r, 3);
        }
    };
    gbSpeed = new QGroupBox(this);
    {
        QLineEdit* e[3];
        TRampUpDown* u[3];
        QLabel* c[3];
        const char* names[] = {"edRSpeedInit", "udSpeedInit", "edRSpeedEnd", "udSpeedEnd", "edRSpeedRec", "udSpeedRec"};
        // Upper bounds in tenths: initial speed 30.0, final and recovery 40.0 working units.
        const int maxima[] = {300, 400, 400};
        valueRows(gbSpeed, e, u, c, speedUnitLabels, names, maxima);
        edRSpeedInit = e[0], edRSpeedEnd = e[1], edRSpeedRec = e[2];
        udSpeedInit = u[0], udSpeedEnd = u[1], udSpeedRec = u[2];
        lbSpeedInit = c[0], lbSpeedEnd = c[1], lbSpeedRec = c[2];
    }
    gbIncline = new QGroupBox(this);
    {
        QLineEdit* e[3];
        TRampUpDown* u[3];
        QLabel* c[3];
        const char* names[] = {"edRInclineInit", "udInclineInit", "edRInclineEnd",
                               "udInclineEnd",   "edRInclineRec", "udInclineRec"};
        const int maxima[] = {400, 400, 400};
        valueRows(gbIncline, e, u, c, inclineUnitLabels, names, maxima);
        edRInclineInit = e[0], edRInclineEnd = e[1], edRInclineRec = e[2];
        udInclineInit = u[0], udInclineEnd = u[1], udInclineRec = u[2];
        lbInclineInit = c[0], lbInclineEnd = c[1], lbInclineRec = c[2];
    }

    gbEvents = new QGroupBox(this);
    lbMakeEvent = label(gbEvents);
    lbMakeEventEvery = label(gbEvents);
    lbMakeEventUnit = label(gbEvents);
    edMakeEvent = numberEdit(gbEvents, "edMakeEvent");
    // Event interval in minutes; its arrow runs 0..4 and starts at 3 to match the text.
    edMakeEvent->setText("3");
    upMakeEvent = new TRampUpDown(0, 4, gbEvents);
    upMakeEvent->setObjectName("upMakeEvent");
    upMakeEvent->setPosition(3);
    lbTakeBP = label(gbEvents);
    rbBPYes = new QRadioButton(gbEvents);
    rbBPYes->setObjectName("rbBPYes");
    rbBPNo = new QRadioButton(gbEvents);
    rbBPNo->setObjectName("rbBPNo");
    auto* bpGroup = new QButtonGroup(this);
    bpGroup->addButton(rbBPYes);
    bpGroup->addButton(rbBPNo);
    rbBPYes->setChecked(true);
    lbTakeBPEvery = label(gbEvents);
    lbTakeBPUnit = label(gbEvents);
    edTakeBP = numberEdit(gbEvents, "edTakeBP");
    edTakeBP->setText("3");
    // BP interval arrow runs 1..60 minutes and starts at 3, like its edit.
    UpDown1 = new TRampUpDown(1, 60, gbEvents);
    UpDown1->setObjectName("UpDown1");
    UpDown1->setPosition(3);
    auto* events = new QGridLayout(gbEvents);
    events->addWidget(lbMakeEvent, 0, 0);
    events->addWidget(lbMakeEventEvery, 0, 2);
    events->addWidget(edMakeEvent, 0, 3);
    events->addWidget(upMakeEvent, 0, 4);
    events->addWidget(lbMakeEventUnit, 0, 5);
    events->addWidget(lbTakeBP, 1, 0);
    auto* yesNo = new QHBoxLayout;
    yesNo->addWidget(rbBPYes);
    yesNo->addWidget(rbBPNo);
    events->addLayout(yesNo, 1, 1);
    events->addWidget(lbTakeBPEvery, 1, 2);
    events->addWidget(edTakeBP, 1, 3);
    events->addWidget(UpDown1, 1, 4);
    events->addWidget(lbTakeBPUnit, 1, 5);
    events->setColumnStretch(6, 1);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gbLapse, 0, 0);
    layout->addWidget(gbType, 0, 1);
    layout->addWidget(gbVO2, 1, 0, 1, 2);
    layout->addWidget(gbSpeed, 2, 0);
    layout->addWidget(gbIncline, 2, 1);
    layout->addWidget(gbEvents, 3, 0, 1, 2);
    layout->setRowStretch(4, 1);

    connect(rgExerciseType, &QButtonGroup::idClicked, this, [this] { rgExerciseTypeClick(); });
    // Desired VO2 and the two end values are cross-linked. The guard lets the code rewrite them
    // without re-entering these handlers.
    connect(edRVO2MaxExp, &QLineEdit::textEdited, this, [this] {
        if (handlersAttached)
            edRVO2MaxExpChange();
    });
    connect(edRSpeedEnd, &QLineEdit::textEdited, this, [this] {
        if (handlersAttached)
            edRSpeedEndChange();
    });
    // Final incline shares the final-speed handler because either end value changes the VO2 at the
    // end point.
    connect(edRInclineEnd, &QLineEdit::textEdited, this, [this] {
        if (handlersAttached)
            edRSpeedEndChange();
    });
    connect(edRSpeedInit, &QLineEdit::textEdited, this, [this] { edRSpeedInitChange(); });
    connect(edRInclineInit, &QLineEdit::textEdited, this, [this] { edRInclineInitChange(); });
    connect(edRSpeedRec, &QLineEdit::textEdited, this, [this] { edRSpeedRecChange(); });
    connect(edRInclineRec, &QLineEdit::textEdited, this, [this] { edRInclineRecChange(); });
    // Each value arrow is bound to its own edit, so one arrowClick serves all six.
    const std::pair<TRampUpDown*, QLineEdit*> arrows[] = {
        {udSpeedInit, edRSpeedInit},     {udSpeedEnd, edRSpeedEnd},     {udSpeedRec, edRSpeedRec},
        {udInclineInit, edRInclineInit}, {udInclineEnd, edRInclineEnd}, {udInclineRec, edRInclineRec}};
    for (const auto& [ud, edit] : arrows) {
        TRampUpDown* u = ud;
        QLineEdit* e = edit;
        connect(u, &TRampUpDown::clicked, this, [this, u, e](bool up) { arrowClick(u, e, up); });
    }
    // The event and BP arrows write whole minutes straight into their edits, with no tenths
    // conversion.
    connect(upMakeEvent, &TRampUpDown::clicked, this, [this](bool up) {
        upMakeEvent->setPosition(upMakeEvent->position() + (up ? 1 : -1));
        edMakeEvent->setText(QString::number(upMakeEvent->position()));
    });
    connect(UpDown1, &TRampUpDown::clicked, this, [this](bool up) {
        UpDown1->setPosition(UpDown1->position() + (up ? 1 : -1));
        edTakeBP->setText(QString::number(UpDown1->position()));
    });
    connect(rbBPYes, &QRadioButton::toggled, this, [this] { rbBPYesClick(); });

    retranslate();
    // Without a patientSource, resetFromPatient uses gender -1 and age 40.
    resetFromPatient();
}

void TFrameRampConfig::retranslate()
{
    gbLapse->setTitle(tr(" Duración de la prueba: "));
    lbLapseUnit->setText(tr("min.:seg."));
    gbType->setTitle(tr(" Tipo de ejercicio: "));
    rbWalking->setText(tr("Caminata"));
    rbRunning->setText(tr("Trote"));
    gbVO2->setTitle(tr("VO2 máx."));
    lbVO2Def->setText(tr("Previsto:"));
    lbVO2Exp->setText(tr("Deseado:"));
    lbVO2DefUnit->setText(tr("ml/Km/min"));
    lbVO2ExpUnit->setText(tr("ml/Km/min"));
    gbSpeed->setTitle(tr(" Velocidad: "));
    gbIncline->setTitle(tr(" Inclinación: "));
    for (QLabel* l : {lbSpeedInit, lbInclineInit})
        l->setText(tr("Inicial:"));
    for (QLabel* l : {lbSpeedEnd, lbInclineEnd})
        l->setText(tr("Final:"));
    for (QLabel* l : {lbSpeedRec, lbInclineRec})
        l->setText(tr("Recuperación:"));
    // The labels name the unit the values are typed in: the working unit.
    for (QLabel* l : speedUnitLabels)
        l->setText(speedUnits == "km/h" ? QStringLiteral("Km/h") : QString::fromStdString(speedUnits));
    for (QLabel* l : inclineUnitLabels)
        l->setText(" " + QString::fromStdString(inclineUnits));
    gbEvents->setTitle(QString());
    lbMakeEvent->setText(tr("Genera evento"));
    lbMakeEventEvery->setText(tr("Cada:"));
    lbMakeEventUnit->setText(tr("min"));
    lbTakeBP->setText(tr("Ingresa Presión arterial"));
    rbBPYes->setText(tr("Sí"));
    rbBPNo->setText(tr("No"));
    lbTakeBPEvery->setText(tr("Cada:"));
    lbTakeBPUnit->setText(tr("min"));
}

void TFrameRampConfig::setUnits(const std::string& speed, const std::string& incline)
{
    // An empty string keeps the current unit; the labels are refreshed right after.
    if (!speed.empty())
        speedUnits = speed;
    if (!incline.empty())
        inclineUnits = incline;
    retranslate();
}

// Coefficients of VO2 = c1·v + c2·v·g + 3.5, with v in km/h and g in percent. Id 1 (running) uses
// 3.35 and 0.15075; any other id gets 1.675 and 0.3015.
TFrameRampConfig::Coefficients TFrameRampConfig::vo2Coefficients(int exerciseType)
{
    if (exerciseType == 1)
        return {3.35f, 0.15075f};
    return {1.675f, 0.3015f};
}

// Age text that is not an integer counts as 40. Gender 0 uses one formula and any other index, -1
// included, the other. At age 40, index 0 gives (48 − 14.8)·1.11 ≈ 36.85, and index -1 gives (60 −
// 22)·1.11 = 42.18.
float TFrameRampConfig::predictedVO2Max(int genderIndex, const QString& ageText)
{
    const float age = static_cast<float>(integerOr(ageText, 40));
    if (genderIndex == 0)
        return (48.0f - 0.37f * age) * 1.11f;
    return (60.0f - 0.55f * age) * 1.11f;
}

// Takes tenths in the working units, converts them to default units and applies the equation.
// Walking at 60 and 158 tenths (km/h, %) gives 1.675·6 + 0.3015·6·15.8 + 3.5 ≈ 42.13.
float TFrameRampConfig::vo2At(int speedTenths, int inclineTenths) const
{
    const Coefficients c = vo2Coefficients(rgExerciseType->checkedId());
    const float v = static_cast<float>(
        TErgoProtocolStage::convertToDefaultUnits("speed", static_cast<float>(speedTenths) * 0.1f, speedUnits));
    const float g = static_cast<float>(
        TErgoProtocolStage::convertToDefaultUnits("incline", static_cast<float>(inclineTenths) * 0.1f, inclineUnits));
    return c.c1 * v + c.c2 * v * g + 3.5f;
}

// Solves for speed at zero incline first. If that speed, in tenths of km/h, exceeds the cap, speed
// is held at the cap and incline covers the rest. Walking, vo2 42.18, cap 60: speed alone would be
// 230.9, so s = 60 and g = (38.68 − 10.05)/1.809·10 ≈ 158.3.
void TFrameRampConfig::endPointFor(float vo2, int capKmhTenths)
{
    const Coefficients c = vo2Coefficients(rgExerciseType->checkedId());
    const float cap = static_cast<float>(capKmhTenths);
    float s = (vo2 - 3.5f) / c.c1 * 10.0f;
    float g = 0.0f;
    if (cap < s) {
        s = cap;
        g = ((vo2 - 3.5f) - c.c1 * 0.1f * cap) / (c.c2 * 0.1f * cap) * 10.0f;
    }
    // The equation gives km/h and percent; the positions hold the working units.
    if (speedUnits != "km/h")
        s = static_cast<float>(TErgoProtocolStage::convertFromDefaultUnits("speed", s * 0.1, speedUnits) * 10.0);
    // Floored, then clamped by setPosition to the arrow range.
    udSpeedEnd->setPosition(static_cast<int>(std::floor(s)));
    udInclineEnd->setPosition(static_cast<int>(std::floor(g)));
}

// A down step from 0 stays at 0; setPosition's clamp keeps the other bounds.
int TFrameRampConfig::stepDelta(bool up, int position)
{
    if (up)
        return 1;
    return position == 0 ? 0 : -1;
}

// Cap in tenths of km/h: 12.0 running, 6.0 walking. The argument is ignored.
int TFrameRampConfig::speedCapTenths(int) const
{
    return rgExerciseType->checkedId() == 1 ? 120 : 60;
}

void TFrameRampConfig::attachChangeHandlers(bool attach)
{
    // Only the desired-VO2 and end-value edit handlers check this flag.
    handlersAttached = attach;
}

void TFrameRampConfig::writeEdit(QLineEdit* edit, const TRampUpDown* ud)
{
    // Position 158 becomes "15.8".
    edit->setText(formatDecimal1(ud->position() * 0.1));
}

int TFrameRampConfig::tenthsOf(const QLineEdit* edit)
{
    // Truncates toward zero: "4.25" gives 42, and unreadable text gives 0.
    return static_cast<int>(static_cast<float>(numberOf(edit)) * 10.0f);
}

// Restores every default (10 min, walking, initial speed 3.0, zero incline and recovery). Predicts
// VO2 from gender and age, then derives the end point under the walking cap.
void TFrameRampConfig::resetFromPatient()
{
    dtpTestLapse->setDisplayFormat("mm:ss");
    dtpTestLapse->setTime(QTime(0, 10, 0));
    rbWalking->setChecked(true);
    udSpeedInit->setPosition(30);
    udSpeedRec->setPosition(0);
    udInclineInit->setPosition(0);
    udInclineRec->setPosition(0);
    int gender = -1;
    QString age;
    if (patientSource)
        patientSource(gender, age);
    const float predicted = predictedVO2Max(gender, age);
    edRVO2MaxDef->setText(format2(predicted));
    endPointFor(predicted, 60);
    // Desired VO2 comes from the floored end point, so it can sit just below the prediction: 42.13
    // against 42.18 in the walking example.
    const float desired = vo2At(udSpeedEnd->position(), udInclineEnd->position());
    // Handlers are off while the edits are filled, so these writes trigger no recomputation.
    attachChangeHandlers(false);
    writeEdit(edRSpeedInit, udSpeedInit);
    writeEdit(edRSpeedEnd, udSpeedEnd);
    writeEdit(edRSpeedRec, udSpeedRec);
    writeEdit(edRInclineInit, udInclineInit);
    writeEdit(edRInclineEnd, udInclineEnd);
    writeEdit(edRInclineRec, udInclineRec);
    edRVO2MaxExp->setText(format2(desired));
    attachChangeHandlers(true);
}

// Resets the initial speed (8.0 running, 3.0 walking). Recomputes the end point from the predicted
// VO2, not the desired one, then overwrites the desired VO2 to match.
void TFrameRampConfig::rgExerciseTypeClick()
{
    attachChangeHandlers(false);
    udSpeedInit->setPosition(rgExerciseType->checkedId() == 1 ? 80 : 30);
    endPointFor(static_cast<float>(numberOf(edRVO2MaxDef)), speedCapTenths(0));
    edRVO2MaxExp->setText(format2(vo2At(udSpeedEnd->position(), udInclineEnd->position())));
    writeEdit(edRInclineEnd, udInclineEnd);
    writeEdit(edRSpeedInit, udSpeedInit);
    writeEdit(edRSpeedEnd, udSpeedEnd);
    attachChangeHandlers(true);
}

// Typed VO2 gives an end point under the current type's cap. Only the end edits are rewritten; the
// VO2 text stays as typed.
void TFrameRampConfig::edRVO2MaxExpChange()
{
    attachChangeHandlers(false);
    endPointFor(static_cast<float>(numberOf(edRVO2MaxExp)), speedCapTenths(0));
    writeEdit(edRInclineEnd, udInclineEnd);
    writeEdit(edRSpeedEnd, udSpeedEnd);
    attachChangeHandlers(true);
}

// Empty end edits become "0", and the positions follow the text, clamped. The desired VO2 is
// computed from the unclamped typed tenths.
void TFrameRampConfig::edRSpeedEndChange()
{
    for (QLineEdit* e : {edRSpeedEnd, edRInclineEnd})
        if (e->text().isEmpty())
            e->setText("0");
    udSpeedEnd->setPosition(tenthsOf(edRSpeedEnd));
    udInclineEnd->setPosition(tenthsOf(edRInclineEnd));
    attachChangeHandlers(false);
    // Handlers are off so the VO2 write does not feed back into the end point.
    edRVO2MaxExp->setText(format2(vo2At(tenthsOf(edRSpeedEnd), tenthsOf(edRInclineEnd))));
    attachChangeHandlers(true);
}

void TFrameRampConfig::typedValue(QLineEdit* edit, TRampUpDown* ud)
{
    // Empty text becomes "0" so the edit and its position stay in step.
    if (edit->text().isEmpty())
        edit->setText("0");
    ud->setPosition(tenthsOf(edit));
}

void TFrameRampConfig::edRSpeedInitChange() { typedValue(edRSpeedInit, udSpeedInit); }
void TFrameRampConfig::edRInclineInitChange() { typedValue(edRInclineInit, udInclineInit); }
void TFrameRampConfig::edRSpeedRecChange() { typedValue(edRSpeedRec, udSpeedRec); }
void TFrameRampConfig::edRInclineRecChange() { typedValue(edRInclineRec, udInclineRec); }

// Steps one tenth. For an end value, VO2 is recomputed too, whatever handlersAttached holds.
void TFrameRampConfig::arrowClick(TRampUpDown* ud, QLineEdit* edit, bool up)
{
    ud->setPosition(ud->position() + stepDelta(up, ud->position()));
    writeEdit(edit, ud);
    if (edit == edRSpeedEnd || edit == edRInclineEnd)
        edRSpeedEndChange();
    else
        typedValue(edit, ud);
}

void TFrameRampConfig::rbBPYesClick()
{
    // The BP interval is editable only with Yes; with No, buildStages gives no exercise stage BP.
    edTakeBP->setEnabled(rbBPYes->isChecked());
}

// Replaces the stages with a 60 s rest stage, n exercise stages of L seconds each, and a 300 s
// recovery stage, reading the edits rather than the arrows. On failure it returns false with error
// set and leaves the protocol untouched.
bool TFrameRampConfig::buildStages(TErgoProtocol& protocol, QString& error) const
{
    const QTime lapse = dtpTestLapse->time();
    // Only minutes and seconds count, matching the mm:ss display.
    const int T = lapse.minute() * 60 + lapse.second();
    const float s0 = static_cast<float>(numberOf(edRSpeedInit)) * 10.0f;
    const float s1 = static_cast<float>(numberOf(edRSpeedEnd)) * 10.0f;
    const float g0 = static_cast<float>(numberOf(edRInclineInit)) * 10.0f;
    const float g1 = static_cast<float>(numberOf(edRInclineEnd)) * 10.0f;
    // One stage per tenth of the speed range: a range that does not rise or a
    // duration too short for one-second stages gives no ramp at all.
    if (!(s1 > s0)) {
        error = tr("La velocidad final de la rampa debe ser mayor que la inicial.");
        return false;
    }
    // Seconds per stage, rounded. 600 s from 30 to 60 tenths gives L = 20; 10 s over that range
    // gives 0.33, which rounds to 0 and is refused.
    const int L = static_cast<int>(std::floor(static_cast<float>(T) / (s1 - s0) + 0.5f));
    if (L < 1) {
        error = tr("La duración de la prueba es demasiado corta para la rampa.");
        return false;
    }
    // m is T / L rounded up, and the steps span m − 1 gaps. With 30 stages the speed step is
    // 30/29, and stage 29 reaches 60 tenths.
    const int m = (T + L - 1) / L;
    const float speedStep = m > 1 ? (s1 - s0) / static_cast<float>(m - 1) : 0.0f;
    const float inclineStep = m > 1 ? (g1 - g0) / static_cast<float>(m - 1) : 0.0f;
    // Minutes become stage counts: 3 min with L = 20 gives 9. A zero (interval 0, or a stage
    // longer than the interval) turns printing or BP off.
    const int E = integerOr(edMakeEvent->text(), 3) * 60 / L;
    const int P = rbBPYes->isChecked() ? integerOr(edTakeBP->text(), 3) * 60 / L : 0;

    protocol.clearStages();
    // Rest stage at zero speed and incline, always printed, visible and with BP.
    TErgoProtocolStage& rest = protocol.insertStage(0);
    rest.setPhase(StagePhase::REST);
    rest.setDuration(60);
    rest.setComment("");
    rest.setPrintStage(true);
    rest.setStageVisible(true);
    rest.setTakeBP(true);
    rest.setParameter("speed", 0.0, speedUnits);
    rest.setParameter("incline", 0.0, inclineUnits);

    const int n = T / L;
    float s = s0;
    float g = g0;
    for (int i = 0; i < n; ++i) {
        TErgoProtocolStage& stage = protocol.insertStage(i + 1);
        stage.setPhase(StagePhase::EXERCISE);
        stage.setDuration(L);
        stage.setComment("");
        // Printed and visible on every E-th stage from the first (i = 0, 9, 18 for E = 9). BP
        // falls on the last stage of each group (i + 1 = 9, 18).
        const bool print = E != 0 && i % E == 0;
        stage.setPrintStage(print);
        stage.setStageVisible(print);
        stage.setTakeBP(P != 0 && (i + 1) % P == 0);
        // Tenths back to working units.
        stage.setParameter("speed", 0.1f * s, speedUnits);
        stage.setParameter("incline", 0.1f * g, inclineUnits);
        s += speedStep;
        g += inclineStep;
    }
    TErgoProtocolStage& recovery = protocol.insertStage(n + 1);
    recovery.setPhase(StagePhase::RECOVERY);
    recovery.setDuration(300);
    recovery.setComment("");
    recovery.setPrintStage(true);
    recovery.setStageVisible(true);
    recovery.setTakeBP(true);
    // Recovery values are taken as typed, already in working units.
    recovery.setParameter("speed", numberOf(edRSpeedRec), speedUnits);
    recovery.setParameter("incline", numberOf(edRInclineRec), inclineUnits);
    return true;
}
