/*
 * Exercises the report engine from start to finish. A template is loaded from XML, prepared into
 * pages through the report's callbacks (onBeforePrint, onGetValue, data sets and progress),
 * exported to PDF, and then checked three ways: by its text, by the word boxes pdftotext reports,
 * and by the pixels of a rendered page. The helpers turn pdftotext's boxes into millimetres and
 * find the box of the dark pixels inside a window of an image. The tests cover where each kind of
 * object is placed, bands and page breaks, stretching and grow-with layout, templates that fail to
 * load, an event that throws during preparation, and a memo whose text reaches outside its box.
 */
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include "ReportTestSupport.h"
#include "platform/TextError.h"
#include "reports/ReportPlaceholders.h"
#include "reports/TfrxCustomGraphicView.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportObjects.h"

namespace {

// Page: A4 portrait, margins 10 mm. One object of each kind at known places.
const char* const objectsTemplate = R"(<report name="t">
  <page name="Page1" width="210" height="297" margins="10 10 10 10">
    <memo name="MemoName" x="30" y="40" w="120" h="6" size="12">Paciente: [patient] ([age] años)</memo>
    <memo name="MemoBold" x="30" y="50" w="120" h="6" size="10" style="bold" align="right">Hoja [PAGE#]</memo>
    <picture name="PictureLogo" x="5" y="5" w="20" h="20"/>
    <line name="Line1" x="20" y="100" w="150" h="0" pen-width="0.5"/>
    <shape name="Shape1" x="50" y="150" w="40" h="20" fill="#000000"/>
    <richtext name="Conclusion" x="30" y="200" w="150" h="20"/>
    <memo name="memoPlaceholder" x="120" y="220" w="50" h="30" frame="all"/>
    <memo name="Hidden" x="30" y="60" w="120" h="6" visible="false">Oculto</memo>
  </page>
</report>)";

// One word of pdftotext's -bbox output, with its box converted from points to millimetres.
struct WordBox {
    QString text;
    double xMin, yMin, xMax, yMax;  // millimetres from the paper's corner
};

// Every word of a PDF with its box, as pdftotext's layout gives it.
std::vector<WordBox> pdfWords(const QString& pdf)
{
    // pdftotext writes its bounding-box HTML to standard output ("-"), so no temporary file is
    // needed.
    const QString html = QString::fromUtf8(runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    std::vector<WordBox> words;
    // Compiled once and reused across calls. Groups 1 to 4 capture xMin, yMin, xMax and yMax, and
    // group 5 captures the word as it appears in the HTML, without decoding.
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    // pdftotext gives coordinates in PDF points (1/72 inch), so each point is 25.4/72 ≈ 0.353 mm.
    // For example, 113.4 pt becomes 40 mm.
    const double mm = 25.4 / 72.0;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        words.push_back({m.captured(5), m.captured(1).toDouble() * mm, m.captured(2).toDouble() * mm,
                         m.captured(3).toDouble() * mm, m.captured(4).toDouble() * mm});
    }
    return words;
}

// Returns the first word, in document order, whose text matches exactly, or nullptr if none does.
// With duplicates, only the earliest one is found.
const WordBox* findWord(const std::vector<WordBox>& words, const QString& text)
{
    for (const WordBox& w : words)
        if (w.text == text)
            return &w;
    return nullptr;
}

// The box of the dark pixels of an image inside a window, in pixels.
QRect darkBox(const QImage& image, const QRect& window, int threshold = 100)
{
    // The sentinels stay at INT_MAX and -1 until a pixel darker than the threshold is found. x1 <
    // 0 then means the window held no ink, and an empty QRect is returned. The window must lie
    // inside the image.
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = window.top(); y <= window.bottom(); ++y)
        for (int x = window.left(); x <= window.right(); ++x)
            if (qGray(image.pixel(x, y)) < threshold) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    // QRect(QPoint, QPoint) includes both corners, so callers add 1 to right() or bottom() to get
    // the far edge.
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

class ReportEngine : public ::testing::Test {
protected:
    // An assert in SetUp stops the test when the temporary directory could not be created, because
    // every file path below depends on it.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString& name) const { return dir.filePath(name); }
    // Removed with its contents when the fixture is destroyed, so the PDFs and images of one test
    // never reach another.
    QTemporaryDir dir;
};

TEST_F(ReportEngine, EveryObjectKindPrintsToPdfWithItsVariablesAndAtItsPlace)
{
    rpt::Report report;
    report.loadFromXml(objectsTemplate);
    // A logo picture written by the test.
    QImage logo(40, 40, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    ASSERT_TRUE(logo.save(file("logo.png")));
    int beforePrints = 0;
    // Called once for each object just before it is printed, which is why the picture and the rich
    // text are filled in here rather than in the template.
    report.onBeforePrint = [&](rpt::ReportObject* object) {
        ++beforePrints;
        if (object->name() == QLatin1String("PictureLogo")) {
            EXPECT_TRUE(static_cast<rpt::Picture*>(object)->loadFromFile(file("logo.png")));
        }
        if (object->name() == QLatin1String("Conclusion"))
            static_cast<rpt::RichText*>(object)->setContent(
                "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Ritmo sinusal, eje normal.\\par Sin alteraciones.}");
    };
    // Returning false means the name is not handled here. [PAGE#] is never answered by this
    // callback, yet "Hoja 1" appears, so the engine resolves it itself.
    report.onGetValue = [](const QString& name, QString& value) {
        if (name == QLatin1String("patient"))
            value = QStringLiteral("Ana Pérez");
        else if (name == QLatin1String("age"))
            value = QStringLiteral("54");
        else
            return false;
        return true;
    };
    // The name is passed in capitals while the memo is called memoPlaceholder, so this assertion
    // passes only if the lookup ignores case. The view replaces the memo and counts among the
    // objects seen by onBeforePrint.
    ASSERT_NE(putViewAtPlaceholder(report, QStringLiteral("MEMOPLACEHOLDER"), QStringLiteral("TfrxCustomGraphicView"),
                                   QStringLiteral("PlaceholderGraphic"), nullptr),
              nullptr);
    // prepare() fills new pages from the template: the template keeps its variables and only the
    // prepared page holds their values.
    auto prepared = report.prepare();
    ASSERT_EQ(prepared->pageCount(), 1);
    EXPECT_EQ(beforePrints, 9);  // the hidden memo too, the view made at run time too
    // The template keeps its variables; the page holds their values.
    EXPECT_EQ(static_cast<rpt::Memo*>(report.findObject(QStringLiteral("MemoName")))->text(),
              QStringLiteral("Paciente: [patient] ([age] años)"));

    const QString pdf = file("objects.pdf");
    prepared->exportPdf(pdf, QStringLiteral("Prueba"), QStringLiteral("Heltrix Ergometria"));
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Paciente: Ana Pérez (54 años)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Hoja 1")));
    EXPECT_TRUE(text.contains(QStringLiteral("Ritmo sinusal, eje normal.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Sin alteraciones.")));
    EXPECT_FALSE(text.contains(QStringLiteral("Oculto")));
    EXPECT_FALSE(text.contains(QStringLiteral("[patient]")));

    // Text boxes: the memo's left edge plus its inner gap of two report units.
    const auto words = pdfWords(pdf);
    const WordBox* paciente = findWord(words, QStringLiteral("Paciente:"));
    ASSERT_NE(paciente, nullptr);
    EXPECT_NEAR(paciente->xMin, 10 + 30 + 2 * rpt::mmPerUnit, 0.5);
    EXPECT_GT(paciente->yMin, 10 + 40 - 0.5);
    EXPECT_LT(paciente->yMax, 10 + 40 + 6 + 0.5);
    // The first word "1" on the page is the page number of "Hoja 1". Nothing earlier on the page
    // prints a bare "1".
    const WordBox* hoja = findWord(words, QStringLiteral("1"));
    ASSERT_NE(hoja, nullptr);  // right-aligned: ends at the memo's right edge less its gap
    // Margin 10 plus x 30 plus width 120 puts the memo's right edge at 160 mm, and the text ends
    // two units before it.
    EXPECT_NEAR(hoja->xMax, 10 + 150 - 2 * rpt::mmPerUnit, 0.5);

    // Drawn objects, measured on the page rendered at 300 dpi.
    const QImage page = pdfPage(pdf, 1, 300, file("objects"));
    ASSERT_FALSE(page.isNull());
    // At 300 dpi there are about 11.81 pixels per millimetre. For example, the shape's left edge
    // at 60 mm falls near pixel 708.
    const double px = 300 / 25.4;
    // Widens a millimetre box by 2 mm on every side, so a slightly misplaced object still falls
    // inside the search window instead of being cut off by it.
    auto mmRect = [&](double x, double y, double w, double h) {
        return QRect(static_cast<int>((x - 2) * px), static_cast<int>((y - 2) * px), static_cast<int>((w + 4) * px),
                     static_cast<int>((h + 4) * px));
    };
    // Shape1 at x 50, y 150 plus the 10 mm margins is expected to span 60–100 mm across and
    // 160–180 mm down.
    const QRect shape = darkBox(page, mmRect(60, 160, 40, 20));
    EXPECT_NEAR(shape.left() / px, 60, 0.5);
    EXPECT_NEAR(shape.top() / px, 160, 0.5);
    EXPECT_NEAR((shape.right() + 1) / px, 100, 0.5);
    EXPECT_NEAR((shape.bottom() + 1) / px, 180, 0.5);
    // The line has height 0, so its window is only the 4 mm of padding. The stroke's middle row is
    // compared with y 100 + 10 = 110.
    const QRect line = darkBox(page, mmRect(30, 110, 150, 0));
    EXPECT_NEAR(line.left() / px, 30, 0.5);
    EXPECT_NEAR((line.right() + 1) / px, 180, 0.5);
    EXPECT_NEAR((line.top() + line.bottom() + 1) / 2.0 / px, 110, 0.5);
    // The logo keeps its proportions in its box and is blue.
    const QColor logoPixel = page.pixelColor(static_cast<int>(25 * px), static_cast<int>(25 * px));
    EXPECT_GT(logoPixel.blue(), 200);
    EXPECT_LT(logoPixel.red(), 60);
    // A view class without its own drawing shows a red frame with a diagonal.
    const QColor middle = page.pixelColor(static_cast<int>(155 * px), static_cast<int>(245 * px));
    EXPECT_GT(middle.red(), 200);
    EXPECT_LT(middle.green(), 80);
    page.save(picturesFolder() + QStringLiteral("/engine-objects.png"));
}

// Title, page header and footer, a header before the rows of a data band,
// rows that fill two pages, a band that starts a new page, a band printed
// without rows, hidden bands and pages, and a vertical band's columns.
const char* const bandsTemplate = R"(<report name="bands">
  <page name="Page1" width="210" height="297" margins="10 10 10 10">
    <band name="Title" kind="title" height="20"><memo x="0" y="0" w="190" h="8" size="14" style="bold">Informe de prueba</memo></band>
    <band name="PageHeader" kind="pageheader" height="10"><memo x="0" y="0" w="190" h="6">Encabezado de página</memo></band>
    <band name="PageFooter" kind="pagefooter" height="10"><memo x="0" y="2" w="190" h="6" align="right">Hoja [PAGE#]</memo></band>
    <band name="RowsHeader" kind="header" height="8"><memo x="0" y="0" w="190" h="6" style="bold">Filas</memo></band>
    <band name="Rows" kind="masterdata" dataset="rows" height="10"><memo x="0" y="0" w="60" h="6">Fila [row]</memo></band>
    <band name="HiddenBand" kind="masterdata" height="10" visible="false"><memo x="0" y="0" w="60" h="6">Banda oculta</memo></band>
    <band name="Empty" kind="masterdata" dataset="none" height="10" print-if-empty="true" start-new-page="true"><memo x="0" y="0" w="60" h="6">Sin filas</memo></band>
    <band name="Stretchy" kind="masterdata" height="6" stretch="true"><memo name="Lines" x="0" y="0" w="60" h="6" stretch="true">[lines]</memo><memo x="100" y="0" w="60" h="6">Al lado</memo></band>
    <band name="After" kind="masterdata" height="10"><memo x="0" y="0" w="60" h="6">Después</memo></band>
  </page>
  <page name="Grid" width="297" height="210" margins="10 10 10 10">
    <band name="ColumnHeader" kind="header" height="8"><memo x="0" y="0" w="30" h="6">Derivación</memo><memo x="40" y="0" w="20" h="6">[column]</memo></band>
    <band name="FirstColumn" kind="header" vertical="true" x="0" w="40" height="0"/>
    <band name="Columns" kind="masterdata" dataset="columns" vertical="true" x="40" w="25" height="0"/>
    <band name="GridRows" kind="masterdata" dataset="leads" height="10"><memo x="0" y="0" w="30" h="6">[lead]</memo><memo x="40" y="0" w="20" h="6">[lead]/[column]</memo></band>
  </page>
  <page name="HiddenPage" visible="false"><memo x="0" y="0" w="60" h="6">Página oculta</memo></page>
</report>)";

// Each data set is given three callbacks, in this order: go to the first row, go to the next row,
// and report whether the rows have run out.
TEST_F(ReportEngine, BandsRepeatOverDataSetsAndBreakPages)
{
    rpt::Report report;
    report.loadFromXml(bandsTemplate);
    int row = 0, column = 0, lead = 0;
    const int rows = 30, columns = 3, leads = 2;
    // row runs from 1 to 30 and the set ends once row passes 30, giving thirty rows of 10 mm each.
    report.setDataSet(QStringLiteral("rows"), {[&] { row = 1; }, [&] { ++row; }, [&] { return row > rows; }});
    // The set is empty from the start. Band Empty still prints once because of print-if-empty.
    report.setDataSet(QStringLiteral("none"), {[] {}, [] {}, [] { return true; }});
    // Column values 0, 1 and 2 become c0, c1 and c2. With leads 0 and 1 this gives six grid cells.
    report.setDataSet(QStringLiteral("columns"), {[&] { column = 0; }, [&] { ++column; }, [&] { return column >= columns; }});
    report.setDataSet(QStringLiteral("leads"), {[&] { lead = 0; }, [&] { ++lead; }, [&] { return lead >= leads; }});
    report.onGetValue = [&](const QString& name, QString& value) {
        if (name == QLatin1String("row"))
            value = QString::number(row);
        else if (name == QLatin1String("column"))
            value = QStringLiteral("c%1").arg(column);
        else if (name == QLatin1String("lead"))
            value = QStringLiteral("d%1").arg(lead);
        else if (name == QLatin1String("lines"))
            value = QStringLiteral("uno\ndos\ntres\ncuatro");
        else
            return false;
        return true;
    };
    int progressStarts = 0, progressStops = 0, lastProgress = 0;
    report.onProgressStart = [&](int) { ++progressStarts; };
    report.onProgress = [&](int page) { lastProgress = page; };
    report.onProgressStop = [&] { ++progressStops; };

    auto prepared = report.prepare();
    // 277 mm of body: title 20 + header 10 + footer 10 leave 237 on page 1,
    // the header band 8 and 22 rows of 10; the last 8 rows go to page 2; the
    // empty band starts page 3; the grid is page 4.
    ASSERT_EQ(prepared->pageCount(), 4);
    EXPECT_EQ(progressStarts, 1);
    EXPECT_EQ(progressStops, 1);
    // onProgress receives the number of the page being prepared, so its last value equals the page
    // count.
    EXPECT_EQ(lastProgress, 4);

    const QString pdf = file("bands.pdf");
    prepared->exportPdf(pdf, QString(), QString());
    // pdftotext ends every page with a form feed, so the split leaves an empty part after the last
    // page. That is why the check below is "at least four".
    const QStringList pages = pdfText(pdf).split(QLatin1Char('\f'));
    ASSERT_GE(pages.size(), 4);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Informe de prueba")));
    EXPECT_FALSE(pages[1].contains(QStringLiteral("Informe de prueba")));  // the title once
    // Only the first three pages carry the header and the numbered footer. The grid page defines
    // neither band.
    for (int p = 0; p < 3; ++p) {
        EXPECT_TRUE(pages[p].contains(QStringLiteral("Encabezado de página"))) << p;
        EXPECT_TRUE(pages[p].contains(QStringLiteral("Hoja %1").arg(p + 1))) << p;
    }
    // The header band prints only before the first row of its data band and is not repeated when
    // the rows continue on page 2.
    EXPECT_EQ(pages[0].count(QStringLiteral("Filas")), 1);
    EXPECT_EQ(pages[1].count(QStringLiteral("Filas")), 0);
    // The trailing newline stops "Fila 1" from matching "Fila 10" through "Fila 19".
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Fila 1\n")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Fila 22\n")));
    EXPECT_FALSE(pages[0].contains(QStringLiteral("Fila 23\n")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Fila 23\n")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Fila 30\n")));
    EXPECT_FALSE(pages[1].contains(QStringLiteral("Sin filas")));
    EXPECT_TRUE(pages[2].contains(QStringLiteral("Sin filas")));
    EXPECT_FALSE(pdfText(pdf).contains(QStringLiteral("Banda oculta")));
    EXPECT_FALSE(pdfText(pdf).contains(QStringLiteral("Página oculta")));
    // A stretching band grows with its tallest text: "Después" lies below
    // the four lines, not over them.
    const auto words = pdfWords(pdf);
    const WordBox* cuatro = findWord(words, QStringLiteral("cuatro"));
    const WordBox* despues = findWord(words, QStringLiteral("Después"));
    ASSERT_TRUE(cuatro && despues);
    // pdftotext's y axis grows downwards, so a larger yMin means the word sits lower on the page.
    EXPECT_GT(despues->yMin, cuatro->yMax);
    // The grid: one column per row of the vertical data set, 25 mm apart.
    for (int l = 0; l < leads; ++l)
        for (int c = 0; c < columns; ++c)
            EXPECT_TRUE(pages[3].contains(QStringLiteral("d%1/c%2").arg(l).arg(c))) << l << c;
    const WordBox* c0 = findWord(words, QStringLiteral("d1/c0"));
    const WordBox* c2 = findWord(words, QStringLiteral("d1/c2"));
    ASSERT_TRUE(c0 && c2);
    // d1/c0 and d1/c2 are two columns apart, at 25 mm each, giving 50 mm between their left edges.
    EXPECT_NEAR(c2->xMin - c0->xMin, 50, 0.5);
}

