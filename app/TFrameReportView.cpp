/*
 * Shows the study's report in a preview and turns it into PDF files, printouts and mail
 * attachments. The constructor builds a tool bar of actions, the preview and a notice label that
 * takes the preview's place when pages cannot be made, then installs replaceable hooks for
 * choosing a save file and a printer, sending mail and showing errors. prepareReport is the one
 * path that makes pages: it withdraws the old ones, rereads the study if the database says it
 * changed elsewhere, picks the resting or the stress report by protocol type and hands the result
 * to the preview. Save, print and mail first check the conclusion length and the stored study,
 * then prepare again before output; window activation queues a catch-up that rebuilds outdated
 * pages.
 */
#include "app/TFrameReportView.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <exception>

#include "app/TFormStudy.h"
#include "dialogs/LastLocation.h"
#include "dialogs/UiSupport.h"
#include "platform/Paths.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "app/TFrameECGView.h"
#include "reports/TFormEcgReport.h"
#include "reports/TFormErgoReport.h"
#include "reports/TFormReportDataEditor.h"
#include "reports/TFormReportOptions.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportPreview.h"
#include "study/Letterhead.h"
#include "study/PersonName.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoReportData.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

namespace {

// Where the folder of the last saved report is kept.
const char* const saveFolderKey = "Software\\Ostelmar\\Heltrix ECG Portatil\\FrameReportView";

// The user's documents folder when Qt reports one and it exists, else the home folder.
QString defaultSaveFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

// Registers the view with the study window under "report" during static initialisation; the window
// then calls this factory to make one view per study.
const bool registered = TFormStudy::addView(QStringLiteral("report"), [](TFormStudy* window, TErgoStudy* study) {
    return new TFrameReportView(window, study);
});

// Empty when there is no database; otherwise whatever getConfigString leaves in the string, which
// starts empty.
std::string config(const std::string& key)
{
    std::string value;
    if (ergoDatabase)
        ergoDatabase->getConfigString(key, value);
    return value;
}

void trace(const std::string& text) { Traza::getInstance()->printText(1, text); }

// Case-insensitive: "TRUE" and "True" count, while "1", "yes" and an empty option do not.
bool isTrue(const std::string& text)
{
    return QString::fromUtf8(text.c_str()).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Skips build and retranslate, so none of the tool bar, preview or menu widgets exist on a view
// made this way.
TFrameReportView::TFrameReportView(QWidget* owner) : TFrameStudyView(owner) {}

TFrameReportView::TFrameReportView(QWidget* owner, TErgoStudy* study) : TFrameStudyView(owner, study)
{
    (void)registered;
    setObjectName(QStringLiteral("FrameReportView"));
    build();
    retranslate();
    chooseSaveFile = [this](const QString& proposed) {
        // The folder the user last saved a report in; at first the user's
        // documents (or home) folder, never the folder the program started in.
        const QString folder = readLastLocation(saveFolderKey, defaultSaveFolder());
        QFileDialog dialog(this, QString(), folder, tr("Archivos Adobe PDF (*.pdf)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.selectFile(proposed);
        dialog.setDefaultSuffix(QStringLiteral("pdf"));
        dialog.setObjectName(QStringLiteral("SaveDialog1"));
        // An empty result means the user gave up; saveReport stops on it.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        const QString chosen = dialog.selectedFiles().first();
        // Only an accepted choice updates the remembered folder.
        writeLastLocation(saveFolderKey, QFileInfo(chosen).absolutePath());
        return chosen;
    };
    choosePrinter = [this](QPrinter& printer) {
        QPrintDialog dialog(&printer, this);
        // The dialog writes the chosen printer and its settings into the printer passed in.
        return dialog.exec() == QDialog::Accepted;
    };
    sendMail = [](const MailMessage& message) {
        // The desktop's mail handler, with the PDF attached where it can:
        // xdg-email takes the attachment; arguments go as a list, never
        // through a shell.
        const QString xdgEmail = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
        if (!xdgEmail.isEmpty()) {
            QStringList args{QStringLiteral("--subject"), message.subject, QStringLiteral("--body"), message.body,
                             QStringLiteral("--attach"), message.attachment};
            // The recipient goes last, as the positional address argument, only when there is one.
            if (!message.recipient.isEmpty())
                args << message.recipient;
            // The result says whether the handler started, not whether a mail went out.
            return QProcess::startDetached(xdgEmail, args);
        }
        // Without xdg-email the message becomes a mailto URL, with the attachment path as a query
        // item, opened by the desktop.
        QUrl url(QStringLiteral("mailto:") + message.recipient);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("subject"), message.subject);
        query.addQueryItem(QStringLiteral("body"), message.body);
        query.addQueryItem(QStringLiteral("attachment"), message.attachment);
        url.setQuery(query);
        return QDesktopServices::openUrl(url);
    };
    // A modal critical box titled with this view's window title.
    showError = [this](const QString& text) { QMessageBox::critical(this, windowTitle(), text); };
}

TFrameReportView::~TFrameReportView()
{
    // Both reports are created in prepareReport without a parent, so this view deletes them
    // itself.
    delete ecgReport;
    delete ergoReport;
}

void TFrameReportView::build()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Every action is owned by the view; a checkable action keeps its checked state, which the
    // filter, card and select handlers read.
    auto action = [this](const char* name, bool checkable = false) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(checkable);
        return a;
    };
    auto button = [this](const char* name, QAction* a) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(QString::fromLatin1(name));
        b->setDefaultAction(a);
        ToolBar1->addWidget(b);
        return b;
    };
    ActionOnePage = action("ActionOnePage");
    ActionPageWidth = action("ActionPageWidth");
    ActionZoomOriginal = action("ActionZoomOriginal");
    ActionZoomIn = action("ActionZoomIn");
    ActionZoomOut = action("ActionZoomOut");
    ActionEdit = action("ActionEdit");
    ActionOptions = action("ActionOptions");
    ActionFilterLineNotch = action("ActionFilterLineNotch", true);
    ActionFilterLowPass = action("ActionFilterLowPass", true);
    ActionFilterBaseline = action("ActionFilterBaseline", true);
    ActionPrint = action("ActionPrint");
    ActionSave = action("ActionSave");
    ActionMail = action("ActionMail");
    ActionSelect = action("ActionSelect", true);
    ActionCard = action("ActionCard", true);
    ActionUpdate = action("ActionUpdate");

