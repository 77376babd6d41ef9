#pragma once
#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QTreeWidget;
class TErgoDatabase;

// "Importar grabaciones de Heltrix Ergometría 3": lists the recordings of a
// folder made by the earlier stress-test product (".ecg" files whose header
// is an XML document with the root ergoFile) and copies the selected ones
// into the study database under new ids. The header is read as plain XML:
// a document that declares a DTD or entities is refused, never expanded.
class TFormImport : public QDialog {
    Q_OBJECT
public:
    explicit TFormImport(QWidget* parent = nullptr, TErgoDatabase* database = nullptr);

    void listFolder(const QString& folder);
    // The recording's path with ".*" in place of ".ecg"; true when a study
    // was entered.
    bool importFile(const QString& pattern);
    void btSearchClick();
    void btImportClick();

    // What a listed header gave, or nothing when the file is not one.
    struct Header {
        QString patient;
        QString date;
    };
    // Reads the first 4096 bytes' XML document; false when it is not a
    // recording of the earlier product or declares a DTD.
    static bool readHeader(const QByteArray& head, Header& out);

private:
    static bool readHeader(const QByteArray& head, Header& out, bool latin1);

public:

    // The folder chooser (tests replace it): an empty answer is a cancel.
    std::function<QString(QWidget* parent, const QString& caption)> chooseFolder;

    // Files of the last listing that looked like recordings (".ecg") but
    // were refused.
    int refusedCount = 0;

    QPushButton* btSearch = nullptr;
    QLabel* labelImportDir = nullptr;
    QTreeWidget* fileList = nullptr;
    QLabel* labelRefused = nullptr;
    QPushButton* btImport = nullptr;
    QPushButton* btClose = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();

    TErgoDatabase* database;
};

// The import window of the program, made at start-up.
extern TFormImport* FormImport;
