/*
 * Shows every patient in the database by id, surname, name and clinical record number, and lets
 * the operator pick, add, edit or delete one. The list is read again on each show and after each
 * change. New and Edit run the patient-data dialog modally: the one passed in, or else the global
 * FormPatientData. OK copies the selected row's four texts into the selected* fields for the
 * caller. Edit, OK and Delete are enabled only while a row is selected.
 */
#include "dialogs/TFormPatientList.h"

#include <QAction>
#include <QCollator>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogs/TFormPatientData.h"
#include "study/FixedText.h"
#include "study/TVclErgoDatabase.h"

TFormPatientList* FormPatientList = nullptr;

// A null database falls back to ergoDatabase. The handlers return early when both are null.
TFormPatientList::TFormPatientList(QWidget* parent, TErgoDatabase* database, TFormPatientData* dataDialog)
    : QDialog(parent), database(database ? database : ergoDatabase), dataDialog(dataDialog)
{
    setObjectName("FormPatientList");
    setWindowTitle(tr("Lista de pacientes"));
    resize(520, 380);

    listPatients = new QTreeWidget(this);
    listPatients->setObjectName("listPatients");
    listPatients->setColumnCount(4);
    listPatients->setRootIsDecorated(false);
    listPatients->setAllColumnsShowFocus(true);
    listPatients->setSelectionMode(QAbstractItemView::SingleSelection);
    listPatients->setSelectionBehavior(QAbstractItemView::SelectRows);
    listPatients->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listPatients->header()->setSectionsClickable(true);
    listPatients->setHeaderLabels({tr("N°"), tr("Apellido"), tr("Nombre"), tr("Historia Clínica")});
    // Widths scale by the width of an 'M' over 8, never below 8. With a 10-pixel 'M' the number
    // column is 50 * 10 / 8 = 62 (integer division).
    const int em = std::max(fontMetrics().horizontalAdvance(QLatin1Char('M')), 8);
    listPatients->setColumnWidth(0, 50 * em / 8);
    for (int c = 1; c < 4; ++c)
        listPatients->setColumnWidth(c, 100 * em / 8);

    auto action = [this](const char* name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        return a;
    };
    ActionOK = action("ActionOK", tr("Aceptar"));
    ActionCancel = action("ActionCancel", tr("Cancelar"));
    ActionNew = action("ActionNew", tr("Nuevo..."));
    ActionEdit = action("ActionEdit", tr("Modificar..."));
    ActionDelete = action("ActionDelete", tr("Eliminar"));
    auto button = [this](const char* name, QAction* a) {
        auto* b = new QPushButton(a->text(), this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        // Each button triggers its action, so the button and the action run one handler.
        connect(b, &QPushButton::clicked, a, &QAction::trigger);
        return b;
    };
    btOK = button("btOK", ActionOK);
    btOK->setDefault(true);
    btCancel = button("btCancel", ActionCancel);
    btNew = button("btNew", ActionNew);
    btEdit = button("btEdit", ActionEdit);
    btDelete = button("btDelete", ActionDelete);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(listPatients, 1);
    auto* column = new QVBoxLayout;
    for (QPushButton* b : {btNew, btEdit, btDelete})
        column->addWidget(b);
    column->addStretch(1);
    column->addWidget(btOK);
    column->addWidget(btCancel);
    layout->addLayout(column);

    connect(ActionOK, &QAction::triggered, this, [this] { ActionOKExecute(); });
    connect(ActionCancel, &QAction::triggered, this, [this] { reject(); });
    connect(ActionNew, &QAction::triggered, this, [this] { ActionNewExecute(); });
    connect(ActionEdit, &QAction::triggered, this, [this] { ActionEditExecute(); });
    connect(ActionDelete, &QAction::triggered, this, [this] { ActionDeleteExecute(); });
    connect(listPatients, &QTreeWidget::itemSelectionChanged, this, [this] { updateActions(); });
    connect(listPatients, &QTreeWidget::itemDoubleClicked, this, [this] { ActionOKExecute(); });
    connect(listPatients->header(), &QHeaderView::sectionClicked, this, [this](int c) { listPatientsColumnClick(c); });
    updateActions();
}

// The global is read on each call, so a FormPatientData created after this dialog is still found.
TFormPatientData* TFormPatientList::data() const
{
    return dataDialog ? dataDialog : FormPatientData;
}

void TFormPatientList::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fillList();
    listPatients->setFocus();
}