    ToolButton6 = button("ToolButton6", ActionOnePage);
    ToolButton7 = button("ToolButton7", ActionPageWidth);
    ToolButton8 = button("ToolButton8", ActionZoomOriginal);
    ToolButton2 = button("ToolButton2", ActionZoomIn);
    ToolButton15 = button("ToolButton15", ActionZoomOut);
    btEditReport = button("btEditReport", ActionEdit);
    btConfigReport = button("btConfigReport", ActionOptions);
    ToolBar1->addSeparator();
    ToolButton17 = button("ToolButton17", ActionFilterLineNotch);
    ToolButton20 = button("ToolButton20", ActionFilterLowPass);
    ToolButton4 = button("ToolButton4", ActionFilterBaseline);
    ToolBar1->addSeparator();
    ToolButton1 = button("ToolButton1", ActionPrint);
    ToolButton3 = button("ToolButton3", ActionSave);
    ToolButton23 = button("ToolButton23", ActionMail);
    sbSimpleReport = button("sbSimpleReport", ActionSelect);
    tbCard = button("tbCard", ActionCard);
    tbUpdate = button("tbUpdate", ActionUpdate);
    ToolBar1->addSeparator();
    Label1 = new QLabel(ToolBar1);
    Label1->setObjectName(QStringLiteral("Label1"));
    ToolBar1->addWidget(Label1);
    cbHeadings = new QComboBox(ToolBar1);
    cbHeadings->setObjectName(QStringLiteral("cbHeadings"));
    cbHeadings->setMinimumContentsLength(20);
    ToolBar1->addWidget(cbHeadings);
    // Editing and advanced options are not offered here; the simple report
    // is always the one shown.
    btEditReport->setVisible(false);
    btConfigReport->setVisible(false);
    ActionSelect->setChecked(true);
    sbSimpleReport->setVisible(false);
    // Hiding a tool bar widget directly does not keep it hidden, so the tool bar action that holds
    // each of the three hidden buttons is hidden as well.
    for (QWidget* w : ToolBar1->findChildren<QToolButton*>())
        if (w == btEditReport || w == btConfigReport || w == sbSimpleReport)
            for (QAction* a : ToolBar1->actions())
                if (ToolBar1->widgetForAction(a) == w)
                    a->setVisible(false);

