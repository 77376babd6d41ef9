/*
 * A dialog that lists the recordings in a folder (".ecg" files), reads the XML head of each to
 * show the patient and recording time, and imports the selected ones into the database. On show it
 * lists the folder last used (the home folder at first); the search button picks a new folder
 * through the replaceable chooseFolder and remembers it. Files whose head does not read are
 * counted, not listed. Import turns each selected name into a "base.*" pattern for the database
 * and then reports how many studies came in and how many failed.
 */
#include "dialogs/TFormImport.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "dialogs/LastLocation.h"
#include "dialogs/UiSupport.h"
#include "platform/RegularFile.h"
#include "platform/StorageError.h"
#include "study/PersonName.h"
#include "study/TVclErgoDatabase.h"

TFormImport* FormImport = nullptr;

namespace {

// The settings key under which readLastLocation and writeLastLocation keep the folder.
const char* const settingsKey = "Software\\Ostelmar\\Heltrix ECG Portatil\\FormImport";
// The XML head must close within these bytes and before the first zero byte; otherwise the reader
// ends early with an error and the file counts as not recognised.
constexpr int headerSize = 4096;

// The text of the element the reader stands on; child elements are skipped.
QString elementText(QXmlStreamReader& xml)
{
    // The reader is left on the element's end tag, so the loop in readHeader sees no EndElement
    // for it; that is why the callers continue without pushing onto the path.
    return xml.readElementText(QXmlStreamReader::SkipChildElements);
}

} // namespace

TFormImport::TFormImport(QWidget* parent, TErgoDatabase* database)
    : QDialog(parent), database(database ? database : ergoDatabase)
{
    setObjectName("FormImport");
    // The folder chooser is a member so that it can be replaced; this default returns an empty
    // string on Cancel.
    chooseFolder = [](QWidget* parent, const QString& caption) {
        return QFileDialog::getExistingDirectory(parent, caption, QString(), QFileDialog::ShowDirsOnly);
    };

    btSearch = new QPushButton(this);
    btSearch->setObjectName("btSearch");
    btSearch->setAutoDefault(false);
    labelImportDir = new QLabel("------------------", this);
    labelImportDir->setObjectName("labelImportDir");
    QFont bold = labelImportDir->font();
    bold.setBold(true);
    labelImportDir->setFont(bold);
    fileList = new QTreeWidget(this);
    fileList->setObjectName("fileList");
    fileList->setColumnCount(3);
    fileList->setRootIsDecorated(false);
    fileList->setAllColumnsShowFocus(true);
    fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fileList->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sizes are given in units of an 8-pixel 'M' and scaled to the font: with em 10, column 0 is
    // 125 pixels wide.
    const int em = std::max(fontMetrics().horizontalAdvance(QLatin1Char('M')), 8);
    fileList->setColumnWidth(0, 100 * em / 8);
    fileList->setColumnWidth(1, 160 * em / 8);
    fileList->setColumnWidth(2, 120 * em / 8);
    labelRefused = new QLabel(this);
    labelRefused->setObjectName("labelRefused");
    btImport = new QPushButton(this);
    btImport->setObjectName("btImport");
    btImport->setDefault(true);
    btClose = new QPushButton(this);
    btClose->setObjectName("btClose");
    btClose->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(btSearch);
    top->addWidget(labelImportDir, 1);
    layout->addLayout(top);
    layout->addWidget(fileList, 1);
    layout->addWidget(labelRefused);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btImport);
    buttons->addWidget(btClose);
    layout->addLayout(buttons);
    setFixedSize(420 * em / 8, 360 * em / 8);

    connect(btSearch, &QPushButton::clicked, this, [this] { btSearchClick(); });
    connect(btImport, &QPushButton::clicked, this, [this] { btImportClick(); });
    connect(btClose, &QPushButton::clicked, this, [this] { reject(); });
    // A double-click imports the whole selection, which the clicked row belongs to.
    connect(fileList, &QTreeWidget::itemDoubleClicked, this, [this] { btImport->click(); });
    retranslate();
}

