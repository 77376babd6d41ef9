/*
 * Lists every study in the database with its patient's surname and name, its start date and its
 * status, and lets the operator delete studies, save them to a zip archive or load them from one.
 * The list is rebuilt from the database when the dialog is shown, on each change of the search
 * text, and after each delete, save or load. The entries vector holds the shown rows in the same
 * order as the tree's items, so a selected row maps back to its entry by index. Delete and save
 * act on the listing an entry kept, so a study given a reused id is never handled in place of the
 * one that was listed. Each button only triggers its action, and the popup menu shares those same
 * actions.
 */
#include "dialogs/TFormStudyOrganizer.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>

#include "dialogs/UiSupport.h"
#include "platform/StorageError.h"
#include "study/FixedText.h"
#include "study/PersonName.h"
#include "study/StudyArchive.h"
#include "study/TVclErgoDatabase.h"
#include "study/ZipArchive.h"
#include "trace/Traza.h"

TFormStudyOrganizer* FormStudyOrganizer = nullptr;

namespace {

// The columns in the order of the header labels set in retranslate; ColumnCount sizes both the
// tree and the width table.
enum Column { ColumnNumber = 0, ColumnSurname, ColumnName, ColumnDate, ColumnStatus, ColumnCount };

// The open-study dialog's column for each of ours (it has a type column
// before the status).
int openStudyColumn(int column)
{
    // Our status column is 4, but the open-study dialog's is 5, so sorting by status passes 5 to
    // compareEntries; columns 0 to 3 pass through unchanged.
    return column == ColumnStatus ? 5 : column;
}

// Expects four digits of year, then two digits each for month, day, hour, minute and second; fewer
// than six fields, or an impossible value such as month 13, gives an invalid QDateTime, and the
// row then shows no date.
QDateTime readDateTime(const std::string& text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text.c_str(), "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) != 6)
        return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

// Joins ids for a message, as "3, 7, 12"; an empty vector gives an empty text.
QString idList(const std::vector<int>& ids)
{
    QStringList texts;
    for (int id : ids)
        texts << QString::number(id);
    return texts.join(", ");
}

// Names the listed studies that were no longer in the database.
QString goneText(const QStringList& studies)
{
    return TFormStudyOrganizer::tr("Estos estudios ya no se encuentran en la base de datos: %1").arg(studies.join(", "));
}

} // namespace

// A null database falls back to the global ergoDatabase. With a null openStudy, no table rebuild
// is requested after a delete.
TFormStudyOrganizer::TFormStudyOrganizer(QWidget* parent, TErgoDatabase* database, TFormOpenStudy* openStudy)
    : QDialog(parent), database(database ? database : ergoDatabase), openStudy(openStudy)
{
    setObjectName("FormStudyOrganizer");
    resize(720, 440);

    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    edSearchFilter = new QLineEdit(this);
    edSearchFilter->setObjectName("edSearchFilter");
    // Lets searchArrowIntoList move the arrow keys from the search field into the list.
    edSearchFilter->installEventFilter(this);
    btClearSearch = new QPushButton(this);
    btClearSearch->setObjectName("btClearSearch");
    // With autoDefault off, Enter in the search field does not click this button.
    btClearSearch->setAutoDefault(false);

    listStudies = new QTreeWidget(this);
    listStudies->setObjectName("listStudies");
    listStudies->setColumnCount(ColumnCount);
    listStudies->setRootIsDecorated(false);
    listStudies->setUniformRowHeights(true);
    listStudies->setAllColumnsShowFocus(true);
    // Several rows can be selected at once, so one delete or save can cover many studies.
    listStudies->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listStudies->setSelectionBehavior(QAbstractItemView::SelectRows);
    listStudies->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Header clicks drive the sort through listStudiesColumnClick instead of the tree's own
    // sorting, which keeps row i equal to entries[i].
    listStudies->header()->setSectionsClickable(true);
    listStudies->header()->setSortIndicatorShown(true);
    listStudies->setContextMenuPolicy(Qt::CustomContextMenu);
    // The widths are given for an 'M' 8 pixels wide and scale with the font: with a 12-pixel 'M',
    // 70 becomes 70*12/8 = 105. A narrower 'M' counts as 8, so no column is made narrower than
    // this table.
    const int widths[ColumnCount] = {70, 120, 120, 120, 80};
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    for (int c = 0; c < ColumnCount; ++c)
        listStudies->setColumnWidth(c, widths[c] * std::max(em, 8) / 8);

    // The actions hold the handlers. Only delete and save are enabled or disabled by the
    // selection; load and close stay enabled.
    ActionDelete = new QAction(this);
    ActionDelete->setObjectName("ActionDelete");
    ActionArchiveSave = new QAction(this);
    ActionArchiveSave->setObjectName("ActionArchiveSave");
    ActionArchiveLoad = new QAction(this);
    ActionArchiveLoad->setObjectName("ActionArchiveLoad");
    ActionClose = new QAction(this);
    ActionClose->setObjectName("ActionClose");

    btDelete = new QPushButton(this);
    btDelete->setObjectName("btDelete");
    btArchiveSave = new QPushButton(this);
    btArchiveSave->setObjectName("btArchiveSave");
    btArchiveLoad = new QPushButton(this);
    btArchiveLoad->setObjectName("btArchiveLoad");
    btClose = new QPushButton(this);
    btClose->setObjectName("btClose");
    for (QPushButton* b : {btDelete, btArchiveSave, btArchiveLoad, btClose})
        b->setAutoDefault(false);

    // The context menu offers delete, save and load, but not close.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->addAction(ActionDelete);
    PopupMenu1->addAction(ActionArchiveSave);
    PopupMenu1->addAction(ActionArchiveLoad);

    auto* layout = new QVBoxLayout(this);
    auto* search = new QHBoxLayout;
    search->addWidget(Label1);
    search->addWidget(edSearchFilter, 1);
    search->addWidget(btClearSearch);
    layout->addLayout(search);
    layout->addWidget(listStudies, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btDelete);
    buttons->addWidget(btArchiveSave);
    buttons->addWidget(btArchiveLoad);
    buttons->addStretch(1);
    buttons->addWidget(btClose);
    buttons->addSpacing(16);
    layout->addLayout(buttons);
    // Lowered so the other widgets stack above it; showEvent moves it to the bottom-right corner.
    sizeGrip = new TSizeGrip(this);
    sizeGrip->lower();

    // Each keystroke reads every study from the database again.
    connect(edSearchFilter, &QLineEdit::textChanged, this, [this](const QString& text) { fillStudyList(text); });
    // Shows all studies again and gives the list the focus, so the arrow keys work at once.
    connect(btClearSearch, &QPushButton::clicked, this, [this] {
        edSearchFilter->clear();
        fillStudyList(QString());
        listStudies->setFocus();
    });
    connect(listStudies->header(), &QHeaderView::sectionClicked, this, [this](int c) { listStudiesColumnClick(c); });
    connect(listStudies, &QTreeWidget::itemSelectionChanged, this, [this] { updateActions(); });
    // The request's position is in viewport coordinates, so it is mapped to global coordinates for
    // the popup.
    connect(listStudies, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(listStudies->viewport()->mapToGlobal(at)); });
    connect(ActionDelete, &QAction::triggered, this, [this] { ActionDeleteExecute(); });
    connect(ActionArchiveSave, &QAction::triggered, this, [this] { ActionArchiveSaveExecute(); });
    connect(ActionArchiveLoad, &QAction::triggered, this, [this] { ActionArchiveLoadExecute(); });
    connect(ActionClose, &QAction::triggered, this, [this] { reject(); });
    connect(btDelete, &QPushButton::clicked, ActionDelete, &QAction::trigger);
    connect(btArchiveSave, &QPushButton::clicked, ActionArchiveSave, &QAction::trigger);
    connect(btArchiveLoad, &QPushButton::clicked, ActionArchiveLoad, &QAction::trigger);
    connect(btClose, &QPushButton::clicked, ActionClose, &QAction::trigger);