TEST_F(ReportEngine, AFrameRoundGrowingTextsGrowsWithThemAndKeepsItsMargin)
{
    // A framed box of risk factors: one line designed, three printed.
    rpt::Report report;
    report.loadFromXml(R"(<report name="frame">
  <page name="Page1" width="210" height="297" margins="10 10 10 10">
    <band name="Boxed" kind="masterdata" height="11.9" stretch="true">
      <memo name="Box" x="0" y="0" w="180" h="11.4" frame="all" stretch="max"></memo>
      <memo name="Names" x="2" y="5.2" w="60" h="4" size="9" stretch="true">[names]</memo>
    </band>
    <band name="Below" kind="masterdata" height="10"><memo name="Next" x="0" y="0" w="60" h="6">Después</memo></band>
  </page>
</report>)");
    report.onGetValue = [](const QString& name, QString& value) {
        if (name != QLatin1String("names"))
            return false;
        value = QStringLiteral("Tabaquismo\nDiabetes\nHipertensión");
        return true;
    };
    auto prepared = report.prepare();
    ASSERT_EQ(prepared->pageCount(), 1);
    const rpt::ReportObject *box = nullptr, *names = nullptr, *next = nullptr;
    // Prepared objects keep their template names, which are used here to find them on the page.
    for (auto& object : prepared->pages()[0].objects) {
        if (object->name() == QLatin1String("Box"))
            box = object.get();
        else if (object->name() == QLatin1String("Names"))
            names = object.get();
        else if (object->name() == QLatin1String("Next"))
            next = object.get();
    }
    ASSERT_TRUE(box && names && next);
    const double textBottom = names->top() + names->height();
    const double boxBottom = box->top() + box->height();
    EXPECT_GT(names->height(), 10.0);  // three lines
    // A stretch="max" frame keeps its designed gap below the text: 11.4 − (5.2 + 4) = 2.2 mm,
    // however tall the text grows.
    EXPECT_NEAR(boxBottom - textBottom, 11.4 - (5.2 + 4.0), 1e-6);
    // The band is 11.9 mm tall and the frame 11.4 mm, so the next band starts 0.5 mm below the
    // frame's bottom.
    EXPECT_NEAR(next->top() - boxBottom, 0.5, 1e-6);
}