void TFormImport::retranslate()
{
    setWindowTitle(tr("Importar grabaciones de Heltrix Ergometría 3"));
    btSearch->setText(tr("Buscar archivos en..."));
    fileList->setHeaderLabels({tr("Archivo"), tr("Paciente"), tr("Fecha/hora")});
    btImport->setText(tr("Importar"));
    btClose->setText(tr("Cerrar"));
}

void TFormImport::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    const QString folder = readLastLocation(settingsKey, QDir::homePath());
    labelImportDir->setText(folder);
    // An unreadable folder just lists nothing.
    listFolder(folder);
}

void TFormImport::btSearchClick()
{
    const QString folder =
        chooseFolder(this, tr("Seleccione la carpeta con las grabaciones de Heltrix Ergometria"));
    // On Cancel the current list and the stored folder stay as they are.
    if (folder.isEmpty())
        return;
    labelImportDir->setText(folder);
    listFolder(folder);
    writeLastLocation(settingsKey, folder);
}

bool TFormImport::readHeader(const QByteArray& bytes, Header& out)
{
    // An 8-bit text up to the first zero byte.
    QByteArray head = bytes.left(headerSize);
    if (const qsizetype zero = head.indexOf('\0'); zero >= 0)
        head.truncate(zero);
    // The declared encoding is honoured (UTF-8 when none is declared); a
    // header that is not valid in it is read again as Latin-1, the 8-bit
    // text the earlier product wrote.
    if (!readHeader(head, out, false))
        return readHeader(head, out, true);
    return true;
}

bool TFormImport::readHeader(const QByteArray& head, Header& out, bool latin1)
{
    QXmlStreamReader xml;
    if (latin1)
        xml.addData(QString::fromLatin1(head));
    else
        xml.addData(head);
    // Nothing of the document reaches outside it: a DTD (and with it every
    // entity declaration, internal or external) refuses the file.
    xml.setEntityResolver(nullptr);
    QString name, surname, dateTime;
    bool hasName = false, hasSurname = false, hasDate = false;
    int depth = 0;
    bool rootSeen = false;
    // The names of the open elements, root first; depth is its length, and path.value(1) is the
    // root's child.
    QStringList path;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return false;
        if (token == QXmlStreamReader::StartElement) {
            if (!rootSeen) {
                // Any other root element refuses the file at once.
                if (xml.name() != QLatin1String("ergoFile"))
                    return false;
                rootSeen = true;
                path << xml.name().toString();
                ++depth;
                continue;
            }
            const QString element = xml.name().toString();
            // Only a direct child of the root is taken; a later one overwrites an earlier one.
            if (depth == 1 && element == QLatin1String("recordingDateTime")) {
                dateTime = elementText(xml);
                hasDate = true;
                continue;
            }
            // Only name and surname directly under patient count, and the first of each wins.
            if (depth == 2 && path.value(1) == QLatin1String("patient") &&
                (element == QLatin1String("name") || element == QLatin1String("surname"))) {
                const QString text = elementText(xml);
                if (element == QLatin1String("name") && !hasName) {
                    name = text;
                    hasName = true;
                } else if (element == QLatin1String("surname") && !hasSurname) {
                    surname = text;
                    hasSurname = true;
                }
                continue;
            }
            path << element;
            ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            path.removeLast();
            --depth;
        }
    }
    // This covers malformed XML and a head that ends before the document closes.
    if (xml.hasError() || !rootSeen)
        return false;
    // A missing part is passed as an empty string, so the file is still listed.
    out.patient = QString::fromStdString(
        personName({hasName ? name.toStdString() : std::string(), hasSurname ? surname.toStdString() : std::string()}));
    out.date.clear();
    if (hasDate) {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        const QByteArray text = dateTime.toLatin1();
        // Four digits of year followed by two each of month, day, hour, minute and second; %d
        // skips leading spaces, so spaced fields also read. An impossible date leaves the column
        // blank.
        if (std::sscanf(text.constData(), "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) == 6) {
            const QDate date(year, month, day);
            const QTime time(hour, minute, second);
            if (date.isValid() && time.isValid())
                out.date = QLocale().toString(date, QLocale::ShortFormat) + " " +
                           QLocale().toString(time, QLocale::ShortFormat);
        }
    }
    return true;
}

