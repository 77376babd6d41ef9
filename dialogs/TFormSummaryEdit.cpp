/*
 * Shows and edits the values of one exercise stage, with a separate small window that draws the
 * electrode placements. The caller fills the public fields of TFormSummaryEdit (protocol type,
 * duration in seconds, parameters, vital signs, comment, signal and ST table) and runs the dialog.
 * showEvent copies those fields into the edits, and done() reads them back, checks them and writes
 * them to the fields only when OK is pressed. edBPMChange keeps the double product in step with
 * heart rate and systolic pressure while the operator types.
 */
#include "dialogs/TFormSummaryEdit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <exception>

#include "signal/TChannel.h"
#include "signal/TSignal.h"
#include "study/TErgoDatabase.h"

TFormDerivationImage* FormDerivationImage = nullptr;
TFormSummaryEdit* FormSummaryEdit = nullptr;

namespace {

// A drawn chest with the electrode positions: the ten electrodes of the
// resting ECG (limbs at wrists and ankles), or the Mason-Likar placement of
// the exercise test (limb electrodes moved to the torso).
class ElectrodePicture : public QWidget {
public:
    // The height differs by placement; every electrode and outline point below is a fraction of
    // width and height, so each picture scales with its own size.
    ElectrodePicture(bool exercise, QWidget* parent) : QWidget(parent), exercise(exercise)
    {
        setFixedSize(429, exercise ? 446 : 478);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Qt::white);
        // Every coordinate below is a fraction of these sizes, e.g. x 0.46 on the 429-wide picture
        // puts V1 at about 197 pixels.
        const double w = width(), h = height();
        QPainterPath torso;
        torso.moveTo(w * 0.30, h * 0.06);
        torso.cubicTo(w * 0.38, h * 0.12, w * 0.62, h * 0.12, w * 0.70, h * 0.06);
        torso.cubicTo(w * 0.86, h * 0.10, w * 0.92, h * 0.16, w * 0.90, h * 0.30);
        torso.lineTo(w * 0.80, h * 0.92);
        torso.lineTo(w * 0.20, h * 0.92);
        torso.lineTo(w * 0.10, h * 0.30);
        torso.cubicTo(w * 0.08, h * 0.16, w * 0.14, h * 0.10, w * 0.30, h * 0.06);
        p.setPen(QPen(QColor(90, 90, 90), 2));
        p.setBrush(QColor(250, 232, 215));
        p.drawPath(torso);
        p.setPen(QPen(QColor(200, 180, 160), 1, Qt::DashLine));
        p.drawLine(QPointF(w * 0.5, h * 0.14), QPointF(w * 0.5, h * 0.52)); // sternum
        struct Electrode {
            const char* name;
            double x, y;
            QColor colour;
        };
        const Electrode chest[] = {
            {"V1", 0.46, 0.42, QColor(220, 40, 40)},  {"V2", 0.54, 0.42, QColor(230, 200, 0)},
            {"V3", 0.60, 0.47, QColor(40, 160, 40)},  {"V4", 0.66, 0.52, QColor(140, 90, 40)},
            {"V5", 0.74, 0.52, QColor(20, 20, 20)},   {"V6", 0.82, 0.52, QColor(140, 40, 170)},
        };
        const Electrode torsoLimbs[] = {
            {"RA", 0.24, 0.16, QColor(255, 255, 255)}, {"LA", 0.76, 0.16, QColor(20, 20, 20)},
            {"RL", 0.28, 0.84, QColor(40, 160, 40)},  {"LL", 0.72, 0.84, QColor(220, 40, 40)},
        };
        const Electrode limbs[] = {
            {"RA", 0.06, 0.40, QColor(255, 255, 255)}, {"LA", 0.94, 0.40, QColor(20, 20, 20)},
            {"RL", 0.34, 0.94, QColor(40, 160, 40)},  {"LL", 0.66, 0.94, QColor(220, 40, 40)},
        };
        // Draws one electrode as a filled circle of radius 9 with its bold name in a 40×16 box
        // just below it.
        auto draw = [&](const Electrode& e) {
            const QPointF c(w * e.x, h * e.y);
            p.setPen(QPen(Qt::black, 1.5));
            p.setBrush(e.colour);
            p.drawEllipse(c, 9, 9);
            QFont f = p.font();
            f.setBold(true);
            p.setFont(f);
            p.setPen(Qt::black);
            p.drawText(QRectF(c.x() - 20, c.y() + 10, 40, 16), Qt::AlignCenter, e.name);
        };
        for (const Electrode& e : chest)
            draw(e);
        // The six chest electrodes are shared; only the four limb electrodes change between the
        // torso and the wrist/ankle positions.
        for (const Electrode& e : exercise ? torsoLimbs : limbs)
            draw(e);
    }

private:
    bool exercise;
};

