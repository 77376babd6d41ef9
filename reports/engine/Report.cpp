/*
 * Loads XML report templates into pages, bands and objects, lays them out into prepared pages, and
 * draws, prints or exports those pages to PDF. loadFromXml builds the tree through ObjectRegistry
 * factories. prepare runs a Preparer, which copies each visible template object after its
 * before-print event, expands [name] variables, grows texts with their content and grows or pushes
 * down what follows them, and breaks bands onto new pages with their footers and headers. Prepared
 * objects are clones, so the template keeps its designed sizes for the next preparation. drawPage
 * folds the page margins into a DrawContext in device pixels.
 */
#include "reports/engine/Report.h"

#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <pugixml.hpp>

#include "platform/TextError.h"
#include "reports/engine/ReportObjects.h"

namespace rpt {

// ---------------------------------------------------------------- Band, Page

ReportObject* Band::add(std::unique_ptr<ReportObject> object)
{
    // The band becomes the object's parent, which roomFor uses to tell band objects from loose
    // page objects.
    object->setParentBand(this);
    objects_.push_back(std::move(object));
    return objects_.back().get();
}

QSizeF Page::printableSize() const
{
    return QSizeF(paperSize.width() - margins.left() - margins.right(),
                  paperSize.height() - margins.top() - margins.bottom());
}

ReportObject* Page::add(std::unique_ptr<ReportObject> object)
{
    // Loose page objects have no parent band.
    object->setParentBand(nullptr);
    objects_.push_back(std::move(object));
    return objects_.back().get();
}

Band* Page::addBand(std::unique_ptr<Band> band)
{
    bands_.push_back(std::move(band));
    return bands_.back().get();
}

// ---------------------------------------------------------------- registry

namespace {

std::mutex registryLock;

std::map<QString, ObjectRegistry::Factory>& registry()
{
    // The five built-in classes are registered on first use; registerClass adds others or replaces
    // these under registryLock.
    static std::map<QString, ObjectRegistry::Factory> factories = [] {
        std::map<QString, ObjectRegistry::Factory> f;
        f[QStringLiteral("TfrxMemoView")] = [] { return std::make_unique<Memo>(); };
        f[QStringLiteral("TfrxPictureView")] = [] { return std::make_unique<Picture>(); };
        f[QStringLiteral("TfrxLineView")] = [] { return std::make_unique<Line>(); };
        f[QStringLiteral("TfrxShapeView")] = [] { return std::make_unique<Shape>(); };
        f[QStringLiteral("TfrxRichView")] = [] { return std::make_unique<RichText>(); };
        return f;
    }();
    return factories;
}

// The class of an element of a template file.
QString classOfElement(const pugi::xml_node& node)
{
    // Unknown element names give an empty class, which readObject skips; a "view" element names
    // its class in an attribute, so any registered class can appear.
    const std::string element = node.name();
    if (element == "memo")
        return QStringLiteral("TfrxMemoView");
    if (element == "picture")
        return QStringLiteral("TfrxPictureView");
    if (element == "line")
        return QStringLiteral("TfrxLineView");
    if (element == "shape")
        return QStringLiteral("TfrxShapeView");
    if (element == "richtext")
        return QStringLiteral("TfrxRichView");
    if (element == "view")
        return QString::fromUtf8(node.attribute("class").value());
    return QString();
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

void ObjectRegistry::registerClass(const QString& className, Factory factory)
{
    std::lock_guard<std::mutex> guard(registryLock);
    registry()[className] = std::move(factory);
}

std::unique_ptr<ReportObject> ObjectRegistry::create(const QString& className)
{
    std::lock_guard<std::mutex> guard(registryLock);
    auto it = registry().find(className);
    if (it == registry().end())
        return nullptr;
    // The factory runs while registryLock is held, so a factory must not call registerClass or
    // create itself.
    return it->second();
}

// ---------------------------------------------------------------- Report

Report::Report() = default;
Report::~Report() = default;

void Report::clear()
{
    pages_.clear();
    prepared_.reset();
    name_.clear();
}

void Report::loadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw TextError("No se pudo abrir la plantilla de informe " + fileName.toStdString());
    const QByteArray bytes = file.readAll();
    try {
        // Template errors are rethrown with the file name in front.
        loadFromXml(bytes.toStdString());
    } catch (const TextError& e) {
        throw TextError(fileName.toStdString() + ": " + e.what());
    }
}

namespace {

std::unique_ptr<ReportObject> readObject(const pugi::xml_node& node)
{
    const QString className = classOfElement(node);
    // Unknown elements are skipped, but a known element whose class has no factory throws.
    if (className.isEmpty())
        return nullptr;
    auto object = ObjectRegistry::create(className);
    if (!object)
        throw TextError("clase de objeto desconocida: " + className.toStdString());
    object->readXml(node);
    return object;
}

Band::Kind bandKind(const std::string& kind)
{
    if (kind == "title")
        return Band::Kind::Title;
    if (kind == "pageheader")
        return Band::Kind::PageHeader;
    if (kind == "pagefooter")
        return Band::Kind::PageFooter;
    if (kind == "header")
        return Band::Kind::Header;
    if (kind == "footer")
        return Band::Kind::Footer;
    if (kind == "masterdata")
        return Band::Kind::MasterData;
    throw TextError("tipo de banda desconocido: " + kind);
}

QMarginsF readMargins(const char* text, const QMarginsF& fallback)
{
    double l, t, r, b;
    // All four numbers (left, top, right, bottom) or none: a malformed attribute keeps the page's
    // current margins.
    if (std::sscanf(text, "%lf %lf %lf %lf", &l, &t, &r, &b) == 4)
        return QMarginsF(l, t, r, b);
    return fallback;
}

}  // namespace

void Report::loadFromXml(const std::string& xml)
{
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_string(xml.c_str());
    if (!parsed)
        throw TextError(std::string("plantilla no válida: ") + parsed.description());
    const pugi::xml_node root = document.child("report");
    if (!root)
        throw TextError("plantilla no válida: falta el elemento report");
    // Parsing and the root check come before clear(), so a template that fails them leaves the
    // loaded report as it was; an unknown band kind or class thrown later leaves only the pages
    // completed before it.
    clear();
    name_ = QString::fromUtf8(root.attribute("name").value());
    for (const pugi::xml_node& pageNode : root.children("page")) {
        auto page = std::make_unique<Page>(QString::fromUtf8(pageNode.attribute("name").value()));
        // Sizes are in millimetres and default to 210 by 297.
        page->paperSize = QSizeF(pageNode.attribute("width").as_double(210), pageNode.attribute("height").as_double(297));
        page->margins = readMargins(pageNode.attribute("margins").value(), page->margins);
        page->visible = pageNode.attribute("visible").as_bool(true);
        // Direct children of a page are bands or loose objects; elements of other names are
        // dropped by readObject.
        for (const pugi::xml_node& node : pageNode.children()) {
            if (std::string(node.name()) == "band") {
                auto band = std::make_unique<Band>(bandKind(node.attribute("kind").value()),
                                                   QString::fromUtf8(node.attribute("name").value()));
                band->height = node.attribute("height").as_double(0);
                band->visible = node.attribute("visible").as_bool(true);
                band->dataSet = QString::fromUtf8(node.attribute("dataset").value());
                band->stretch = node.attribute("stretch").as_bool(false);
                band->startNewPage = node.attribute("start-new-page").as_bool(false);
                band->printIfEmpty = node.attribute("print-if-empty").as_bool(false);
                band->vertical = node.attribute("vertical").as_bool(false);
                band->reprintOnNewPage = node.attribute("reprint-on-new-page").as_bool(false);
                band->left = node.attribute("x").as_double(0);
                band->width = node.attribute("w").as_double(0);
                for (const pugi::xml_node& child : node.children())
                    if (auto object = readObject(child))
                        band->add(std::move(object));
                page->addBand(std::move(band));
            } else if (auto object = readObject(node)) {
                page->add(std::move(object));
            }
        }
        pages_.push_back(std::move(page));
    }
}

ReportObject* Report::findObject(const QString& name) const
{
    // Loose page objects come before band objects and pages in template order, so that order
    // decides which of several same-named objects is found.
    for (ReportObject* object : allObjects())
        if (sameName(object->name(), name))
            return object;
    return nullptr;
}

Band* Report::findBand(const QString& name) const
{
    for (const auto& page : pages_)
        for (const auto& band : page->bands())
            if (sameName(band->name(), name))
                return band.get();
    return nullptr;
}

Page* Report::findPage(const QString& name) const
{
    for (const auto& page : pages_)
        if (sameName(page->name(), name))
            return page.get();
    return nullptr;
}

std::vector<ReportObject*> Report::allObjects() const
{
    std::vector<ReportObject*> all;
    for (const auto& page : pages_) {
        for (const auto& object : page->objects())
            all.push_back(object.get());
        for (const auto& band : page->bands())
            for (const auto& object : band->objects())
                all.push_back(object.get());
    }
    return all;
}

Page* Report::pageOf(const ReportObject* object) const
{
    for (const auto& page : pages_) {
        for (const auto& o : page->objects())
            if (o.get() == object)
                return page.get();
        for (const auto& band : page->bands())
            for (const auto& o : band->objects())
                if (o.get() == object)
                    return page.get();
    }
    return nullptr;
}

namespace {

double bandsHeight(const Page& page, Band::Kind kind)
{
    // Only visible bands of the kind count.
    double height = 0;
    for (const auto& band : page.bands())
        if (band->kind() == kind && band->visible)
            height += band->height;
    return height;
}

// Whether an object takes the height of its content when it is printed.
bool growsWithContent(const ReportObject& object)
{
    if (auto* memo = dynamic_cast<const Memo*>(&object))
        return memo->stretch;
    if (auto* rich = dynamic_cast<const RichText*>(&object))
        return rich->autoHeight;
    return false;
}

// How the objects of one page or band follow one of them that grows with
// its content. `designed` holds their bounds as the template places them.
//   - An object that names it in grow-with (a frame round it) grows as much.
//   - An object that lies under it (below its bottom, across its columns:
//     a signature under a conclusion) moves down as much, so that nothing
//     prints over its grown content.
enum class Follows { No, Grows, Moves };

// Objects are judged by their designed bounds, so one already moved by an earlier growth is still
// judged where the template put it. A grow-with name wins over position. Under needs a top at or
// below the grown bottom and a horizontal overlap: grown (10,10)-(50,30) and another at top 30
// spanning 40 to 80 gives 30 >= 30, 40 < 50 and 10 < 80, so it moves; one that only touches at an
// edge does not.
Follows follows(const std::vector<ReportObject*>& objects, const std::vector<QRectF>& designed, std::size_t grown,
                std::size_t other)
{
    if (other == grown)
        return Follows::No;
    if (objects[other]->growWith.compare(objects[grown]->name(), Qt::CaseInsensitive) == 0)
        return Follows::Grows;
    const QRectF& g = designed[grown];
    const QRectF& o = designed[other];
    const bool under = o.top() >= g.bottom() - 1e-6 && o.left() < g.right() - 1e-6 && g.left() < o.right() - 1e-6;
    return under ? Follows::Moves : Follows::No;
}

// Makes the objects follow a growth of objects[grown]; true when any did.
bool followGrowth(const std::vector<ReportObject*>& objects, const std::vector<QRectF>& designed, std::size_t grown,
                  double growth)
{
    bool any = false;
    for (std::size_t j = 0; j < objects.size(); ++j) {
        const Follows how = follows(objects, designed, grown, j);
        // An object that follows several growths gets each of them added.
        if (how == Follows::Grows)
            objects[j]->setHeight(objects[j]->height() + growth);
        else if (how == Follows::Moves)
            objects[j]->setTop(objects[j]->top() + growth);
        any = any || how != Follows::No;
    }
    return any;
}

// How far below objects[grown] the objects that move with it reach, as
// designed: the room they need under its grown bottom.
double reachBelow(const std::vector<ReportObject*>& objects, const std::vector<QRectF>& designed, std::size_t grown)
{
    // A signature whose bottom lies 30 below the grown object's designed bottom gives 30, the room
    // kept under the grown text.
    double below = 0;
    for (std::size_t j = 0; j < objects.size(); ++j)
        if (follows(objects, designed, grown, j) == Follows::Moves)
            below = std::max(below, designed[j].bottom() - designed[grown].bottom());
    return below;
}

bool carriesOthers(const std::vector<ReportObject*>& objects, const std::vector<QRectF>& designed, std::size_t grown)
{
    for (std::size_t j = 0; j < objects.size(); ++j)
        if (follows(objects, designed, grown, j) != Follows::No)
            return true;
    return false;
}

std::vector<QRectF> boundsOf(const std::vector<ReportObject*>& objects)
{
    std::vector<QRectF> bounds;
    bounds.reserve(objects.size());
    for (const ReportObject* object : objects)
        bounds.push_back(object->bounds());
    return bounds;
}

template <class Owned>
std::vector<ReportObject*> pointersOf(const std::vector<std::unique_ptr<Owned>>& owned)
{
    std::vector<ReportObject*> objects;
    objects.reserve(owned.size());
    for (const auto& object : owned)
        objects.push_back(object.get());
    return objects;
}

bool hasBandFrame(const Band& band)
{
    return std::any_of(band.objects().begin(), band.objects().end(), [](const auto& object) {
        auto* memo = dynamic_cast<const Memo*>(object.get());
        return memo && memo->stretchToBand;
    });
}

}  // namespace

// The height an object may take when it grows. A loose page object may reach the printable bottom
// less what must move under it. A band object may grow only in a stretching band, measured against
// the printable height less the page header and footer bands: with 277, 20 and 10 the bottom is
// 247, and in a 50 mm band that carries others a 20 mm object may reach 20 + 247 - 50 = 217.
double Report::roomFor(const ReportObject* object) const
{
    const Page* page = pageOf(object);
    if (!page)
        return object->height();
    const Band* band = object->parentBand();
    const std::vector<ReportObject*> siblings = pointersOf(band ? band->objects() : page->objects());
    const std::vector<QRectF> designed = boundsOf(siblings);
    const std::size_t self =
        static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), object) - siblings.begin());
    // An object its parent does not hold keeps its own height.
    if (self == siblings.size())
        return object->height();
    double bottom = page->printableSize().height();
    if (!band)
        return bottom - object->top() - reachBelow(siblings, designed, self);
    // Only a stretching band lets its objects grow.
    if (!band->stretch)
        return object->height();
    bottom -= bandsHeight(*page, Band::Kind::PageHeader) + bandsHeight(*page, Band::Kind::PageFooter);
    // A band that carries a frame or other objects along grows by what the
    // object grows, keeping what lies under the object; otherwise the band
    // reaches down to the object's bottom.
    if (hasBandFrame(*band) || carriesOthers(siblings, designed, self))
        return object->height() + bottom - band->height;
    // A band that carries nothing lets the object reach the body's bottom from its top within the
    // band.
    return bottom - object->top();
}

