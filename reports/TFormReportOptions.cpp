/*
 * A dialog that shows the report options of one TErgoReportData as check boxes, radio buttons and
 * combo boxes, then writes them back on OK. Options are text: booleans are "true"/"false" and
 * lists store their selected index as a decimal number. exec runs FormShow to load the controls,
 * which throws without report data, so setReportData must come first. On OK, btOKClick checks the
 * amplitude factor, builds every new value, writes and saves them with rollback on failure, copies
 * a fixed set of keys into the database's default report options, and accepts. The CM5 lead is
 * offered only when the configuration read at construction allows it.
 */
#include "reports/TFormReportOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <map>

#include "dialogs/UiSupport.h"
#include "platform/CNumber.h"
#include "platform/TextError.h"
#include "study/TErgoReportData.h"
#include "study/TVclErgoDatabase.h"

TFormReportOptions* FormReportOptions = nullptr;

namespace {

// Index i of this table is both the lead option printLead(i) and the combo index stored for it;
// CM5 is entry 12, the last of the 13.
const char* const leadNames[13] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "CM5"};

bool isTrue(const std::string& text)
{
    // Case-insensitive, so "TRUE" and "True" count as true; an empty, missing or any other value
    // reads as false.
    return QString::fromUtf8(text.c_str()).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// An option read as a whole number; 0 when it is not one.
int integerOption(const std::string& text)
{
    std::int32_t value = 0;
    // Anything readDecimalInt refuses, such as an empty option, gives 0, which callers treat as
    // the first list entry.
    return readDecimalInt(text, value) ? value : 0;
}

// A decimal number with either separator; false when it is not one.
bool readPositive(const QString& text, double& value)
{
    bool ok = false;
    // The C locale is tried first so "2.5" always parses; the system locale is the fallback so a
    // comma separator such as "2,5" parses where that locale uses it. Zero and negative numbers
    // are refused.
    value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok)
        value = QLocale().toDouble(text.trimmed(), &ok);
    return ok && value > 0;
}

// Sets the object name and returns the pointer with its own type, so each widget is created and
// named in one expression.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