// A growing text carries along its frame (grow-with) and what lies under it
// (a signature), which moves down; what lies beside it stays. In a
// stretching band the band grows as much, and the next band follows; on a
// page without bands the same holds within the page.
TEST_F(ReportEngine, AGrowingTextCarriesItsFrameAndWhatLiesUnderIt)
{
    const QString objects = QStringLiteral(R"(
      <memo name="Box" x="0" y="0" w="180" h="59" frame="all" grow-with="Text"></memo>
      <memo name="Text" x="2" y="2" w="120" h="10" size="9" stretch="true">[lines]</memo>
      <memo name="Beside" x="130" y="2" w="40" h="10">Al lado</memo>
      <memo name="Under" x="100" y="30" w="60" h="20">Firma</memo>)");
    struct Case {
        const char* name;
        QString page;
    };
    // The same objects are tested twice: once inside a stretching band followed by another band,
    // and once placed directly on the page.
    const Case cases[] = {
        {"band", QStringLiteral(R"(<band name="Boxed" kind="masterdata" height="60" stretch="true">%1</band>
             <band name="Below" kind="masterdata" height="10"><memo name="Next" x="0" y="0" w="60" h="6">Después</memo></band>)")
                     .arg(objects)},
        {"page", objects},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rpt::Report report;
        report.loadFromXml(QStringLiteral(R"(<report name="grow"><page name="Page1" width="210" height="297" margins="10 10 10 10">%1</page></report>)")
                               .arg(c.page)
                               .toStdString());
        report.onGetValue = [](const QString& name, QString& value) {
            if (name != QLatin1String("lines"))
                return false;
            value = QStringLiteral("Una\nDos\nTres\nCuatro\nCinco\nSeis\nSiete\nOcho");
            return true;
        };
        auto prepared = report.prepare();
        ASSERT_EQ(prepared->pageCount(), 1);
        // operator[] inserts a nullptr for a name that was not printed, which keeps the checks
        // below from failing on a missing key. In the page case, Next is absent and stays null.
        std::map<QString, const rpt::ReportObject*> printed;
        for (auto& object : prepared->pages()[0].objects)
            printed[object->name()] = object.get();
        const rpt::ReportObject *box = printed["Box"], *text = printed["Text"], *beside = printed["Beside"],
                                *under = printed["Under"];
        ASSERT_TRUE(box && text && beside && under);
        // The growth is the printed height minus the designed 10 mm. Every expected shift below is
        // measured in this amount.
        const double growth = text->height() - 10;
        EXPECT_GT(growth, 15.0);  // eight lines
        EXPECT_NEAR(box->height(), 59 + growth, 1e-6);
        // Under starts at y 30, below where the text ends (2 + 10), so it moves down. Beside
        // shares the text's rows but lies to its right (x 130, while the text spans 2–122), so it
        // stays put.
        EXPECT_NEAR(under->top(), 30 + growth, 1e-6);
        EXPECT_NEAR(beside->top(), 2, 1e-6);
        if (const rpt::ReportObject* next = printed["Next"]) {
            // The stretched band's height becomes 60 + growth, and the next band starts right
            // after it.
            EXPECT_NEAR(next->top(), 60 + growth, 1e-6);
        }
    }
}