    // The preview and the notice share the layout with equal stretch; withdrawPages keeps only one
    // of them visible.
    frxPreview1 = new rpt::ReportPreview(this);
    frxPreview1->setObjectName(QStringLiteral("frxPreview1"));
    lbNotice = new QLabel(this);
    lbNotice->setObjectName(QStringLiteral("lbNotice"));
    lbNotice->setAlignment(Qt::AlignCenter);
    lbNotice->setWordWrap(true);
    lbNotice->setMargin(40);
    QFont noticeFont = lbNotice->font();
    noticeFont.setPointSizeF(noticeFont.pointSizeF() * 1.4);
    noticeFont.setBold(true);
    lbNotice->setFont(noticeFont);
    lbNotice->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar1);
    layout->addWidget(frxPreview1, 1);
    layout->addWidget(lbNotice, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(ActionOnePage);
    PopupMenu1->addAction(ActionPageWidth);
    PopupMenu1->addAction(ActionZoomOriginal);
    PopupMenu1->addSeparator();
    // A hidden separator that prepareReport shows only for the stress report.
    N2 = PopupMenu1->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    N2->setVisible(false);
    PopupMenu1->addAction(ActionPrint);
    PopupMenu1->addAction(ActionSave);

    // The zoom keys act only while this view has the focus.
    ActionZoomIn->setShortcut(QKeySequence(Qt::KeypadModifier | Qt::Key_Plus));
    ActionZoomOut->setShortcut(QKeySequence(Qt::KeypadModifier | Qt::Key_Minus));
    // Shortcuts added to this view with this context fire only when the focus is in this view or
    // one of its children.
    for (QAction* a : {ActionZoomIn, ActionZoomOut}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }

    connect(ActionOnePage, &QAction::triggered, this, [this] {
        traceClick(QStringLiteral("frReportView"), QStringLiteral("ActionOnePage"));
        frxPreview1->setZoomMode(rpt::ReportPreview::ZoomMode::WholePage);
    });
    connect(ActionPageWidth, &QAction::triggered, this, [this] {
        traceClick(QStringLiteral("frReportView"), QStringLiteral("ActionPageWidth"));
        frxPreview1->setZoomMode(rpt::ReportPreview::ZoomMode::PageWidth);
    });
    connect(ActionZoomOriginal, &QAction::triggered, this, [this] {
        traceClick(QStringLiteral("frReportView"), QStringLiteral("ActionZoomOriginal"));
        frxPreview1->setZoom(1.0);
    });
    connect(ActionZoomIn, &QAction::triggered, this, [this] { ActionZoomInExecute(); });
    connect(ActionZoomOut, &QAction::triggered, this, [this] { ActionZoomOutExecute(); });
    connect(ActionPrint, &QAction::triggered, this, [this] {
        traceClick(QStringLiteral("frReportView"), QStringLiteral("ActionPrint"));
        // The buttons are disabled for the length of the operation and enabled again after it.
        enableToolBar(false);
        printReport();
        enableToolBar(true);
    });
    connect(ActionSave, &QAction::triggered, this, [this] {
        traceClick(QStringLiteral("frReportView"), QStringLiteral("ActionSave"));
        enableToolBar(false);
        saveReport();
        enableToolBar(true);
    });
    connect(ActionMail, &QAction::triggered, this, [this] {
        traceClick(QStringLiteral("frReportView"), QStringLiteral("ToolButton23"));
        ToolButton23Click();
    });
    connect(ActionUpdate, &QAction::triggered, this, [this] {
        traceClick(QStringLiteral("frReportView"), QStringLiteral("ActionUpdate"));
        enableToolBar(false);
        refresh();
        enableToolBar(true);
    });
    // The card action's checked state is read in prepareReport to show or hide the card page.
    connect(ActionCard, &QAction::triggered, this, [this] {
        traceClick(QStringLiteral("frReportView"), QStringLiteral("ActionCard"));
        enableToolBar(false);
        refresh();
        enableToolBar(true);
    });
    // The select action stays checked and hidden, so this handler only prepares the report again.
    connect(ActionSelect, &QAction::triggered, this, [this] { refresh(); });
    connect(ActionFilterLineNotch, &QAction::triggered, this,
            [this] { switchFilter(ActionFilterLineNotch, "filterLineNotch"); });
    connect(ActionFilterLowPass, &QAction::triggered, this,
            [this] { switchFilter(ActionFilterLowPass, "filterLowPass"); });
    connect(ActionFilterBaseline, &QAction::triggered, this,
            [this] { switchFilter(ActionFilterBaseline, "filterBaseline"); });
    connect(ActionEdit, &QAction::triggered, this, [this] {
        traceClick(QStringLiteral("frReportView"), QStringLiteral("ActionEdit"));
        TFormReportDataEditor* editor = dataEditor();
        editor->setStudy(study);
        try {
            // The report is prepared again only when the editor was accepted; an exception from
            // the dialog is shown rather than passed on.
            if (editor->exec() == QDialog::Accepted)
                refresh();
        } catch (const std::exception& e) {
            showError(QString::fromStdString(userErrorText(e)));
        }
    });
    connect(ActionOptions, &QAction::triggered, this, [this] {
        traceClick(QStringLiteral("frReportView"), QStringLiteral("ActionOptions"));
        TFormReportOptions* options = optionsDialog();
        options->setReportData(study->getReportData());
        try {
            if (options->exec() == QDialog::Accepted)
                refresh();
        } catch (const std::exception& e) {
            showError(QString::fromStdString(userErrorText(e)));
        }
    });
    // activated fires only on a user's choice, never on setCurrentIndex, so refilling the list
    // does not change the default letterhead.
    connect(cbHeadings, &QComboBox::activated, this, [this] { ActionHeadingExecute(); });
}

