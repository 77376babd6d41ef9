#pragma once
#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class TErgoDatabase;

// "Lenguaje": the language of the program and that of the printed reports,
// chosen among the languages whose catalogues are installed, stored as
// codes in "language/application" and "language/report" (empty: the
// system's language).
class TFormLanguageConfig : public QDialog {
    Q_OBJECT
public:
    explicit TFormLanguageConfig(QWidget* parent = nullptr, TErgoDatabase* database = nullptr);

    void btOKClick();

    std::vector<std::string> appCodes;
    std::vector<std::string> reportCodes;

    QComboBox* cbAppLanguage = nullptr;
    QComboBox* cbReportLanguage = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void fillCombo(QComboBox* combo, const std::vector<std::string>& codes);

    TErgoDatabase* database;
    QLabel* lbApp = nullptr;
    QLabel* lbReport = nullptr;
    QLabel* lbAppNote = nullptr;
    QLabel* lbReportNote = nullptr;
};

extern TFormLanguageConfig* FormLanguageConfig;
