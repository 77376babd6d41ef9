/*
 * Edits the database's named beat colour groups in place and previews them on two ECG strips of a
 * demonstration recording. Each group holds four lists of "name=value" lines, shown as four list
 * tabs and applied to the previews whenever the selected group changes. showEvent loads the group
 * names, opens the demonstration once and then calls cbGroupNameChange, which resolves
 * currentGroup, the pointer every edit writes through. Copying and renaming put the combo box into
 * an editable naming mode; sbColorListClClick ends it. btOKClick saves all groups and records the
 * shown group's name.
 */
#include "dialogs/TFormColorCodeConfig.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

#include "displays/LinearEcgDisplay.h"
#include "study/ConfigurationKeys.h"
#include "study/FixedText.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"

namespace {

// The lines of a group list that carry a value ("name=value"): item i of a
// list box is the i-th of them.
std::vector<std::string*> namedLines(std::vector<std::string>& lines)
{
    // Pointers into the caller's vector stay valid only while that vector is not resized, so the
    // result is used at once and never kept.
    std::vector<std::string*> out;
    // The same test as fillList: a line counts only if its '=' exists and is not the first
    // character, so entry i here is row i of the list built from these lines.
    for (std::string& line : lines)
        if (line.find('=') != std::string::npos && line.find('=') > 0)
            out.push_back(&line);
    return out;
}

std::string lineName(const std::string& line)
{
    return line.substr(0, line.find('='));
}

int lineValue(const std::string& line)
{
    // Reads the digits after the first '='; "Normal=255" gives 255, and text that is not a number
    // gives 0.
    return std::atoi(line.c_str() + line.find('=') + 1);
}

QIcon swatch(int value)
{
    // 24 by 14 matches the icon size the lists are given, so the swatch is shown unscaled; the
    // border is drawn on the last pixel row and column, 23 and 13.
    QPixmap pixmap(24, 14);
    pixmap.fill(TFormColorCodeConfig::toQColor(value));
    QPainter painter(&pixmap);
    painter.setPen(Qt::darkGray);
    painter.drawRect(0, 0, 23, 13);
    return QIcon(pixmap);
}

} // namespace

