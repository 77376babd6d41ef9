#pragma once
#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

// One reference table (health plans, doctors, indications, ...) edited as
// an ordered list of texts: add, edit, delete and reorder, and on OK the
// caller's list takes the edited items; Cancel leaves it untouched. The
// caller saves the tables.
class TFormAuxConfig : public QDialog {
    Q_OBJECT
public:
    explicit TFormAuxConfig(QWidget* owner = nullptr);
    TFormAuxConfig(QWidget* owner, const std::string& title, std::vector<std::string>* list);

    void acEditUpdate();
    void acEditExecute(const QString& mode);
    void sbCheckClick();
    void sbCancelClick();
    void btDeleteClick();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void btOKClick();

    std::vector<std::string>* targetList = nullptr;
    QString editMode;
    std::vector<std::string> backupList;

    QLabel* lAuxName = nullptr;
    QListWidget* lbAuxTable = nullptr;
    QLineEdit* edAuxItem = nullptr;
    QToolButton* sbCheck = nullptr;
    QToolButton* sbCancel = nullptr;
    QPushButton* btAdd = nullptr;
    QPushButton* btEdit = nullptr;
    QPushButton* btDelete = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
};