// Makes a narrow named edit; with digitsOnly its validator accepts only digit strings, including
// the empty one, so signs and decimal points cannot be typed.
QLineEdit* field(QWidget* parent, const char* name, bool digitsOnly = false)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMaximumWidth(90);
    if (digitsOnly)
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    return e;
}

// The C library's "%lf" reading of a whole field.
bool readNumber(const QString& text, double& value)
{
    // sscanf returns 1 only when a number is read and nothing is left after it: "12.5" gives 1,
    // "12.5x" gives 2 and "" gives EOF, so only the first counts as a number.
    const std::string s = text.trimmed().toStdString();
    char rest = 0;
    return std::sscanf(s.c_str(), "%lf%c", &value, &rest) == 1;
}

QString fmt(const char* format, double v)
{
    return QString::asprintf(format, v);
}

// Gives an empty string when there is no database or its read throws, so missing units leave the
// unit labels blank instead of failing the dialog.
std::string configString(TErgoDatabase* database, const char* key)
{
    std::string value;
    try {
        if (database)
            database->getConfigString(key, value);
    } catch (const std::exception&) {
    }
    return value;
}

} // namespace

TFormDerivationImage::TFormDerivationImage(QWidget* parent) : QDialog(parent)
{
    setObjectName("FormDerivationImage");
    setWindowTitle("Derivaciones");
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    pcImage = new QTabWidget(this);
    pcImage->setObjectName("pcImage");
    tsErgo = new QWidget;
    tsErgo->setObjectName("tsErgo");
    tsECG = new QWidget;
    tsECG->setObjectName("tsECG");
    (new QVBoxLayout(tsErgo))->addWidget(new ElectrodePicture(true, tsErgo), 0, Qt::AlignCenter);
    (new QVBoxLayout(tsECG))->addWidget(new ElectrodePicture(false, tsECG), 0, Qt::AlignCenter);
    pcImage->addTab(tsErgo, "Ergometrtía");
    pcImage->addTab(tsECG, "ECG");
    // The exercise page stays hidden: the resting placement is the one shown.
    pcImage->setTabVisible(0, false);
    pcImage->setCurrentWidget(tsECG);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(pcImage);
    // Fixed to hold the 429×478 resting picture plus the tab bar and the 4-pixel margins.
    setFixedSize(443, 520);
}

// ---------------------------------------------------------------------------