QColor TFormColorCodeConfig::toQColor(int value)
{
    // Red sits in the low byte, green in the next and blue in the third: 255 is pure red, 65280
    // pure green and 16711680 pure blue.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

int TFormColorCodeConfig::fromQColor(const QColor& color)
{
    // The inverse of toQColor; alpha is dropped, so a round trip keeps only the three colour
    // bytes.
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

TFormColorCodeConfig::TFormColorCodeConfig(QWidget* parent, TVclErgoDatabase* database, const QString& demoFolder)
    : QDialog(parent), database(database), demoFolder(demoFolder)
{
    setObjectName("FormColorCodeConfig");
    setWindowTitle(tr("Colores de latidos según tipo"));
    // Kept in a member so the chooser can be swapped; a cancelled QColorDialog returns an invalid
    // colour, which btChangeColorClick treats as no change.
    chooseColor = [](QWidget* parent, const QColor& start) { return QColorDialog::getColor(start, parent); };

    cbGroupName = new QComboBox(this);
    cbGroupName->setObjectName("cbGroupName");
    cbGroupName->setMinimumWidth(180);
    auto tool = [this](const char* name, const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        return b;
    };
    sbColorListAdd = tool("sbColorListAdd", tr("Copiar..."), tr("Copiar la configuración con otro nombre"));
    // The checked state of this button and of sbColorListEdit is what marks naming mode;
    // cbGroupNameChange and sbColorListClClick read it.
    sbColorListAdd->setCheckable(true);
    sbColorListEdit = tool("sbColorListEdit", tr("Renombrar..."), tr("Cambiar el nombre de la configuración"));
    sbColorListEdit->setCheckable(true);
    sbColorListOk = tool("sbColorListOk", QString::fromUtf8("\u2714"), tr("Aceptar"));
    sbColorListCl = tool("sbColorListCl", QString::fromUtf8("\u2716"), tr("Cancelar"));
    sbColorListOk->hide();
    sbColorListCl->hide();
    SpeedButton3 = tool("SpeedButton3", tr("Eliminar"), tr("Eliminar la configuración"));

    auto makeList = [this](const char* name) {
        auto* list = new QListWidget(this);
        list->setObjectName(name);
        list->setIconSize(QSize(24, 14));
        list->setLayoutDirection(Qt::LeftToRight);
        // Double-clicking any of the four lists acts like the "Color..." button on whatever row is
        // current.
        connect(list, &QListWidget::itemDoubleClicked, this, [this] { btChangeColorClick(); });
        return list;
    };
    listColorsMonitor = makeList("listColorsMonitor");
    listColorsBase = makeList("listColorsBase");
    listColorsPoint = makeList("listColorsPoint");
    listColorsClass = makeList("listColorsClass");
    const QString hint = tr("Seleccione el color que desea modificar y presione <Color...> o haga doble click");
    listColorsBase->setToolTip(hint);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->addTab(listColorsMonitor, tr("Monitoreo"));
    PageControl1->addTab(listColorsBase, tr("Revisión"));
    PageControl1->addTab(listColorsPoint, tr("Puntos"));
    PageControl1->addTab(listColorsClass, tr("Clasificación"));
    btChangeColor = new QPushButton(tr("Color..."), this);
    btChangeColor->setObjectName("btChangeColor");

    ecgMonitor = new TLinearEcgDisplay(this);
    ecgMonitor->setObjectName("ecgMonitor");
    ecgDisplay = new TLinearEcgDisplay(this);
    ecgDisplay->setObjectName("ecgDisplay");
    for (TLinearEcgDisplay* d : {ecgMonitor, ecgDisplay})
        d->setMinimumSize(420, 150);

    btOK = new QPushButton(tr("Aceptar"), this);
    btOK->setObjectName("btOK");
    btApply = new QPushButton(tr("Aplicar"), this);
    btApply->setObjectName("btApply");
    btCancel = new QPushButton(tr("Cancelar"), this);
    btCancel->setObjectName("btCancel");

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Configuración:"), this));
    top->addWidget(cbGroupName, 1);
    for (QToolButton* b : {sbColorListOk, sbColorListCl, sbColorListAdd, sbColorListEdit, SpeedButton3})
        top->addWidget(b);
    auto* hintLabel = new QLabel(hint, this);
    hintLabel->setWordWrap(true);
    QFont bold = hintLabel->font();
    bold.setBold(true);
    hintLabel->setFont(bold);
    auto* left = new QVBoxLayout;
    left->addLayout(top);
    left->addWidget(hintLabel);
    left->addWidget(PageControl1, 1);
    auto* colorRow = new QHBoxLayout;
    colorRow->addStretch(1);
    colorRow->addWidget(btChangeColor);
    left->addLayout(colorRow);
    auto* monitorBox = new QGroupBox(tr("Monitoreo"), this);
    (new QVBoxLayout(monitorBox))->addWidget(ecgMonitor);
    auto* reviewBox = new QGroupBox(tr("Revisión"), this);
    (new QVBoxLayout(reviewBox))->addWidget(ecgDisplay);
    auto* right = new QVBoxLayout;
    right->addWidget(monitorBox, 1);
    right->addWidget(reviewBox, 1);
    auto* note = new QLabel(tr("NOTA: Los cambios tomarán efecto la próxima vez que abra un estudio."), this);
    note->setWordWrap(true);
    right->addWidget(note);
    auto* body = new QHBoxLayout;
    body->addLayout(left, 2);
    body->addLayout(right, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btApply);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    resize(980, 560);
    // Everything except the combo box and the two naming buttons, so nothing else can act on the
    // group while its name is being typed.
    lockedWhileNaming = {SpeedButton3, PageControl1, btChangeColor, btOK, btApply, btCancel};

    // Signals are blocked around every programmatic change of the combo box, so this handler runs
    // only for user choices or explicit calls.
    connect(cbGroupName, &QComboBox::currentIndexChanged, this, [this] { cbGroupNameChange(); });
    connect(btChangeColor, &QPushButton::clicked, this, [this] { btChangeColorClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] {
        btOKClick();
        // OK saves and then closes; "Aplicar" saves and keeps the dialog open; Cancel saves
        // nothing, but colours already chosen stay changed in the database's groups.
        accept();
    });
    connect(btApply, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(sbColorListAdd, &QToolButton::clicked, this, [this] { sbColorListEditClick(sbColorListAdd); });
    connect(sbColorListEdit, &QToolButton::clicked, this, [this] { sbColorListEditClick(sbColorListEdit); });
    connect(sbColorListOk, &QToolButton::clicked, this, [this] { sbColorListClClick(true); });
    connect(sbColorListCl, &QToolButton::clicked, this, [this] { sbColorListClClick(false); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
}

TFormColorCodeConfig::~TFormColorCodeConfig()
{
    // The previews let go of the recording before it is freed.
    for (TLinearEcgDisplay* d : {ecgMonitor, ecgDisplay}) {
        // The previews are child widgets and are deleted by the QObject base destructor, after
        // this class's own members, including the recording, are already gone.
        d->setBeatClassification(nullptr);
        d->setBeatList(nullptr);
        d->setSignal(nullptr);
    }
}

TErgoDatabase::StudyData TFormColorCodeConfig::demoRecordData()
{
    TErgoDatabase::StudyData data;
    setField(data.ECGChannels, "13");
    setField(data.ECGSamplingRate, "250");
    setField(data.ECGResolution, "12");
    setField(data.ECGGainMin, "-15.00");
    setField(data.ECGGainMax, "15.00");
    return data;
}

void TFormColorCodeConfig::openDemo()
{
    // Opened at most once per dialog: later shows reuse what is loaded, and a previous partial
    // load also stops a retry.
    if (!signals_.empty() || !database)
        return;
    const QString base = QDir(demoFolder).filePath("DemoColores/demoColores");
    if (!QFileInfo::exists(base + ".ecg"))
        return;
    TErgoDatabase::StudyData data = demoRecordData();
    try {
        // Each strip gets its own signal and beat list read from the same files.
        for (TLinearEcgDisplay* d : {ecgMonitor, ecgDisplay}) {
            signals_.emplace_back(database->openStudySignal((base + ".ecg").toStdString(), data));
            beatLists.emplace_back(database->openStudyBeatList(signals_.back().get(), (base + ".beats").toStdString()));
            d->setSignal(signals_.back().get());
            d->setBeatList(beatLists.back().get());
        }
        // Built from the last signal and beat list, which belong to ecgDisplay, and given only to
        // that strip; the monitor strip draws without a classification.
        classification.reset(database->openStudyClassification(signals_.back().get(), beatLists.back().get(),
                                                               (base + ".class").toStdString()));
        ecgDisplay->setBeatClassification(classification.get());
    } catch (const std::exception&) {
        // A damaged demonstration leaves the previews as far as they got.
    }
}

void TFormColorCodeConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    {
        // Without the blocker every addItem and setCurrentIndex would run cbGroupNameChange on a
        // half-filled list; it is called once at the end instead.
        const QSignalBlocker block(cbGroupName);
        cbGroupName->clear();
        if (database) {
            database->readColorGroupsIfChanged();
            for (const char* name = database->getFirstColorGroupName(); name; name = database->getNextColorGroupName())
                cbGroupName->addItem(QString::fromUtf8(name));
        }
        const int index = cbGroupName->findText(QString::fromStdString(ConfigurationKeys::readColorGroupName(*database)));
        // A configured name that is no longer listed falls back to the first group.
        cbGroupName->setCurrentIndex(index >= 0 ? index : 0);
    }
    openDemo();
    for (TLinearEcgDisplay* d : {ecgMonitor, ecgDisplay}) {
        d->setStartTime(0);
        d->setViewTime(3.0);
        d->setHeightUnit(2.0);
        for (int c = 1; c <= 12; ++c)
            d->setVisibleChannel(c, false);
    }
    // The "Puntos" and "Clasificación" tabs are hidden, so only the monitoring and review lists
    // can be picked, although all four lists are filled and applied.
    PageControl1->setTabVisible(3, false);
    PageControl1->setTabVisible(2, false);
    cbGroupNameChange();
}

void TFormColorCodeConfig::fillList(QListWidget* list, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        if (line.find('=') != std::string::npos && line.find('=') > 0)
            list->addItem(new QListWidgetItem(swatch(lineValue(line)), tr(lineName(line).c_str())));
}

void TFormColorCodeConfig::applyToPreview(TLinearEcgDisplay* display, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        if (line.find('=') != std::string::npos && line.find('=') > 0)
            display->setColorCode(QString::fromStdString(lineName(line)), lineValue(line));
}

void TFormColorCodeConfig::cbGroupNameChange()
{
    // While a name is being typed the combo text is not a group name yet, so nothing is reloaded.
    if (sbColorListEdit->isChecked() || sbColorListAdd->isChecked())
        return;
    for (QListWidget* l : {listColorsMonitor, listColorsBase, listColorsPoint, listColorsClass})
        l->clear();
    // Resolved again on every change; a name the database does not find leaves the lists empty and
    // currentGroup null, which disables colour changes.
    currentGroup = database ? database->findColorGroup(cbGroupName->currentText().toStdString()) : nullptr;
    if (!currentGroup)
        return;
    fillList(listColorsBase, currentGroup->colorBase);
    fillList(listColorsPoint, currentGroup->colorPoint);
    fillList(listColorsClass, currentGroup->colorClass);
    fillList(listColorsMonitor, currentGroup->colorMonitor);
    // The review strip takes the base, point and classification colours; the monitor strip only
    // the monitoring ones.
    applyToPreview(ecgDisplay, currentGroup->colorBase);
    applyToPreview(ecgDisplay, currentGroup->colorPoint);
    applyToPreview(ecgDisplay, currentGroup->colorClass);
    applyToPreview(ecgMonitor, currentGroup->colorMonitor);
    ecgDisplay->update();
    ecgMonitor->update();
}

void TFormColorCodeConfig::btChangeColorClick()
{
    if (!currentGroup)
        return;
    const int page = PageControl1->currentIndex();
    QListWidget* const lists[] = {listColorsMonitor, listColorsBase, listColorsPoint, listColorsClass};
    // Same order as the tabs, so the tab index picks both the list and the lines it was filled
    // from.
    std::vector<std::string>* const groups[] = {&currentGroup->colorMonitor, &currentGroup->colorBase,
                                                &currentGroup->colorPoint, &currentGroup->colorClass};
    if (page < 0 || page > 3)
        return;
    QListWidget* list = lists[page];
    const int item = list->currentRow();
    std::vector<std::string*> lines = namedLines(*groups[page]);
    // A current row can exist with nothing selected, so both are checked before a row is taken as
    // the one to change.
    if (item < 0 || item >= static_cast<int>(lines.size()) || list->selectedItems().isEmpty())
        return;
    std::string& line = *lines[static_cast<std::size_t>(item)];
    const QColor chosen = chooseColor(this, toQColor(lineValue(line)));
    if (!chosen.isValid())
        return;
    const int value = fromQColor(chosen);
    // The line is rewritten in place in the group: "Normal=255" with pure green chosen becomes
    // "Normal=65280".
    line = lineName(line) + "=" + std::to_string(value);
    list->item(item)->setIcon(swatch(value));
    // Tab 0 is monitoring and goes to the monitor strip; every other tab goes to the review strip.
    TLinearEcgDisplay* preview = page == 0 ? ecgMonitor : ecgDisplay;
    preview->setColorCode(QString::fromStdString(lineName(line)), value);
    preview->update();
}

void TFormColorCodeConfig::btOKClick()
{
    if (!database)
        return;
    // Writes every group, not only the shown one.
    database->saveColorGroups();
    // The save holds what the folder has now: a group another process
    // removed meanwhile is gone.
    currentGroup = database->findColorGroup(cbGroupName->currentText().toStdString());
    database->setConfigString(ConfigurationKeys::colorGroupName, cbGroupName->currentText().toStdString());
    cbGroupName->setFocus();
}

void TFormColorCodeConfig::setNaming(bool on, QToolButton* pressed)
{
    for (QWidget* w : lockedWhileNaming)
        w->setEnabled(!on);
    // While naming only the pressed button stays enabled so it can be toggled off as a cancel;
    // with naming off both are enabled again.
    sbColorListAdd->setEnabled(!on || pressed == sbColorListAdd);
    sbColorListEdit->setEnabled(!on || pressed == sbColorListEdit);
    sbColorListOk->setVisible(on);
    sbColorListCl->setVisible(on);
    // The combo box is editable only during naming, so its line edit exists only then.
    cbGroupName->setEditable(on);
}

void TFormColorCodeConfig::sbColorListEditClick(QToolButton* pressed)
{
    // Saved before either branch so a cancel, and the later copy or rename, can return to and
    // refer to the group that was shown.
    rememberedIndex = cbGroupName->currentIndex();
    rememberedName = cbGroupName->currentText();
    // Unchecking the button that started naming cancels, the same as the cross button.
    if (!pressed->isChecked()) {
        sbColorListClClick(false);
        return;
    }
    setNaming(true, pressed);
    if (pressed == sbColorListAdd)
        cbGroupName->lineEdit()->clear();
    cbGroupName->setFocus();
}

void TFormColorCodeConfig::sbColorListClClick(bool confirm)
{
    if (confirm) {
        const QString typed = cbGroupName->lineEdit() ? cbGroupName->lineEdit()->text().trimmed() : QString();
        // A group is found by its name: an empty name or one that another
        // group carries would make one of them unreachable.
        const bool renaming = sbColorListEdit->isChecked();
        const bool taken = database && database->findColorGroup(typed.toStdString()) != nullptr &&
                           !(renaming && typed == rememberedName);
        if (typed.isEmpty() || taken) {
            QMessageBox::warning(this, windowTitle(),
                                 typed.isEmpty() ? tr("Debe ingresar un nombre para la configuración de colores.")
                                                 : tr("Ya existe una configuración de colores con el nombre %1.").arg(typed));
            cbGroupName->setFocus();
            return;
        }
        if (renaming && typed != rememberedName && database) {
            // The database keeps groups by name: the renamed group is a copy
            // under the new name that takes the old one's place.
            database->copyColorGroup(rememberedName.toStdString(), typed.toStdString());
            database->deleteColorGroup(rememberedName.toStdString());
            // The name stored inside the group is set to match the key it is now found by.
            if (EcgColorData* group = database->findColorGroup(typed.toStdString()))
                group->name = typed.toStdString();
            // The item keeps its position, so rememberedIndex still points at it below.
            cbGroupName->setItemText(rememberedIndex, typed);
        } else if (sbColorListAdd->isChecked() && database) {
            // A copy of the group that was shown when naming started, under the typed name.
            database->copyColorGroup(rememberedName.toStdString(), typed.toStdString());
            if (EcgColorData* group = database->findColorGroup(typed.toStdString()))
                group->name = typed.toStdString();
            const QSignalBlocker block(cbGroupName);
            cbGroupName->addItem(typed);
            // Points at the new item so the copy becomes the shown group.
            rememberedIndex = cbGroupName->count() - 1;
        }
    }
    {
        const QSignalBlocker block(cbGroupName);
        // Turning the combo box back to non-editable and restoring the selection are done blocked,
        // so the text of the edited line is never looked up as a group name.
        setNaming(false, nullptr);
        cbGroupName->setCurrentIndex(rememberedIndex);
    }
    // Unchecked before cbGroupNameChange, which otherwise would still see naming mode and return
    // without reloading.
    sbColorListAdd->setChecked(false);
    sbColorListEdit->setChecked(false);
    cbGroupNameChange();
    cbGroupName->setFocus();
}

void TFormColorCodeConfig::SpeedButton3Click()
{
    if (QMessageBox::question(this, tr("Atención"), tr("¿Desea eliminar esta configuración de colores?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The last remaining group is never deleted.
    if (cbGroupName->count() <= 1 || !database)
        return;
    const int index = cbGroupName->currentIndex();
    database->deleteColorGroup(cbGroupName->currentText().toStdString());
    {
        const QSignalBlocker block(cbGroupName);
        cbGroupName->removeItem(index);
        // Stays on the same position or the new last one: removing index 2 of 3 items leaves 2, so
        // min(2, 1) selects index 1.
        cbGroupName->setCurrentIndex(std::min(index, cbGroupName->count() - 1));
    }
    // The configured group name is rewritten at once, without waiting for OK, so it never names
    // the deleted group.
    database->setConfigString(ConfigurationKeys::colorGroupName, cbGroupName->currentText().toStdString());
    cbGroupNameChange();
}
