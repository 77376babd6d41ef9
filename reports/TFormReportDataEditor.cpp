/*
 * A dialog that lets the user override values the report prints for the open study. Each grid row
 * pairs a translated label with the user's text for one report-data key, and the set of rows
 * depends on whether the study's protocol is a resting ECG. exec fills the grid from the study's
 * report data before showing it. OK writes every row back, where a blank erases the override, then
 * saves; if anything fails it restores the previous user data and rethrows. keyList maps grid rows
 * to keys by position, so both are rebuilt together in FormShow.
 */
#include "reports/TFormReportDataEditor.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <map>

#include "dialogs/UiSupport.h"
#include "platform/TextError.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoReportData.h"
#include "study/TErgoStudy.h"

TFormReportDataEditor* FormReportDataEditor = nullptr;

namespace {

// key names the report-data entry; label is an untranslated source text marked for translation,
// translated only when its row is added, under the "TFormReportDataEditor" context.
struct Row {
    const char* key;
    const char* label;
};

// The rows of a resting ECG.
const Row restingRows[] = {{"PR_INTERVAL", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Int.PR")},
                           {"QRS_INTERVAL", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Int.QRS")},
                           {"QT_INTERVAL", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Int.QT/QTc")},
                           {"ST_SLOPE", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Pend.ST")},
                           {"SYS_BP_PER_STAGE", QT_TRANSLATE_NOOP("TFormReportDataEditor", "PA SYS")},
                           {"DIA_BP_PER_STAGE", QT_TRANSLATE_NOOP("TFormReportDataEditor", "PA DIA")}};

// The rows of a stress test.
const Row stressRows[] = {
    {"PREDICTED_MAX_BPM", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Frecuencia cardíaca prevista (máx.)")},
    {"PREDICTED_SUBMAX_BPM", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Frecuencia cardíaca prevista (submáx.)")},
    {"MAX_BPM", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Máx. frecuencia cardíaca alcanzada (ppm)")},
    {"PREDICTED_MAX_BPM_PERCENT",
     QT_TRANSLATE_NOOP("TFormReportDataEditor", "Máx. frecuencia cardíaca alcanzada (% sobre máx. prevista)")},
    {"PREDICTED_SUBMAX_BPM_PERCENT",
     QT_TRANSLATE_NOOP("TFormReportDataEditor", "Máx. frecuencia cardíaca alcanzada (% sobre submáx. prevista)")},
    {"MAX_SYS_BP", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Máx. presión arterial sistólica")},
    {"MAX_DIA_BP", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Máx. presión arterial diastólica")},
    {"MAX_METS", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Máx. METS")},
    {"MAX_DP", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Máx. Doble Producto")},
    {"MAX_VO2", QT_TRANSLATE_NOOP("TFormReportDataEditor", "Máx. VO2")}};

}  // namespace

TFormReportDataEditor::TFormReportDataEditor(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FormReportDataEditor"));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    // Column 0 holds the read-only label and column 1 the editable value; the minimum width below
    // is the two column widths plus a small margin.
    dataGrid = new QTableWidget(0, 2, this);
    dataGrid->setObjectName(QStringLiteral("dataGrid"));
    dataGrid->horizontalHeader()->hide();
    dataGrid->verticalHeader()->hide();
    dataGrid->setColumnWidth(0, 300);
    dataGrid->setColumnWidth(1, 100);
    dataGrid->setMinimumWidth(300 + 100 + 4);
    btOK = new QPushButton(this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOK);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(dataGrid, 1);
    layout->addLayout(buttons);
    // Each button click is traced before it acts.
    connect(btOK, &QPushButton::clicked, this, [this] {
        traceClick(QStringLiteral("fReportDataEditor"), QStringLiteral("btOK"));
        btOKClick();
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        traceClick(QStringLiteral("fReportDataEditor"), QStringLiteral("btCancel"));
        reject();
    });
    resize(440, 360);
    // Called here so every widget has its text before the first show.
    retranslate();
}

void TFormReportDataEditor::retranslate()
{
    setWindowTitle(tr("Modificación de datos del informe"));
    Label1->setText(tr("Puede ingresar cualquier texto o valor en aquellos campos que desea modificar."));
    Label2->setText(tr("Para utilizar el valor original obtenido por la aplicación deje el campo en blanco."));
    btOK->setText(tr("Aceptar"));
    btCancel->setText(tr("Cancelar"));
}

// The grid is refilled on every opening, so it shows the current user data, not what a previous
// run left behind.
int TFormReportDataEditor::exec()
{
    FormShow();
    return QDialog::exec();
}

void TFormReportDataEditor::FormShow()
{
    // With no study or no report data this throws and the dialog never opens.
    TErgoReportData* data = study ? study->getReportData() : nullptr;
    if (!data)
        throw TextError(tr("reportData no fue asignado").toStdString());
    keyList.clear();
    dataGrid->setRowCount(0);
    // A study with no protocol gets the stress-test rows.
    const bool resting = study->getProtocol() && study->getProtocol()->getType() == ProtocolType::ECG;
    auto add = [&](const Row& row) {
        const int r = dataGrid->rowCount();
        dataGrid->insertRow(r);
        // Clearing the editable flag leaves the value column as the only one the user can change.
        auto* label = new QTableWidgetItem(QCoreApplication::translate("TFormReportDataEditor", row.label));
        label->setFlags(label->flags() & ~Qt::ItemIsEditable);
        dataGrid->setItem(r, 0, label);
        // A key without user data shows an empty cell, meaning the application's original value is
        // used.
        const QString value = data->hasUserData(row.key) ? QString::fromUtf8(data->getUserData(row.key).c_str()) : QString();
        dataGrid->setItem(r, 1, new QTableWidgetItem(value));
        keyList.push_back(row.key);
    };
    if (resting)
        for (const Row& row : restingRows)
            add(row);
    else
        for (const Row& row : stressRows)
            add(row);
}

void TFormReportDataEditor::btOKClick()
{
    TErgoReportData* data = study ? study->getReportData() : nullptr;
    if (!data)
        return;
    // Every row or none: a failed save puts the user data back as it was.
    std::map<std::string, std::pair<bool, std::string>> before;
    for (const std::string& key : keyList)
        before[key] = {data->hasUserData(key), data->hasUserData(key) ? data->getUserData(key) : std::string()};
    try {
        // Bounded by both the grid rows and keyList, so a mismatch can never index past the keys.
        for (int r = 0; r < dataGrid->rowCount() && r < static_cast<int>(keyList.size()); ++r) {
            const QTableWidgetItem* item = dataGrid->item(r, 1);
            // Trimming makes whitespace-only input count as blank: "  " erases the override, and "
            // 142 " stores "142".
            const QString value = item ? item->text().trimmed() : QString();
            if (value.isEmpty())
                data->eraseUserData(keyList[static_cast<std::size_t>(r)]);
            else
                data->setUserData(keyList[static_cast<std::size_t>(r)], value.toStdString());
        }
        data->save();
    } catch (...) {
        // Keys that had user data get their old text back and the others are erased; the rethrow
        // then skips accept, so the dialog stays open.
        for (const auto& [key, was] : before) {
            if (was.first)
                data->setUserData(key, was.second);
            else
                data->eraseUserData(key);
        }
        throw;
    }
    // Reached only after every row is written and the save succeeds.
    accept();
}