// Replaces each [name] with onGetValue's answer, or with the page number for [PAGE#]; without a
// handler a name expands to nothing. A '[' with no later ']' stops the scan and the rest is copied
// as it is, and brackets do not nest: "[a[b]" asks for "a[b".
QString Report::expand(const QString& text, int pageNumber)
{
    QString out;
    int i = 0;
    while (i < text.size()) {
        const int open = text.indexOf(QLatin1Char('['), i);
        if (open < 0) {
            out += text.mid(i);
            break;
        }
        const int close = text.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, open - i);
        const QString name = text.mid(open + 1, close - open - 1);
        if (name == QLatin1String("PAGE#")) {
            out += QString::number(pageNumber);
        } else {
            QString value;
            if (onGetValue)
                onGetValue(name, value);
            out += value;
        }
        i = close + 1;
    }
    return out;
}

// ---------------------------------------------------------------- preparation

// Lays the template's pages out into prepared pages, row by row.
class Preparer {
public:
    Preparer(Report& report, PreparedReport& out) : report_(report), out_(out) {}

    void run()
    {
        for (const auto& page : report_.pages_) {
            if (!page->visible)
                continue;
            // A page without bands is laid out once as placed; otherwise the band flow runs.
            if (page->bands().empty())
                plainPage(*page);
            else
                bandedPage(*page);
        }
    }

private:
    // grows and toBandBottom are set only for objects of a stretching band.
    struct Placed {
        std::unique_ptr<ReportObject> object;
        bool grows = false;
        bool toBandBottom = false;
    };