TFormSummaryEdit::TFormSummaryEdit(TErgoDatabase* database_, QWidget* parent) : QDialog(parent), database(database_)
{
    setObjectName("FormSummaryEdit");
    edDuration = field(this, "edDuration");
    // Mask "90:00" takes an optional and a required minute digit and two required second digits,
    // e.g. "02:05"; done() parses this text back with "%d:%d".
    edDuration->setInputMask("90:00;_");
    // Duration and double product are only displayed; the double product is recomputed by
    // edBPMChange.
    edDuration->setEnabled(false);
    edWorkload = field(this, "edWorkload");
    edSpeed = field(this, "edSpeed");
    edIncline = field(this, "edIncline");
    edMETS = field(this, "edMETS");
    edBPM = field(this, "edBPM", true);
    edSysBP = field(this, "edSysBP", true);
    edDiaBP = field(this, "edDiaBP", true);
    edDP = field(this, "edDP");
    edDP->setEnabled(false);
    edComment = new QLineEdit(this);
    edComment->setObjectName("edComment");
    lbWorkloadUnits = new QLabel(this);
    lbSpeedUnits = new QLabel(this);
    lbInclineUnits = new QLabel(this);
    lbMin = new QLabel(this);
    // captions has 11 labels: rows 0–9 of the grid follow the order of the texts in retranslate,
    // and index 10 is the heading of the ST table.
    for (QLabel*& c : captions)
        c = new QLabel(this);
    // These three caption aliases let showEvent enable or disable a whole row (caption, edit,
    // units) by protocol type.
    lbWorkload = captions[1];
    lbSpeed = captions[2];
    lbIncline = captions[3];
    gridST = new QTableWidget(3, 1, this);
    gridST->setObjectName("gridST");
    gridST->horizontalHeader()->hide();
    gridST->verticalHeader()->hide();
    gridST->setMinimumHeight(100);
    btOK = new QPushButton(this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");

    auto* grid = new QGridLayout;
    QLineEdit* const edits[] = {edDuration, edWorkload, edSpeed, edIncline, edMETS, edBPM, edSysBP, edDiaBP, edDP};
    // Entries line up with edits by row; the null entries (METS and DP) get no units column.
    QLabel* const units[] = {lbMin, lbWorkloadUnits, lbSpeedUnits, lbInclineUnits, nullptr,
                             new QLabel("ppm", this), new QLabel("mmHg", this), new QLabel("mmHg", this), nullptr};
    for (int r = 0; r < 9; ++r) {
        grid->addWidget(captions[r], r, 0);
        grid->addWidget(edits[r], r, 1);
        if (units[r])
            grid->addWidget(units[r], r, 2);
    }
    grid->addWidget(captions[9], 9, 0);
    grid->addWidget(edComment, 9, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(captions[10]);
    layout->addWidget(gridST);
    layout->addLayout(buttons);
    resize(361, 313);

    // Both inputs of the product are watched, so typing in either refreshes edDP.
    connect(edBPM, &QLineEdit::textChanged, this, &TFormSummaryEdit::edBPMChange);
    connect(edSysBP, &QLineEdit::textChanged, this, &TFormSummaryEdit::edBPMChange);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    retranslate();
}

void TFormSummaryEdit::retranslate()
{
    setWindowTitle(tr("Modificar datos de etapa"));
    const char* texts[] = {"Duración", "Carga de trabajo", "Velocidad", "Inclinación", "METS", "FC",
                           "PAS",      "PAD",              "DP",        "Comentario", "Nivel y pendiente ST"};
    for (int i = 0; i < 11; ++i)
        captions[i]->setText(tr(texts[i]));
    lbMin->setText(tr("min."));
    btOK->setText(tr("Aceptar"));
    btCancel->setText(tr("Cancelar"));
}

void TFormSummaryEdit::showEvent(QShowEvent* event)
{
    // Unit labels are read from the database on every show, so a change of working units shows up
    // the next time the dialog opens.
    lbSpeedUnits->setText(QString::fromStdString(configString(database, "workingUnits/treadmillSpeed")));
    lbInclineUnits->setText(QString::fromStdString(configString(database, "workingUnits/treadmillIncline")));
    lbWorkloadUnits->setText(QString::fromStdString(configString(database, "workingUnits/ergometerWorkload")));
    // duration is in seconds: 125 becomes "02:05".
    const int secs = static_cast<int>(duration);
    edDuration->setText(QString::asprintf("%02d:%02d", secs / 60, secs % 60));
    // Protocol type 1 uses workload and type 0 uses speed and incline; the fields of the other
    // type are left empty and disabled.
    edWorkload->setText(protocolType == 1 ? fmt("%.1f", workload) : QString());
    edSpeed->setText(protocolType == 0 ? fmt("%.1f", speed) : QString());
    edIncline->setText(protocolType == 0 ? fmt("%.1f", incline) : QString());
    for (QWidget* w : std::initializer_list<QWidget*>{lbWorkload, edWorkload, lbWorkloadUnits})
        w->setEnabled(protocolType == 1);
    for (QWidget* w :
         std::initializer_list<QWidget*>{lbSpeed, edSpeed, lbSpeedUnits, lbIncline, edIncline, lbInclineUnits})
        w->setEnabled(protocolType == 0);
    // A zero or negative stored value is shown as an empty field.
    edMETS->setText(mets > 0 ? fmt("%.1f", mets) : QString());
    edBPM->setText(heartRate > 0 ? fmt("%.0f", heartRate) : QString());
    edSysBP->setText(systolic > 0 ? fmt("%.0f", systolic) : QString());
    edDiaBP->setText(diastolic > 0 ? fmt("%.0f", diastolic) : QString());
    // Setting edBPM and edSysBP above already filled edDP through edBPMChange; this line runs
    // last, so the stored double product is what is shown.
    edDP->setText(doubleProduct > 0 ? fmt("%.0f", doubleProduct) : QString());
    edComment->setText(QString::fromStdString(comment));
    // At most 16 channels are shown, matching the 16 columns of each stValues row.
    const int channels = signal ? std::min(signal->getChannelCount(), 16) : 0;
    gridST->setColumnCount(channels + 1);
    gridST->setColumnWidth(0, 64);
    gridST->setItem(0, 0, new QTableWidgetItem());
    gridST->setItem(1, 0, new QTableWidgetItem(tr("Nivel")));
    gridST->setItem(2, 0, new QTableWidgetItem(tr("Pendiente")));
    for (int c = 0; c < channels; ++c) {
        gridST->setItem(0, c + 1, new QTableWidgetItem(QString::fromUtf8(signal->getChannel(c)->getName())));
        // Row 1 holds stValues[0] (level) and row 2 stValues[1] (slope) for each channel; without
        // stValues the cells start empty.
        gridST->setItem(1, c + 1, new QTableWidgetItem(stValues ? fmt("%.1f", stValues[0][c]) : QString()));
        gridST->setItem(2, c + 1, new QTableWidgetItem(stValues ? fmt("%.1f", stValues[1][c]) : QString()));
    }
    QDialog::showEvent(event);
}

void TFormSummaryEdit::edBPMChange()
{
    double bpm = 0, sys = 0;
    // Both fields must be non-empty numbers for a product, e.g. 120 and 150 give "18000";
    // otherwise edDP is cleared.
    if (!edBPM->text().isEmpty() && !edSysBP->text().isEmpty() && readNumber(edBPM->text(), bpm) &&
        readNumber(edSysBP->text(), sys))
        edDP->setText(fmt("%.0f", bpm * sys));
    else
        edDP->clear();
}

// Warns, puts focus on the offending field and returns false; done() returns after a call so the
// dialog stays open.
bool TFormSummaryEdit::refuse(QWidget* fieldWidget, const char* message)
{
    QMessageBox::warning(this, windowTitle(), tr(message));
    fieldWidget->setFocus();
    return false;
}

// Overrides done so that OK (accept) passes through validation while Cancel closes at once. Each
// value is stored in its field as soon as it passes, so a later refusal leaves the earlier ones
// already written.
void TFormSummaryEdit::done(int result)
{
    if (result != QDialog::Accepted) {
        QDialog::done(result);
        return;
    }
    int minutes = 0, seconds = 0;
    const std::string d = edDuration->text().toStdString();
    // "02:05" gives 2 and 5, so 125 seconds; seconds over 59 or a total of zero is refused.
    if (std::sscanf(d.c_str(), "%d:%d", &minutes, &seconds) != 2 || seconds > 59 || minutes * 60 + seconds <= 0)
        return void(refuse(edDuration, "Debe ingresar un valor válido para la duración"));
    duration = minutes * 60 + seconds;
    double v = 0;
    if (protocolType == 0) {
        if (!readNumber(edSpeed->text(), v) || v < 0)
            return void(refuse(edSpeed, "Debe ingresar un valor válido para la velocidad"));
        speed = v;
        if (!readNumber(edIncline->text(), v) || v < 0)
            return void(refuse(edIncline, "Debe ingresar un valor válido para la inclinación"));
        incline = v;
    } else if (protocolType == 1) {
        if (!readNumber(edWorkload->text(), v) || v < 0)
            return void(refuse(edWorkload, "Debe ingresar un valor válido para la carga de trabajo"));
        workload = v;
    }
    // METS and the double product may be left empty and then store 0; heart rate and both
    // pressures must be above zero.
    if (edMETS->text().trimmed().isEmpty())
        mets = 0;
    else if (!readNumber(edMETS->text(), v) || v < 0)
        return void(refuse(edMETS, "Debe ingresar un valor válido para los METS"));
    else
        mets = v;
    if (!readNumber(edBPM->text(), v) || v <= 0)
        return void(refuse(edBPM, "Debe ingresar un valor válido para la frecuencia cardíaca"));
    heartRate = v;
    if (!readNumber(edSysBP->text(), v) || v <= 0)
        return void(refuse(edSysBP, "Debe ingresar un valor válido para la presión arterial sistólica"));
    systolic = v;
    if (!readNumber(edDiaBP->text(), v) || v <= 0)
        return void(refuse(edDiaBP, "Debe ingresar un valor válido para la presión arterial diastólica"));
    diastolic = v;
    // Compared only after both pressures passed, e.g. 120 over 130 is refused and focus goes to
    // the systolic field.
    if (!(systolic > diastolic))
        return void(refuse(edSysBP, "La presión sistólica debe ser mayor a la diastólica"));
    if (edDP->text().trimmed().isEmpty())
        doubleProduct = 0;
    else if (!readNumber(edDP->text(), v) || v < 0)
        return void(refuse(edDP, "Debe ingresar un valor válido para el doble producto"));
    else
        doubleProduct = v;
    const int channels = signal ? std::min(signal->getChannelCount(), 16) : 0;
    for (int c = 0; c < channels; ++c) {
        for (int row = 1; row <= 2; ++row) {
            QTableWidgetItem* cell = gridST->item(row, c + 1);
            // Every shown ST cell must hold a number; the first failing cell is selected before
            // the warning.
            if (!cell || !readNumber(cell->text(), v)) {
                gridST->setCurrentCell(row, c + 1);
                return void(refuse(gridST, row == 1 ? "Debe ingresar un valor válido para el nivel ST"
                                                    : "Debe ingresar un valor válido para la pendiente ST"));
            }
            if (stValues)
                stValues[row - 1][c] = v;
        }
    }
    comment = edComment->text().toStdString();
    QDialog::done(result);
}
