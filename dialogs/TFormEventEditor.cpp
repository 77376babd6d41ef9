/*
 * A dialog in which the caller sets the public members (start, end, description, showInReport,
 * action), shows it, and reads them back after OK. showEvent copies the members into the widgets
 * and loads the saved descriptions from a history file that all studies share. done checks the
 * typed times and the description's characters on OK, writes the widgets back into the members and
 * adds a new description to the history. addEventTo then turns the day fractions into seconds and
 * appends the event to a list. The history file is stored in an 8-bit code page and converted one
 * character at a time.
 */
#include "dialogs/TFormEventEditor.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/Cp1252.h"
#include "platform/Paths.h"
#include "platform/StorageError.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"

TFormEventEditor* FormEventEditor = nullptr;

namespace {

// The history is kept in the 8-bit code page of the stations that share it.
QString fromCp1252(const std::string& bytes)
{
    // Each byte maps to exactly one code point, so any byte string decodes; the text is built as
    // UTF-8 before it becomes a QString.
    std::string utf8;
    for (unsigned char b : bytes)
        appendUtf8(utf8, cp1252ToUnicode(b));
    return QString::fromStdString(utf8);
}

// The text in the code page; the caller has refused texts with characters
// the code page lacks (outsideCp1252).
std::string toCp1252(const QString& text)
{
    std::string out;
    // toUcs4 walks whole code points, so a character outside the basic plane is looked up once
    // rather than as two halves; one without a byte is written as '?'.
    for (char32_t ch : text.toUcs4()) {
        const int b = unicodeToCp1252(ch);
        out.push_back(static_cast<char>(b < 0 ? '?' : b));
    }
    return out;
}

// The characters of the text that the code page has no byte for, each once.
QString outsideCp1252(const QString& text)
{
    QString out;
    for (char32_t ch : text.toUcs4()) {
        // The code point is compared as a one-character string, so a character that occurs twice
        // in the text is listed only once.
        const QString c = QString::fromUcs4(&ch, 1);
        if (unicodeToCp1252(ch) < 0 && !out.contains(c))
            out += c;
    }
    return out;
}

void sortList(QStringList& list)
{
    // Qt's case-insensitive compare, made stable: "abc" and "ABC" keep the order they came in.
    std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
}

} // namespace

