/*
 * A dialog that edits a list of strings: the list shows the items, one line edit serves both
 * adding and changing an item, and arrow buttons move the selected item. The line edit's enabled
 * state is the editing mode, and acEditUpdate runs after each change to match the buttons to it.
 * editMode records whether the check button appends the text or replaces the selected item; OK
 * copies the list back into targetList when one was given.
 */
#include "dialogs/TFormAuxConfig.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

TFormAuxConfig::TFormAuxConfig(QWidget* owner) : QDialog(owner)
{
    build();
}

// With a list, its items fill the widget and are also assigned to backupList; with a null list the
// table starts empty and OK writes nothing back.
TFormAuxConfig::TFormAuxConfig(QWidget* owner, const std::string& title, std::vector<std::string>* list)
    : QDialog(owner), targetList(list)
{
    build();
    setWindowTitle(QString::fromStdString(title));
    lAuxName->setText(QString::fromStdString(title));
    if (list) {
        for (const std::string& item : *list)
            lbAuxTable->addItem(QString::fromStdString(item));
        backupList = *list;
    }
    acEditUpdate();
}

void TFormAuxConfig::build()
{
    setObjectName("FormAuxConfig");
    lAuxName = new QLabel(this);
    lAuxName->setObjectName("lAuxName");
    QFont bold = lAuxName->font();
    bold.setBold(true);
    lAuxName->setFont(bold);
    lbAuxTable = new QListWidget(this);
    lbAuxTable->setObjectName("lbAuxTable");
    lbAuxTable->setSelectionMode(QAbstractItemView::SingleSelection);
    edAuxItem = new QLineEdit(this);
    edAuxItem->setObjectName("edAuxItem");
    edAuxItem->setEnabled(false);
    sbCheck = new QToolButton(this);
    sbCheck->setObjectName("sbCheck");
    sbCheck->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    sbCheck->setToolTip(tr("Aceptar"));
    sbCancel = new QToolButton(this);
    sbCancel->setObjectName("sbCancel");
    sbCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    sbCancel->setToolTip(tr("Cancelar"));
    btAdd = new QPushButton(tr("Agregar"), this);
    btAdd->setObjectName("btAdd");
    btEdit = new QPushButton(tr("Editar"), this);
    btEdit->setObjectName("btEdit");
    btDelete = new QPushButton(tr("Eliminar"), this);
    btDelete->setObjectName("btDelete");
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setArrowType(Qt::UpArrow);
    SpeedButton1->setText(">");
    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setObjectName("SpeedButton2");
    SpeedButton2->setArrowType(Qt::DownArrow);
    SpeedButton2->setText("<");
    btOK = new QPushButton(tr("&Aceptar"), this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton(tr("Cancelar"), this);
    btCancel->setObjectName("btCancel");
    // With autoDefault off these buttons do not become the default when focused, so OK stays the
    // dialog's default button.
    for (QPushButton* b : {btAdd, btEdit, btDelete, btCancel})
        b->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lAuxName);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(lbAuxTable, 1);
    auto* arrows = new QVBoxLayout;
    arrows->addStretch(1);
    arrows->addWidget(SpeedButton1);
    arrows->addWidget(SpeedButton2);
    arrows->addStretch(1);
    listRow->addLayout(arrows);
    layout->addLayout(listRow, 1);
    auto* editRow = new QHBoxLayout;
    editRow->addWidget(edAuxItem, 1);
    editRow->addWidget(sbCheck);
    editRow->addWidget(sbCancel);
    layout->addLayout(editRow);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btAdd);
    buttons->addWidget(btEdit);
    buttons->addWidget(btDelete);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);
    resize(460, 360);

    // A click with no current row, as after a delete, moves to the first row before the buttons
    // are updated.
    connect(lbAuxTable, &QListWidget::itemClicked, this, [this] {
        if (lbAuxTable->currentRow() < 0 && lbAuxTable->count() > 0)
            lbAuxTable->setCurrentRow(0);
        acEditUpdate();
    });
    connect(lbAuxTable, &QListWidget::itemSelectionChanged, this, [this] { acEditUpdate(); });
    connect(btAdd, &QPushButton::clicked, this, [this] { acEditExecute("acAdd"); });
    connect(btEdit, &QPushButton::clicked, this, [this] { acEditExecute("acEdit"); });
    connect(sbCheck, &QToolButton::clicked, this, [this] { sbCheckClick(); });
    connect(sbCancel, &QToolButton::clicked, this, [this] { sbCancelClick(); });
    connect(btDelete, &QPushButton::clicked, this, [this] { btDeleteClick(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    // Return confirms only while the edit is open.
    connect(edAuxItem, &QLineEdit::returnPressed, this, [this] {
        if (edAuxItem->isEnabled())
            sbCheckClick();
    });
    acEditUpdate();
}

void TFormAuxConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Each showing selects the first item, if any, and focuses the list.
    if (lbAuxTable->count() > 0)
        lbAuxTable->setCurrentRow(0);
    lbAuxTable->setFocus();
    acEditUpdate();
}

namespace {

// The selected row, or -1 when no item is selected.
int selectedRow(const QListWidget* list)
{
    const QList<QListWidgetItem*> items = list->selectedItems();
    return items.isEmpty() ? -1 : list->row(items.first());
}

} // namespace

// While editing only the check and cancel buttons work; otherwise Add is enabled, and Edit and
// Delete need a selected row. Not editing, the line edit mirrors the selected item, so acEdit
// starts from its text.
void TFormAuxConfig::acEditUpdate()
{
    const bool editing = edAuxItem->isEnabled();
    const int row = selectedRow(lbAuxTable);
    btAdd->setEnabled(!editing);
    // Editing and deleting need an item to act on.
    btEdit->setEnabled(!editing && row >= 0);
    btDelete->setEnabled(!editing && row >= 0);
    sbCheck->setEnabled(editing);
    sbCancel->setEnabled(editing);
    if (!editing && row >= 0)
        edAuxItem->setText(lbAuxTable->item(row)->text());
}

void TFormAuxConfig::acEditExecute(const QString& mode)
{
    // Edit without a selection does nothing; Add clears the edit so a new item starts empty.
    if (mode == QLatin1String("acEdit") && selectedRow(lbAuxTable) < 0)
        return;
    editMode = mode;
    if (mode == QLatin1String("acAdd"))
        edAuxItem->clear();
    edAuxItem->setEnabled(true);
    edAuxItem->setFocus();
    acEditUpdate();
}

void TFormAuxConfig::sbCheckClick()
{
    edAuxItem->setEnabled(false);
    if (editMode == QLatin1String("acAdd")) {
        // A new item goes at the end and becomes current.
        lbAuxTable->addItem(edAuxItem->text());
        lbAuxTable->setCurrentRow(lbAuxTable->count() - 1);
    } else if (editMode == QLatin1String("acEdit")) {
        // Without a selected item there is nothing to replace: the text is
        // never written at an index that names no item.
        const int row = selectedRow(lbAuxTable);
        if (row >= 0)
            lbAuxTable->item(row)->setText(edAuxItem->text());
    }
    acEditUpdate();
}

void TFormAuxConfig::sbCancelClick()
{
    // Ending editing drops the typed text: the acEditUpdate that follows puts the selected item's
    // text back.
    edAuxItem->setEnabled(false);
    acEditUpdate();
}

void TFormAuxConfig::btDeleteClick()
{
    const int row = selectedRow(lbAuxTable);
    if (row < 0)
        return;
    // takeItem hands the item over, so it is deleted here; the selection and current row are then
    // cleared, leaving nothing selected.
    delete lbAuxTable->takeItem(row);
    lbAuxTable->clearSelection();
    lbAuxTable->setCurrentRow(-1, QItemSelectionModel::Clear);
    acEditUpdate();
}

void TFormAuxConfig::SpeedButton1Click()
{
    const int row = selectedRow(lbAuxTable);
    // The first row, or no selection, cannot move up.
    if (row <= 0)
        return;
    QListWidgetItem* item = lbAuxTable->takeItem(row);
    // With A, B, C and B selected at row 1, B goes to row 0, giving B, A, C, and row 1 becomes
    // current.
    lbAuxTable->insertItem(row - 1, item);
    // The selection stays on the same row.
    lbAuxTable->setCurrentRow(row);
}

void TFormAuxConfig::SpeedButton2Click()
{
    const int row = selectedRow(lbAuxTable);
    // The last row, or no selection, cannot move down. The item below is put in at the selected
    // row: with A, B, C and B selected, C goes to row 1, giving A, C, B.
    if (row < 0 || row >= lbAuxTable->count() - 1)
        return;
    QListWidgetItem* item = lbAuxTable->takeItem(row + 1);
    lbAuxTable->insertItem(row, item);
    lbAuxTable->setCurrentRow(row);
}

void TFormAuxConfig::btOKClick()
{
    // The target is replaced by the list's items in their shown order; without a target the dialog
    // only closes with accept.
    if (targetList) {
        targetList->clear();
        for (int i = 0; i < lbAuxTable->count(); ++i)
            targetList->push_back(lbAuxTable->item(i)->text().toStdString());
    }
    accept();
}
