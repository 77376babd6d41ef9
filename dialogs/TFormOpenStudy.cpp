/*
 * Lists the database's studies in a table that can be narrowed and sorted, and returns the chosen
 * study to the caller. fillStudyList reads every study and its patient into entries, dropping
 * those whose accent-free, case-folded surname or name lacks the filter text. sortList then orders
 * entries and rebuilds the rows from them in that order, so a row's index is its entry's index.
 * actionOKExecute relies on that to find the entry, checks it is neither open nor gone from the
 * database, and only then accepts. Each showing clears the search, reloads the list and resets
 * studyId.
 */
#include "dialogs/TFormOpenStudy.h"

#include <QAction>
#include <QCollator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "dialogs/UiSupport.h"
#include "platform/StorageError.h"
#include "study/FixedText.h"
#include "study/PersonName.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

// Nothing here creates it; the header describes it as made at start-up and reused.
TFormOpenStudy* FormOpenStudy = nullptr;

// ---- size grip ----

TSizeGrip::TSizeGrip(QWidget* form) : QSizeGrip(form)
{
    setObjectName("TSizeGrip");
    // Without focus, Tab never stops on the grip.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::SizeFDiagCursor);
}

// ---- dialog ----

namespace {

// The order of the table's columns, which is also the order of the header labels, the widths and
// the row texts; ColumnCount is the number of columns.
enum Column { ColumnNumber = 0, ColumnSurname, ColumnName, ColumnDate, ColumnType, ColumnStatus, ColumnCount };

// Reads a stored date-time written as four digits of year and then two digits each for month, day,
// hour, minute and second.
QDateTime readDateTime(const std::string& text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Fewer than six numbers read gives an invalid QDateTime, which the list shows as an empty
    // date.
    if (std::sscanf(text.c_str(), "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) != 6)
        return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Numbers that scan but name no real date or time, such as month 13 or hour 25, also give an
    // invalid value.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

}  // namespace

// A null database falls back to the program's ergoDatabase, which may itself be null; every
// database use below checks for null.
TFormOpenStudy::TFormOpenStudy(QWidget* parent, TErgoDatabase* database)
    : QDialog(parent), database(database ? database : ergoDatabase)
{
    setObjectName("FormOpenStudy");
    setSizeGripEnabled(false);
    resize(800, 460);

    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    edSearchFilter = new QLineEdit(this);
    edSearchFilter->setObjectName("edSearchFilter");
    edSearchFilter->installEventFilter(this);
    btClearSearch = new QPushButton(this);
    btClearSearch->setObjectName("btClearSearch");
    btClearSearch->setAutoDefault(false);

    listStudies = new QTreeWidget(this);
    listStudies->setObjectName("listStudies");
    listStudies->setColumnCount(ColumnCount);
    listStudies->setRootIsDecorated(false);
    listStudies->setUniformRowHeights(true);
    listStudies->setAllColumnsShowFocus(true);
    listStudies->setSelectionMode(QAbstractItemView::SingleSelection);
    listStudies->setSelectionBehavior(QAbstractItemView::SelectRows);
    listStudies->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The widget's own sorting stays off: sortList orders the rows itself, so row i is always
    // entries[i], and actionOKExecute depends on that.
    listStudies->setSortingEnabled(false);
    // Clickable sections are needed for sectionClicked to reach listStudiesColumnClick.
    listStudies->header()->setSectionsClickable(true);
    listStudies->header()->setSortIndicatorShown(true);
    // The designed widths, widened with the font so the texts fit.
    const int widths[ColumnCount] = {70, 120, 120, 120, 70, 75};
    // The widths scale by the width of an 'M' over 8, and never shrink. With a 10-pixel 'M' the
    // surname column is 120 * 10 / 8 = 150. With a 6-pixel one, max(6, 8) keeps it at 120.
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    for (int c = 0; c < ColumnCount; ++c)
        listStudies->setColumnWidth(c, widths[c] * std::max(em, 8) / 8);

    ActionOK = new QAction(this);
    ActionOK->setObjectName("ActionOK");
    ActionCancel = new QAction(this);
    ActionCancel->setObjectName("ActionCancel");
    ActionOrganizer = new QAction(this);
    ActionOrganizer->setObjectName("ActionOrganizer");
    btOK = new QPushButton(this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");
    btCancel->setAutoDefault(false);
    btOrganizer = new QPushButton(this);
    btOrganizer->setObjectName("btOrganizer");
    btOrganizer->setAutoDefault(false);
    btRestore = new QPushButton(this);
    btRestore->setObjectName("btRestore");
    btRestore->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    auto* search = new QHBoxLayout;
    search->addWidget(Label1);
    search->addWidget(edSearchFilter, 1);
    search->addWidget(btClearSearch);
    layout->addLayout(search);
    layout->addWidget(listStudies, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btOrganizer);
    buttons->addWidget(btRestore);
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    buttons->addSpacing(16);
    layout->addLayout(buttons);
    sizeGrip = new TSizeGrip(this);
    // Lowered beneath the other widgets; showEvent places it in the bottom-right corner.
    sizeGrip->lower();

    // When typing leaves exactly one row, that row is selected, so OK is enabled and Enter opens
    // it.
    connect(edSearchFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        fillStudyList(text);
        if (listStudies->topLevelItemCount() == 1)
            listStudies->setCurrentItem(listStudies->topLevelItem(0));
    });
    connect(btClearSearch, &QPushButton::clicked, this, [this] {
        edSearchFilter->clear();
        fillStudyList(QString());
        listStudies->setFocus();
    });
    connect(listStudies->header(), &QHeaderView::sectionClicked, this, [this](int c) { listStudiesColumnClick(c); });
    connect(listStudies, &QTreeWidget::itemSelectionChanged, this, [this] { updateOK(); });
    connect(listStudies, &QTreeWidget::itemDoubleClicked, this, [this] { actionOKExecute(); });
    connect(ActionOK, &QAction::triggered, this, [this] { actionOKExecute(); });
    connect(ActionCancel, &QAction::triggered, this, [this] { actionCancelExecute(); });
    connect(ActionOrganizer, &QAction::triggered, this, [this] { actionOrganizerExecute(); });
    // The buttons trigger the actions instead of calling the handlers, so one handler serves both
    // the button and the action.
    connect(btOK, &QPushButton::clicked, ActionOK, &QAction::trigger);
    connect(btCancel, &QPushButton::clicked, ActionCancel, &QAction::trigger);
    connect(btOrganizer, &QPushButton::clicked, ActionOrganizer, &QAction::trigger);
    connect(btRestore, &QPushButton::clicked, this, [this] { btRestoreClick(); });

    retranslate();
    // No row is selected yet, so OK starts disabled.
    updateOK();
}

// Called again on each show, so the texts follow a language chosen while the dialog was hidden.
void TFormOpenStudy::retranslate()
{
    setWindowTitle(tr("Abrir estudio"));
    Label1->setText(tr("Buscar (apellido o nombre)"));
    btClearSearch->setText(tr("Ver todos"));
    listStudies->setHeaderLabels(
        {tr("Estudio N°"), tr("Apellido"), tr("Nombre"), tr("Fecha estudio"), tr("Tipo"), tr("Estado")});
    ActionOK->setText(tr("Aceptar"));
    ActionCancel->setText(tr("Cancelar"));
    ActionOrganizer->setText(tr("Organizador de estudios..."));
    // The buttons take their texts from the actions, so the two never differ.
    btOK->setText(ActionOK->text());
    btCancel->setText(ActionCancel->text());
    btOrganizer->setText(ActionOrganizer->text());
    btRestore->setText(tr("Restablecer datos"));
}

void TFormOpenStudy::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    retranslate();
    {
        // The blocker stops clear() from emitting textChanged. Without it the list would be filled
        // twice and a single-row list would be selected.
        const QSignalBlocker block(edSearchFilter);
        edSearchFilter->clear();
    }
    fillStudyList(QString());
    // A study chosen by an earlier OK is not carried into this showing.
    studyId = 0;
    edSearchFilter->setFocus();
    // The grip is moved to the bottom-right corner for the dialog's current size.
    sizeGrip->move(width() - sizeGrip->width(), height() - sizeGrip->height());
}

bool TFormOpenStudy::eventFilter(QObject* watched, QEvent* event)
{
    // For events on the search field, a true result from the shared helper consumes the event.
    if (searchArrowIntoList(watched, event, edSearchFilter, listStudies))
        return true;
    return QDialog::eventFilter(watched, event);
}

QString TFormOpenStudy::searchKey(const QString& text)
{
    // Canonical decomposition puts every accent in a mark of its own, which
    // is dropped: "Núñez" and "NUNEZ" both become "nunez", "Conceição"
    // "conceicao".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    // Reserving space is enough: dropping marks only shortens the text.
    QString key;
    key.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            key.append(c);
    return key.toCaseFolded();
}

void TFormOpenStudy::fillStudyList(const QString& filterText)
{
    // The filter gets the same key as the names, so "NÚÑEZ " matches a surname "Nuñez". An empty
    // or all-blank filter keeps every study.
    const QString filter = searchKey(filterText).trimmed();
    entries.clear();
    TErgoDatabase::StudyData record;
    // With no database the loop never runs and the list is empty. The same record is reused for
    // each study.
    for (bool more = database && database->getFirstStudy(record); more; more = database->getNextStudy(record)) {
        Entry entry;
        entry.id = record.id;
        TErgoDatabase::PatientData patient;
        const bool found = database->findPatient(record.patientId, patient);
        // A study whose patient is not found shows "--" for both surname and name.
        entry.surname = found ? QString::fromStdString(fieldText(patient.surname)) : QString("--");
        entry.name = found ? QString::fromStdString(fieldText(patient.name)) : QString("--");
        // A study without its patient matches only an empty filter.
        if (!filter.isEmpty() &&
            (!found || (!searchKey(entry.surname).contains(filter) && !searchKey(entry.name).contains(filter))))
            continue;
        entry.date = readDateTime(fieldText(record.studyDateTime));
        if (entry.date.isValid())
            entry.dateText = QLocale().toString(entry.date.date(), QLocale::ShortFormat) + " " +
                             QLocale().toString(entry.date.time(), QLocale::ShortFormat);
        const std::string type = fieldText(record.protocolType);
        // The stored type text is itself the translation key in the "TFormOpenStudy" context, so
        // an untranslated type shows as stored.
        entry.type = type.empty() ? QString() : QCoreApplication::translate("TFormOpenStudy", type.c_str());
        // Status 1 and 2 have texts; any other value shows empty.
        entry.status = record.status == 1   ? tr("Adquirido")
                       : record.status == 2 ? tr("Procesado")
                                            : QString();
        // Records which study this row is, so actionOKExecute can later tell whether that same
        // study still exists.
        entry.listed = database->listedStudy(record);
        entries.push_back(std::move(entry));
    }
    // The stored column and direction are applied again, so a refill keeps the operator's order.
    sortList();
}

QString TFormOpenStudy::shownStudy(const Entry& entry)
{
    // personName builds the name from surname and name; the result is empty when it gives nothing.
    const QString name =
        QString::fromStdString(personName({entry.surname.toStdString(), entry.name.toStdString()}));
    return name.isEmpty() ? QString::number(entry.id) : QString("%1 (%2)").arg(entry.id).arg(name);
}

// The order is written for direction +1; sortList multiplies the result by sortDirection to
// reverse it.
int TFormOpenStudy::compareEntries(const Entry& a, const Entry& b, int column)
{
    switch (column) {
    case ColumnNumber:
        // Direction +1 lists the highest number first.
        return (b.id > a.id) - (b.id < a.id);
    case ColumnDate:
        // Direction +1 lists the latest first; a study without a readable
        // date goes after every dated one, and such studies are equal.
        if (a.date.isValid() != b.date.isValid())
            return a.date.isValid() ? -1 : 1;
        if (!a.date.isValid())
            return 0;
        return (b.date > a.date) - (b.date < a.date);
    default: {
        // Surname, name and type pick their own fields; any other column, in practice
        // ColumnStatus, compares the status.
        const QString& x = column == ColumnSurname ? a.surname : column == ColumnName ? a.name
                           : column == ColumnType  ? a.type    : a.status;
        const QString& y = column == ColumnSurname ? b.surname : column == ColumnName ? b.name
                           : column == ColumnType  ? b.type    : b.status;
        // The comparison uses the locale's collation rules with letter case ignored, so the order
        // follows the user's language.
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const int c = collator.compare(x, y);
        return (c > 0) - (c < 0);
    }
    }
}

void TFormOpenStudy::sortList()
{
    // A stable sort on a strict order: equal entries keep the table's order.
    std::stable_sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
        // compare * direction < 0 reverses the order when the direction is -1 and keeps equal
        // entries equal.
        return compareEntries(a, b, sortColumn) * sortDirection < 0;
    });
    listStudies->setUpdatesEnabled(false);
    listStudies->clear();
    for (const Entry& e : entries)
        new QTreeWidgetItem(listStudies,
                            {QString::number(e.id), e.surname, e.name, e.dateText, e.type, e.status});
    // Direction +1 lists the highest number or the latest date first, which the header shows as
    // descending.
    listStudies->header()->setSortIndicator(sortColumn, sortDirection > 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
    listStudies->setUpdatesEnabled(true);
    // Clearing the rows drops the selection, so OK is updated to match.
    updateOK();
}

void TFormOpenStudy::listStudiesColumnClick(int column)
{
    // A second click on the same column reverses the order. A new column keeps the current
    // direction.
    if (column == sortColumn)
        sortDirection = -sortDirection;
    else
        sortColumn = column;
    // The selected study stays selected after the sort.
    const QTreeWidgetItem* current = listStudies->currentItem();
    // The selection is remembered by its id text, because sortList rebuilds every item.
    const QString selected = current && current->isSelected() ? current->text(ColumnNumber) : QString();
    sortList();
    if (!selected.isEmpty())
        for (int i = 0; i < listStudies->topLevelItemCount(); ++i)
            if (listStudies->topLevelItem(i)->text(ColumnNumber) == selected)
                listStudies->setCurrentItem(listStudies->topLevelItem(i));
}

void TFormOpenStudy::updateOK()
{
    const bool selected = !listStudies->selectedItems().isEmpty();
    ActionOK->setEnabled(selected);
    // Both the button and the action change together, so neither the Enter key nor the button can
    // run OK without a selection.
    btOK->setEnabled(selected);
}

void TFormOpenStudy::actionOKExecute()
{
    const QList<QTreeWidgetItem*> selected = listStudies->selectedItems();
    if (selected.isEmpty())
        return;
    // The rows are the entries, in order.
    const int row = listStudies->indexOfTopLevelItem(selected.first());
    // Guards against a row index outside entries.
    if (row < 0 || static_cast<std::size_t>(row) >= entries.size())
        return;
    // This is a copy: fillStudyList below clears entries, and the message still needs the chosen
    // row.
    const Entry chosen = entries[static_cast<std::size_t>(row)];
    studyId = chosen.id;
    chosenStudy = chosen.listed;
    // A study already open for editing is not handed on; studyId keeps its id but the dialog stays
    // open.
    if (database && database->isStudyOpen(studyId)) {
        QMessageBox::information(this, tr("Atención"), tr("El estudio seleccionado ya se encuentra abierto en edición"));
        return;
    }
    // Another program may have deleted the study since the list was read,
    // and given its id to a study of another patient.
    if (database && !isListed(*database, chosenStudy)) {
        Traza::getInstance()->print(1, "fOpenStudy. El estudio Id:%d ya no se encuentra en la base de datos", studyId);
        studyId = 0;
        chosenStudy = {};
        // The list is reloaded with the current filter, so the operator sees the studies as they
        // are now.
        fillStudyList(edSearchFilter->text());
        QMessageBox::information(this, tr("Atención"),
                                 tr("El estudio %1 ya no se encuentra en la base de datos.\nLa lista muestra "
                                    "ahora los estudios que contiene.")
                                     .arg(shownStudy(chosen)));
        return;
    }
    Traza::getInstance()->print(1, "Click fOpenStudy.btOk. Abriendo el estudio Id:%d", studyId);
    // Only this path accepts. The caller reads studyId and chosenStudy after the dialog returns
    // Accepted.
    accept();
}

void TFormOpenStudy::actionCancelExecute()
{
    traceClick("fOpenStudy", "Cancelar", "Click ");
    reject();
}

void TFormOpenStudy::actionOrganizerExecute()
{
    traceClick("fOpenStudy", "Organizador de estudios", "Click ");
    if (organizer)
        organizer();
    else
        QMessageBox::information(this, tr("Atención"), tr("El organizador de estudios no está disponible."));
    // The organizer may have changed the studies, so the list is reloaded in every case.
    fillStudyList(edSearchFilter->text());
}

void TFormOpenStudy::btRestoreClick()
{
    traceClick("fOpenStudy", "Restablecer datos", "Click ");
    WaitCursor wait;
    // The old rows are cleared and painted away before the long rebuild, so stale rows are not
    // shown while it runs.
    listStudies->clear();
    listStudies->repaint();
    try {
        if (database) {
            // The study table is rebuilt before the patient table.
            database->rebuildStudyTable();
            database->rebuildPatientTable();
        }
    } catch (const std::exception& e) {
        // An exception cannot cross the event loop: it is shown here.
        QMessageBox::critical(this, tr("Atención"), QString::fromStdString(userErrorText(e)));
    }
    // The list is reloaded even when the rebuild failed, showing whatever the tables now hold.
    fillStudyList(edSearchFilter->text());
}
