#pragma once
#include <QDateTime>
#include <QDialog>
#include <QSizeGrip>
#include <QString>

#include <functional>
#include <vector>

#include "study/ListedStudy.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class TErgoDatabase;

// The size grip in the bottom-right corner of the resizable list windows.
class TSizeGrip : public QSizeGrip {
    Q_OBJECT
public:
    explicit TSizeGrip(QWidget* form);
};

// "Abrir estudio": the studies of the database with their patient, date,
// type and status, narrowed by a search on surname or name (letter case and
// accents ignored) and sorted by any column; OK hands the chosen study to
// the caller in chosenStudy (its id in studyId). A row whose study is no
// longer in the database (deleted, its id perhaps given to another study)
// is not handed on: the dialog says so and lists the studies as they are
// now. It also reaches the study organizer and can rebuild the study and
// patient tables from the study folder.
class TFormOpenStudy : public QDialog {
    Q_OBJECT
public:
    // One listed study.
    struct Entry {
        int id = 0;
        QString surname;
        QString name;
        QString dateText;
        QDateTime date;  // invalid when the stored text is not a date
        QString type;
        QString status;
        // The study the row shows, told from another given its id later.
        ListedStudy listed;
    };

    // The database is the program's ergoDatabase when none is given.
    explicit TFormOpenStudy(QWidget* parent = nullptr, TErgoDatabase* database = nullptr);

    // Refills the list with the studies whose patient matches the filter.
    void fillStudyList(const QString& filter);
    // Rebuilds the database's study and patient tables from the study files.
    void btRestoreClick();
    // The study organizer, which the program provides; without it the
    // button says the organizer is not available.
    void setOrganizer(std::function<void()> organizer) { this->organizer = std::move(organizer); }
    bool hasOrganizer() const { return static_cast<bool>(organizer); }

    // <0 when a sorts before b with direction +1 on the column, >0 after, 0
    // for equal; an order in the strict sense, so that sorting always ends.
    static int compareEntries(const Entry& a, const Entry& b, int column);
    // A text as the search compares it: lower case, without accents.
    static QString searchKey(const QString& text);
    // The study of a row as messages name it: "3 (Pérez Juana)"; the id
    // alone when the row has no name.
    static QString shownStudy(const Entry& entry);

    int studyId = 0;
    ListedStudy chosenStudy;
    int sortColumn = 0;
    int sortDirection = 1;

    QLineEdit* edSearchFilter = nullptr;
    QPushButton* btClearSearch = nullptr;
    QTreeWidget* listStudies = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;
    QPushButton* btOrganizer = nullptr;
    QPushButton* btRestore = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void sortList();
    void listStudiesColumnClick(int column);
    void actionOKExecute();
    void actionCancelExecute();
    void actionOrganizerExecute();
    void updateOK();

    TErgoDatabase* database;
    std::vector<Entry> entries;
    std::function<void()> organizer;
    QLabel* Label1 = nullptr;
    QAction* ActionOK = nullptr;
    QAction* ActionCancel = nullptr;
    QAction* ActionOrganizer = nullptr;
    TSizeGrip* sizeGrip = nullptr;
};

// The open-study dialog of the run, made at start-up and reused.
extern TFormOpenStudy* FormOpenStudy;
