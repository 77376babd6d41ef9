#pragma once
#include <QDialog>
#include <QString>

#include <vector>

#include "dialogs/TFormOpenStudy.h"

class QAction;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class TErgoDatabase;

// "Organizador de estudios": the stored studies listed as in the open-study
// dialog, several selectable at once, to delete them with their files, write
// them into a zip archive or read the studies of an archive back in. A study
// open in a study window is never deleted or archived, nor is a study that
// another program gave the id of a listed one after deleting it: a row acts
// on the study it shows or on none. Every study that could not be deleted,
// archived or read back, or was no longer there, is named to the operator.
class TFormStudyOrganizer : public QDialog {
    Q_OBJECT
public:
    // The database is the program's ergoDatabase when none is given; the
    // open-study dialog, when given, is refilled after a deletion.
    explicit TFormStudyOrganizer(QWidget* parent = nullptr, TErgoDatabase* database = nullptr,
                                 TFormOpenStudy* openStudy = nullptr);

    void fillStudyList(const QString& filterText);
    void ActionDeleteExecute();
    void ActionArchiveSaveExecute();
    void ActionArchiveLoadExecute();

    // The file name proposed for an archive of the selected entries, each
    // given as (name, surname), in list order.
    static QString proposedArchiveName(const QString& prefix, const std::vector<std::pair<QString, QString>>& selected);

    int sortColumn = 0;
    int sortDirection = 1;
    int lastStudyId = 0;

    QLineEdit* edSearchFilter = nullptr;
    QPushButton* btClearSearch = nullptr;
    QTreeWidget* listStudies = nullptr;
    QPushButton* btDelete = nullptr;
    QPushButton* btArchiveSave = nullptr;
    QPushButton* btArchiveLoad = nullptr;
    QPushButton* btClose = nullptr;
    // The archive's file dialogs, made on first use.
    QFileDialog* SaveDialog = nullptr;
    QFileDialog* OpenDialog = nullptr;
    QMenu* PopupMenu1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void sortList();
    void listStudiesColumnClick(int column);
    void updateActions();
    // The entries of the selected rows, in list order.
    std::vector<TFormOpenStudy::Entry> selectedEntries() const;
    QFileDialog* fileDialog(bool save);

    TErgoDatabase* database;
    TFormOpenStudy* openStudy;
    std::vector<TFormOpenStudy::Entry> entries;
    QLabel* Label1 = nullptr;
    QAction* ActionDelete = nullptr;
    QAction* ActionArchiveSave = nullptr;
    QAction* ActionArchiveLoad = nullptr;
    QAction* ActionClose = nullptr;
    TSizeGrip* sizeGrip = nullptr;
};

// The organizer of the program, made at start-up.
extern TFormStudyOrganizer* FormStudyOrganizer;