void TFrameReportView::retranslate()
{
    ActionOnePage->setText(tr("Página completa"));
    ActionPageWidth->setText(tr("Ancho de página"));
    ActionZoomOriginal->setText(tr("Tamaño original"));
    ActionZoomIn->setText(tr("Más zoom"));
    ActionZoomOut->setText(tr("Menos zoom"));
    ActionEdit->setText(tr("Modificar datos"));
    ActionEdit->setToolTip(tr("Modificar datos del informe"));
    ActionOptions->setText(tr("Opciones avanzadas"));
    ActionOptions->setToolTip(tr("Opciones avanzadas de informe"));
    ActionFilterLineNotch->setText(tr("Filtro notch de línea"));
    ActionFilterLowPass->setText(tr("Filtro pasa bajo"));
    ActionFilterBaseline->setText(tr("Filtro de línea de base"));
    ActionPrint->setText(tr("Imprimir"));
    ActionPrint->setToolTip(tr("Imprimir informe"));
    ActionSave->setText(tr("Guardar"));
    ActionSave->setToolTip(tr("Guardar informe"));
    ActionMail->setText(tr("Enviar por Mail"));
    ActionMail->setToolTip(tr("Enviar por Mail"));
    ActionSelect->setToolTip(tr("Reporte extendido"));
    ActionCard->setText(tr("Ver Tarjeta"));
    ActionCard->setToolTip(tr("Ver Tarjeta"));
    ActionUpdate->setText(tr("Actualizar"));
    ActionUpdate->setToolTip(tr("Actualizar reporte"));
    Label1->setText(tr("   Encabezado: "));
    // The notch type comes from the configuration when the texts are set, so it is empty when
    // there is no database.
    ToolButton17->setToolTip(tr("Filtro Notch de línea ") + QString::fromUtf8(config("filter/lineNotchType").c_str()));
}

