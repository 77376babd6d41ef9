#pragma once
#include <QDialog>

#include <functional>

class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TErgoDatabase;

// "Datos institucionales": the report letterheads (institution, department,
// two lines of data, logo, signature). The default letterhead, shown in
// bold, is the one every report prints (see Letterhead); it is also copied
// into the user's institution settings. Every change is saved at once.
class TFormInstitutionDataConfig : public QDialog {
    Q_OBJECT
public:
    explicit TFormInstitutionDataConfig(QWidget* parent = nullptr, TErgoDatabase* database = nullptr);

    void btAddClick();
    void btEditClick();
    void btDelClick();
    void btDefaultClick();
    void btOKClick();
    void btCancelClick();
    void Button1Click();
    void Button2Click();

    // The picture chooser (tests replace it): an empty answer is a cancel.
    std::function<QString(QWidget* parent, const QString& start)> choosePicture;

    QTreeWidget* lvHeadings = nullptr;
    QPushButton* btAdd = nullptr;
    QPushButton* btEdit = nullptr;
    QPushButton* btDel = nullptr;
    QPushButton* btDefault = nullptr;
    QLineEdit* editInstitutionName = nullptr;
    QLineEdit* editDepartment = nullptr;
    QPlainTextEdit* memoData = nullptr;
    QLineEdit* editLogo = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* imgLogo = nullptr;
    QLineEdit* editSign = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* imgSign = nullptr;
    QCheckBox* cbSign = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;
    QPushButton* btClose = nullptr;
    QWidget* pnList = nullptr;
    QWidget* pnEdit = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setEditing(bool editing);
    void fillFields(const QTreeWidgetItem* row);
    void clearFields();
    void refreshPreview(QLineEdit* path, QLabel* preview);
    void updateButtons();
    void memoDataChange();
    void writeSettings();
    void saveHeadings();
    // One row per heading of the database.
    void fillRows();
    void markDefault();
    QTreeWidgetItem* selectedRow() const;
    QString dataLine(int line) const;

    TErgoDatabase* database;
    bool editing = false;
    bool adding = false;
};

extern TFormInstitutionDataConfig* FormInstitutionDataConfig;
