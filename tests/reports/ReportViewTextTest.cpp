#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>

#include "MemorySignal.h"
#include "ReportTestSupport.h"
#include "reports/TfrxCustomGraphicView.h"
#include "reports/TfrxEcgView.h"
#include "reports/TfrxSignalView.h"
#include "reports/ViewText.h"
#include "reports/engine/Report.h"
#include "signal/TBeatList.h"

namespace {

// Texts that hold the separators of the stored text and non-ASCII letters:
// each must read back as it was written.
TEST(ViewText, TextsReadBackExactlyWhateverTheyHold)
{
    const std::string texts[] = {
        "",
        "I",
        "two words",
        "V1\xC2\xA8x",            // "¨": its second byte is the text terminator
        "back\\slash\\",          // the escape character itself
        "\\a literal",            // what an escaped terminator looks like
        "\xE6\xA8\x82 cardio",    // a CJK letter whose middle byte is 0xA8
        "Derivación aVR ñ",
        " leading and trailing ",
    };
    ViewTextWriter w;
    w.integer(-7);
    for (const std::string& t : texts) {
        w.text(t, 31);
        w.real(0.1);
    }
    w.boolean(true);
    ViewTextReader r(w.str());
    int first = 0;
    ASSERT_TRUE(r.integer(first));
    EXPECT_EQ(first, -7);
    for (const std::string& t : texts) {
        std::string read;
        double tenth = 0;
        ASSERT_TRUE(r.text(read, 31)) << t;
        EXPECT_EQ(read, t);
        ASSERT_TRUE(r.real(tenth));
        EXPECT_EQ(tenth, 0.1);  // 20 significant digits bring the double back
    }
    bool flag = false;
    EXPECT_TRUE(r.boolean(flag));
    EXPECT_TRUE(flag);
    // Past the end every read fails and leaves its target alone.
    int untouched = 42;
    EXPECT_FALSE(r.integer(untouched));
    EXPECT_EQ(untouched, 42);
}

TEST(ViewText, LongTextsAreCutOnACharacter)
{
    ViewTextWriter w;
    w.integer(1);  // a text always follows a value
    w.text(std::string(30, 'a') + "ñb", 31);
    ViewTextReader r(w.str());
    int one = 0;
    ASSERT_TRUE(r.integer(one));
    std::string read;
    ASSERT_TRUE(r.text(read, 31));
    EXPECT_EQ(read, std::string(30, 'a') + "ñ");
}

// Eight leads of a second of signal: a 1 mV square wave, a clipped run in
// lead 2 inside the window, one lasting to the end in lead 5.
std::unique_ptr<MemorySignal> eightLeads(int rate = 500)
{
    std::vector<std::vector<short>> leads(8);
    const std::vector<std::string> names{"I", "II", "III¨", "a\\VR", "aVL", "aVF", "V1 ñ", "V2"};
    for (int l = 0; l < 8; ++l)
        for (int i = 0; i < 2 * rate; ++i)
            leads[l].push_back(static_cast<short>(i % (rate / 2) < rate / 4 ? 0 : millivolts(1.0) * (l + 1) / 8));
    for (int i = 100; i < 120; ++i)
        leads[2][i] = 2000;
    for (int i = 2 * rate - 30; i < 2 * rate; ++i)
        leads[5][i] = -2000;
    return std::make_unique<MemorySignal>(std::move(leads), names, rate);
}

QImage drawView(rpt::ReportObject& view, int widthPx = 1200)
{
    const double scale = widthPx / view.width();
    QImage image(widthPx, static_cast<int>(view.height() * scale) + 1, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    rpt::DrawContext context;
    context.painter = &painter;
    context.scaleX = context.scaleY = scale;
    context.offsetX = -view.left() * scale;
    context.offsetY = -view.top() * scale;
    context.printer = true;
    view.draw(context);
    return image;
}

const bool allLeads[16] = {true, true, true, true, true, true, true, true};

TEST(EcgView, AViewRebuiltFromItsTextDrawsWhatTheFedViewDrew)
{
    auto signal = eightLeads();
    TfrxEcgView fed;
    fed.setBounds(0, 0, 100, 60);
    fed.setDuration(2.0);
    fed.setDuration(0.05);  // ignored
    EXPECT_EQ(fed.getDuration(), 2.0);
    fed.setSignal(signal.get(), signal.get(), nullptr, nullptr, nullptr, allLeads);
    fed.clippingNote = QStringLiteral("Presencia de señal saturada");
    EXPECT_TRUE(fed.getAnyClipped());  // lead 2's run ends inside; lead 5's does not count
    EXPECT_EQ(fed.getLeadNames()[2], "III¨");

    TfrxEcgView stored;
    stored.setBounds(0, 0, 100, 60);
    stored.Persistidor = fed.SaveToText();
    stored.EstaVacio = true;
    const QImage fromText = drawView(stored);
    EXPECT_FALSE(stored.EstaVacio);
    EXPECT_EQ(stored.getLeadNames(), fed.getLeadNames());
    EXPECT_EQ(stored.getSamples(), fed.getSamples());
    // The clipping note is not stored: the rebuilt view prints none.
    fed.clippingNote.clear();
    EXPECT_EQ(fromText, drawView(fed));

    // Rebuilt once: a later text is not read again.
    stored.Persistidor = "0 0 ";
    EXPECT_EQ(drawView(stored), fromText);
}

TEST(EcgView, AStoredReportRedrawsItsViewsFromTheirTextAlone)
{
    auto signal = eightLeads();
    TfrxEcgView fed;
    fed.setName(QStringLiteral("Strip"));
    fed.setBounds(5, 5, 100, 60);
    fed.setDuration(1.5);
    fed.setSignal(signal.get(), signal.get(), nullptr, nullptr, nullptr, allLeads);
    pugi::xml_document document;
    auto page = document.append_child("report").append_child("page");
    page.append_attribute("name") = "P";
    auto node = page.append_child("view");
    fed.writeXml(node);
    std::ostringstream xml;
    document.save(xml);
    signal.reset();  // no signal any more: the text is all there is

    TfrxCustomGraphicView::registerViewClasses();
    rpt::Report stored;
    stored.loadFromXml(xml.str());
    auto* view = dynamic_cast<TfrxEcgView*>(stored.findObject(QStringLiteral("strip")));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->EstaVacio);
    EXPECT_EQ(drawView(*view), drawView(fed));
}

TEST(EcgView, TwoColumnsOfFourLeadsEach)
{
    auto signal = eightLeads();
    TfrxEcgView view;
    view.setBounds(0, 0, 100, 80);
    view.setDuration(1.0);
    view.setShowGrid(false);
    view.setShowCalibration(false);
    view.setSignal(signal.get(), signal.get(), nullptr, nullptr, nullptr, allLeads);
    const QImage image = drawView(view, 1000);
    // Lead i lies in column i / 4, row i % 4: each row holds ink in both
    // halves, nothing lies below the fourth row.
    const int rowHeight = image.height() / 4;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 2; ++column) {
            bool ink = false;
            for (int y = row * rowHeight; y < (row + 1) * rowHeight && !ink; ++y)
                for (int x = column * 500 + 50; x < column * 500 + 450 && !ink; ++x)
                    ink = qGray(image.pixel(x, y)) < 128;
            EXPECT_TRUE(ink) << row << " " << column;
        }
}