void TFrameReportView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    TFrameStudyView::changeEvent(event);
}

void TFrameReportView::contextMenuEvent(QContextMenuEvent* event) { PopupMenu1->popup(event->globalPos()); }

bool TFrameReportView::event(QEvent* event)
{
    // Back from a dialog, or from another window where another program may
    // have changed the study or the default letterhead: the pages are
    // looked at once the event that brought the user back is done.
    if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowUnblocked) && !catchUpQueued) {
        // The flag keeps more than one catch-up from being queued while one is pending; catchUp
        // clears it.
        catchUpQueued = true;
        QMetaObject::invokeMethod(this, [this] { catchUp(); }, Qt::QueuedConnection);
    }
    return TFrameStudyView::event(event);
}

// Any other command is ignored.
void TFrameReportView::executeCommand(const std::string& command)
{
    if (command == "saveReport")
        saveReport();
    else if (command == "printReport")
        printReport();
}

void TFrameReportView::enableToolBar(bool enable)
{
    // The hidden edit, options and select buttons are not in this list.
    for (QWidget* w : std::initializer_list<QWidget*>{ToolButton17, ToolButton20, ToolButton4, ToolButton1,
                                                       ToolButton3, ToolButton23, ToolButton6, ToolButton7,
                                                       ToolButton8, ToolButton2, ToolButton15, tbCard, tbUpdate,
                                                       cbHeadings})
        w->setEnabled(enable);
}

TFormReportOptions* TFrameReportView::optionsDialog()
{
    // A dialog set from outside takes precedence; otherwise one is created on first use, owned by
    // this view and reused afterwards.
    if (FormReportOptions)
        return FormReportOptions;
    if (!ownOptions)
        ownOptions = std::make_unique<TFormReportOptions>();
    return ownOptions.get();
}

TFormReportDataEditor* TFrameReportView::dataEditor()
{
    if (FormReportDataEditor)
        return FormReportDataEditor;
    if (!ownDataEditor)
        ownDataEditor = std::make_unique<TFormReportDataEditor>();
    return ownDataEditor.get();
}

void TFrameReportView::loadSettings()
{
    showLetterheads();
    updateFilterChecks();
}

void TFrameReportView::showLetterheads()
{
    // The blocker keeps clearing and refilling the list from emitting its signals.
    const QSignalBlocker block(cbHeadings);
    cbHeadings->clear();
    // The letterhead shown chosen is the default the report prints, as
    // HEADINGS holds it now.
    int chosen = -1;
    if (ergoDatabase) {
        // The headings are read again first, so a default changed by another program shows here.
        ergoDatabase->readHeadingsIfChanged();
        for (const HeadingData& heading : ergoDatabase->getHeadings()) {
            // The first default heading is the one selected: with A, B (default) and C the index
            // is 1; with no default it stays -1 and nothing is selected.
            if (chosen < 0 && Letterhead::isDefault(heading))
                chosen = cbHeadings->count();
            cbHeadings->addItem(QString::fromUtf8(heading.name.c_str()));
        }
    }
    cbHeadings->setCurrentIndex(chosen);
}

void TFrameReportView::updateFilterChecks()
{
    // All three are unchecked when there is no study or no report data.
    TErgoReportData* data = study ? study->getReportData() : nullptr;
    ActionFilterLineNotch->setChecked(data && isTrue(data->getOption("filterLineNotch")));
    ActionFilterLowPass->setChecked(data && isTrue(data->getOption("filterLowPass")));
    ActionFilterBaseline->setChecked(data && isTrue(data->getOption("filterBaseline")));
}

void TFrameReportView::refresh() { prepareReport(true); }