    void newPage(const Page& page)
    {
        PreparedPage prepared;
        prepared.paperSize = page.paperSize;
        prepared.margins = page.margins;
        out_.pages().push_back(std::move(prepared));
        current_ = &out_.pages().back();
        // y_ restarts at the top of the printable area, and onProgress gets the number of pages so
        // far.
        y_ = 0;
        if (report_.onProgress)
            report_.onProgress(out_.pageCount());
    }

    int pageNumber() const { return out_.pageCount(); }

    // The printed copy of one template object, after its before-print event;
    // null when the event left it hidden.
    std::unique_ptr<ReportObject> printedCopy(ReportObject* object)
    {
        // The event runs on the template object, so what it changes there stays for later copies;
        // the copy then expands its variables with the current page number.
        if (report_.onBeforePrint)
            report_.onBeforePrint(object);
        if (!object->isVisible())
            return nullptr;
        auto copy = object->clone();
        if (auto* memo = dynamic_cast<Memo*>(copy.get()))
            memo->setText(report_.expand(memo->text(), pageNumber()));
        return copy;
    }

    // Objects lie where the template puts them; one that grows with its
    // content takes its content's height, down to the printable area's
    // bottom at most, and the objects that follow it grow as much.
    void plainPage(const Page& page)
    {
        newPage(page);
        // first limits growth to this page's objects among those already prepared.
        const std::size_t first = current_->objects.size();
        for (const auto& object : page.objects())
            if (auto copy = printedCopy(object.get()))
                current_->objects.push_back(std::move(copy));
        const double bottom = page.printableSize().height();
        std::vector<ReportObject*> objects;
        for (std::size_t i = first; i < current_->objects.size(); ++i)
            objects.push_back(current_->objects[i].get());
        const std::vector<QRectF> designed = boundsOf(objects);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            ReportObject& grown = *objects[i];
            if (!growsWithContent(grown))
                continue;
            // An object at top 200 on a 277 mm page, 20 high, with content 100 and a signature
            // reaching 30 below, gets room 47 and height 47; growth 27 moves the signature down by
            // 27, and a growth of zero or less changes nothing.
            const double room = bottom - grown.top() - reachBelow(objects, designed, i);
            const double height = std::min(grown.contentHeight(), std::max(grown.height(), room));
            const double growth = height - grown.height();
            if (growth <= 0)
                continue;
            grown.setHeight(height);
            followGrowth(objects, designed, i, growth);
        }
    }

    double pageBottom(const Page& page) const
    {
        double footer = 0;
        for (const auto& band : page.bands())
            if (band->kind() == Band::Kind::PageFooter && band->visible)
                footer += band->height;
        return page.printableSize().height() - footer;
    }

    // The vertical data bands of the page: column ranges whose objects repeat.
    std::vector<Band*> verticalBands(const Page& page) const
    {
        std::vector<Band*> vertical;
        for (const auto& band : page.bands())
            if (band->vertical && band->visible && band->kind() == Band::Kind::MasterData && !band->dataSet.isEmpty())
                vertical.push_back(band.get());
        return vertical;
    }

    UserDataSet* dataSet(const QString& name)
    {
        // Data sets are looked up by lower-cased name.
        auto it = report_.dataSets_.find(name.toLower());
        return it == report_.dataSets_.end() ? nullptr : &it->second;
    }

    // Lays a band's objects out (events run, variables filled), the objects
    // in a vertical data band's columns once per row of its data set.
    std::vector<Placed> layBand(Band& band, const std::vector<Band*>& vertical)
    {
        std::vector<Placed> placed;
        std::vector<std::pair<Band*, std::vector<ReportObject*>>> repeats;
        for (const auto& object : band.objects()) {
            Band* column = nullptr;
            // An object belongs to the vertical band whose column range holds its left edge; where
            // ranges overlap the last such band wins.
            for (Band* v : vertical)
                if (object->left() >= v->left - 1e-6 && object->left() < v->left + v->width - 1e-6)
                    column = v;
            if (column) {
                auto it = std::find_if(repeats.begin(), repeats.end(), [&](auto& r) { return r.first == column; });
                if (it == repeats.end())
                    repeats.push_back({column, {object.get()}});
                else
                    it->second.push_back(object.get());
                continue;
            }
            place(placed, object.get(), 0, band.stretch);
        }
        for (auto& [column, objects] : repeats) {
            UserDataSet* rows = dataSet(column->dataSet);
            if (!rows)
                continue;
            // k counts rows; a shown row places its copies (k - firstColumn_) column widths right
            // of their designed place, so the first shown column stays where designed.
            int k = 0;
            rows->first();
            while (!rows->eof()) {
                // Columns of other pages still run their events, so that
                // what counts along the rows counts the same on every page.
                const bool shown = k >= firstColumn_ && k < firstColumn_ + columnsPerPage_;
                std::vector<Placed> unused;
                for (ReportObject* object : objects)
                    place(shown ? placed : unused, object, (k - firstColumn_) * column->width, band.stretch);
                rows->next();
                ++k;
            }
        }
        return placed;
    }

    // Growth flags are set only in stretching bands, so objects of other bands keep their designed
    // height.
    void place(std::vector<Placed>& placed, ReportObject* object, double dx, bool stretch)
    {
        auto copy = printedCopy(object);
        if (!copy)
            return;
        copy->setLeft(copy->left() + dx);
        bool grows = false, toBandBottom = false;
        if (stretch) {
            grows = growsWithContent(*copy);
            if (auto* memo = dynamic_cast<Memo*>(copy.get()))
                toBandBottom = memo->stretchToBand;
        }
        placed.push_back({std::move(copy), grows, toBandBottom});
    }

    // Prints a band at the current position, starting a new page first when
    // it asks for one or does not fit.
    void printBand(const Page& page, Band& band, const std::vector<Band*>& vertical, Band* header = nullptr)
    {
        std::vector<Placed> placed = layBand(band, vertical);
        double height = band.height;
        // A band with a frame round its growing texts keeps the margin
        // between the texts and the frame: it grows by what the texts grew.
        const bool framed = std::any_of(placed.begin(), placed.end(), [](const Placed& p) { return p.toBandBottom; });
        std::vector<ReportObject*> objects;
        for (auto& p : placed)
            objects.push_back(p.object.get());
        const std::vector<QRectF> designed = boundsOf(objects);
        // A growth that carried other objects along (grown or moved down)
        // grows the band as much, so that they keep their place in it.
        double designedBottom = 0, grownBottom = 0, carried = 0;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            Placed& p = placed[i];
            if (!p.grows)
                continue;
            // A grown object takes its content height even when that is smaller than designed,
            // while only a positive growth carries others, and the band never ends above its
            // designed height.
            const double needed = p.object->contentHeight();
            const double growth = needed - p.object->height();
            designedBottom = std::max(designedBottom, designed[i].bottom());
            p.object->setHeight(needed);
            grownBottom = std::max(grownBottom, p.object->top() + needed);
            // Without a frame the band reaches at least the bottom of each grown object.
            if (!framed)
                height = std::max(height, p.object->top() + needed);
            if (growth > 0 && followGrowth(objects, designed, i, growth))
                carried = std::max(carried, growth);
        }
        // With a frame the band grows by how far the lowest grown bottom passed the lowest
        // designed one: designed bottom 40, grown 55 and band 50 give 65, and each stretch-to-band
        // frame grows by 15.
        if (framed)
            height += std::max(0.0, grownBottom - designedBottom);
        height = std::max(height, band.height + carried);
        if (framed)
            for (auto& p : placed)
                if (p.toBandBottom)
                    p.object->setHeight(p.object->height() + (height - band.height));
        // A band on a page with no body yet is placed even when it does not fit, so an oversized
        // band cannot start new pages forever.
        const bool pageHasBody = y_ > bodyTop_ + 1e-6;
        if ((band.startNewPage && pageHasBody) || (y_ + height > bottom_ + 1e-6 && pageHasBody)) {
            finishPage(page);
            startPage(page, false);
            // The header is reprinted without a header of its own, so this call cannot recurse
            // further.
            if (header && header->reprintOnNewPage)
                printBand(page, *header, vertical);
        }
        // Objects were laid out with tops relative to the band; put adds the band's page position.
        put(placed, y_);
        y_ += height;
    }

    void put(std::vector<Placed>& placed, double top)
    {
        for (auto& p : placed) {
            p.object->setTop(p.object->top() + top);
            current_->objects.push_back(std::move(p.object));
        }
    }

    void startPage(const Page& page, bool first)
    {
        newPage(page);
        bottom_ = pageBottom(page);
        const auto vertical = verticalBands(page);
        // The title band prints only on the first run of a template page, above the page headers.
        if (first)
            for (const auto& band : page.bands())
                if (band->kind() == Band::Kind::Title && band->visible) {
                    auto placed = layBand(*band, vertical);
                    put(placed, y_);
                    y_ += band->height;
                }
        for (const auto& band : page.bands())
            if (band->kind() == Band::Kind::PageHeader && band->visible) {
                auto placed = layBand(*band, vertical);
                put(placed, y_);
                y_ += band->height;
            }
        // bodyTop_ marks where the body starts, for the empty-body test in printBand.
        bodyTop_ = y_;
    }

    void finishPage(const Page& page)
    {
        // Footers stack downward from bottom_, the body's limit, whatever y_ has reached.
        double y = bottom_;
        const auto vertical = verticalBands(page);
        for (const auto& band : page.bands())
            if (band->kind() == Band::Kind::PageFooter && band->visible) {
                auto placed = layBand(*band, vertical);
                put(placed, y);
                y += band->height;
            }
    }

    // Rows of a vertical band's data set.
    int rowCount(const QString& dataSetName)
    {
        UserDataSet* rows = dataSet(dataSetName);
        if (!rows)
            return 0;
        int count = 0;
        // Walks the data set to its end; layBand and bandedPageRun call first() before using it
        // again.
        for (rows->first(); !rows->eof(); rows->next())
            ++count;
        return count;
    }

    // A page with vertical bands prints as many times as its columns need,
    // each time with the columns that fit its width.
    void bandedPage(const Page& page)
    {
        const auto vertical = verticalBands(page);
        firstColumn_ = 0;
        columnsPerPage_ = std::numeric_limits<int>::max();
        if (vertical.empty()) {
            bandedPageRun(page, true);
            return;
        }
        int columns = 0;
        for (Band* v : vertical) {
            const double room = page.printableSize().width() - v->left;
            const int fit = v->width > 0 ? static_cast<int>(std::floor(room / v->width + 1e-6)) : 1;
            columnsPerPage_ = std::min(columnsPerPage_, std::max(1, fit));
            columns = std::max(columns, rowCount(v->dataSet));
        }
        for (bool first = true; first || firstColumn_ < columns; first = false) {
            bandedPageRun(page, first);
            firstColumn_ += columnsPerPage_;
        }
        // Reset so a later page without vertical bands shows all its columns.
        firstColumn_ = 0;
        columnsPerPage_ = std::numeric_limits<int>::max();
    }

    // Bands print in template order. A header waits in pendingHeader and prints only before the
    // first row of the next data band, or before a print-if-empty band; a footer prints only when
    // the data band before it printed something. Title, page header and page footer bands are
    // printed by startPage and finishPage instead.
    void bandedPageRun(const Page& page, bool first)
    {
        startPage(page, first);
        const auto vertical = verticalBands(page);
        Band* pendingHeader = nullptr;
        bool lastDataPrinted = false;
        for (const auto& bandPtr : page.bands()) {
            Band& band = *bandPtr;
            if (band.vertical)
                continue;
            switch (band.kind()) {
            case Band::Kind::Title:
            case Band::Kind::PageHeader:
            case Band::Kind::PageFooter:
                break;
            case Band::Kind::Header:
                pendingHeader = band.visible ? &band : nullptr;
                break;
            case Band::Kind::Footer:
                if (band.visible && lastDataPrinted)
                    printBand(page, band, vertical);
                break;
            case Band::Kind::MasterData: {
                lastDataPrinted = false;
                if (!band.visible) {
                    pendingHeader = nullptr;
                    break;
                }
                // A data band without a data set, or whose data set is not found, prints once.
                UserDataSet* rows = band.dataSet.isEmpty() ? nullptr : dataSet(band.dataSet);
                if (!rows) {
                    if (pendingHeader)
                        printBand(page, *pendingHeader, vertical);
                    printBand(page, band, vertical);
                    lastDataPrinted = true;
                } else {
                    rows->first();
                    bool any = false;
                    while (!rows->eof()) {
                        if (!any && pendingHeader)
                            printBand(page, *pendingHeader, vertical);
                        any = true;
                        // Passing the header lets a page break inside the rows reprint it when it
                        // asks to.
                        printBand(page, band, vertical, pendingHeader);
                        rows->next();
                    }
                    if (!any && band.printIfEmpty) {
                        if (pendingHeader)
                            printBand(page, *pendingHeader, vertical);
                        printBand(page, band, vertical);
                        any = true;
                    }
                    lastDataPrinted = any;
                }
                // A header serves only the data band that follows it.
                pendingHeader = nullptr;
                break;
            }
            }
        }
        finishPage(page);
    }

    Report& report_;
    PreparedReport& out_;
    PreparedPage* current_ = nullptr;
    double y_ = 0;
    double bodyTop_ = 0;
    double bottom_ = 0;
    // The columns of the vertical bands that the page being printed shows.
    int firstColumn_ = 0;
    int columnsPerPage_ = std::numeric_limits<int>::max();
};