TEST_F(ReportEngine, TemplatesThatCannotBeReadNameTheirFile)
{
    rpt::Report report;
    try {
        report.loadFromFile(file("missing.xml"));
        // Reached only if loadFromFile did not throw.
        FAIL();
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.xml"), std::string::npos);
    }
    // Three load failures, in turn: XML cut off mid-tag, a root element other than report, and a
    // view class the engine does not know.
    EXPECT_THROW(report.loadFromXml("<report><page><memo"), TextError);
    EXPECT_THROW(report.loadFromXml("<informe/>"), TextError);
    EXPECT_THROW(report.loadFromXml("<report><page><view class=\"TfrxNoSuchView\"/></page></report>"), TextError);
}

TEST_F(ReportEngine, AnEventThatThrowsLeavesNoPagesAndStopsTheProgress)
{
    rpt::Report report;
    report.loadFromXml(objectsTemplate);
    int stops = 0;
    report.onProgressStop = [&] { ++stops; };
    report.onBeforePrint = [](rpt::ReportObject* object) {
        if (object->name() == QLatin1String("Line1"))
            throw TextError("sin datos");
    };
    // onBeforePrint throws at Line1 during prepare(). The exception reaches the caller, no
    // prepared pages are kept, and onProgressStop still runs exactly once.
    EXPECT_THROW(report.prepare(), TextError);
    EXPECT_EQ(report.prepared(), nullptr);
    EXPECT_EQ(stops, 1);
}

}  // namespace