// tell decides whether a failure is also shown in a message box; it is always written on the
// notice.
void TFrameReportView::prepareReport(bool tell)
{
    N2->setVisible(false);
    // Nothing of an earlier preparation stays on show or goes out: a failed
    // preparation leaves no pages.
    withdrawPages(QString());
    showLetterheads();
    // When the reread failed, studyAsStored has already withdrawn the pages with its reason.
    if (!studyAsStored(tell)) {
        updateFilterChecks();
        return;
    }
    // The pages about to be made come from the study as now stored, so they are no longer behind
    // it.
    pagesBehindStudy = false;
    // Kept so pagesOutdated can see whether the default letterhead changed after these pages were
    // made.
    preparedLetterhead = ergoDatabase ? Letterhead::toPrint(*ergoDatabase) : ConfigurationKeys::InstitutionData{};
    // A study with no protocol takes the stress report.
    const bool resting = study->getProtocol() && study->getProtocol()->getType() == ProtocolType::ECG;
    try {
        // The wait cursor shows for the whole preparation and goes when this block ends, thrown or
        // not.
        WaitCursor wait;
        if (resting) {
            optionsDialog()->enableStressOptions(false);
            if (!ecgReport)
                ecgReport = new TFormEcgReport(nullptr);
            currentReport = ecgReport->report1;
            ecgReport->prepare(study);
            // The card page, when the report has one, follows the card button.
            if (rpt::Page* card = currentReport->findPage(QStringLiteral("Page2")))
                card->visible = tbCard->isChecked();
            prepared = currentReport->prepare();
        } else {
            optionsDialog()->enableStressOptions(true);
            N2->setVisible(true);
            ActionEdit->setVisible(true);
            if (!ergoReport) {
                // Created once and reused for each later preparation.
                ergoReport = new TFormErgoReport(nullptr);
                // The event strips take the amplitude of this study window's ECG view.
                ergoReport->ecgScaleText = [this]() -> QString {
                    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
                        if (auto* window = qobject_cast<TFormStudy*>(w)) {
                            auto* view = dynamic_cast<TFrameECGView*>(window->getView(QStringLiteral("ecg")));
                            return view && view->cbScale ? view->cbScale->currentText() : QString();
                        }
                    return QString();
                };
            }
            currentReport = ergoReport->report;
            ergoReport->prepare(study);
            prepared = currentReport->prepare();
        }
    } catch (const std::exception& e) {
        // Only failures of the resting report are written to the trace.
        if (resting)
            trace(std::string("Error durante generación del informe: ") + e.what());
        const QString reason = tr("Error durante generación del informe: ") + QString::fromStdString(userErrorText(e));
        withdrawPages(reason);
        showError(reason);
        updateFilterChecks();
        return;
    } catch (...) {
        if (resting)
            trace("Error no identificado durante generación del informe");
        const QString reason = tr("Error no identificado durante generación del informe");
        withdrawPages(reason);
        showError(reason);
        updateFilterChecks();
        return;
    }
    // Reached only on success; the checks are refreshed last because preparation may have reread
    // the study.
    frxPreview1->setReport(prepared);
    updateFilterChecks();
}

// An empty reason leaves an empty preview visible; a non-empty one shows the notice in place of
// the preview.
void TFrameReportView::withdrawPages(const QString& reason)
{
    prepared.reset();
    frxPreview1->setReport(nullptr);
    lbNotice->setText(reason);
    lbNotice->setVisible(!reason.isEmpty());
    frxPreview1->setVisible(reason.isEmpty());
}

bool TFrameReportView::pagesOutdated()
{
    // Without pages or a database nothing counts as outdated.
    if (!prepared || !ergoDatabase)
        return false;
    // Outdated when a reread left the pages behind, the database reports a change made elsewhere,
    // or the letterhead that would print now differs from the one prepared.
    return pagesBehindStudy || ergoDatabase->isStudyChangedElsewhere(study) ||
           Letterhead::toPrint(*ergoDatabase) != preparedLetterhead;
}