TFormEventEditor::TFormEventEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName("FormEventEditor");
    // The folder ends in a slash because historyFile appends the bare file name to it.
    historyFolder = Paths::commonAppDataFolder() + "Ostelmar/HeltrixErgometria/";

    Label1 = new QLabel(this);
    comboHistorial = new QComboBox(this);
    comboHistorial->setObjectName("comboHistorial");
    comboHistorial->setEditable(true);
    // Editable so that a new description can be typed; NoInsert stops Enter from adding it to the
    // list, so only storeInHistory changes the items.
    comboHistorial->setInsertPolicy(QComboBox::NoInsert);
    comboHistorial->setMinimumContentsLength(36);
    Label2 = new QLabel(this);
    Label3 = new QLabel(this);
    auto timeEdit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        // With this mask the first hour digit is required and the other digits are optional;
        // parseTime still checks the text.
        e->setInputMask("90:00:00;_");
        e->setMaxLength(8);
        e->setMaximumWidth(90);
        return e;
    };
    edStartTime = timeEdit("edStartTime");
    edEndTime = timeEdit("edEndTime");

    rgViewInReport = new QGroupBox(this);
    rgViewInReport->setObjectName("rgViewInReport");
    rbViewYes = new QRadioButton(rgViewInReport);
    rbViewYes->setObjectName("rgViewInReport0");
    rbViewNo = new QRadioButton(rgViewInReport);
    rbViewNo->setObjectName("rgViewInReport1");
    auto* viewLayout = new QHBoxLayout(rgViewInReport);
    viewLayout->addWidget(rbViewYes);
    viewLayout->addWidget(rbViewNo);
    viewLayout->addStretch();

    rgAction = new QGroupBox(this);
    rgAction->setObjectName("rgAction");
    actionGroup = new QButtonGroup(this);
    auto* actionLayout = new QHBoxLayout(rgAction);
    for (int i = 0; i < 3; ++i) {
        rbActions[i] = new QRadioButton(rgAction);
        rbActions[i]->setObjectName(QString("rgAction%1").arg(i));
        // Button ids 0, 1 and 2 are the action values (save, print, both), so done can read
        // actionGroup->checkedId() directly.
        actionGroup->addButton(rbActions[i], i);
        actionLayout->addWidget(rbActions[i]);
    }

    btOK = new QPushButton(this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");

    auto* grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(comboHistorial, 0, 1, 1, 3);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(edStartTime, 1, 1);
    grid->addWidget(Label3, 1, 2, Qt::AlignRight);
    grid->addWidget(edEndTime, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(rgViewInReport);
    layout->addWidget(rgAction);
    layout->addLayout(buttons);

    // Both buttons go through the overridden done, which can refuse OK and keep the dialog open.
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    retranslate();
}

void TFormEventEditor::retranslate()
{
    setWindowTitle(tr("Guardar evento"));
    Label1->setText(tr("Descripción"));
    Label2->setText(tr("Inicio"));
    Label3->setText(tr("Fin"));
    rgViewInReport->setTitle(tr("¿Ver en el informe?"));
    rbViewYes->setText(tr("Sí"));
    rbViewNo->setText(tr("No"));
    rgAction->setTitle(tr("Acción:"));
    rbActions[0]->setText(tr("Guardar"));
    rbActions[1]->setText(tr("Imprimir"));
    rbActions[2]->setText(tr("Ambas"));
    btOK->setText(tr("Aceptar"));
    btCancel->setText(tr("Cancelar"));
}

void TFormEventEditor::addEventTo(TErgoEventList& events) const
{
    TErgoEvent* event = events.addEvent();
    // Day fractions become seconds, and the whole-day part is kept: a start of 0.5 becomes 43200
    // s, and 10:00:00 to 10:00:30 gives a duration of 30 s.
    event->setPosition(start * secondsPerDay);
    event->setDuration((end - start) * secondsPerDay);
    event->setDescription(description.toStdString());
    event->setShowReport(showInReport);
    // The event is already in the list when save runs, so it stays there if saving throws.
    events.save();
}

void TFormEventEditor::setActionVisible(bool visible)
{
    rgAction->setVisible(visible);
}

QString TFormEventEditor::historyFile() const
{
    return QString::fromStdString(historyFolder) + "EVENTDESCRIPTIONS.AC";
}

QString TFormEventEditor::formatTime(double dateTime)
{
    // Only the time of day is shown: 1.75 gives 64800 s, "18:00:00"; 3725 s gives "01:02:05".
    double fraction = dateTime - std::floor(dateTime);
    long seconds = std::lround(fraction * secondsPerDay);
    // Rounding a fraction just under 1 can give 86400; it wraps to 0, so "24:00:00" is never
    // shown.
    if (seconds >= static_cast<long>(secondsPerDay))
        seconds = 0;
    return QString::asprintf("%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

bool TFormEventEditor::parseTime(const QString& text, double& dateTime)
{
    // One or two digits per field, with spaces allowed around the text; the expression is static,
    // so it is compiled only once.
    static const QRegularExpression form("^\\s*(\\d{1,2}):(\\d{1,2}):(\\d{1,2})\\s*$");
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    const int h = m.captured(1).toInt(), n = m.captured(2).toInt(), s = m.captured(3).toInt();
    // 24:00:00 and 12:60:00 are refused.
    if (h > 23 || n > 59 || s > 59)
        return false;
    // Only the day fraction is returned: "01:02:05" gives 3725 / 86400; done adds the day back.
    dateTime = (h * 3600 + n * 60 + s) / secondsPerDay;
    return true;
}

void TFormEventEditor::loadHistory()
{
    std::ifstream in(std::filesystem::path(historyFile().toStdString()), std::ios::binary);
    if (!in)
        return; // no history yet: an empty list
    // A history of descriptions needs some thousands of lines: only the
    // head of a larger file is read, and of it the first maxHistoryLines
    // descriptions are shown (and kept when the history is written again).
    std::string content(maxHistoryBytes, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // gcount is what was actually read, so a shorter file shrinks the buffer to its own size.
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() == maxHistoryBytes) {
        // A line cut by the limit is no description.
        const std::size_t lastBreak = content.find_last_of('\n');
        // A first block with no line break at all yields no descriptions.
        content.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
    }
    QStringList lines;
    // Lines ending in "\r\n" (as storeInHistory writes them) lose the "\r"; empty lines, including
    // the one after the final break, are skipped.
    for (QString line : fromCp1252(content).split('\n')) {
        // The limit counts the non-empty lines in file order, before sorting.
        if (lines.size() >= maxHistoryLines)
            break;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines << line;
    }
    sortList(lines);
    comboHistorial->clear();
    comboHistorial->addItems(lines);
}

void TFormEventEditor::showEvent(QShowEvent* event)
{
    // Widgets are refilled from the members on every show, and the history is read again each time
    // so that descriptions saved meanwhile appear.
    edStartTime->setText(formatTime(start));
    edEndTime->setText(formatTime(end));
    (showInReport ? rbViewYes : rbViewNo)->setChecked(true);
    // An out-of-range action leaves the previous choice checked.
    if (action >= 0 && action < 3)
        rbActions[action]->setChecked(true);
    loadHistory();
    // Set after the items are added, because filling an empty combo would otherwise show the first
    // item in the edit field.
    comboHistorial->setEditText(description);
    comboHistorial->setFocus();
    QDialog::showEvent(event);
}

bool TFormEventEditor::storeInHistory(const QString& text)
{
    QStringList list;
    for (int i = 0; i < comboHistorial->count(); ++i) {
        // A case-insensitive match counts as stored: typing "tos" when "Tos" exists writes nothing
        // and keeps "Tos".
        if (comboHistorial->itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return true;
        list << comboHistorial->itemText(i);
    }
    list << text;
    sortList(list);
    std::string content;
    for (const QString& line : list)
        content += toCp1252(line) + "\r\n";
    try {
        // The folder is shared by all studies; the first description makes it.
        std::filesystem::create_directories(std::filesystem::path(historyFolder));
        writeFileAtomically(historyFile().toStdString(), content);
    } catch (const std::exception& e) {
        QMessageBox::warning(this, windowTitle(),
                             tr("No se pudo guardar el historial de descripciones de eventos:\n%1")
                                 .arg(QString::fromStdString(userErrorText(e))));
        return false;
    }
    // Clearing also empties the edit text, so the new text is put back after the items are
    // reloaded.
    comboHistorial->clear();
    comboHistorial->addItems(list);
    comboHistorial->setEditText(text);
    return true;
}

void TFormEventEditor::done(int result)
{
    // The members are written back on Cancel too (the description always, times that parse); only
    // the checks below are limited to OK.
    description = comboHistorial->currentText();
    double newStart = 0.0, newEnd = 0.0;
    const bool startOk = parseTime(edStartTime->text(), newStart);
    const bool endOk = parseTime(edEndTime->text(), newEnd);
    if (result == QDialog::Accepted && (!startOk || !endOk)) {
        // When both times are bad, the start is the one reported and focused.
        QLineEdit* bad = !startOk ? edStartTime : edEndTime;
        QMessageBox::warning(this, windowTitle(), tr("\"%1\" no es una hora válida (hh:mm:ss).").arg(bad->text()));
        bad->setFocus();
        return; // the dialog stays open with what was typed
    }
    // The history (and the stations that share it) keeps the 8-bit code
    // page: a character it lacks would become "?" there, so it is refused.
    if (const QString lacking = outsideCp1252(description); result == QDialog::Accepted && !lacking.isEmpty()) {
        QMessageBox::warning(this, windowTitle(),
                             tr("La descripción tiene caracteres que el historial de eventos no puede guardar: %1")
                                 .arg(lacking));
        comboHistorial->setFocus();
        return;
    }
    // Keep the day of the values handed in; only the time of day is edited.
    if (startOk)
        start = std::floor(start) + newStart;
    if (endOk)
        end = std::floor(end) + newEnd;
    showInReport = rbViewYes->isChecked();
    // With no button checked, checkedId is -1, which becomes 0 (save).
    action = std::max(0, actionGroup->checkedId());
    // Blank descriptions are never stored in the history.
    if (result == QDialog::Accepted && !description.trimmed().isEmpty())
        storeInHistory(description);
    QDialog::done(result);
}
