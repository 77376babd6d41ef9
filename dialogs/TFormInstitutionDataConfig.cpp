/*
 * Edits the report letterheads held by the database, keeping them as rows of a tree widget whose
 * hidden columns carry the logo, signature, print-signature flag and default marker. The rows are
 * the working copy: showEvent reloads them from the database, Add and Edit unlock the edit panel
 * and lock the list through setEditing, OK writes the fields into a row, and saveHeadings copies
 * every row back into the database's heading vector and saves it. The adding flag decides whether
 * OK appends a new row or overwrites the selected one. When the default row, or the row whose name
 * matches the stored institution name, is edited or made default, writeSettings also copies the
 * edit fields into the institution settings.
 */
#include "dialogs/TFormInstitutionDataConfig.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "study/ConfigurationKeys.h"
#include "study/TVclErgoDatabase.h"

TFormInstitutionDataConfig* FormInstitutionDataConfig = nullptr;

namespace K = ConfigurationKeys;

namespace {

// Sub-items of a row, after the caption.
enum Cell { Name = 0, Department, Data0, Data1, Logo, Sign, PrintSign, Selected, CellCount };

QString fromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

// With no database given, the global ergoDatabase is used, so every later call assumes one of the
// two exists.
TFormInstitutionDataConfig::TFormInstitutionDataConfig(QWidget* parent, TErgoDatabase* database)
    : QDialog(parent), database(database ? database : ergoDatabase)
{
    setObjectName("FormInstitutionDataConfig");
    setWindowTitle(tr("Datos institucionales"));
    // The default chooser is a file dialog limited to common image types, starting at the given
    // path; an empty result counts as a cancel.
    choosePicture = [](QWidget* parent, const QString& start) {
        return QFileDialog::getOpenFileName(parent, QString(), start,
                                            tr("Imágenes (*.png *.jpg *.jpeg *.bmp *.gif)"));
    };

    pnList = new QWidget(this);
    pnList->setObjectName("pnList");
    auto* listLabel = new QLabel(tr("Datos del membrete del informe"), pnList);
    QFont bold = listLabel->font();
    bold.setBold(true);
    listLabel->setFont(bold);
    lvHeadings = new QTreeWidget(pnList);
    lvHeadings->setObjectName("lvHeadings");
    lvHeadings->setColumnCount(CellCount);
    lvHeadings->setRootIsDecorated(false);
    lvHeadings->setAllColumnsShowFocus(true);
    lvHeadings->setSelectionMode(QAbstractItemView::SingleSelection);
    lvHeadings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvHeadings->setHeaderLabels({tr("Nombre de la institución"), tr("Departamento / servicio / responsable"),
                                 tr("Datos adicionales (línea 1)"), tr("Datos adicionales (Línea 2)"), tr("Logo"),
                                 tr("Sign"), QString(), tr("default")});
    lvHeadings->setColumnWidth(Name, 170);
    lvHeadings->setColumnWidth(Department, 170);
    // Logo through Selected stay hidden; fillFields, markDefault and saveHeadings still read them
    // from each row.
    for (int c = Logo; c < CellCount; ++c)
        lvHeadings->setColumnHidden(c, true);
    btAdd = new QPushButton(tr("Agregar"), pnList);
    btEdit = new QPushButton(tr("Editar"), pnList);
    btDel = new QPushButton(tr("Eliminar"), pnList);
    btDefault = new QPushButton(tr("Predeterminado"), pnList);
    btAdd->setObjectName("btAdd");
    btEdit->setObjectName("btEdit");
    btDel->setObjectName("btDel");
    btDefault->setObjectName("btDefault");
    auto* listLayout = new QVBoxLayout(pnList);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(listLabel);
    listLayout->addWidget(lvHeadings, 1);
    auto* listButtons = new QHBoxLayout;
    for (QPushButton* b : {btAdd, btEdit, btDel, btDefault}) {
        b->setAutoDefault(false);
        listButtons->addWidget(b);
    }
    listLayout->addLayout(listButtons);

    pnEdit = new QGroupBox(this);
    pnEdit->setObjectName("pnEdit");
    editInstitutionName = new QLineEdit(pnEdit);
    editInstitutionName->setObjectName("editInstitutionName");
    editDepartment = new QLineEdit(pnEdit);
    editDepartment->setObjectName("editDepartment");
    memoData = new QPlainTextEdit(pnEdit);
    memoData->setObjectName("memoData");
    memoData->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The height fits two text lines plus frame and margins, matching the two-line limit that
    // memoDataChange enforces.
    memoData->setFixedHeight(memoData->fontMetrics().lineSpacing() * 2 + 14);
    editLogo = new QLineEdit(pnEdit);
    editLogo->setObjectName("editLogo");
    editLogo->setReadOnly(true);
    Button1 = new QPushButton("...", pnEdit);
    Button1->setObjectName("Button1");
    imgLogo = new QLabel(pnEdit);
    imgLogo->setObjectName("imgLogo");
    // refreshPreview scales a picture to the box size less 2 pixels for the frame, so the logo
    // fits in 100 x 100 and the signature in 125 x 40.
    imgLogo->setFixedSize(102, 102);
    imgLogo->setFrameShape(QFrame::Box);
    imgLogo->setAlignment(Qt::AlignCenter);
    editSign = new QLineEdit(pnEdit);
    editSign->setObjectName("editSign");
    editSign->setReadOnly(true);
    Button2 = new QPushButton("...", pnEdit);
    Button2->setObjectName("Button2");
    imgSign = new QLabel(pnEdit);
    imgSign->setObjectName("imgSign");
    imgSign->setFixedSize(127, 42);
    imgSign->setFrameShape(QFrame::Box);
    imgSign->setAlignment(Qt::AlignCenter);
    cbSign = new QCheckBox(tr("Imprimir rúbrica"), pnEdit);
    cbSign->setObjectName("cbSign");
    btOK = new QPushButton(tr("Aceptar"), pnEdit);
    btOK->setObjectName("btOK");
    btCancel = new QPushButton(tr("Cancelar"), pnEdit);
    btCancel->setObjectName("btCancel");
    for (QPushButton* b : {Button1, Button2, btOK, btCancel})
        b->setAutoDefault(false);

    auto* edit = new QVBoxLayout(pnEdit);
    auto* form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->addRow(tr("Nombre de la institución"), editInstitutionName);
    form->addRow(tr("Departamento / servicio / responsable"), editDepartment);
    form->addRow(tr("Datos adicionales (dirección, teléfono, etc) - hasta 2 líneas"), memoData);
    auto* logoRow = new QHBoxLayout;
    logoRow->addWidget(editLogo, 1);
    logoRow->addWidget(Button1);
    logoRow->addWidget(imgLogo);
    logoRow->addWidget(new QLabel(tr("100 x 100 ppp"), pnEdit));
    form->addRow(tr("Logo de la institución - archivo de imagen"), logoRow);
    auto* signRow = new QHBoxLayout;
    signRow->addWidget(editSign, 1);
    signRow->addWidget(Button2);
    signRow->addWidget(imgSign);
    signRow->addWidget(new QLabel(tr("250 x 80 ppp"), pnEdit));
    form->addRow(tr("Rúbrica del informe - archivo de imagen"), signRow);
    edit->addLayout(form);
    auto* editButtons = new QHBoxLayout;
    editButtons->addWidget(cbSign);
    editButtons->addStretch(1);
    editButtons->addWidget(btOK);
    editButtons->addWidget(btCancel);
    edit->addLayout(editButtons);

    btClose = new QPushButton(tr("Cerrar"), this);
    btClose->setObjectName("btClose");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pnList, 1);
    layout->addWidget(pnEdit);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btClose);
    layout->addLayout(bottom);
    resize(560, 640);

    // Selecting a row copies its cells into the edit fields. Clearing the selection leaves the
    // fields as they are and only disables the row buttons.
    connect(lvHeadings, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (QTreeWidgetItem* row = selectedRow())
            fillFields(row);
        updateButtons();
    });
    connect(btAdd, &QPushButton::clicked, this, [this] { btAddClick(); });
    connect(btEdit, &QPushButton::clicked, this, [this] { btEditClick(); });
    connect(btDel, &QPushButton::clicked, this, [this] { btDelClick(); });
    connect(btDefault, &QPushButton::clicked, this, [this] { btDefaultClick(); });
    connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(btClose, &QPushButton::clicked, this, [this] { accept(); });
    connect(memoData, &QPlainTextEdit::textChanged, this, [this] { memoDataChange(); });
}