// Every lead count from 1 to 13, in one and two columns: each lead's flat
// baseline is drawn inside the view's frame. The view is drawn with a margin
// round it, so ink beyond the frame would show; baselines are counted down a
// vertical line through the middle of each column.
TEST(EcgView, EveryLeadCountKeepsEveryLeadInsideTheFrame)
{
    for (int leads = 1; leads <= 13; ++leads)
        for (const bool single : {true, false}) {
            std::vector<std::vector<short>> flat(static_cast<std::size_t>(leads), std::vector<short>(500, 0));
            MemorySignal signal(std::move(flat), {}, 500);
            TfrxEcgView view;
            view.setBounds(0, 0, 100, 130);
            view.setDuration(1.0);
            view.setShowGrid(false);
            view.setShowCalibration(false);
            view.setSingleColumn(single);
            const bool mask[16] = {true, true, true, true, true, true, true, true,
                                   true, true, true, true, true, true, true, true};
            view.setSignal(&signal, &signal, nullptr, nullptr, nullptr, mask);
            const int scale = 10, margin = 300;
            QImage image(1000 + 2 * margin, 1300 + 2 * margin, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            rpt::DrawContext context;
            context.painter = &painter;
            context.scaleX = context.scaleY = scale;
            context.offsetX = context.offsetY = margin;
            context.printer = true;
            view.draw(context);
            painter.end();
            const QRect frame(margin, margin, 1000, 1300);
            int outside = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (!frame.adjusted(-2, -2, 2, 2).contains(x, y) && qGray(image.pixel(x, y)) < 128)
                        ++outside;
            EXPECT_EQ(outside, 0) << leads << (single ? " in one column" : " in two columns");
            int baselines = 0;
            const int columns = single ? 1 : 2;
            for (int c = 0; c < columns; ++c) {
                const int x = margin + (2 * c + 1) * 1000 / (2 * columns);
                bool inInk = false;
                for (int y = margin; y < margin + 1300; ++y) {
                    const bool ink = qGray(image.pixel(x, y)) < 128;
                    if (ink && !inInk)
                        ++baselines;
                    inInk = ink;
                }
            }
            EXPECT_EQ(baselines, leads) << (single ? "one column" : "two columns");
        }
}

// A study recorded lead group by lead group: over the part of its window a
// lead did not record it has no trace (never a flat line) and its row
// carries the note; a lead recorded throughout carries none.
TEST(EcgView, LeadsNotRecordedInTheirWindowHaveNoTraceThereAndANote)
{
    // Three leads of 1 mV spikes every 0.2 s over 2 s at 500 Hz.
    std::vector<std::vector<short>> leads(3, std::vector<short>(1000, 0));
    for (auto& lead : leads)
        for (std::size_t i = 0; i < lead.size(); i += 100)
            for (std::size_t j = i; j < i + 10 && j < lead.size(); ++j)
                lead[j] = millivolts(1.0);
    MemorySignal signal(std::move(leads), {"I", "aVR", "V1"}, 500);
    // Lead I recorded throughout, aVR up to 0.6 s and again from 1.2 s (its
    // group chosen twice), V1 never.
    signal.getChannel(0)->startTime = 0.0f;
    signal.getChannel(0)->stopTime = 2.0f;
    signal.getChannel(1)->setWindows({{0.0f, 0.6f}, {1.2f, 2.0f}});
    TfrxEcgView view;
    view.setBounds(0, 0, 100, 60);
    view.setDuration(2.0);
    view.setSingleColumn(true);
    view.setShowGrid(false);
    view.setShowCalibration(false);
    const bool three[16] = {true, true, true};
    view.setSignal(&signal, &signal, nullptr, nullptr, nullptr, three);
    EXPECT_EQ(view.recordedRanges(0), ecgpaper::SampleRanges({{0, 1000}}));
    EXPECT_EQ(view.recordedRanges(1), ecgpaper::SampleRanges({{0, 300}, {600, 1000}}));
    EXPECT_EQ(view.recordedRanges(2), ecgpaper::SampleRanges());

    // Ink in the columns x0..x1 of a row, below its lead label.
    auto inkColumns = [](const QImage& image, int row, int x0, int x1) {
        const int h = image.height() / 3;
        int columns = 0;
        for (int x = x0; x < x1; ++x) {
            bool ink = false;
            for (int y = row * h + h / 4; y < (row + 1) * h && !ink; ++y)
                ink = qGray(image.pixel(x, y)) < 128;
            columns += ink ? 1 : 0;
        }
        return columns;
    };
    const QImage bare = drawView(view, 1000);
    const int W = bare.width();
    EXPECT_GT(inkColumns(bare, 0, 20, W - 20), 0);
    EXPECT_GT(inkColumns(bare, 1, 20, W * 3 / 10 - 5), 0) << "aVR before 0.6 s";
    EXPECT_EQ(inkColumns(bare, 1, W * 3 / 10 + 5, W * 6 / 10 - 5), 0) << "aVR from 0.6 to 1.2 s";
    EXPECT_GT(inkColumns(bare, 1, W * 6 / 10, W - 20), 0) << "aVR after 1.2 s";
    EXPECT_EQ(inkColumns(bare, 2, 0, W), 0) << "V1";

    view.notRecorded = ecgpaper::notRecordedTexts([](const char* source) { return QString::fromUtf8(source); });
    const QImage noted = drawView(view, 1000);
    noted.save(picturesFolder() + QStringLiteral("/ecg-view-not-recorded.png"));
    EXPECT_EQ(inkColumns(noted, 0, 0, W), inkColumns(bare, 0, 0, W)) << "no note where recorded";
    EXPECT_GT(inkColumns(noted, 1, W * 3 / 10 + 5, W * 6 / 10 - 5), inkColumns(bare, 1, W * 3 / 10 + 5, W * 6 / 10 - 5) + 20)
        << "aVR's note between its windows";
    EXPECT_GT(inkColumns(noted, 2, 0, W), 20) << "V1's note";
    // The copy a prepared report makes carries the marks.
    const auto copy = view.clone();
    EXPECT_EQ(drawView(*copy, 1000), noted);
}

TEST(EcgView, ViewsWithoutLeadsOrOfTheBaseClassDrawSafely)
{
    TfrxEcgView empty;
    empty.setBounds(0, 0, 50, 30);
    const QImage image = drawView(empty, 500);
    EXPECT_FALSE(image.isNull());

    // The base class: a red frame with one diagonal, and the painter's clip
    // as it was before.
    TfrxCustomGraphicView base;
    base.setBounds(10, 10, 50, 30);
    QImage canvas(800, 600, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setClipRect(QRect(0, 0, 700, 500));
    rpt::DrawContext context;
    context.painter = &painter;
    context.scaleX = context.scaleY = 10;
    context.printer = true;
    base.draw(context);
    EXPECT_EQ(painter.clipBoundingRect().toRect(), QRect(0, 0, 700, 500));
    painter.end();
    EXPECT_EQ(canvas.pixelColor(350, 250), QColor(Qt::red));  // the diagonal's middle
    EXPECT_EQ(canvas.pixelColor(300, 101).red(), 255);
}

TEST(SignalView, StoredTextKeepsColumnsStartPacemakerAndNote)
{
    auto signal = eightLeads();
    TfrxSignalView fed;
    fed.setBounds(0, 0, 180, 60);
    fed.setDuration(1.5);
    fed.setStartTime(0.2);
    fed.setSignalStart(46000.5);
    fed.twoColumns = true;
    fed.showPacemaker = true;
    fed.clippingNote = QStringLiteral("Presencia de señal saturada ¨ y más texto que no entra en cuarenta y nueve");
    const bool six[16] = {true, true, true, true, true, true};
    fed.setSignal(signal.get(), signal.get(), nullptr, nullptr, nullptr, six);

    TfrxSignalView stored;
    stored.Persistidor = fed.SaveToText();
    stored.LoadFromText();
    EXPECT_TRUE(stored.twoColumns);
    EXPECT_TRUE(stored.showPacemaker);
    EXPECT_EQ(stored.getSignalStart(), 46000.5);
    EXPECT_EQ(stored.getLeadCount(), 6);
    EXPECT_EQ(stored.clippingNote, fed.clippingNote.left(49));
}

TEST(SignalView, HeartRateAndBeatMarksPrint)
{
    auto signal = eightLeads(250);
    // Beats every 0.8 s.
    struct Beats : TBeatList {
        TSignal* s;
        std::vector<TBeat> beats;
        TSignal* getSignal() override { return s; }
        int getCount() override { return static_cast<int>(beats.size()); }
        bool getBeat(int i, TBeat& out) override
        {
            if (i < 0 || i >= getCount())
                return false;
            out = beats[static_cast<std::size_t>(i)];
            return true;
        }
        bool getNextBeat(int i, TBeat& out) override { return getBeat(i + 1, out); }
        bool getPreviousBeat(int i, TBeat& out) override { return getBeat(i - 1, out); }
        bool getFirstBeat(TBeat& out) override { return getBeat(0, out); }
        bool getLastBeat(TBeat& out) override { return getBeat(getCount() - 1, out); }
        int addBeat(const TBeat& b) override
        {
            beats.push_back(b);
            beats.back().setIndex(getCount() - 1, s);
            return getCount() - 1;
        }
        void updateBeat(const TBeat&) override {}
        void excludeBeat(int) override {}
        void includeBeat(int) override {}
    } list;
    list.s = signal.get();
    for (int k = 0; k < 3; ++k) {
        TBeat b(0, signal.get());
        b.time = 0.1 + 0.8 * k;
        b.duration = 0.8;
        b.setLeadValue(0, 0, b.time);
        b.setValue(0, 0.8);
        b.setValid(true);
        list.addBeat(b);
    }
    rpt::Report report;
    report.loadFromXml(R"(<report><page name="P" width="210" height="100" margins="10 10 10 10"/></report>)");
    auto* view = new TfrxSignalView;
    view->setName(QStringLiteral("Strip"));
    view->setBounds(0, 0, 190, 60);
    view->setDuration(2.0);
    const bool one[16] = {true};
    view->setSignal(signal.get(), signal.get(), &list, nullptr, nullptr, one);
    EXPECT_EQ(view->getBeats().size(), 3u);
    report.pages()[0]->add(std::unique_ptr<rpt::ReportObject>(view));
    const QString pdf = QStringLiteral(ECG_BINARY_DIR "/reports-pictures/signal-view.pdf");
    picturesFolder();
    report.prepare()->exportPdf(pdf, QString(), QString());
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("75 bpm"))) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("0.80")), 3);
}

}  // namespace