TFormReportOptions::TFormReportOptions(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FormReportOptions"));
    // A fixed-size dialog with only a title bar; together with SetFixedSize below its size follows
    // the layout.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // showCM5 is read only here, once per dialog, and stays false when there is no database.
    if (ergoDatabase)
        ergoDatabase->getConfigBool("show/CM5", showCM5);

    pnErgo = named(new QWidget(this), "pnErgo");
    Panel4 = named(new QGroupBox(pnErgo), "Panel4");
    checkPrintProtocolTable = named(new QCheckBox(Panel4), "checkPrintProtocolTable");
    checkPrintSTLevelTable = named(new QCheckBox(Panel4), "checkPrintSTLevelTable");
    checkPrintSTSlopeTable = named(new QCheckBox(Panel4), "checkPrintSTSlopeTable");
    auto* l4 = new QVBoxLayout(Panel4);
    l4->addWidget(checkPrintProtocolTable);
    l4->addWidget(checkPrintSTLevelTable);
    l4->addWidget(checkPrintSTSlopeTable);

    Panel3 = named(new QGroupBox(pnErgo), "Panel3");
    checkPrintProtocolGraphic = named(new QCheckBox(Panel3), "checkPrintProtocolGraphic");
    checkPrintSTLevelGraphic = named(new QCheckBox(Panel3), "checkPrintSTLevelGraphic");
    checkPrintSTSlopeGraphic = named(new QCheckBox(Panel3), "checkPrintSTSlopeGraphic");
    checkPrintAveragedBeatsGraphic = named(new QCheckBox(Panel3), "checkPrintAveragedBeatsGraphic");
    auto* l3 = new QVBoxLayout(Panel3);
    for (QCheckBox* box : {checkPrintProtocolGraphic, checkPrintSTLevelGraphic, checkPrintSTSlopeGraphic,
                           checkPrintAveragedBeatsGraphic})
        l3->addWidget(box);

    Panel1 = named(new QGroupBox(pnErgo), "Panel1");
    rbPrintCompleteEventFalse = named(new QRadioButton(Panel1), "rbPrintCompleteEventFalse");
    rbPrintCompleteEventTrue = named(new QRadioButton(Panel1), "rbPrintCompleteEventTrue");
    auto* l1 = new QVBoxLayout(Panel1);
    l1->addWidget(rbPrintCompleteEventFalse);
    l1->addWidget(rbPrintCompleteEventTrue);

    Panel5 = named(new QGroupBox(pnErgo), "Panel5");
    rbPrintOneColumn = named(new QRadioButton(Panel5), "rbPrintOneColumn");
    rbPrintTwoColumns = named(new QRadioButton(Panel5), "rbPrintTwoColumns");
    auto* l5 = new QHBoxLayout(Panel5);
    l5->addWidget(rbPrintOneColumn);
    l5->addWidget(rbPrintTwoColumns);

    checkPrintFullDisclosure = named(new QCheckBox(pnErgo), "checkPrintFullDisclosure");
    Panel2 = named(new QGroupBox(pnErgo), "Panel2");
    rbFullDisclosure5minPage = named(new QRadioButton(Panel2), "rbFullDisclosure5minPage");
    rbFullDisclosure10minPage = named(new QRadioButton(Panel2), "rbFullDisclosure10minPage");
    lbFullDisclosurePrintChannelIndex = named(new QLabel(Panel2), "lbFullDisclosurePrintChannelIndex");
    comboFullDisclosurePrintChannelIndex = named(new QComboBox(Panel2), "comboFullDisclosurePrintChannelIndex");
    // All 13 names go in, so the combo index equals the lead index and btOKClick stores
    // currentIndex directly as the channel.
    for (const char* lead : leadNames)
        comboFullDisclosurePrintChannelIndex->addItem(QString::fromLatin1(lead));
    lbFullDisclosureHeightFactor = named(new QLabel(Panel2), "lbFullDisclosureHeightFactor");
    comboFullDisclosureHeightFactor = named(new QComboBox(Panel2), "comboFullDisclosureHeightFactor");
    // Editable so any factor can be typed; the list only offers common values, and the typed text
    // is checked on OK.
    comboFullDisclosureHeightFactor->setEditable(true);
    comboFullDisclosureHeightFactor->addItems({QStringLiteral("1.0"), QStringLiteral("1.5"), QStringLiteral("2.0"),
                                               QStringLiteral("2.5"), QStringLiteral("3.0")});
    auto* l2 = new QGridLayout(Panel2);
    l2->addWidget(rbFullDisclosure5minPage, 0, 0);
    l2->addWidget(rbFullDisclosure10minPage, 0, 1);
    l2->addWidget(lbFullDisclosurePrintChannelIndex, 1, 0);
    l2->addWidget(comboFullDisclosurePrintChannelIndex, 1, 1);
    l2->addWidget(lbFullDisclosureHeightFactor, 2, 0);
    l2->addWidget(comboFullDisclosureHeightFactor, 2, 1);

    Panel6 = named(new QGroupBox(pnErgo), "Panel6");
    checkFilterLineNotch = named(new QCheckBox(Panel6), "checkFilterLineNotch");
    checkFilterLowPass = named(new QCheckBox(Panel6), "checkFilterLowPass");
    checkFilterBaseline = named(new QCheckBox(Panel6), "checkFilterBaseline");
    auto* l6 = new QVBoxLayout(Panel6);
    l6->addWidget(checkFilterLineNotch);
    l6->addWidget(checkFilterLowPass);
    l6->addWidget(checkFilterBaseline);

    auto* ergoLayout = new QGridLayout(pnErgo);
    ergoLayout->setContentsMargins(0, 0, 0, 0);
    ergoLayout->addWidget(Panel4, 0, 0);
    ergoLayout->addWidget(Panel3, 0, 1);
    ergoLayout->addWidget(Panel1, 1, 0, 1, 2);
    ergoLayout->addWidget(Panel5, 2, 0, 1, 2);
    ergoLayout->addWidget(checkPrintFullDisclosure, 3, 0, 1, 2);
    ergoLayout->addWidget(Panel2, 4, 0, 1, 2);
    ergoLayout->addWidget(Panel6, 5, 0, 1, 2);

    pnOpc = named(new QWidget(this), "pnOpc");
    panelPrintLeads = named(new QGroupBox(pnOpc), "panelPrintLeads");
    auto* leadsLayout = new QGridLayout(panelPrintLeads);
    // Seven rows per column: row i % 7, column i / 7, so leads 0 to 6 fill the first column and
    // lead 7 (V2) starts the second at row 0.
    for (int i = 0; i < 13; ++i) {
        checkPrintLead[i] = new QCheckBox(QString::fromLatin1(leadNames[i]), panelPrintLeads);
        checkPrintLead[i]->setObjectName(QStringLiteral("checkPrintLead") + QString::fromLatin1(leadNames[i]));
        leadsLayout->addWidget(checkPrintLead[i], i % 7, i / 7);
    }
    // An alias for the 13th box, so CM5 can be shown, hidden and loaded by name.
    checkPrintLeadCM5 = checkPrintLead[12];
    lbRhythm = named(new QLabel(pnOpc), "lbRhythm");
    comboRhythmIndex = named(new QComboBox(pnOpc), "comboRhythmIndex");
    // The long-trace combo gets only the first 12 leads, never CM5.
    for (int i = 0; i < 12; ++i)
        comboRhythmIndex->addItem(QString::fromLatin1(leadNames[i]));
    btOK = named(new QPushButton(pnOpc), "btOK");
    btOK->setDefault(true);
    btCancel = named(new QPushButton(pnOpc), "btCancel");
    auto* rhythm = new QHBoxLayout;
    rhythm->addWidget(lbRhythm);
    rhythm->addWidget(comboRhythmIndex, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* opcLayout = new QVBoxLayout(pnOpc);
    opcLayout->setContentsMargins(0, 0, 0, 0);
    opcLayout->addWidget(panelPrintLeads);
    opcLayout->addLayout(rhythm);
    opcLayout->addLayout(buttons);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(pnErgo);
    layout->addWidget(pnOpc);
    // With SetFixedSize the dialog takes the layout's size hint, so the hidden pnErgo panel takes
    // no space.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    checkPrintLeadCM5->setVisible(showCM5);
    // Removing item 12 leaves 12 entries, so a stored channel index of 12 fails the range check in
    // FormShow and falls back to lead I.
    if (!showCM5)
        comboFullDisclosurePrintChannelIndex->removeItem(12);
    // The stress-test options are not offered in this station.
    pnErgo->setVisible(false);

    // clicked fires only on user action, not on setChecked, which is why FormShow syncs the
    // full-disclosure controls itself.
    connect(checkPrintFullDisclosure, &QCheckBox::clicked, this, [this] { checkPrintFullDisclosureClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] {
        traceClick(QStringLiteral("fReportOptions"), QStringLiteral("btOK"));
        btOKClick();
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        traceClick(QStringLiteral("fReportOptions"), QStringLiteral("btCancel"));
        reject();
    });
    // The default warning is a message box titled like the dialog; warn is public, so it can be
    // replaced, and btOKClick skips it when it is empty.
    warn = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    // Runs last, when every widget it sets a text on exists.
    retranslate();
}

void TFormReportOptions::retranslate()
{
    setWindowTitle(tr("Opciones avanzadas de informe"));
    Panel4->setTitle(tr("Imprimir tablas"));
    checkPrintProtocolTable->setText(tr("General del estudio"));
    checkPrintSTLevelTable->setText(tr("Nivel ST por etapa"));
    checkPrintSTSlopeTable->setText(tr("Pendiente ST por etapa"));
    Panel3->setTitle(tr("Imprimir gráficos"));
    checkPrintProtocolGraphic->setText(tr("Generales del estudio"));
    checkPrintSTLevelGraphic->setText(tr("Nivel ST"));
    checkPrintSTSlopeGraphic->setText(tr("Pendiente ST"));
    checkPrintAveragedBeatsGraphic->setText(tr("Latidos promediados por etapa"));
    Panel1->setTitle(tr("Impresión de tiras de eventos"));
    rbPrintCompleteEventFalse->setText(tr("Imprimir solamente el comienzo (una sola tira de 7.5 seg.)"));
    rbPrintCompleteEventTrue->setText(tr("Imprimir toda la duración (una o más tiras de 7.5 seg.)"));
    rbPrintOneColumn->setText(tr("Una columna"));
    rbPrintTwoColumns->setText(tr("Dos columnas"));
    checkPrintFullDisclosure->setText(tr("Imprimir ECG comprimido (\"full disclosure\")"));
    rbFullDisclosure5minPage->setText(tr("5 min. por página"));
    rbFullDisclosure10minPage->setText(tr("10 min. por página"));
    lbFullDisclosurePrintChannelIndex->setText(tr("Derivación"));
    lbFullDisclosureHeightFactor->setText(tr("Factor de amplitud"));
    checkFilterLineNotch->setText(tr("Filtro notch de línea"));
    checkFilterLowPass->setText(tr("Filtro pasa bajo"));
    checkFilterBaseline->setText(tr("Filtro de línea de base"));
    panelPrintLeads->setTitle(tr("Utilizar derivaciones"));
    lbRhythm->setText(tr("Trazo largo:"));
    btOK->setText(tr("Aceptar"));
    btCancel->setText(tr("Cancelar"));
}

void TFormReportOptions::enableStressOptions(bool enable)
{
    // Only the widgets inside these four panels are switched, not the group boxes; Panel2 and
    // Panel6 are left out, and so is the full-disclosure check box.
    for (QGroupBox* panel : {Panel1, Panel3, Panel4, Panel5})
        for (QWidget* child : panel->findChildren<QWidget*>())
            child->setEnabled(enable);
    checkPrintFullDisclosure->setEnabled(enable);
}

void TFormReportOptions::enableFullDisclosureOptions(bool enable)
{
    // Only the Panel2 controls change; the group box itself stays enabled.
    for (QWidget* w : std::initializer_list<QWidget*>{rbFullDisclosure5minPage, rbFullDisclosure10minPage,
                                                       lbFullDisclosurePrintChannelIndex,
                                                       comboFullDisclosurePrintChannelIndex,
                                                       lbFullDisclosureHeightFactor, comboFullDisclosureHeightFactor})
        w->setEnabled(enable);
}

void TFormReportOptions::checkPrintFullDisclosureClick()
{
    enableFullDisclosureOptions(checkPrintFullDisclosure->isChecked());
}

int TFormReportOptions::exec()
{
    // If FormShow throws, QDialog::exec is never reached and the dialog does not open.
    FormShow();
    return QDialog::exec();
}

void TFormReportOptions::FormShow()
{
    // Texts are set again on every show, so a language changed after construction is applied.
    retranslate();
    if (!reportData)
        throw TextError("reportData no fue asignado");
    auto option = [this](const char* key) { return reportData->getOption(key); };
    checkPrintProtocolTable->setChecked(isTrue(option("printProtocolTable")));
    checkPrintSTLevelTable->setChecked(isTrue(option("printSTLevelTable")));
    checkPrintSTSlopeTable->setChecked(isTrue(option("printSTSlopeTable")));
    checkPrintProtocolGraphic->setChecked(isTrue(option("printProtocolGraphic")));
    checkPrintSTLevelGraphic->setChecked(isTrue(option("printSTLevelGraphic")));
    checkPrintSTSlopeGraphic->setChecked(isTrue(option("printSTSlopeGraphic")));
    checkPrintAveragedBeatsGraphic->setChecked(isTrue(option("printAveragedBeats")));
    // The default button is checked first; checking the other button of the group unchecks it, so
    // any value but true means start only.
    rbPrintCompleteEventFalse->setChecked(true);
    if (isTrue(option("printCompleteEvent")))
        rbPrintCompleteEventTrue->setChecked(true);
    rbPrintOneColumn->setChecked(true);
    if (isTrue(option("printTwoColumns")))
        rbPrintTwoColumns->setChecked(true);
    checkFilterLineNotch->setChecked(isTrue(option("filterLineNotch")));
    checkFilterLowPass->setChecked(isTrue(option("filterLowPass")));
    checkFilterBaseline->setChecked(isTrue(option("filterBaseline")));
    checkPrintFullDisclosure->setChecked(isTrue(option("printFullDisclosure")));
    // setChecked above does not emit clicked, so the enabling of the full-disclosure controls is
    // synced here.
    enableFullDisclosureOptions(checkPrintFullDisclosure->isChecked());
    rbFullDisclosure5minPage->setChecked(true);
    // Only exactly 10 selects the 10-minute page; any other value, missing included, leaves 5
    // minutes.
    if (integerOption(option("fullDisclosureMinutesPerPage")) == 10)
        rbFullDisclosure10minPage->setChecked(true);
    comboFullDisclosurePrintChannelIndex->setCurrentIndex(0);
    const int channel = integerOption(option("fullDisclosurePrintChannelIndex"));
    if (channel > 0 && channel < comboFullDisclosurePrintChannelIndex->count())
        comboFullDisclosurePrintChannelIndex->setCurrentIndex(channel);
    double factor = 0;
    const QString factorText = QString::fromUtf8(option("fullDisclosureHeightFactor").c_str());
    // A stored positive factor is shown exactly as written, e.g. "2,5"; otherwise the combo keeps
    // the text it already had.
    if (readPositive(factorText, factor))
        comboFullDisclosureHeightFactor->setEditText(factorText);
    // Leads 0 to 11 are always loaded; CM5 is loaded only when offered, otherwise its hidden box
    // stays unchecked.
    for (int i = 0; i < 12; ++i)
        checkPrintLead[i]->setChecked(isTrue(option(("printLead(" + std::to_string(i) + ")").c_str())));
    if (showCM5)
        checkPrintLeadCM5->setChecked(isTrue(option("printLead(12)")));
    comboRhythmIndex->setCurrentIndex(0);
    const int rhythm = integerOption(option("rhythmIndex"));
    if (rhythm > 0 && rhythm < comboRhythmIndex->count())
        comboRhythmIndex->setCurrentIndex(rhythm);
}

void TFormReportOptions::btOKClick()
{
    // Without report data nothing happens and the dialog stays open.
    if (!reportData)
        return;
    // Check first, write after: a refused value leaves every option as it was.
    double factor = 0;
    const QString factorText = comboFullDisclosureHeightFactor->currentText().trimmed();
    // The factor is checked only when full disclosure is on; otherwise the typed text is neither
    // checked nor stored. On a bad value the dialog stays open with focus on the combo.
    if (checkPrintFullDisclosure->isChecked() && !readPositive(factorText, factor)) {
        if (warn)
            warn(tr("Debe ingresar un número positivo para el factor de amplitud"));
        comboFullDisclosureHeightFactor->setFocus();
        return;
    }
    // Every option this dialog writes, keyed by name; both the write and the rollback loops cover
    // exactly these keys.
    std::map<std::string, std::string> values;
    values["printProtocolTable"] = boolText(checkPrintProtocolTable->isChecked());
    values["printSTLevelTable"] = boolText(checkPrintSTLevelTable->isChecked());
    values["printSTSlopeTable"] = boolText(checkPrintSTSlopeTable->isChecked());
    values["printProtocolGraphic"] = boolText(checkPrintProtocolGraphic->isChecked());
    values["printSTLevelGraphic"] = boolText(checkPrintSTLevelGraphic->isChecked());
    values["printSTSlopeGraphic"] = boolText(checkPrintSTSlopeGraphic->isChecked());
    values["printAveragedBeats"] = boolText(checkPrintAveragedBeatsGraphic->isChecked());
    values["printCompleteEvent"] = boolText(rbPrintCompleteEventTrue->isChecked());
    values["printTwoColumns"] = boolText(rbPrintTwoColumns->isChecked());
    values["filterLineNotch"] = boolText(checkFilterLineNotch->isChecked());
    values["filterLowPass"] = boolText(checkFilterLowPass->isChecked());
    values["filterBaseline"] = boolText(checkFilterBaseline->isChecked());
    values["printFullDisclosure"] = boolText(checkPrintFullDisclosure->isChecked());
    // Minutes, channel and factor are written only with full disclosure on; otherwise their stored
    // values stay untouched.
    if (checkPrintFullDisclosure->isChecked()) {
        values["fullDisclosureMinutesPerPage"] = rbFullDisclosure5minPage->isChecked() ? "5" : "10";
        values["fullDisclosurePrintChannelIndex"] = std::to_string(comboFullDisclosurePrintChannelIndex->currentIndex());
        values["fullDisclosureHeightFactor"] = factorText.toStdString();
    }
    // All 13 lead options are written; when CM5 is not offered its box was never loaded or shown,
    // so printLead(12) is written as false.
    for (int i = 0; i < 13; ++i)
        values["printLead(" + std::to_string(i) + ")"] = boolText(checkPrintLead[i]->isChecked());
    values["rhythmIndex"] = std::to_string(comboRhythmIndex->currentIndex());

    // The current value of each key about to change, taken before any write so a failure can
    // restore it.
    std::map<std::string, std::string> before;
    for (const auto& [key, value] : values)
        before[key] = reportData->getOption(key);
    // If any setOption or save throws, every key gets its previous value back and the exception
    // goes on, so the dialog is not accepted; save is not run again after the restore.
    try {
        for (const auto& [key, value] : values)
            reportData->setOption(key, value);
        reportData->save();
    } catch (...) {
        for (const auto& [key, value] : before)
            reportData->setOption(key, value);
        throw;
    }
    // Defaults are read back from reportData after saving, so they hold the stored values,
    // including keys this dialog did not write (start and end time, or the full-disclosure values
    // kept while it is off). printTwoColumns and rhythmIndex are not copied.
    if (ergoDatabase) {
        static const char* const defaults[] = {
            "printProtocolTable", "printSTLevelTable", "printSTSlopeTable", "printProtocolGraphic",
            "printSTLevelGraphic", "printSTSlopeGraphic", "printAveragedBeats", "printCompleteEvent",
            "printFullDisclosure", "fullDisclosureStartTime", "fullDisclosureEndTime",
            "fullDisclosureMinutesPerPage", "fullDisclosurePrintChannelIndex", "fullDisclosureHeightFactor"};
        for (const char* key : defaults)
            ergoDatabase->setDefaultReportOption(key, reportData->getOption(key));
        // Sixteen lead keys are copied, three more than the dialog has boxes; printLead(13) to
        // printLead(15) pass on whatever the report data holds.
        for (int i = 0; i < 16; ++i) {
            const std::string key = "printLead(" + std::to_string(i) + ")";
            ergoDatabase->setDefaultReportOption(key, reportData->getOption(key));
        }
        for (const char* key : {"filterLineNotch", "filterLowPass", "filterBaseline"})
            ergoDatabase->setDefaultReportOption(key, reportData->getOption(key));
    }
    // Reached only after the options are saved and the defaults are copied.
    accept();
}
