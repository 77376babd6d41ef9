#pragma once
#include <QDialog>
#include <QString>

class QAction;
class QPushButton;
class QTreeWidget;
class TErgoDatabase;
class TFormPatientData;

// "Lista de pacientes": the patient table, to create, modify, delete and
// choose patients. New and modified records are edited in the patient data
// dialog.
class TFormPatientList : public QDialog {
    Q_OBJECT
public:
    // The database is the program's ergoDatabase when none is given; the
    // data dialog is the program's FormPatientData when none is given.
    explicit TFormPatientList(QWidget* parent = nullptr, TErgoDatabase* database = nullptr,
                              TFormPatientData* dataDialog = nullptr);

    void fillList();
    void ActionOKExecute();
    void ActionNewExecute();
    void ActionEditExecute();
    void ActionDeleteExecute();
    void listPatientsColumnClick(int column);

    int selectedId = 0;
    QString selectedSurname;
    QString selectedName;
    QString selectedHospitalId;
    int sortColumn = 0;

    QTreeWidget* listPatients = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;
    QPushButton* btNew = nullptr;
    QPushButton* btEdit = nullptr;
    QPushButton* btDelete = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateActions();
    TFormPatientData* data() const;

    TErgoDatabase* database;
    TFormPatientData* dataDialog;
    QAction* ActionOK = nullptr;
    QAction* ActionCancel = nullptr;
    QAction* ActionNew = nullptr;
    QAction* ActionEdit = nullptr;
    QAction* ActionDelete = nullptr;
};

extern TFormPatientList* FormPatientList;