QTreeWidgetItem* TFormInstitutionDataConfig::selectedRow() const
{
    const QList<QTreeWidgetItem*> rows = lvHeadings->selectedItems();
    return rows.isEmpty() ? nullptr : rows.first();
}

void TFormInstitutionDataConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Another program may have changed the letterheads or their default.
    database->readHeadingsIfChanged();
    // The rows are rebuilt and the fields emptied first. Selecting the first row then refills the
    // fields through itemSelectionChanged. With no rows, the fields stay empty and both previews
    // stay hidden.
    fillRows();
    clearFields();
    if (lvHeadings->topLevelItemCount() > 0)
        lvHeadings->setCurrentItem(lvHeadings->topLevelItem(0));
    // The previews are refreshed again because the selection above may have changed both paths.
    refreshPreview(editLogo, imgLogo);
    refreshPreview(editSign, imgSign);
    setEditing(false);
    updateButtons();
}

// The edit controls are enabled exactly when the list and Close are disabled, so an edit can only
// end through OK or Cancel and the selection cannot change underneath it.
void TFormInstitutionDataConfig::setEditing(bool on)
{
    editing = on;
    for (QWidget* w : {static_cast<QWidget*>(editInstitutionName), static_cast<QWidget*>(editDepartment),
                       static_cast<QWidget*>(memoData), static_cast<QWidget*>(editLogo), static_cast<QWidget*>(Button1),
                       static_cast<QWidget*>(editSign), static_cast<QWidget*>(Button2), static_cast<QWidget*>(cbSign),
                       static_cast<QWidget*>(btOK), static_cast<QWidget*>(btCancel)})
        w->setEnabled(on);
    pnList->setEnabled(!on);
    btClose->setEnabled(!on);
    if (on)
        editInstitutionName->setFocus();
    else
        lvHeadings->setFocus();
}