    // Texts are set only after every widget exists. updateActions then disables delete and save,
    // since nothing is selected yet.
    retranslate();
    updateActions();
}

// The button texts are copied from their actions so the two always match. The file dialogs are
// retitled only if they already exist.
void TFormStudyOrganizer::retranslate()
{
    setWindowTitle(tr("Organizador de estudios"));
    Label1->setText(tr("Buscar (apellido o nombre)"));
    btClearSearch->setText(tr("Ver todos"));
    listStudies->setHeaderLabels({tr("Estudio N°"), tr("Apellido"), tr("Nombre"), tr("Fecha estudio"), tr("Estado")});
    ActionDelete->setText(tr("Eliminar"));
    ActionArchiveSave->setText(tr("Guardar en archivo..."));
    ActionArchiveLoad->setText(tr("Recuperar de archivo..."));
    ActionClose->setText(tr("Cerrar"));
    btDelete->setText(ActionDelete->text());
    btArchiveSave->setText(ActionArchiveSave->text());
    btArchiveLoad->setText(ActionArchiveLoad->text());
    btClose->setText(ActionClose->text());
    if (SaveDialog)
        SaveDialog->setNameFilter(tr("Estudios archivados (*.zip)"));
    if (OpenDialog)
        OpenDialog->setNameFilter(tr("Estudios archivados (*.zip)"));
}