void TFrameReportView::catchUp()
{
    // Cleared first so a later activation can queue another catch-up.
    catchUpQueued = false;
    // A hidden view waits: refresh runs when it is shown again.
    if (!isVisible())
        return;
    // Unasked, the view says why it cannot show the report in place of the
    // pages, without a message over the window the user comes back to.
    if (pagesOutdated())
        prepareReport(false);
    else
        showLetterheads();
}

bool TFrameReportView::conclusionFits()
{
    // The first study window found among the ancestors decides; a view outside any study window
    // always fits.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* window = qobject_cast<TFormStudy*>(w))
            return window->checkConclusionLength();
    return true;
}

bool TFrameReportView::studyAsStored(bool tell)
{
    // What is shown, saved or printed is what is stored now, never an
    // older copy held here without a word.
    if (!ergoDatabase || !ergoDatabase->isStudyChangedElsewhere(study))
        return true;
    try {
        ergoDatabase->readStudyAgain(study);
    } catch (const std::exception& e) {
        const QString reason = QString::fromStdString(userErrorText(e));
        withdrawPages(reason);
        if (tell)
            showError(reason);
        return false;
    }
    // The study now differs from any pages still on show, until prepareReport makes new ones.
    pagesBehindStudy = true;
    return true;
}

bool TFrameReportView::prepareOutput()
{
    // Never after the study window refused the report (the conclusion does
    // not fit; its view has said so).
    if (!conclusionFits())
        return false;
    prepareReport(true);
    // Success means prepareReport left pages; any failure has already been shown.
    return prepared != nullptr;
}

bool TFrameReportView::exportPdf(const QString& fileName)
{
    if (!prepareOutput())
        return false;
    try {
        // Errors from writing the file are shown, and the result is false.
        prepared->exportPdf(fileName, tr("Informe ECG"), QStringLiteral("Heltrix Ergometria"));
    } catch (const std::exception& e) {
        showError(QString::fromStdString(userErrorText(e)));
        return false;
    }
    return true;
}

// Each control character, DEL and listed symbol becomes '_', and a leading '.' or '-' becomes '_'
// too. For example "Pérez/García: 1" gives "Pérez_García_ 1", and "-Ana" gives "_Ana".
QString TFrameReportView::safeFileName(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        static const QString unsafe = QStringLiteral("/\\:*?\"<>|$`'&;!~{}[]()#%^=");
        out += c.unicode() < 0x20 || c.unicode() == 0x7F || unsafe.contains(c) ? QLatin1Char('_') : c;
    }
    while (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('-')))
        out[0] = QLatin1Char('_');
    return out.trimmed();
}

void TFrameReportView::saveReport()
{
    // A report that will be refused is refused before anyone picks a file.
    if (!conclusionFits() || !studyAsStored())
        return;
    const QString patient = QString::fromStdString(
        personName({study->getProperty("patient/surname"), study->getProperty("patient/name")}));
    // Without a patient name the file is proposed as the report's title alone.
    const QString proposed =
        safeFileName(patient.isEmpty() ? tr("Informe ECG") : patient + QStringLiteral(" - ") + tr("Informe ECG"));
    // With no save hook installed the save stops here.
    const QString file = chooseSaveFile ? chooseSaveFile(proposed) : QString();
    if (file.isEmpty())
        return;
    // exportPdf prepares the report again, so the file holds pages made after the file was chosen.
    exportPdf(file);
}

void TFrameReportView::printReport()
{
    // A report that will be refused is refused before the printer is
    // chosen; what prints is prepared once the printer dialog is closed.
    if (!conclusionFits() || !studyAsStored())
        return;
    // High resolution is set before the dialog so it can show and keep the printer's settings.
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(tr("Informe ECG"));
    if (!choosePrinter || !choosePrinter(printer))
        return;
    // The pages that print are prepared after the printer dialog closes.
    if (!prepareOutput())
        return;
    if (!prepared->print(printer))
        showError(tr("No se pudo imprimir el informe"));
}

QString TFrameReportView::mailFolder()
{
    // Ends with a slash, so a file name can be appended directly.
    return QString::fromStdString(Paths::commonAppDataFolder()) + QStringLiteral("Ostelmar/TempMail/");
}