void TFormInstitutionDataConfig::updateButtons()
{
    const bool selected = selectedRow() != nullptr;
    btDefault->setEnabled(selected);
    btEdit->setEnabled(selected);
    btDel->setEnabled(selected);
}

// Rows follow the database order, one cell per Cell value; markDefault then bolds the default row.
void TFormInstitutionDataConfig::fillRows()
{
    lvHeadings->clear();
    for (const HeadingData& h : database->getHeadings())
        new QTreeWidgetItem(lvHeadings, {fromStd(h.name), fromStd(h.department), fromStd(h.data0), fromStd(h.data1),
                                         fromStd(h.logo), fromStd(h.sign), fromStd(h.printSign), fromStd(h.selected)});
    markDefault();
}

// Every row is given the list font, bold only when Selected is exactly "true", so a former default
// row loses its bold here.
void TFormInstitutionDataConfig::markDefault()
{
    for (int i = 0; i < lvHeadings->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvHeadings->topLevelItem(i);
        QFont font = lvHeadings->font();
        font.setBold(row->text(Selected) == QLatin1String("true"));
        for (int c = 0; c < CellCount; ++c)
            row->setFont(c, font);
    }
}

// Empty data cells are skipped when building the memo. For example, Data0 "" and Data1 "Tel 123"
// show a single line, which dataLine(0) later returns, so saving moves it into Data0.
void TFormInstitutionDataConfig::fillFields(const QTreeWidgetItem* row)
{
    editInstitutionName->setText(row->text(Name));
    editDepartment->setText(row->text(Department));
    QStringList lines;
    if (!row->text(Data0).isEmpty())
        lines << row->text(Data0);
    if (!row->text(Data1).isEmpty())
        lines << row->text(Data1);
    memoData->setPlainText(lines.join('\n'));
    memoData->moveCursor(QTextCursor::Start);
    editLogo->setText(row->text(Logo));
    editSign->setText(row->text(Sign));
    // Only the exact text "1" checks the box; any other value leaves it unchecked.
    cbSign->setChecked(row->text(PrintSign) == QLatin1String("1"));
    refreshPreview(editLogo, imgLogo);
    refreshPreview(editSign, imgSign);
}

void TFormInstitutionDataConfig::clearFields()
{
    for (QLineEdit* e : {editInstitutionName, editDepartment, editLogo, editSign})
        e->clear();
    memoData->clear();
    cbSign->setChecked(false);
    imgLogo->hide();
    imgSign->hide();
}

