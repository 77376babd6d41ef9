#pragma once
#include <QMarginsF>
#include <QPageLayout>
#include <QSizeF>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "reports/engine/ReportObject.h"

class QPainter;
class QPrinter;

namespace rpt {

class Report;
class PreparedReport;

// A horizontal strip of a banded page. Title, page header and page footer
// bands print by themselves; a header prints before the rows of the data
// band that follows it; a data band prints once per row of its data set
// (once when it has none). A vertical data band is a column range of the
// page: the objects of the horizontal bands that lie in it repeat once per
// row of its data set, side by side; columns that do not fit the page's
// width continue on further pages, each running through the whole page.
// In a stretching band an object that grows with its content carries along
// the objects that grow with it (grow-with) and those lying under it, which
// move down; the band grows as much.
class Band {
public:
    enum class Kind { Title, PageHeader, PageFooter, Header, MasterData, Footer };

    Band(Kind kind, const QString& name) : kind_(kind), name_(name) {}
    Band(const Band&) = delete;
    Band& operator=(const Band&) = delete;

    Kind kind() const { return kind_; }
    const QString& name() const { return name_; }

    double height = 0;  // millimetres
    bool visible = true;
    QString dataSet;           // user data set of a data band
    bool stretch = false;      // grows with objects whose content is taller
    bool startNewPage = false;
    bool printIfEmpty = false;  // prints once when its data set has no rows
    bool vertical = false;
    // A header printed again at the top of every page its data band goes on to.
    bool reprintOnNewPage = false;
    double left = 0;   // column range of a vertical band, millimetres
    double width = 0;

    std::vector<std::unique_ptr<ReportObject>>& objects() { return objects_; }
    const std::vector<std::unique_ptr<ReportObject>>& objects() const { return objects_; }
    ReportObject* add(std::unique_ptr<ReportObject> object);

private:
    Kind kind_;
    QString name_;
    std::vector<std::unique_ptr<ReportObject>> objects_;
};

// A page of a template: its paper and margins, and either objects placed
// directly on it or bands.
class Page {
public:
    explicit Page(const QString& name) : name_(name) {}
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    const QString& name() const { return name_; }
    QSizeF paperSize{210, 297};  // millimetres, as the page stands
    QMarginsF margins{10, 10, 10, 10};
    bool visible = true;

    QSizeF printableSize() const;

    std::vector<std::unique_ptr<ReportObject>>& objects() { return objects_; }
    const std::vector<std::unique_ptr<ReportObject>>& objects() const { return objects_; }
    std::vector<std::unique_ptr<Band>>& bands() { return bands_; }
    const std::vector<std::unique_ptr<Band>>& bands() const { return bands_; }
    ReportObject* add(std::unique_ptr<ReportObject> object);
    Band* addBand(std::unique_ptr<Band> band);

private:
    QString name_;
    std::vector<std::unique_ptr<ReportObject>> objects_;
    std::vector<std::unique_ptr<Band>> bands_;
};

// A data set whose rows the report's owner serves: first row, next row, end.
struct UserDataSet {
    std::function<void()> first;
    std::function<void()> next;
    std::function<bool()> eof;
};

// Creates report objects by class name ("TfrxMemoView", "TfrxEcgView"), for
// templates and for objects made at run time.
class ObjectRegistry {
public:
    using Factory = std::function<std::unique_ptr<ReportObject>()>;
    static void registerClass(const QString& className, Factory factory);
    // Null for a class that is not registered.
    static std::unique_ptr<ReportObject> create(const QString& className);
};

// A report template with its events. The owner answers the variables,
// prepares objects just before they print, serves the data sets and hears
// of the page progress.
class Report {
public:
    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Reads a template file; throws TextError naming the file when it
    // cannot be read or is not a template.
    void loadFromFile(const QString& fileName);
    void loadFromXml(const std::string& xml);
    void clear();

    const QString& name() const { return name_; }
    std::vector<std::unique_ptr<Page>>& pages() { return pages_; }

    // Objects, bands and pages by name, compared without regard to case.
    ReportObject* findObject(const QString& name) const;
    Band* findBand(const QString& name) const;
    Page* findPage(const QString& name) const;
    // Every object of the template.
    std::vector<ReportObject*> allObjects() const;
    // The page that holds an object (directly or in one of its bands).
    Page* pageOf(const ReportObject* object) const;
    // The most height an object that grows with its content can take on the
    // prepared page, in millimetres: down to the printable area's bottom on
    // a page without bands, less what lies under it and moves down with it;
    // in a stretching band, as much as the band can grow on a page that it
    // begins (above the page footers). What is taller than this is cut.
    double roomFor(const ReportObject* object) const;

    void setDataSet(const QString& name, UserDataSet dataSet) { dataSets_[name.toLower()] = std::move(dataSet); }

    // Events. getValue answers true when it gave the variable a value.
    std::function<bool(const QString& name, QString& value)> onGetValue;
    std::function<void(ReportObject* object)> onBeforePrint;
    std::function<void(int progress)> onProgressStart;
    std::function<void(int progress)> onProgress;
    std::function<void()> onProgressStop;

    // Prepares the pages anew from the template (the events run now).
    // Exceptions of the events reach the caller and leave no pages.
    std::shared_ptr<PreparedReport> prepare();
    // The last prepared pages (null before the first preparation).
    std::shared_ptr<PreparedReport> prepared() const { return prepared_; }

    // The memo text with every bracketed variable replaced ("PAGE#" by the
    // page number); a variable nobody answers prints empty.
    QString expand(const QString& text, int pageNumber);

private:
    friend class Preparer;
    QString name_;
    std::vector<std::unique_ptr<Page>> pages_;
    std::map<QString, UserDataSet> dataSets_;
    std::shared_ptr<PreparedReport> prepared_;
};

// One prepared page: its paper and the printed copies of the objects at
// their place in millimetres from the printable area's corner.
struct PreparedPage {
    QSizeF paperSize;
    QMarginsF margins;
    std::vector<std::unique_ptr<ReportObject>> objects;
};

// The prepared pages of a report: drawn on the preview, printed or written
// as PDF.
class PreparedReport {
public:
    std::vector<PreparedPage>& pages() { return pages_; }
    int pageCount() const { return static_cast<int>(pages_.size()); }

    // Draws page i with its top-left paper corner at (x, y) pixels.
    void drawPage(int index, QPainter& painter, double pixelsPerMM, double x, double y, bool printer,
                  double zoom);
    // Writes every page into a PDF file; throws TextError naming the file
    // when it cannot be written.
    void exportPdf(const QString& fileName, const QString& title, const QString& author) const;
    // Prints every page; false when the printer could not be started.
    bool print(QPrinter& printer) const;

private:
    std::vector<PreparedPage> pages_;
};

// The page size and orientation that Qt's page layout names for a paper.
QPageLayout pageLayoutFor(const QSizeF& paperSize);

}  // namespace rpt
