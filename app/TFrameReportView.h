#pragma once
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "app/TFrameStudyView.h"
#include "study/ConfigurationKeys.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPrinter;
class QToolBar;
class QToolButton;
class TFormEcgReport;
class TFormErgoReport;
class TFormReportDataEditor;
class TFormReportOptions;
namespace rpt {
class PreparedReport;
class Report;
class ReportPreview;
}  // namespace rpt

// The study window's "report" view: builds the study's report, shows its
// pages in a preview, zooms, prints, saves it as PDF, mails it, switches the
// card page and the report filters, and chooses the letterhead.
//
// The preview shows what printing would give now: back from a dialog or
// from another window, the view looks (by file stamps) whether the study,
// its patient or the default letterhead changed since its pages were made,
// and makes them again if so; when the report cannot be made, the reason
// stands in place of the pages.
class TFrameReportView : public TFrameStudyView {
    Q_OBJECT
public:
    // The mail that the desktop's mail program is asked to open.
    struct MailMessage {
        QString subject;
        QString body;
        QString attachment;  // the PDF file
        QString recipient;   // empty: the user chooses
    };

    explicit TFrameReportView(QWidget* owner);
    TFrameReportView(QWidget* owner, TErgoStudy* study);
    ~TFrameReportView() override;

    void loadSettings() override;
    void refresh() override;
    void executeCommand(const std::string& command) override;

    void saveReport();
    void printReport();

    // Actions and controls, named as the form names them.
    QToolBar* ToolBar1;
    QAction* ActionOnePage;
    QAction* ActionPageWidth;
    QAction* ActionZoomOriginal;
    QAction* ActionZoomIn;
    QAction* ActionZoomOut;
    QAction* ActionEdit;
    QAction* ActionOptions;
    QAction* ActionFilterLineNotch;
    QAction* ActionFilterLowPass;
    QAction* ActionFilterBaseline;
    QAction* ActionPrint;
    QAction* ActionSave;
    QAction* ActionMail;
    QAction* ActionSelect;
    QAction* ActionCard;
    QAction* ActionUpdate;
    QToolButton* ToolButton6;
    QToolButton* ToolButton7;
    QToolButton* ToolButton8;
    QToolButton* ToolButton2;
    QToolButton* ToolButton15;
    QToolButton* btEditReport;
    QToolButton* btConfigReport;
    QToolButton* ToolButton17;
    QToolButton* ToolButton20;
    QToolButton* ToolButton4;
    QToolButton* ToolButton1;
    QToolButton* ToolButton3;
    QToolButton* ToolButton23;
    QToolButton* sbSimpleReport;
    QToolButton* tbCard;
    QToolButton* tbUpdate;
    QLabel* Label1;
    QComboBox* cbHeadings;
    rpt::ReportPreview* frxPreview1;
    // In place of the preview when there are no pages to show: why.
    QLabel* lbNotice;
    QMenu* PopupMenu1;
    QAction* N2;

    void ActionZoomInExecute();
    void ActionZoomOutExecute();
    void ActionHeadingExecute();
    void ToolButton23Click();

    // What the view asks of the desktop, replaceable (tests answer for the
    // user): the file to save to (empty: cancelled), a printer set up for
    // printing (false: cancelled), and the mail program.
    std::function<QString(const QString& proposedName)> chooseSaveFile;
    std::function<bool(QPrinter& printer)> choosePrinter;
    std::function<bool(const MailMessage& message)> sendMail;
    // Shows an error (a message box unless replaced).
    std::function<void(const QString& text)> showError;

    // The pages last prepared (null when the last preparation failed).
    std::shared_ptr<rpt::PreparedReport> preparedReport() const { return prepared; }
    TFormEcgReport* ecgReportWindow() const { return ecgReport; }
    TFormErgoReport* ergoReportWindow() const { return ergoReport; }

    // A name safe for a file: no path separators, shell or control
    // characters (each becomes "_"), no leading dot.
    static QString safeFileName(const QString& name);
    // The folder of the mailed PDFs, with a trailing separator.
    static QString mailFolder();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void build();
    void retranslate();
    void enableToolBar(bool enable);
    void switchFilter(QAction* action, const char* option);
    void updateFilterChecks();
    // The letterheads, the default one chosen, as HEADINGS holds them now.
    void showLetterheads();
    // Makes the pages of the study as stored now and shows them; with none,
    // the reason stands in their place and, when `tell`, a message says it
    // (errors in making the pages are always told).
    void prepareReport(bool tell);
    // Whether the study window lets the report be made (its conclusion fits).
    bool conclusionFits();
    // Whether the study is as stored now, read again where it can be; false,
    // the pages withdrawn and the reason shown in their place (and told, when
    // `tell`), when it cannot (see TErgoDatabase::readStudyAgain).
    bool studyAsStored(bool tell = true);
    // Takes the pages off the preview and shows the reason in their place
    // (an empty reason: the empty preview).
    void withdrawPages(const QString& reason);
    // The one preparation of what goes out (to the printer, a saved PDF, the
    // mail's PDF), made after every dialog, right before the output, from
    // the study as stored now; false, the user told why, when it cannot be.
    bool prepareOutput();
    // Exports a fresh preparation to a PDF; false when it could not be made.
    bool exportPdf(const QString& fileName);
    // Whether the pages on show are no longer what printing would give.
    bool pagesOutdated();
    // Makes the pages again when they are outdated, quietly; a look at file
    // stamps when nothing changed.
    void catchUp();
    TFormReportOptions* optionsDialog();
    TFormReportDataEditor* dataEditor();

    TFormEcgReport* ecgReport = nullptr;
    TFormErgoReport* ergoReport = nullptr;
    rpt::Report* currentReport = nullptr;
    std::shared_ptr<rpt::PreparedReport> prepared;
    // The default letterhead as it was when the pages were made.
    ConfigurationKeys::InstitutionData preparedLetterhead;
    // The study was brought to what is stored after the pages were made.
    bool pagesBehindStudy = false;
    bool catchUpQueued = false;
    std::unique_ptr<TFormReportOptions> ownOptions;
    std::unique_ptr<TFormReportDataEditor> ownDataEditor;
};