TEST(ReportMemo, ABoxALittleLowerThanItsLineShowsTheLineWhole)
{
    // A 9-point label in a 3 mm box: the accent or the descenders reach out
    // of the box (by its alignment) and must still be drawn.
    for (const char* align : {"top", "center", "bottom"}) {
        SCOPED_TRACE(align);
        rpt::Memo memo;
        // A 20 by 3 mm box holding a 9-point line, which is taller than 3 mm once the accent and
        // descenders are counted.
        memo.setBounds(0, 0, 20, 3.0);
        memo.fontSize = 9;
        memo.vAlign = QLatin1String(align) == QLatin1String("top")      ? rpt::Memo::VAlign::Top
                      : QLatin1String(align) == QLatin1String("center") ? rpt::Memo::VAlign::Center
                                                                        : rpt::Memo::VAlign::Bottom;
        memo.setText(QString::fromUtf8("Ágy"));
        const double scale = 20;  // pixels per millimetre
        // 20 px/mm makes the image 20 by 10 mm.
        QImage image(20 * 20, 10 * 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            rpt::DrawContext context;
            context.painter = &painter;
            context.scaleX = context.scaleY = scale;
            // A 3 mm offset places the box on rows 60 to 119 and leaves free rows above and below
            // it.
            context.offsetY = 3 * scale;  // room above and below the box
            context.printer = true;
            memo.draw(context);
        }
        // Ink outside the box's 3 mm (rows 60..120) shows the line was not cut.
        int outside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((y < 60 || y >= 120) && qGray(image.pixel(x, y)) < 128)
                    ++outside;
        EXPECT_GT(outside, 0);
    }
}