std::shared_ptr<PreparedReport> Report::prepare()
{
    auto result = std::make_shared<PreparedReport>();
    if (onProgressStart)
        onProgressStart(0);
    // The progress window goes however the preparation ends.
    struct StopProgress {
        Report& report;
        // onProgressStart, onProgress per new page, then onProgressStop from this destructor even
        // when preparation throws.
        ~StopProgress()
        {
            if (report.onProgressStop)
                report.onProgressStop();
        }
    } stop{*this};
    // The old result is dropped before the run, so a failed preparation leaves none.
    prepared_.reset();
    Preparer(*this, *result).run();
    prepared_ = result;
    return result;
}

// ---------------------------------------------------------------- prepared pages

QPageLayout pageLayoutFor(const QSizeF& paperSize)
{
    // QPageSize takes the portrait size, so landscape paper is transposed and marked by the
    // orientation; FuzzyMatch lets a size close to a standard one be taken as it. Margins are zero
    // because drawPage adds the page margins itself.
    const bool landscape = paperSize.width() > paperSize.height();
    const QSizeF portrait = landscape ? paperSize.transposed() : paperSize;
    const QPageSize size(portrait, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Millimeter);
}

void PreparedReport::drawPage(int index, QPainter& painter, double pixelsPerMM, double x, double y, bool printer,
                              double zoom)
{
    // at() throws on an index outside the prepared pages.
    PreparedPage& page = pages_.at(static_cast<std::size_t>(index));
    DrawContext context;
    context.painter = &painter;
    context.scaleX = pixelsPerMM;
    context.scaleY = pixelsPerMM;
    context.offsetX = x + page.margins.left() * pixelsPerMM;
    context.offsetY = y + page.margins.top() * pixelsPerMM;
    context.printer = printer;
    context.zoom = zoom;
    for (auto& object : page.objects) {
        // save and restore keep one object's pen, brush or clip from reaching the next.
        painter.save();
        object->draw(context);
        painter.restore();
    }
}

