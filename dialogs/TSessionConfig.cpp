/*
 * Edits which ECG leads are masked at acquisition and which are shown on each of two monitor
 * displays. Three group boxes each hold one check box per lead. Column 0 masks leads, and a
 * checked mask disables that lead in columns 1 and 2. Column 2 is enabled only while sbTwoPanels
 * is checked. Each showing reloads the boxes from the engine's masks and the displays' state and
 * refills the template list; choosing a template overwrites the boxes. Nothing reaches the engine
 * or the displays until Aplicar runs Button1Click; Cancel leaves them untouched.
 */
#include "dialogs/TSessionConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "acquisition/TErgoManager.h"
#include "displays/SignalMonitorDisplay.h"
#include "study/TErgoDatabase.h"

// Static and shared by every instance. It holds the group whose shortcut menu opened last, because
// all menu actions call applyShortcut with it instead of their own group.
int TSessionConfig::lastPopup = 0;

namespace {

// This order defines the lead index used by the masks, the displays and the templates. CM5 is
// index 12, which setCM5Visible and applyShortcut refer to by number.
const char* const leadNames[TSessionConfig::leadCount] = {"I",  "II", "III", "aVR", "aVL", "aVF", "V1",
                                                          "V2", "V3", "V4",  "V5",  "V6",  "CM5"};
// Object-name prefix per column, for example "ch_aVR" in the mask column and "v2_V5" in display
// 2's column.
const char* const boxPrefix[3] = {"ch_", "v1_", "v2_"};

// The leads each shortcut sets, in lead order; CM5 only for "Todos" and only
// while its box is offered.
bool shortcutSets(int item, int lead, bool cm5Visible)
{
    // Items follow the menu order built in retranslate. For example, item 3 (aVR, aVL, aVF) sets
    // leads 3 to 5. Item 7, Ninguno, falls to default and clears every box.
    switch (item) {
    case 0: return lead < 12 || cm5Visible;
    case 1: return lead < 6;
    case 2: return lead < 3;
    case 3: return lead >= 3 && lead < 6;
    case 4: return lead >= 6 && lead < 12;
    case 5: return lead >= 6 && lead < 9;
    case 6: return lead >= 9 && lead < 12;
    default: return false;
    }
}

} // namespace

TSessionConfig::TSessionConfig(QWidget* owner, TErgoDatabase* database_, TErgoManager* engine_,
                               TSignalMonitorDisplay* display1, TSignalMonitorDisplay* display2)
    : QDialog(owner), database(database_), engine(engine_), ecgDisplay1(display1), ecgDisplay2(display2)
{
    setObjectName("SessionConfig");
    const char* groupNames[3] = {"GroupBox1", "GroupBox2", "GroupBox3"};
    const char* panelNames[3] = {"pnlHabilitados", "pnlColumna1", "pnlColumna2"};
    auto* columns = new QHBoxLayout;
    for (int g = 0; g < 3; ++g) {
        groups[g] = new QGroupBox(this);
        groups[g]->setObjectName(groupNames[g]);
        auto* panel = new QWidget(groups[g]);
        panel->setObjectName(panelNames[g]);
        auto* grid = new QGridLayout(panel);
        grid->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < leadCount; ++i) {
            boxes[g][i] = new QCheckBox(leadNames[i], panel);
            boxes[g][i]->setObjectName(QString(boxPrefix[g]) + leadNames[i]);
            // Seven rows per column: leads 0 to 6 fill the first column and 7 to 12 the second, so
            // V5 (index 10) lands at row 3, column 1.
            grid->addWidget(boxes[g][i], i % 7, i / 7);
        }
        popups[g] = new QMenu(this);
        shortcutButtons[g] = new QToolButton(groups[g]);
        shortcutButtons[g]->setObjectName(QString("ToolButton%1").arg(g + 1));
        shortcutButtons[g]->setPopupMode(QToolButton::InstantPopup);
        shortcutButtons[g]->setMenu(popups[g]);
        // This records the group before the menu opens, so the action triggered afterwards sets
        // the right column.
        connect(popups[g], &QMenu::aboutToShow, this, [g] { lastPopup = g; });
        for (int item = 0; item < 8; ++item) {
            QAction* a = popups[g]->addAction(QString());
            connect(a, &QAction::triggered, this, [this, item] { applyShortcut(lastPopup, item); });
        }
        auto* v = new QVBoxLayout(groups[g]);
        v->addWidget(shortcutButtons[g], 0, Qt::AlignLeft);
        v->addWidget(panel);
        columns->addWidget(groups[g]);
        if (g == 0) {
            sbTwoPanels = new QToolButton(this);
            sbTwoPanels->setObjectName("sbTwoPanels");
            sbTwoPanels->setCheckable(true);
            sbTwoPanels->setArrowType(Qt::RightArrow);
            columns->addWidget(sbTwoPanels);
        }
    }
    // Only mask boxes are wired; a toggle re-derives whether that lead's display boxes are
    // enabled.
    for (int i = 0; i < leadCount; ++i)
        connect(boxes[0][i], &QCheckBox::toggled, this, [this, i] { ch_IClick(i); });
    connect(sbTwoPanels, &QToolButton::toggled, this, &TSessionConfig::sbTwoPanelsClick);

    Label1 = new QLabel(this);
    cbTemplates = new QComboBox(this);
    cbTemplates->setObjectName("cbTemplates");
    cbTemplates->setMinimumContentsLength(20);
    connect(cbTemplates, &QComboBox::activated, this, &TSessionConfig::cbTemplatesChange);
    Button1 = new QPushButton(this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");
    connect(Button1, &QPushButton::clicked, this, &TSessionConfig::Button1Click);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Label1);
    bottom->addWidget(cbTemplates);
    bottom->addStretch();
    bottom->addWidget(Button1);
    bottom->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(bottom);

    // The toggle is already connected, so checking the button here also runs sbTwoPanelsClick.
    if (ecgDisplay2 && ecgDisplay2->isVisible())
        sbTwoPanels->setChecked(true);
    retranslate();
}