void TFrameReportView::ToolButton23Click()
{
    try {
        const QString folder = mailFolder();
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(folder))
            throw TextError("No se pudo crear el directorio. No se enviará el mail.");
        // PDFs of earlier days go; today's stay.
        const QDateTime today(QDate::currentDate(), QTime(0, 0));
        QDirIterator old(folder, {QStringLiteral("*.pdf"), QStringLiteral("*.PDF")},
                         QDir::Files | QDir::Hidden | QDir::System);
        while (old.hasNext()) {
            const QString path = old.next();
            if (QFileInfo(path).lastModified() < today) {
                // The owner write permission is added first so the removal is not refused on a
                // read-only file.
                QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
                QFile::remove(path);
            }
        }
        // The file is named after the patient id, surname and name, passed through the same
        // file-name cleaning as saved reports.
        const std::string person = personName({std::to_string(study->getPatientId()),
                                               study->getProperty("patient/surname"),
                                               study->getProperty("patient/name")});
        const QString name = safeFileName(QString::fromStdString(person)) + QStringLiteral(".pdf");
        const QString file = folder + name;
        // exportPdf has already shown why it failed.
        if (!exportPdf(file))
            return;
        MailMessage message;
        message.subject = QStringLiteral("Estudio Heltrix");
        message.body = QStringLiteral("Heltrix");
        message.attachment = file;
        // Fails both when no mail hook is installed and when the hook reports failure.
        if (!sendMail || !sendMail(message)) {
            trace("Error al generar e-mail.");
            showError(tr("Error al generar e-mail."));
        }
    } catch (const std::exception& e) {
        showError(QString::fromStdString(userErrorText(e)));
    }
}

// Steps to the first level strictly above the current zoom, with a small tolerance: 0.8 goes to
// 1.0, 1.0 goes to 1.5, and at 2.0 or above nothing changes.
void TFrameReportView::ActionZoomInExecute()
{
    const double current = frxPreview1->zoom();
    for (double step : {0.1, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0})
        if (step > current + 1e-9) {
            frxPreview1->setZoom(step);
            return;
        }
}

// Steps to the first level strictly below the current zoom: 1.0 goes to 0.75, 0.3 goes to 0.25,
// and at 0.1 or below nothing changes.
void TFrameReportView::ActionZoomOutExecute()
{
    const double current = frxPreview1->zoom();
    for (double step : {2.0, 1.5, 1.0, 0.75, 0.5, 0.25, 0.1})
        if (step < current - 1e-9) {
            frxPreview1->setZoom(step);
            return;
        }
}

void TFrameReportView::ActionHeadingExecute()
{
    if (!ergoDatabase || cbHeadings->currentIndex() < 0)
        return;
    // The letterhead chosen here is the one every report prints from now
    // on, in every program: the database's default.
    try {
        // A failure is shown, and the report is still prepared again with whatever default the
        // database now holds.
        Letterhead::chooseDefault(*ergoDatabase, cbHeadings->currentText().toUtf8().toStdString());
    } catch (const std::exception& e) {
        showError(QString::fromStdString(userErrorText(e)));
    }
    enableToolBar(false);
    refresh();
    enableToolBar(true);
}

void TFrameReportView::switchFilter(QAction* action, const char* option)
{
    traceClick(QStringLiteral("frReportView"), action->objectName());
    // Without report data the switch changes nothing, and the next refresh puts the check back as
    // the data has it.
    TErgoReportData* data = study->getReportData();
    if (!data)
        return;
    // The option is set before the refresh so the new pages use it; updateFilterChecks in
    // prepareReport then reads it back.
    data->setOption(option, action->isChecked() ? "true" : "false");
    enableToolBar(false);
    refresh();
    try {
        // The option is saved only after the report has been prepared again; a save failure is
        // shown but the setting stays in the report data.
        data->save();
    } catch (const std::exception& e) {
        showError(QString::fromStdString(userErrorText(e)));
    }
    enableToolBar(true);
}