void TFormInstitutionDataConfig::refreshPreview(QLineEdit* path, QLabel* preview)
{
    // A picture is loaded only from a path that exists. A missing, empty or unreadable path gives
    // a null pixmap, and the preview is hidden.
    const QPixmap picture(QFileInfo::exists(path->text()) ? path->text() : QString());
    if (picture.isNull()) {
        preview->hide();
        return;
    }
    preview->setPixmap(picture.scaled(preview->size() - QSize(2, 2), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    preview->show();
}

// Keeps at most two lines. Pressing Enter at the end of "a\nb" gives three blocks, and the text is
// reset to "a\nb" with the cursor at the end. Pasting several lines keeps only the first two.
void TFormInstitutionDataConfig::memoDataChange()
{
    if (memoData->document()->blockCount() <= 2)
        return;
    QStringList lines = memoData->toPlainText().split('\n');
    lines.removeAt(2);
    // The blocker stops setPlainText from calling this handler again.
    const QSignalBlocker block(memoData);
    memoData->setPlainText(lines.mid(0, 2).join('\n'));
    memoData->moveCursor(QTextCursor::End);
}

// Returns the requested memo line, or an empty string when the memo is empty or has no such line;
// value() gives a default QString for an index out of range.
QString TFormInstitutionDataConfig::dataLine(int line) const
{
    const QStringList lines = memoData->toPlainText().split('\n');
    return memoData->toPlainText().isEmpty() ? QString() : lines.value(line);
}

// Browsing starts at the current logo only if that file exists. A cancel leaves the path and
// preview unchanged.
void TFormInstitutionDataConfig::Button1Click()
{
    const QString start = QFileInfo::exists(editLogo->text()) ? editLogo->text() : QString();
    const QString file = choosePicture(this, start);
    if (file.isEmpty())
        return;
    editLogo->setText(file);
    refreshPreview(editLogo, imgLogo);
}

// Same as Button1Click, but for the signature path and its preview.
void TFormInstitutionDataConfig::Button2Click()
{
    const QString start = QFileInfo::exists(editSign->text()) ? editSign->text() : QString();
    const QString file = choosePicture(this, start);
    if (file.isEmpty())
        return;
    editSign->setText(file);
    refreshPreview(editSign, imgSign);
}

// The fields are emptied and adding is set, so OK appends a new row instead of overwriting the
// selected one.
void TFormInstitutionDataConfig::btAddClick()
{
    clearFields();
    adding = true;
    setEditing(true);
}

// Editing keeps the fields already filled from the selected row when it was selected.
void TFormInstitutionDataConfig::btEditClick()
{
    if (!selectedRow())
        return;
    adding = false;
    setEditing(true);
}

// Cancel drops unsaved changes by refilling the fields from the selected row. With no selection,
// for example after Add on an empty list, the fields are cleared.
void TFormInstitutionDataConfig::btCancelClick()
{
    if (QTreeWidgetItem* row = selectedRow())
        fillFields(row);
    else
        clearFields();
    setEditing(false);
}

// The institution settings take the edit fields, not a row's cells, so the fields must hold the
// letterhead to store when this is called.
void TFormInstitutionDataConfig::writeSettings()
{
    K::InstitutionData data;
    data.name = editInstitutionName->text().toStdString();
    data.department = editDepartment->text().toStdString();
    data.data0 = dataLine(0).toStdString();
    data.data1 = dataLine(1).toStdString();
    data.logo = editLogo->text().toStdString();
    data.sign = editSign->text().toStdString();
    data.printSign = cbSign->isChecked() ? "1" : "0";
    K::writeInstitution(*database, data);
}

void TFormInstitutionDataConfig::btOKClick()
{
    // A letterhead without a name cannot be told from the others nor
    // printed: refused on an edit as on an addition.
    if (editInstitutionName->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, windowTitle(), tr("Debe ingresar un nombre válido"));
        editInstitutionName->setFocus();
        return;
    }
    const QString printSign = cbSign->isChecked() ? "1" : "0";
    // A new row is never the default. Making it current selects it, which refills the fields from
    // the row just built.
    if (adding) {
        auto* row = new QTreeWidgetItem(lvHeadings, {editInstitutionName->text(), editDepartment->text(), dataLine(0),
                                                     dataLine(1), editLogo->text(), editSign->text(), printSign,
                                                     "false"});
        markDefault();
        lvHeadings->setCurrentItem(row);
    } else if (QTreeWidgetItem* row = selectedRow()) {
        // The edited row updates the settings when it is the default, or when its name before this
        // edit equals the stored institution name. The check runs before the cells are
        // overwritten, so a renamed letterhead is still recognised, and writeSettings stores the
        // new field values.
        std::string current;
        database->getConfigString(K::institutionName, current);
        if (row->text(Selected) == QLatin1String("true") || row->text(Name).toStdString() == current)
            writeSettings();
        // Seven cells are written; the Selected cell keeps its value, so an edit never changes
        // which row is the default.
        const QStringList cells = {editInstitutionName->text(), editDepartment->text(), dataLine(0), dataLine(1),
                                   editLogo->text(), editSign->text(), printSign};
        for (int c = 0; c < cells.size(); ++c)
            row->setText(c, cells[c]);
    }
    // The list is saved before editing ends. After an addition, the flag is cleared so the next OK
    // edits instead of adding.
    saveHeadings();
    adding = false;
    setEditing(false);
}

// Exactly one row is marked "true" afterwards. The settings take the fields, which the selection
// has already filled from this row because the list is locked while editing.
void TFormInstitutionDataConfig::btDefaultClick()
{
    QTreeWidgetItem* selected = selectedRow();
    if (!selected)
        return;
    for (int i = 0; i < lvHeadings->topLevelItemCount(); ++i)
        lvHeadings->topLevelItem(i)->setText(Selected, "false");
    selected->setText(Selected, "true");
    markDefault();
    writeSettings();
    saveHeadings();
}

void TFormInstitutionDataConfig::btDelClick()
{
    QTreeWidgetItem* row = selectedRow();
    if (!row)
        return;
    if (QMessageBox::question(this, tr("Atención"), tr("¿Desea eliminar este rótulo?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Deleting the default row writes empty institution settings with the signature not printed,
    // and the list is left with no default.
    if (row->text(Selected) == QLatin1String("true")) {
        K::InstitutionData empty;
        empty.printSign = "0";
        K::writeInstitution(*database, empty);
    }
    // Deleting the item removes it from the tree; the row then no longer exists in the working
    // copy that saveHeadings writes.
    delete row;
    saveHeadings();
    lvHeadings->clearSelection();
    clearFields();
    lvHeadings->setFocus();
    updateButtons();
}

// The database's heading vector is filled in place from the rows in order, a copy is kept, and the
// vector is saved. A difference after the save means the save merged in other data, and the rows
// are rebuilt from it.
void TFormInstitutionDataConfig::saveHeadings()
{
    std::vector<HeadingData>& headings = database->getHeadings();
    headings.clear();
    for (int i = 0; i < lvHeadings->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lvHeadings->topLevelItem(i);
        HeadingData h;
        h.name = row->text(Name).toStdString();
        h.department = row->text(Department).toStdString();
        h.data0 = row->text(Data0).toStdString();
        h.data1 = row->text(Data1).toStdString();
        h.logo = row->text(Logo).toStdString();
        h.sign = row->text(Sign).toStdString();
        h.printSign = row->text(PrintSign).toStdString();
        h.selected = row->text(Selected).toStdString();
        headings.push_back(std::move(h));
    }
    const std::vector<HeadingData> shown = headings;
    database->saveHeadings();
    // The save brings in what other processes saved meanwhile: the rows show
    // it too, or the next save would take it for a removal made here.
    if (database->getHeadings() != shown) {
        // The selection is restored by name, to the first row with the same name, so with
        // duplicate names the first match wins. If nothing was selected, nothing is restored.
        const int current = lvHeadings->indexOfTopLevelItem(selectedRow());
        const QString name = current >= 0 ? lvHeadings->topLevelItem(current)->text(Name) : QString();
        fillRows();
        for (int i = 0; i < lvHeadings->topLevelItemCount() && current >= 0; ++i) {
            if (lvHeadings->topLevelItem(i)->text(Name) == name) {
                lvHeadings->setCurrentItem(lvHeadings->topLevelItem(i));
                break;
            }
        }
    }
}
