#pragma once
#include <QDialog>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class TErgoStudy;

// Edits the report's user data: texts that print in place of the values the
// report computes under the same names.
class TFormReportDataEditor : public QDialog {
    Q_OBJECT
public:
    explicit TFormReportDataEditor(QWidget* owner = nullptr);

    void setStudy(TErgoStudy* value) { study = value; }
    // Fills the grid; throws TextError with the translated "reportData no
    // fue asignado" when the study has no report data.
    void FormShow();
    // Stores the grid, all or nothing, and closes with OK.
    void btOKClick();
    void retranslate();
    int exec() override;

    QLabel* Label1;
    QLabel* Label2;
    QTableWidget* dataGrid;
    QPushButton* btOK;
    QPushButton* btCancel;

    // The keys of the grid's rows.
    const std::vector<std::string>& keys() const { return keyList; }

private:
    TErgoStudy* study = nullptr;
    std::vector<std::string> keyList;
};

extern TFormReportDataEditor* FormReportDataEditor;