void TSessionConfig::retranslate()
{
    setWindowTitle(tr("Configuración de pantalla"));
    groups[0]->setTitle(tr("Canales deshabilitados"));
    groups[1]->setTitle(tr("Visor Columna 1"));
    groups[2]->setTitle(tr("Visor Columna 2"));
    const char* items[8] = {"Todos",        "I, II, III, aVR, aVL, AVF", "I, II, III", "aVR, aVL, aVF",
                            "V1, V2, V3, V4, V5, V6", "V1, V2, V3",      "V4, V5, V6", "Ninguno"};
    for (int g = 0; g < 3; ++g) {
        shortcutButtons[g]->setText(tr("Atajos..."));
        const QList<QAction*> actions = popups[g]->actions();
        for (int i = 0; i < 8; ++i)
            actions[i]->setText(tr(items[i]));
    }
    Label1->setText(tr("Nombre del modelo:"));
    Button1->setText(tr("Aplicar"));
    btCancel->setText(tr("Cancelar"));
}

void TSessionConfig::setCM5Visible(bool visible)
{
    for (int g = 0; g < 3; ++g)
        boxes[g][12]->setVisible(visible);
}

void TSessionConfig::showEvent(QShowEvent* event)
{
    // Read as one entry per lead, with a nonzero entry counting as masked. Without an engine every
    // mask box is unchecked.
    std::atomic<std::uint8_t>* masks = engine ? engine->getChannelMasks() : nullptr;
    for (int i = 0; i < leadCount; ++i) {
        boxes[0][i]->setChecked(masks && masks[i].load() != 0);
        ch_IClick(i); // also when the box did not change
        boxes[1][i]->setChecked(ecgDisplay1 && ecgDisplay1->getVisibleChannel(i));
        boxes[2][i]->setChecked(ecgDisplay2 && ecgDisplay2->getVisibleChannel(i));
    }
    // The button's state may not have changed, so its toggled signal may not fire; column 2's
    // enabling is re-derived here.
    sbTwoPanelsClick();
    cbTemplates->clear();
    if (database) {
        int selected = -1;
        database->readAcqTemplatesIfChanged();
        const auto& templates = database->getAcqTemplates();
        for (std::size_t t = 0; t < templates.size(); ++t) {
            cbTemplates->addItem(tr(templates[t].name.c_str()));
            if (templates[t].Selected)
                selected = static_cast<int>(t);
        }
        // The last template flagged Selected wins. With none flagged, the index stays -1 and the
        // combo shows no item.
        cbTemplates->setCurrentIndex(selected);
    }
    QDialog::showEvent(event);
}

void TSessionConfig::ch_IClick(int lead)
{
    const bool masked = boxes[0][lead]->isChecked();
    boxes[1][lead]->setEnabled(!masked);
    boxes[2][lead]->setEnabled(!masked && sbTwoPanels->isChecked());
}

void TSessionConfig::sbTwoPanelsClick()
{
    for (int i = 0; i < leadCount; ++i)
        boxes[2][i]->setEnabled(!boxes[0][i]->isChecked() && sbTwoPanels->isChecked());
}

// An out-of-range group is ignored. isHidden is used rather than isVisible because it reports the
// box as set by setCM5Visible even before the dialog is on screen. Checking mask boxes fires their
// toggles, so the display boxes' enabling follows.
void TSessionConfig::applyShortcut(int group, int item)
{
    if (group < 0 || group > 2)
        return;
    const bool cm5 = !boxes[0][12]->isHidden();
    for (int i = 0; i < leadCount; ++i)
        boxes[group][i]->setChecked(shortcutSets(item, i, cm5));
}

void TSessionConfig::cbTemplatesChange()
{
    const int index = cbTemplates->currentIndex();
    // The index is checked against the list as read at show time; the list is not reloaded here.
    if (!database || index < 0 || index >= static_cast<int>(database->getAcqTemplates().size()))
        return;
    const AcqTemplateData& t = database->getAcqTemplates()[static_cast<std::size_t>(index)];
    for (int i = 0; i < leadCount; ++i) {
        boxes[0][i]->setChecked(t.ClearLead[i]);
        boxes[1][i]->setChecked(t.ShowLead_1[i]);
        boxes[2][i]->setChecked(t.ShowLead_2[i]);
    }
    // If the button's state does not change, no toggle fires, so the next line re-derives column
    // 2's enabling.
    sbTwoPanels->setChecked(t.UseMonitor2);
    sbTwoPanelsClick();
}

void TSessionConfig::Button1Click()
{
    // A masked lead is hidden on both displays whatever its visibility box says. For example, V1
    // masked and checked in column 1 leaves display 1 without V1.
    for (int i = 0; i < leadCount; ++i) {
        const bool m = boxes[0][i]->isChecked();
        if (engine)
            engine->setChannelMasked(i, m);
        if (ecgDisplay1)
            ecgDisplay1->setVisibleChannel(i, !m && boxes[1][i]->isChecked());
        if (ecgDisplay2)
            ecgDisplay2->setVisibleChannel(i, !m && boxes[2][i]->isChecked());
    }
    // Display 2's leads are set even while two panels is off; this line then shows or hides that
    // display according to the button.
    if (ecgDisplay2)
        ecgDisplay2->setVisible(sbTwoPanels->isChecked());
    accept();
}
