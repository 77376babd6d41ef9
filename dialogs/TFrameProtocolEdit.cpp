/*
 * Edits the stored protocol library, grouped by type (index 0 treadmill, 1 ergometer, 2 ECG, 3
 * generic). The type combo lists that type's protocol names, sorted. The chosen protocol is loaded
 * into the working copy `protocol`, edited either as a stage list or as a ramp through
 * TFrameRampConfig, and written back under the name in edProtocolName. `modified` tracks unsaved
 * edits. Every path that would replace the working copy (type or protocol change, new protocol)
 * goes through askSaveChanges first. prepare() must run before use to read the working units and
 * load a first protocol; confirmProtocol() ends an edit and remembers the protocol chosen.
 */
#include "dialogs/TFrameProtocolEdit.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <vector>

#include "dialogs/DecimalText.h"
#include "dialogs/TFormProtocolStageEdit.h"
#include "dialogs/TFrameRampConfig.h"
#include "platform/StorageError.h"
#include "study/TErgoDatabase.h"

namespace {

// The button takes its text, enabled state and trigger from the action, so enabling or renaming
// the action updates the button too.
QToolButton* actionButton(QWidget* parent, QAction* action, const char* name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

} // namespace

TFrameProtocolEdit::TFrameProtocolEdit(TErgoDatabase* db, TFormProtocolStageEdit* stages, QWidget* parent)
    : QWidget(parent), database(db), stageDialog(stages)
{
    setObjectName("FrameProtocolEdit");

    lbType = new QLabel(this);
    cbTypeList = new QComboBox(this);
    cbTypeList->setObjectName("cbTypeList");
    // Four empty entries whose indices are the protocol types; retranslate gives them their texts.
    for (int i = 0; i < 4; ++i)
        cbTypeList->addItem(QString());
    lbProtocol = new QLabel(this);
    cbProtocolList = new QComboBox(this);
    cbProtocolList->setObjectName("cbProtocolList");
    cbProtocolList->setMinimumContentsLength(20);

    gbName = new QGroupBox(this);
    edProtocolName = new QLineEdit(gbName);
    edProtocolName->setObjectName("edProtocolName");
    (new QHBoxLayout(gbName))->addWidget(edProtocolName);

    rgProtocolModeBox = new QGroupBox(this);
    rgProtocolModeBox->setObjectName("rgProtocolMode");
    rgProtocolMode = new QButtonGroup(this);
    rbStages = new QRadioButton(rgProtocolModeBox);
    rbStages->setObjectName("rbStages");
    rbRamp = new QRadioButton(rgProtocolModeBox);
    rbRamp->setObjectName("rbRamp");
    rgProtocolMode->addButton(rbStages, 0);
    rgProtocolMode->addButton(rbRamp, 1);
    auto* modeLayout = new QHBoxLayout(rgProtocolModeBox);
    modeLayout->addWidget(rbStages);
    modeLayout->addWidget(rbRamp);
    // The mode can be chosen only for a new protocol: ActionNewProtocolExecute enables the box and
    // loading a stored protocol disables it again.
    rgProtocolModeBox->setEnabled(false);

    cbAutoPrint = new QCheckBox(this);
    cbAutoPrint->setObjectName("cbAutoPrint");
    // The filter in eventFilter counts focus on this box as a change.
    cbAutoPrint->installEventFilter(this);

    ActionNewProtocol = new QAction(this);
    ActionNewProtocol->setObjectName("ActionNewProtocol");
    ActionDeleteProtocol = new QAction(this);
    ActionDeleteProtocol->setObjectName("ActionDeleteProtocol");
    ActionSaveProtocol = new QAction(this);
    ActionSaveProtocol->setObjectName("ActionSaveProtocol");
    ActionAddStage = new QAction(this);
    ActionAddStage->setObjectName("ActionAddStage");
    ActionEditStage = new QAction(this);
    ActionEditStage->setObjectName("ActionEditStage");
    ActionDeleteStage = new QAction(this);
    ActionDeleteStage->setObjectName("ActionDeleteStage");
    btNewProtocol = actionButton(this, ActionNewProtocol, "btNewProtocol");
    btDeleteProtocol = actionButton(this, ActionDeleteProtocol, "btDeleteProtocol");
    btSaveProtocol = actionButton(this, ActionSaveProtocol, "btSaveProtocol");

    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName("PageControl1");
    tsStages = new QWidget;
    tsStages->setObjectName("tsStages");
    tsRamp = new QWidget;
    tsRamp->setObjectName("tsRamp");
    FrameRampConfig1 = new TFrameRampConfig(tsRamp);
    (new QVBoxLayout(tsRamp))->addWidget(FrameRampConfig1);
    // Page 0 is the stage list and page 1 the ramp configuration; showWorkingProtocol and
    // rgProtocolModeClick switch between them.
    PageControl1->addWidget(tsStages);
    PageControl1->addWidget(tsRamp);

    lvStages = new QTreeWidget(tsStages);
    lvStages->setObjectName("lvStages");
    lvStages->setRootIsDecorated(false);
    lvStages->setSelectionMode(QAbstractItemView::SingleSelection);
    lvStages->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvStages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvStages->setContextMenuPolicy(Qt::CustomContextMenu);
    stageMenu = new QMenu(this);
    stageMenu->addAction(ActionAddStage);
    stageMenu->addAction(ActionEditStage);
    stageMenu->addAction(ActionDeleteStage);
    btAddStage = actionButton(tsStages, ActionAddStage, "btAddStage");
    btEditStage = actionButton(tsStages, ActionEditStage, "btEditStage");
    btDeleteStage = actionButton(tsStages, ActionDeleteStage, "btDeleteStage");
    auto* stageButtons = new QHBoxLayout;
    stageButtons->addWidget(btAddStage);
    stageButtons->addWidget(btEditStage);
    stageButtons->addWidget(btDeleteStage);
    stageButtons->addStretch();
    auto* stagesLayout = new QVBoxLayout(tsStages);
    stagesLayout->setContentsMargins(0, 0, 0, 0);
    stagesLayout->addWidget(lvStages);
    stagesLayout->addLayout(stageButtons);

    auto* top = new QGridLayout;
    top->addWidget(lbType, 0, 0);
    top->addWidget(cbTypeList, 0, 1);
    top->addWidget(lbProtocol, 1, 0);
    top->addWidget(cbProtocolList, 1, 1);
    top->addWidget(gbName, 0, 2, 2, 1);
    top->addWidget(rgProtocolModeBox, 0, 3, 2, 1);
    auto* protocolButtons = new QHBoxLayout;
    protocolButtons->addWidget(cbAutoPrint);
    protocolButtons->addStretch();
    protocolButtons->addWidget(btNewProtocol);
    protocolButtons->addWidget(btDeleteProtocol);
    protocolButtons->addWidget(btSaveProtocol);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(protocolButtons);
    layout->addWidget(PageControl1, 1);

    // activated fires only on a choice by the user, so setCurrentIndex calls made in code neither
    // run these handlers nor emit typeChanged/protocolChanged.
    connect(cbTypeList, &QComboBox::activated, this, [this] {
        cbTypeListChange();
        emit typeChanged();
    });
    connect(cbProtocolList, &QComboBox::activated, this, [this] {
        cbProtocolListChange();
        emit protocolChanged();
    });
    // isModified is false after a setText from code and true after typing, so loading a name
    // clears `modified` while editing the name sets it.
    connect(edProtocolName, &QLineEdit::textChanged, this, [this] {
        modified = edProtocolName->isModified();
        updateActions();
    });
    connect(rgProtocolMode, &QButtonGroup::idClicked, this, &TFrameProtocolEdit::rgProtocolModeClick);
    connect(cbAutoPrint, &QCheckBox::clicked, this, &TFrameProtocolEdit::cbAutoPrintClick);
    connect(ActionSaveProtocol, &QAction::triggered, this, &TFrameProtocolEdit::ActionSaveProtocolExecute);
    connect(ActionNewProtocol, &QAction::triggered, this, &TFrameProtocolEdit::ActionNewProtocolExecute);
    connect(ActionDeleteProtocol, &QAction::triggered, this, &TFrameProtocolEdit::ActionDeleteProtocolExecute);
    connect(ActionAddStage, &QAction::triggered, this, &TFrameProtocolEdit::ActionAddStageExecute);
    connect(ActionEditStage, &QAction::triggered, this, &TFrameProtocolEdit::ActionEditStageExecute);
    connect(ActionDeleteStage, &QAction::triggered, this, &TFrameProtocolEdit::ActionDeleteStageExecute);
    connect(lvStages, &QTreeWidget::itemDoubleClicked, this, [this] { ActionEditStageExecute(); });
    connect(lvStages, &QTreeWidget::itemSelectionChanged, this, [this] {
        updateStageActionCaptions();
        updateActions();
    });
    connect(lvStages, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { stageMenu->popup(lvStages->viewport()->mapToGlobal(at)); });

    retranslate();
    updateActions();
}

void TFrameProtocolEdit::retranslate()
{
    lbType->setText(tr("Tipo"));
    lbProtocol->setText(tr("Protocolo"));
    cbTypeList->setItemText(0, tr("Cinta"));
    cbTypeList->setItemText(1, tr("Ergómetro"));
    cbTypeList->setItemText(2, tr("ECG"));
    cbTypeList->setItemText(3, tr("Genérico"));
    gbName->setTitle(tr("Nombre:"));
    rgProtocolModeBox->setTitle(tr("Modo"));
    rbStages->setText(tr("Etapas"));
    rbRamp->setText(tr("Rampa"));
    cbAutoPrint->setText(tr("Impresión automática"));
    cbAutoPrint->setToolTip(tr("Imprime automáticamente al finalizar cada etapa"));
    ActionNewProtocol->setText(tr("Nuevo"));
    ActionDeleteProtocol->setText(tr("Eliminar"));
    ActionSaveProtocol->setText(tr("Guardar"));
    // Rebuilding the list also retranslates its column headers and the stage and phase texts.
    fillStageList();
}

QString TFrameProtocolEdit::selectedProtocolText() const
{
    // An empty string when no protocol is selected (index -1).
    return cbProtocolList->currentIndex() >= 0 ? cbProtocolList->currentText() : QString();
}

// The units must be read before the lists are filled, since the stage columns and parameters are
// shown in them. The type is forced to ECG (2) and the first protocol of that type is loaded.
void TFrameProtocolEdit::prepare()
{
    database->getConfigString("workingUnits/treadmillSpeed", speedUnits);
    database->getConfigString("workingUnits/treadmillIncline", inclineUnits);
    database->getConfigString("workingUnits/ergometerWorkload", workloadUnits);
    FrameRampConfig1->setUnits(speedUnits, inclineUnits);
    cbTypeList->setCurrentIndex(2);
    cbTypeListChange();
    cbProtocolList->setCurrentIndex(cbProtocolList->count() > 0 ? 0 : -1);
    cbProtocolListChange();
}

bool TFrameProtocolEdit::askSaveChanges()
{
    // Yes saves. If the save is refused or fails, `modified` stays true and the caller must not go
    // on. No discards the edits. Cancel or closing the box keeps them and returns false.
    if (!modified)
        return true;
    const QString text = tr("¿Desea guardar los cambios realizados en el protocolo") +
                         QString(" '%1'?").arg(loadedName);
    const auto answer = QMessageBox::question(this, tr("Atención"), text,
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        ActionSaveProtocolExecute();
        if (modified)
            return false;
    } else if (answer != QMessageBox::No) {
        return false;
    }
    modified = false;
    return true;
}

void TFrameProtocolEdit::cbTypeListChange()
{
    if (!askSaveChanges()) {
        // Restores the previous type without signals, so the refused choice leaves no trace.
        const QSignalBlocker block(cbTypeList);
        cbTypeList->setCurrentIndex(currentType);
        return;
    }
    currentType = cbTypeList->currentIndex();
    // Mode and auto-print of the current screen are kept as the defaults for the next new
    // protocol; checkedId is -1 with no button checked, which becomes stage mode (0).
    currentMode = std::max(0, rgProtocolMode->checkedId());
    currentAutoPrint = cbAutoPrint->isChecked();
    fillProtocolList();
    cbProtocolList->setCurrentIndex(cbProtocolList->count() > 0 ? 0 : -1);
    cbProtocolListChange();
}

void TFrameProtocolEdit::fillProtocolList()
{
    const QSignalBlocker block(cbProtocolList);
    cbProtocolList->clear();
    QStringList names;
    // Walks the database's name cursor for this type until it returns null.
    for (const char* name = database->getFirstProtocolName(currentType); name;
         name = database->getNextProtocolName(currentType))
        names << QString::fromStdString(name);
    names.sort();
    cbProtocolList->addItems(names);
}

void TFrameProtocolEdit::selectProtocolItem(const QString& name)
{
    const QSignalBlocker block(cbProtocolList);
    // A name not in the list gives index -1, leaving nothing selected.
    cbProtocolList->setCurrentIndex(cbProtocolList->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void TFrameProtocolEdit::cbProtocolListChange()
{
    // When the user keeps unsaved edits, the combo is put back on the protocol being edited.
    if (!askSaveChanges()) {
        selectProtocolItem(loadedName);
        return;
    }
    loadedName = selectedProtocolText();
    // Replaces the working copy with the stored protocol of that name.
    database->getProtocol(loadedName.toStdString(), protocol);
    edProtocolName->setText(loadedName);
    // Cleared after setText, whose textChanged handler also sets it from isModified.
    modified = false;
    showWorkingProtocol();
    rgProtocolModeBox->setEnabled(false);
    updateActions();
}

// Shows the working copy: its mode, auto-print flag, the page of its mode
// and its stages.
void TFrameProtocolEdit::showWorkingProtocol()
{
    ActionSaveProtocol->setVisible(true);
    ActionDeleteProtocol->setVisible(true);
    {
        // Signals are blocked so that showing a loaded protocol neither runs rgProtocolModeClick
        // nor counts as a click on auto-print.
        const QSignalBlocker blockMode(rgProtocolMode);
        const QSignalBlocker blockPrint(cbAutoPrint);
        const int mode = static_cast<int>(protocol.getMode());
        (mode == 1 ? rbRamp : rbStages)->setChecked(true);
        cbAutoPrint->setChecked(protocol.getAutoPrint());
    }
    if (protocol.getMode() == ProtocolMode::RAMP) {
        PageControl1->setCurrentWidget(tsRamp);
        // rampRecalcPending points to a flag set elsewhere; when it is set, the ramp is derived
        // again from the patient each time the ramp page is shown.
        if (rampRecalcPending && *rampRecalcPending)
            resetRampFromPatient();
    } else {
        PageControl1->setCurrentWidget(tsStages);
    }
    fillStageList();
}

void TFrameProtocolEdit::fillStageList()
{
    lvStages->clear();
    QStringList headers{tr("Id"), tr("Etapa"), tr("Duración")};
    std::vector<int> widths{25, 120, 70};
    // Treadmill protocols add speed and incline columns and ergometer protocols add workload; ECG
    // and generic get only the shared columns. A treadmill list thus has 7 columns.
    if (currentType == 0) {
        headers << tr("Velocidad") << tr("Inclinación");
        widths.insert(widths.end(), {70, 70});
    } else if (currentType == 1) {
        headers << tr("Carga de trabajo");
        widths.push_back(70);
    }
    headers << tr("Comentario/descripción") << tr("Imprime");
    widths.insert(widths.end(), {160, 40});
    lvStages->setColumnCount(headers.size());
    lvStages->setHeaderLabels(headers);
    // Each column is at least its header text plus 16 pixels wide, so translated headers are not
    // cut.
    for (int c = 0; c < static_cast<int>(widths.size()); ++c)
        lvStages->setColumnWidth(c, std::max(widths[c], lvStages->header()->fontMetrics().horizontalAdvance(
                                                             headers[c]) + 16));

    // Stages are numbered within their phase: phases rest, exercise, exercise, recovery show as
    // "1º Reposo", "1º Esfuerzo", "2º Esfuerzo", "1º Recuperación"; a phase outside 0–2 leaves the
    // cell empty.
    int counters[3] = {0, 0, 0};
    const QString phaseNames[3] = {tr("Reposo"), tr("Esfuerzo"), tr("Recuperación")};
    for (int i = 0; i < protocol.getStageCount(); ++i) {
        const TErgoProtocolStage& stage = protocol.getStage(i);
        const int phase = static_cast<int>(stage.getPhase());
        QString stageText;
        if (phase >= 0 && phase < 3)
            stageText = QString::asprintf("%iº ", ++counters[phase]) + phaseNames[phase];
        QStringList cells{QString::number(i + 1), stageText, TFormProtocolStageEdit::formatDuration(stage.getDuration())};
        auto value = [&stage](const char* name, const std::string& units) {
            // The parameter read in the working units, with one decimal and the unit name
            // appended.
            return formatDecimal1(stage.getParameter(name, units)) + " " + QString::fromStdString(units);
        };
        if (currentType == 0)
            cells << value("speed", speedUnits) << value("incline", inclineUnits);
        else if (currentType == 1)
            cells << value("workload", workloadUnits);
        QString comment = QString::fromStdString(stage.getComment());
        // Only the leading word is translated: "Dosis 2" becomes tr("Dosis") + " 2".
        if (comment.startsWith("Dosis"))
            comment = tr("Dosis") + comment.mid(5);
        cells << comment << (stage.getPrintStage() ? tr("Sí") : tr("No"));
        lvStages->addTopLevelItem(new QTreeWidgetItem(cells));
    }
    updateStageActionCaptions();
    updateActions();
}

int TFrameProtocolEdit::selectedRow() const
{
    const QList<QTreeWidgetItem*> items = lvStages->selectedItems();
    // The list allows a single selection, so the first selected item is the selected row, or -1
    // with none.
    return items.isEmpty() ? -1 : lvStages->indexOfTopLevelItem(items.first());
}

void TFrameProtocolEdit::updateStageActionCaptions()
{
    const int row = selectedRow();
    ActionEditStage->setText(tr("Modificar etapa..."));
    ActionDeleteStage->setText(tr("Eliminar etapa"));
    // With a selection the add action inserts before the selected stage and takes its number;
    // without one it appends after the last.
    if (row >= 0) {
        ActionAddStage->setText(tr("Insertar etapa #") + QString::number(row + 1));
        ActionEditStage->setText(tr("Modificar etapa #") + QString::number(row + 1));
        ActionDeleteStage->setText(tr("Eliminar etapa #") + QString::number(row + 1));
    } else {
        ActionAddStage->setText(tr("Agregar etapa #") + QString::number(lvStages->topLevelItemCount() + 1));
    }
}

void TFrameProtocolEdit::updateActions()
{
    // Save is enabled only while there are unsaved edits.
    ActionSaveProtocol->setEnabled(modified);
    const bool selected = selectedRow() >= 0;
    ActionEditStage->setEnabled(selected);
    ActionDeleteStage->setEnabled(selected);
}

// row is the stage to edit, or with adding the position to insert at (-1 appends). A new stage
// starts as rest, duration 60, zero parameters, no print and taking BP.
void TFrameProtocolEdit::runStageDialog(int row, bool adding)
{
    TFormProtocolStageEdit& d = *stageDialog;
    d.protocolType = currentType;
    if (adding) {
        d.phase = 0;
        d.duration = 60.0;
        d.workload = d.speed = d.incline = 0.0;
        d.comment.clear();
        d.printStage = false;
        d.takeBP = true;
    } else {
        const TErgoProtocolStage& stage = protocol.getStage(row);
        d.phase = static_cast<int>(stage.getPhase());
        d.duration = stage.getDuration();
        d.workload = stage.getParameter("workload", workloadUnits);
        d.speed = stage.getParameter("speed", speedUnits);
        d.incline = stage.getParameter("incline", inclineUnits);
        d.comment = QString::fromStdString(stage.getComment());
        d.printStage = stage.getPrintStage();
        d.takeBP = stage.getTakeBP();
    }
    d.showStepConfig();
    // A cancelled dialog leaves the protocol untouched.
    if (d.exec() != QDialog::Accepted)
        return;

    TErgoProtocolStage* stage = nullptr;
    if (adding) {
        const int at = row >= 0 ? row : protocol.getStageCount();
        stage = &protocol.insertStage(at);
        // A fresh stage: insertStage hands back a copy of the stage that
        // moved up, whose parameters the new stage must not inherit.
        *stage = TErgoProtocolStage();
    } else {
        stage = &protocol.getStage(row);
    }
    stage->setPhase(static_cast<StagePhase>(d.phase));
    stage->setDuration(d.duration);
    // Only the parameters of the protocol's type are written, in the working units.
    if (currentType == 0) {
        stage->setParameter("speed", d.speed, speedUnits);
        stage->setParameter("incline", d.incline, inclineUnits);
    } else if (currentType == 1) {
        stage->setParameter("workload", d.workload, workloadUnits);
    }
    stage->setComment(d.comment.toStdString());
    stage->setPrintStage(d.printStage);
    // The stage's visibility follows its print flag.
    stage->setStageVisible(d.printStage);
    stage->setTakeBP(d.takeBP);
    fillStageList();
    modified = true;
    updateActions();
}

void TFrameProtocolEdit::ActionAddStageExecute()
{
    runStageDialog(selectedRow(), true);
}

void TFrameProtocolEdit::ActionEditStageExecute()
{
    const int row = selectedRow();
    if (row >= 0)
        runStageDialog(row, false);
}

void TFrameProtocolEdit::ActionDeleteStageExecute()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    protocol.removeStage(row);
    fillStageList();
    modified = true;
    updateActions();
}

bool TFrameProtocolEdit::isValidProtocol() const
{
    const int n = protocol.getStageCount();
    // A valid protocol starts with rest. A single rest stage is enough only for ECG and generic
    // types. Otherwise, after the leading rest run and any exercise stages, something must remain
    // and all of it must be recovery. Rest, rest, exercise, recovery passes; rest, exercise fails
    // because nothing follows the exercise.
    if (n == 0 || protocol.getStage(0).getPhase() != StagePhase::REST)
        return false;
    if (n == 1)
        return currentType == 2 || currentType == 3;
    int i = 1;
    while (i < n && protocol.getStage(i).getPhase() == StagePhase::REST)
        ++i;
    if (i >= n)
        return false;
    while (i < n && protocol.getStage(i).getPhase() == StagePhase::EXERCISE)
        ++i;
    if (i >= n)
        return false;
    for (; i < n; ++i)
        if (protocol.getStage(i).getPhase() != StagePhase::RECOVERY)
            return false;
    return true;
}

void TFrameProtocolEdit::ActionSaveProtocolExecute()
{
    const QString name = edProtocolName->text().trimmed();
    if (name.isEmpty()) {
        QMessageBox::warning(this, tr("Atención"), tr("Debe ingresar un nombre para el protocolo"));
        edProtocolName->setFocus();
        return;
    }
    // The stage rules apply only in stage mode; a ramp's stages are built in confirmProtocol.
    if (protocol.getMode() == ProtocolMode::STAGE) {
        if (protocol.getStageCount() == 0) {
            QMessageBox::warning(this, tr("Atención"), tr("Debe crear alguna etapa para el protocolo"));
            return;
        }
        if (!isValidProtocol()) {
            QMessageBox::warning(
                this, tr("Atención"),
                tr("El protocolo no es válido.\n\nLos protocolos de ergómetro o cinta deben consistir de una etapa de "
                   "reposo, seguido de una o más etapas de esfuerzo, seguido de una o más etapas de "
                   "recuperación.\n\nLos protocolos genéricos pueden consistir en una única etapa de reposo."));
            return;
        }
    }
    // The name is written into the protocol as well as used as its key in the library.
    protocol.setName(name.toStdString());
    try {
        database->setProtocol(name.toStdString(), protocol);
    } catch (const std::exception& e) {
        // The library could not be written: the changes stay unsaved.
        QMessageBox::warning(this, tr("Atención"), QString::fromStdString(userErrorText(e)));
        return;
    }
    loadedName = name;
    modified = false;
    // The list is refilled to show a new or renamed protocol, and the saved one is loaded back
    // from the database; with `modified` cleared this causes no prompt.
    fillProtocolList();
    selectProtocolItem(name);
    cbProtocolListChange();
}

void TFrameProtocolEdit::ActionNewProtocolExecute()
{
    if (!askSaveChanges())
        return;
    {
        // No protocol is selected while the new one is unsaved; a later choice in the combo goes
        // through askSaveChanges.
        const QSignalBlocker block(cbProtocolList);
        cbProtocolList->setCurrentIndex(-1);
    }
    loadedName = tr("Protocolo nuevo");
    protocol.clearStages();
    // A new protocol takes the current type and the mode and auto-print last in use.
    protocol.setType(static_cast<ProtocolType>(currentType));
    protocol.setMode(static_cast<ProtocolMode>(currentMode));
    protocol.setAutoPrint(currentAutoPrint);
    protocol.setName(loadedName.toStdString());
    showWorkingProtocol();
    edProtocolName->setText(loadedName);
    rgProtocolModeBox->setEnabled(true);
    // Set after setText, whose textChanged handler would have cleared it, so the new protocol
    // counts as unsaved from the start.
    modified = true;
    edProtocolName->setFocus();
    if (protocol.getMode() == ProtocolMode::RAMP)
        resetRampFromPatient();
    updateActions();
}

void TFrameProtocolEdit::ActionDeleteProtocolExecute()
{
    const QString text = tr("¿Desea eliminar el protocolo") + QString(" '%1'?").arg(loadedName);
    if (QMessageBox::question(this, tr("Atención"), text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        // Deletes the protocol under its loaded name, not the possibly edited text of the name
        // field.
        database->deleteProtocol(loadedName.toStdString());
    } catch (const std::exception& e) {
        QMessageBox::warning(this, tr("Atención"), QString::fromStdString(userErrorText(e)));
        return;
    }
    // Cleared first so that loading the next protocol asks nothing about the deleted one.
    modified = false;
    fillProtocolList();
    cbProtocolList->setCurrentIndex(cbProtocolList->count() > 0 ? 0 : -1);
    cbProtocolListChange();
}

void TFrameProtocolEdit::rgProtocolModeClick(int mode)
{
    currentMode = mode;
    if (mode == 1) {
        PageControl1->setCurrentWidget(tsRamp);
        if (rampRecalcPending && *rampRecalcPending)
            resetRampFromPatient();
    } else {
        PageControl1->setCurrentWidget(tsStages);
    }
    // The mode goes straight into the working copy; the radio buttons are enabled only for a new
    // protocol, which is already marked modified.
    protocol.setMode(static_cast<ProtocolMode>(mode));
}

void TFrameProtocolEdit::cbAutoPrintClick(bool checked)
{
    currentAutoPrint = checked;
    protocol.setAutoPrint(checked);
}

bool TFrameProtocolEdit::eventFilter(QObject* watched, QEvent* event)
{
    // Any focus on the box, by click or by tab, counts as a change and enables Save; the event
    // itself still goes on to the box.
    if (watched == cbAutoPrint && event->type() == QEvent::FocusIn) {
        modified = true;
        updateActions();
    }
    return QWidget::eventFilter(watched, event);
}

void TFrameProtocolEdit::revert()
{
    // Drops the edits without asking and reloads the selected protocol from the database.
    modified = false;
    cbProtocolListChange();
}

bool TFrameProtocolEdit::confirmProtocol()
{
    // In ramp mode the stages are built from the ramp settings first; a failure shows its message
    // and stops before the save prompt.
    if (protocol.getMode() == ProtocolMode::RAMP && !buildRampStages())
        return false;
    if (!askSaveChanges())
        return false;
    try {
        // The protocol's name and type are remembered in the settings only after any save prompt
        // is answered.
        database->setConfigString("protocol/name", loadedName.toStdString());
        database->setConfigString("protocol/type", std::to_string(currentType));
    } catch (const std::exception&) {
        // The last confirmed protocol is remembered for nobody's use; a
        // settings store that cannot be written does not stop the study.
    }
    return true;
}

void TFrameProtocolEdit::resetRampFromPatient()
{
    // Units are given again before each ramp call, so a ramp uses the units last read by prepare.
    FrameRampConfig1->setUnits(speedUnits, inclineUnits);
    FrameRampConfig1->resetFromPatient();
}

bool TFrameProtocolEdit::buildRampStages()
{
    FrameRampConfig1->setUnits(speedUnits, inclineUnits);
    QString error;
    if (!FrameRampConfig1->buildStages(protocol, error)) {
        QMessageBox::warning(this, tr("Atención"), error);
        return false;
    }
    // The built stages are put in the working copy, so the stage list is refreshed to show them.
    fillStageList();
    return true;
}