void TFormPatientList::fillList()
{
    listPatients->clear();
    TErgoDatabase::PatientData p;
    // Rows come in the order the database returns them. With no database the list is empty.
    for (bool more = database && database->getFirstPatient(p); more; more = database->getNextPatient(p))
        new QTreeWidgetItem(listPatients, {QString::number(p.id), QString::fromStdString(fieldText(p.surname)),
                                           QString::fromStdString(fieldText(p.name)),
                                           QString::fromStdString(fieldText(p.hospitalID))});
    // Clearing the rows drops the selection, so the actions are disabled until a row is picked.
    updateActions();
}

void TFormPatientList::updateActions()
{
    const bool selected = !listPatients->selectedItems().isEmpty();
    for (QAction* a : {ActionOK, ActionEdit, ActionDelete})
        a->setEnabled(selected);
    for (QPushButton* b : {btOK, btEdit, btDelete})
        b->setEnabled(selected);
}

void TFormPatientList::listPatientsColumnClick(int column)
{
    sortColumn = column;
    QList<QTreeWidgetItem*> items;
    // The items are taken out, sorted and put back, so the sort always runs in ascending order.
    while (listPatients->topLevelItemCount() > 0)
        items << listPatients->takeTopLevelItem(0);
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(items.begin(), items.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        if (column == 0)
            return a->text(0).toInt() < b->text(0).toInt();
        // Other columns use the locale's collation with letter case ignored.
        return collator.compare(a->text(column), b->text(column)) < 0;
    });
    listPatients->addTopLevelItems(items);
    updateActions();
}

void TFormPatientList::ActionOKExecute()
{
    const QList<QTreeWidgetItem*> selected = listPatients->selectedItems();
    if (selected.isEmpty())
        return;
    // The id comes back from the row's text, so it is the id fillList wrote.
    selectedId = selected.first()->text(0).toInt();
    selectedSurname = selected.first()->text(1);
    selectedName = selected.first()->text(2);
    selectedHospitalId = selected.first()->text(3);
    accept();
}

void TFormPatientList::ActionNewExecute()
{
    TFormPatientData* dialog = data();
    if (!dialog || !database)
        return;
    // newPatient makes the dialog clear its fields and record when it is shown.
    dialog->newPatient = true;
    if (dialog->exec() != QDialog::Accepted)
        return;
    // The database gives the record an id no patient or study holds.
    database->addPatient(dialog->patientData);
    fillList();
}

void TFormPatientList::ActionEditExecute()
{
    const QList<QTreeWidgetItem*> selected = listPatients->selectedItems();
    TFormPatientData* dialog = data();
    if (selected.isEmpty() || !dialog || !database)
        return;
    const int id = selected.first()->text(0).toInt();
    dialog->newPatient = false;
    // The record is reset first, so a failed lookup leaves nothing from an earlier patient in the
    // dialog.
    dialog->patientData = TErgoDatabase::PatientData();
    if (!database->findPatient(id, dialog->patientData))
        return;
    // What the operator changes is what differs from this: a field another
    // program changes meanwhile stays as that program stored it.
    const TErgoDatabase::PatientData read = dialog->patientData;
    if (dialog->exec() != QDialog::Accepted)
        return;
    // The id is set again from the row before storing, so the record still names the patient that
    // was read.
    dialog->patientData.id = id;
    const bool stored = database->updatePatient(read, dialog->patientData);
    fillList();
    // A false result from updatePatient is reported as the patient no longer being in the
    // database.
    if (!stored)
        QMessageBox::information(this, tr("Atención"),
                                 tr("El paciente %1 ya no se encuentra en la base de datos: no se guardó ningún "
                                    "cambio.")
                                     .arg(id));
}

void TFormPatientList::ActionDeleteExecute()
{
    const QList<QTreeWidgetItem*> selected = listPatients->selectedItems();
    if (selected.isEmpty() || !database)
        return;
    const int id = selected.first()->text(0).toInt();
    // No is the default button, so pressing Enter keeps the patient.
    if (QMessageBox::question(this, tr("Atención"),
                              tr("ATENCIÓN: se eliminarán los datos del paciente seleccionado. Sólo se recomienda "
                                 "hacer esto si el paciente no tiene estudios asociados. ¿Desea eliminar los datos "
                                 "del paciente?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    database->deletePatient(id);
    fillList();
}