void TFormImport::listFolder(const QString& folder)
{
    WaitCursor wait;
    fileList->clear();
    refusedCount = 0;
    const QDir dir(folder);
    // Every entry of the folder is looked at by its own name: the ".ecg"
    // ending is compared literally, so no character of a name acts as a
    // pattern.
    // Only the folder's regular files are read: a FIFO (or a link to one)
    // would hold the open for ever, and a link out of the folder is no
    // recording of it. Such entries count as not recognised.
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : files) {
        // A name that is only ".ecg" is skipped, since it would leave an empty base for the import
        // pattern.
        if (!info.fileName().endsWith(QLatin1String(".ecg"), Qt::CaseInsensitive) || info.fileName().size() <= 4)
            continue;
        const std::optional<std::string> head =
            readRegularFileHead(QFile::encodeName(info.filePath()).toStdString(),
                                QFile::encodeName(folder).toStdString(), headerSize);
        Header header;
        // A head that cannot be read and one that is not recognised are counted alike.
        if (!head || !readHeader(QByteArray::fromStdString(*head), header)) {
            ++refusedCount;
            continue;
        }
        // Items are owned by fileList, so clear deletes them.
        new QTreeWidgetItem(fileList, {info.fileName(), header.patient, header.date});
    }
    labelRefused->setText(refusedCount == 0 ? QString()
                                            : tr("Archivos .ecg no reconocidos en la carpeta: %1").arg(refusedCount));
}

bool TFormImport::importFile(const QString& pattern)
{
    WaitCursor wait;
    try {
        if (!database)
            throw std::runtime_error("no database");
        // A non-zero result is taken as success; zero means nothing readable matched the pattern.
        if (database->importStudyFiles(QFile::encodeName(pattern).toStdString()) != 0)
            return true;
        QMessageBox::critical(this, tr("Error"),
                              tr("Error al cargar estudio de archivo: ") +
                                  tr("no se encontró un estudio legible en %1").arg(pattern));
    } catch (const std::exception& e) {
        QMessageBox::critical(this, tr("Error"), tr("Error al cargar estudio de archivo: ") + QString::fromStdString(userErrorText(e)));
    } catch (...) {
        QMessageBox::critical(this, tr("Error"), tr("Error no especificado al cargar estudio de archivo"));
    }
    return false;
}

void TFormImport::btImportClick()
{
    if (fileList->selectedItems().isEmpty())
        return;
    int imported = 0;
    int failed = 0;
    // The label holds the folder that was last listed, so the names below resolve against it.
    const QString folder = labelImportDir->text();
    for (int i = 0; i < fileList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = fileList->topLevelItem(i);
        if (!item->isSelected())
            continue;
        const QString fileName = item->text(0);
        // The last four characters (".ecg", in any case) are dropped, so every file sharing the
        // base name is offered: "A1.ECG" gives "A1.*".
        const QString base = fileName.left(fileName.size() - 4);
        if (importFile(QDir(folder).filePath(base + ".*")))
            ++imported;
        else
            ++failed;
        // Each processed row is deselected, whether or not its import worked.
        item->setSelected(false);
    }
    // The operator learns what came in and what did not; the counts go in
    // as arguments, never into the translated text itself.
    const QString text = failed == 0 ? tr("Los estudios han sido importados") + "\n" + tr("Estudios importados: %1").arg(imported)
                                     : tr("Estudios importados: %1. Estudios no importados: %2.").arg(imported).arg(failed);
    if (failed == 0)
        QMessageBox::information(this, windowTitle(), text);
    else
        QMessageBox::warning(this, windowTitle(), text);
    // Repaints so that the cleared selection shows at once.
    fileList->viewport()->update();
}