// Also sets SaveDialog or OpenDialog through the reference, which is why the save and load
// handlers can use those members right after this call.
QFileDialog* TFormStudyOrganizer::fileDialog(bool save)
{
    // Made on first use: a file dialog watches the file system while it
    // exists.
    QFileDialog*& dialog = save ? SaveDialog : OpenDialog;
    if (dialog == nullptr) {
        dialog = new QFileDialog(this);
        dialog->setObjectName(save ? "SaveDialog" : "OpenDialog");
        dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // A name typed without an extension gets ".zip" added.
        dialog->setDefaultSuffix("zip");
        dialog->setNameFilter(tr("Estudios archivados (*.zip)"));
    }
    return dialog;
}

void TFormStudyOrganizer::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    {
        // Clears the search with its signals blocked, so the clear does not start a second fill
        // before the one below.
        const QSignalBlocker block(edSearchFilter);
        edSearchFilter->clear();
    }
    fillStudyList(QString());
    // lastStudyId is reset on each show and set again by the save handler.
    lastStudyId = 0;
    edSearchFilter->setFocus();
    // Pins the grip to the bottom-right corner at the dialog's current size.
    sizeGrip->move(width() - sizeGrip->width(), height() - sizeGrip->height());
}

bool TFormStudyOrganizer::eventFilter(QObject* watched, QEvent* event)
{
    if (searchArrowIntoList(watched, event, edSearchFilter, listStudies))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TFormStudyOrganizer::fillStudyList(const QString& filterText)
{
    // Both the filter and each name go through searchKey, so they compare in the same form.
    // Trimming afterwards makes a filter of blanks show every study.
    const QString filter = TFormOpenStudy::searchKey(filterText).trimmed();
    entries.clear();
    TErgoDatabase::StudyData record;
    // A null database gives an empty list, because the walk never starts.
    for (bool more = database && database->getFirstStudy(record); more; more = database->getNextStudy(record)) {
        TFormOpenStudy::Entry entry;
        entry.id = record.id;
        TErgoDatabase::PatientData patient;
        const bool found = database->findPatient(record.patientId, patient);
        // A study whose patient is not found shows "--". Any non-empty filter then drops it.
        entry.surname = found ? QString::fromStdString(fieldText(patient.surname)) : QString("--");
        entry.name = found ? QString::fromStdString(fieldText(patient.name)) : QString("--");
        if (!filter.isEmpty() && (!found || (!TFormOpenStudy::searchKey(entry.surname).contains(filter) &&
                                             !TFormOpenStudy::searchKey(entry.name).contains(filter))))
            continue;
        entry.date = readDateTime(fieldText(record.studyDateTime));
        // An unreadable date leaves dateText empty, and entry.date stays invalid for sorting.
        if (entry.date.isValid())
            entry.dateText = QLocale().toString(entry.date.date(), QLocale::ShortFormat) + " " +
                             QLocale().toString(entry.date.time(), QLocale::ShortFormat);
        // Status 1 reads "Adquirido", 2 reads "Procesado", and any other value is left blank.
        entry.status = record.status == 1 ? tr("Adquirido") : record.status == 2 ? tr("Procesado") : QString();
        // The listing is kept so that delete and export later act on this exact study, not just on
        // its id.
        entry.listed = database->listedStudy(record);
        entries.push_back(std::move(entry));
    }
    sortList();
}

void TFormStudyOrganizer::sortList()
{
    // The product with sortDirection, which is +1 or -1, reverses the order: with -1, a comes
    // first when compareEntries is positive. The sort is stable, so equal entries keep their
    // database order.
    std::stable_sort(entries.begin(), entries.end(), [this](const TFormOpenStudy::Entry& a, const TFormOpenStudy::Entry& b) {
        return TFormOpenStudy::compareEntries(a, b, openStudyColumn(sortColumn)) * sortDirection < 0;
    });
    // Repainting is paused while the list is rebuilt. clear() drops the selection, so
    // updateActions below disables delete and save.
    listStudies->setUpdatesEnabled(false);
    listStudies->clear();
    // The items are created in entries order, and selectedEntries relies on that.
    for (const TFormOpenStudy::Entry& e : entries)
        new QTreeWidgetItem(listStudies, {QString::number(e.id), e.surname, e.name, e.dateText, e.status});
    listStudies->header()->setSortIndicator(sortColumn, sortDirection > 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
    listStudies->setUpdatesEnabled(true);
    updateActions();
}

void TFormStudyOrganizer::listStudiesColumnClick(int column)
{
    // Clicking the same column again flips the direction. Another column keeps the current
    // direction.
    if (column == sortColumn)
        sortDirection = -sortDirection;
    else
        sortColumn = column;
    sortList();
}

void TFormStudyOrganizer::updateActions()
{
    const bool selected = !listStudies->selectedItems().isEmpty();
    ActionDelete->setEnabled(selected);
    ActionArchiveSave->setEnabled(selected);
    btDelete->setEnabled(selected);
    btArchiveSave->setEnabled(selected);
}

std::vector<TFormOpenStudy::Entry> TFormStudyOrganizer::selectedEntries() const
{
    // The rows are the entries, in order.
    std::vector<TFormOpenStudy::Entry> chosen;
    // Bounded by both counts, so a row with no entry is never read.
    for (int i = 0; i < listStudies->topLevelItemCount() && static_cast<std::size_t>(i) < entries.size(); ++i)
        if (listStudies->topLevelItem(i)->isSelected())
            chosen.push_back(entries[static_cast<std::size_t>(i)]);
    return chosen;
}

void TFormStudyOrganizer::ActionDeleteExecute()
{
    const std::vector<TFormOpenStudy::Entry> chosen = selectedEntries();
    if (chosen.empty() || !database)
        return;
    // A single open study stops the whole delete before the question is asked. The question
    // defaults to No.
    for (const TFormOpenStudy::Entry& entry : chosen)
        if (database->isStudyOpen(entry.id)) {
            QMessageBox::information(this, tr("Atención"),
                                     tr("El estudio seleccionado se encuentra abierto en edición.\nAntes de "
                                        "eliminarlo debe cerrar la ventana correspondiente."));
            return;
        }
    if (QMessageBox::question(this, tr("Atención"),
                              tr("ATENCIÓN: se eliminará el ECG y todos los archivos\nasociados al estudio "
                                 "seleccionado. ¿Desea eliminar este estudio?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Each study on its own: one that cannot be deleted does not keep the
    // others, and is named afterwards.
    auto* files = dynamic_cast<TVclErgoDatabase*>(database);
    std::vector<int> failed;
    // Why a delete was refused (another program has the study open).
    QStringList refusals;
    // The listed studies another program deleted meanwhile: a study given
    // the id of one since is never deleted in its place.
    QStringList gone;
    for (const TFormOpenStudy::Entry& entry : chosen) {
        const int id = entry.id;
        try {
            // False means this listing no longer matches the database: the study counts as gone,
            // not failed, and nothing else is deleted in its place.
            if (!database->deleteListedStudy(entry.listed)) {
                gone << TFormOpenStudy::shownStudy(entry);
                Traza::getInstance()->print(1, "fStudyOrganizer.El estudio Id:%d ya no se encuentra en la base de datos",
                                            id);
                continue;
            }
            std::error_code ec;
            // A reported delete is checked: if the study is still listed, or its study file still
            // exists, it counts as failed. When database is not a TVclErgoDatabase, only the
            // listing is checked. With the error_code form, a file-system error gives false
            // instead of throwing.
            const bool left = isListed(*database, entry.listed) ||
                              (files && std::filesystem::exists(files->studyFile(id, "study").path(), ec));
            if (left) {
                failed.push_back(id);
                Traza::getInstance()->print(1, "fStudyOrganizer.No se pudo eliminar el estudio Id:%d", id);
                continue;
            }
            Traza::getInstance()->printText(1, "Estudio eliminado Id:" + std::to_string(id));
        } catch (const std::exception& e) {
            failed.push_back(id);
            refusals << QString::fromStdString(userErrorText(e));
            Traza::getInstance()->printText(
                1, "fStudyOrganizer.Error al eliminar el estudio Id:" + std::to_string(id) + ": " + e.what());
        }
    }
    // Only a delete that took place rebuilds the tables: one refused
    // changes no index file.
    if (openStudy && failed.size() + gone.size() < chosen.size())
        openStudy->btRestoreClick();
    // Refilled with the current filter whatever the outcome, so deleted rows disappear and gone
    // rows are dropped.
    fillStudyList(edSearchFilter->text());
    QStringList problems;
    if (!failed.empty())
        problems << tr("No se pudieron eliminar los estudios: %1").arg(idList(failed)) << refusals;
    if (!gone.empty())
        problems << goneText(gone);
    if (!problems.empty())
        QMessageBox::warning(this, tr("Atención"), problems.join("\n\n"));
}

// Adds the person names of the first three selections after the prefix, and "_etc" when there are
// more: 4 studies give prefix_[A]_[B]_[C]_etc.zip. Every '/' in the whole name becomes '_', the
// prefix's included.
QString TFormStudyOrganizer::proposedArchiveName(const QString& prefix,
                                                 const std::vector<std::pair<QString, QString>>& selected)
{
    QString name = prefix;
    for (std::size_t i = 0; i < selected.size() && i < 3; ++i) {
        const std::string person = personName({selected[i].first.toStdString(), selected[i].second.toStdString()});
        name += "_[" + QString::fromStdString(person) + "]";
        name.replace('/', '_');
    }
    if (selected.size() > 3)
        name += "_etc";
    return name + ".zip";
}

void TFormStudyOrganizer::ActionArchiveSaveExecute()
{
    const std::vector<TFormOpenStudy::Entry> chosen = selectedEntries();
    if (chosen.empty() || !database)
        return;
    for (const TFormOpenStudy::Entry& entry : chosen) {
        // Stops at the first open study; otherwise lastStudyId ends as the last chosen id, and
        // only that id is traced after a save.
        lastStudyId = entry.id;
        if (database->isStudyOpen(entry.id)) {
            QMessageBox::information(
                this, tr("Atención"),
                tr("El estudio seleccionado se encuentra abierto en edición, ciérrelo y vuelva a intentar"));
            return;
        }
    }
    std::vector<std::pair<QString, QString>> names;
    for (const TFormOpenStudy::Entry& entry : chosen)
        names.emplace_back(entry.name, entry.surname);
    fileDialog(true)->selectFile(proposedArchiveName(tr("Archivo ECG portatil"), names));
    // A cancel also clears the selection, as every other exit path does.
    if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty()) {
        listStudies->clearSelection();
        return;
    }
    const QString fileName = SaveDialog->selectedFiles().first();

    // A study without its own file has nothing to archive: it is left out
    // and named, never reported as saved. Looked at in the folder held, a
    // link as a link: the export says why it archives no such file.
    auto* files = dynamic_cast<TVclErgoDatabase*>(database);
    std::vector<ListedStudy> listed;
    std::vector<int> missing;
    for (const TFormOpenStudy::Entry& entry : chosen) {
        struct stat st {};
        // A false status means there is no study file, so the id is named as missing. Without a
        // TVclErgoDatabase, every entry is exported.
        if (files && !files->studyFile(entry.id, "study").status(st))
            missing.push_back(entry.id);
        else
            listed.push_back(entry.listed);
    }
    // The listed studies another program deleted meanwhile: a study given
    // the id of one since is never archived in its place.
    QStringList gone;
    {
        WaitCursor wait;
        try {
            // When every chosen study lacks its file, nothing is exported, and this goes through
            // the error path below.
            if (listed.empty())
                throw std::runtime_error(tr("ninguno de los estudios tiene archivos").toStdString());
            // The export returns the ids it found gone. They are matched back to the chosen
            // entries to get names to show.
            for (int id : database->exportListedStudies(listed, fileName.toStdString()))
                for (const TFormOpenStudy::Entry& entry : chosen)
                    if (entry.id == id)
                        gone << TFormOpenStudy::shownStudy(entry);
        } catch (const std::exception& e) {
            Traza::getInstance()->printText(1, std::string("fStudyOrganizer.Error al guardar estudio en archivo: ") +
                                                   e.what());
            listStudies->clearSelection();
            QMessageBox::critical(this, tr("Error"),
                                  tr("Error al guardar estudio en archivo: ") + QString::fromStdString(userErrorText(e)));
            return;
        } catch (...) {
            Traza::getInstance()->printText(1, "fStudyOrganizer.Error no especificado al guardar estudio en archivo");
            listStudies->clearSelection();
            QMessageBox::critical(this, tr("Error"), tr("Error no especificado al guardar estudio en archivo"));
            return;
        }
    }
    listStudies->clearSelection();
    if (!gone.empty()) {
        Traza::getInstance()->printText(1, "fStudyOrganizer.Estudios que ya no se encuentran en la base de datos: " +
                                               gone.join(", ").toStdString());
        fillStudyList(edSearchFilter->text());
    }
    // When every exported listing was gone, nothing was archived. listed is never empty here,
    // because an empty list throws above.
    if (gone.size() == static_cast<qsizetype>(listed.size())) {
        // Nothing was archived, and no archive written.
        QStringList problems{goneText(gone)};
        if (!missing.empty())
            problems << tr("No se pudieron guardar los estudios: %1").arg(idList(missing));
        QMessageBox::warning(this, tr("Atención"), problems.join("\n"));
        return;
    }
    Traza::getInstance()->print(1, "Estudio guardado en zip Id:%d", lastStudyId);
    QString text = tr("El estudio se guardó en el archivo %1").arg(fileName);
    if (!missing.empty())
        text += "\n" + tr("No se pudieron guardar los estudios: %1").arg(idList(missing));
    if (!gone.empty())
        text += "\n" + goneText(gone);
    QMessageBox::information(this, tr("Organizador de estudios"), text);
}

// Takes the set of ids before the import, so afterwards the new studies can be counted even when
// the import throws partway.
void TFormStudyOrganizer::ActionArchiveLoadExecute()
{
    if (!database || fileDialog(false)->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty())
        return;
    const QString fileName = OpenDialog->selectedFiles().first();
    std::set<int> before;
    TErgoDatabase::StudyData record;
    for (bool more = database->getFirstStudy(record); more; more = database->getNextStudy(record))
        before.insert(record.id);

    QString error;
    int id = 0;
    std::size_t listed = 0;
    {
        WaitCursor wait;
        try {
            // The studies the archive lists, to name those that did not come in.
            {
                // Counts the distinct StudyID= lines in the zip comment as the studies the archive
                // lists. If the zip cannot be opened, the import is never attempted.
                const ZipArchive zip = ZipArchive::openForReading(fileName.toStdString());
                std::set<int> ids;
                for (const std::string& line : StudyArchive::sectionLines(zip.getComment()))
                    if (line.rfind("StudyID=", 0) == 0)
                        ids.insert(StudyArchive::studyIdOf(line));
                listed = ids.size();
            }
            // A returned id of 0 is treated below as nothing imported.
            id = database->importArchive(fileName.toStdString());
        } catch (const std::exception& e) {
            Traza::getInstance()->printText(1, std::string("fStudyOrganizer.Error al cargar estudio de archivo ") +
                                                   e.what());
            error = tr("Error al cargar estudio de archivo: ") + QString::fromStdString(userErrorText(e));
        } catch (...) {
            Traza::getInstance()->printText(1, "fStudyOrganizer.Error no especificado al cargar estudio de archivo");
            error = tr("Error no especificado al cargar estudio de archivo");
        }
        // Refilled even after an error, so studies imported before it appear in the list.
        fillStudyList(edSearchFilter->text());
    }
    std::size_t imported = 0;
    // Counts every id absent from the earlier set, and reports that count even with an error.
    for (bool more = database->getFirstStudy(record); more; more = database->getNextStudy(record))
        imported += before.count(record.id) == 0;
    if (!error.isEmpty()) {
        if (imported > 0)
            error += "\n" + tr("Estudios recuperados antes del error: %1").arg(imported);
        QMessageBox::critical(this, tr("Error"), error);
        return;
    }
    // Either no id was returned, or no new id appeared; the message then depends on whether the
    // archive listed any study.
    if (id == 0 || imported == 0) {
        Traza::getInstance()->printText(1, "fStudyOrganizer.Ningún estudio recuperado de " + fileName.toStdString());
        // An archive that lists no study is no archive of studies; one whose
        // studies all lack their data file came incomplete or damaged.
        QMessageBox::warning(this, tr("Atención"),
                             listed == 0
                                 ? tr("El archivo %1 no contiene ningún estudio. Elija un archivo guardado con "
                                      "«Guardar en archivo...» del organizador de estudios.")
                                       .arg(fileName)
                                 : tr("No se recuperó ningún estudio del archivo %1").arg(fileName) + "\n" +
                                       tr("Sus estudios están incompletos o dañados: copie el archivo otra vez "
                                          "entero desde donde se guardó y vuelva a intentarlo."));
        return;
    }
    Traza::getInstance()->print(1, "Estudio recuperado de zip Id:%d", id);
    QString text = tr("Estudio recuperado con el número ") + QString::number(id);
    // If 5 studies were listed and 3 came in, the message reads "2 of 5".
    if (listed > imported)
        text += "\n" + tr("No se pudieron recuperar %1 de los %2 estudios del archivo.").arg(listed - imported).arg(listed);
    QMessageBox::information(this, tr("Organizador de estudios"), text);
}