void PreparedReport::exportPdf(const QString& fileName, const QString& title, const QString& author) const
{
    QPdfWriter writer(fileName);
    // 1200 dpi gives 47.24 device pixels per millimetre.
    writer.setResolution(1200);
    writer.setTitle(title);
    writer.setCreator(author);
    if (pages_.empty())
        throw TextError("No hay páginas preparadas para exportar");
    writer.setPageLayout(pageLayoutFor(pages_.front().paperSize));
    QPainter painter;
    if (!painter.begin(&writer))
        throw TextError("No se pudo escribir el archivo " + fileName.toStdString());
    const double pxPerMM = writer.resolution() / 25.4;
    auto& self = const_cast<PreparedReport&>(*this);
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (i > 0) {
            // Each page after the first sets its own layout before newPage, so pages of different
            // sizes or orientations export as they are.
            writer.setPageLayout(pageLayoutFor(pages_[i].paperSize));
            writer.newPage();
        }
        self.drawPage(static_cast<int>(i), painter, pxPerMM, 0, 0, true, 1.0);
    }
    if (!painter.end())
        throw TextError("No se pudo escribir el archivo " + fileName.toStdString());
}

bool PreparedReport::print(QPrinter& printer) const
{
    if (pages_.empty())
        return false;
    printer.setFullPage(true);
    printer.setPageLayout(pageLayoutFor(pages_.front().paperSize));
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    auto& self = const_cast<PreparedReport&>(*this);
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (i > 0) {
            printer.setPageLayout(pageLayoutFor(pages_[i].paperSize));
            printer.newPage();
        }
        // The resolution is read per page, after the page's layout is set.
        const double pxPerMM = printer.resolution() / 25.4;
        // Full-page mode: the device's origin is the paper's corner.
        const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
        self.drawPage(static_cast<int>(i), painter, pxPerMM, -paper.left(), -paper.top(), true, 1.0);
    }
    return painter.end();
}

}  // namespace rpt
