#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "EcgStudyFixture.h"
#include "MemorySignal.h"
#include "ReportTestSupport.h"
#include "analysis/TTrend.h"
#include "analysis/TValue.h"
#include "reports/TFormErgoReport.h"
#include "reports/TfrxFullDisclosureView.h"
#include "reports/TfrxSingleBeatView.h"
#include "reports/TfrxTrendView.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportObjects.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"

namespace {

constexpr double stageSeconds = 12.0;
constexpr int rate = 1000;
const short oneMillivolt = millivolts(1.0);

// A treadmill stress test made from the PTB record: three stages of 12 s
// (rest, exercise, recovery), trends, stage values, ST results, averaged
// beats, two events and the report options of a full report. The averaged
// beat of CM5 (not recorded in PTB) is a 1 mV step 0.4 s wide, the ruler of
// the averaged-beat grid.
class ErgoReport : public EcgStudyFixture {
protected:
    void SetUp() override
    {
        EcgStudyFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        db->setConfigString("workingUnits/treadmillSpeed", "km/h");
        db->setConfigString("workingUnits/treadmillIncline", "%");
        db->setConfigString("workingUnits/ergometerWorkload", "watts");
        db->setConfigBool("show/CM5", true);
        db->closeStudy(study);
        study = makeStressStudy();
    }

    TErgoStudy* makeStressStudy()
    {
        const double seconds = 3 * stageSeconds;
        PtbCodes codes = loadPtbCodes(ECG_DATA_DIR "/ptbdb/s0010_re", seconds);
        TErgoStudy* s = makeStudy("Carlos", "Ibáñez", codes.leads);
        // makeStudy records ten seconds; the rest of the test follows.
        const std::size_t n = codes.leads.at(0).size();
        std::vector<std::int16_t> frames;
        const std::size_t first = static_cast<std::size_t>(EcgStudyFixture::seconds * rate);
        for (std::size_t i = first; i < n; ++i) {
            for (const auto& lead : codes.leads)
                frames.push_back(lead[i]);
            frames.push_back(0);
        }
        s->getSignal()->appendData(frames.data(), static_cast<int>(frames.size() * 2));
        float start[13] = {}, stop[13] = {};
        for (float& t : stop)
            t = static_cast<float>(seconds);
        s->getSignal()->setChannelTimes(start, stop);

        TErgoProtocol* protocol = s->getProtocol();
        protocol->setType(ProtocolType::TREADMILL);
        protocol->setMode(ProtocolMode::STAGE);
        protocol->setName("Bruce");
        protocol->clearStages();
        const StagePhase phases[3] = {StagePhase::REST, StagePhase::EXERCISE, StagePhase::RECOVERY};
        const double speeds[3] = {0, 2.7, 1.5}, inclines[3] = {0, 10, 0};
        for (int k = 0; k < 3; ++k) {
            TErgoProtocolStage& stage = protocol->insertStage(k);
            stage.setPhase(phases[k]);
            stage.setDuration(stageSeconds);
            stage.setParameter("speed", speeds[k], "km/h");
            stage.setParameter("incline", inclines[k], "%");
            stage.setComment(k == 1 ? "sin síntomas" : "");
        }

        TErgoResultSet* results = s->getResultSet();
        auto single = [&](const char* name, double v) { static_cast<TValue*>(results->getResult(name))->setValue(v); };
        single("PREDICTED_MAX_BPM", 166);
        single("PREDICTED_SUBMAX_BPM", 141);
        single("MAX_BPM", 128);
        single("MAX_SYS_BP", 160);
        single("MAX_DIA_BP", 85);
        single("MAX_METS", 4.6);
        single("MAX_DP", 20480);
        single("MAX_VO2", 16.1);
        auto perStage = [&](const std::string& name, std::vector<double> v) {
            auto* array = static_cast<TValueArray*>(results->getResult(name));
            for (std::size_t k = 0; k < v.size(); ++k)
                array->setValue(static_cast<std::uint32_t>(k), v[k]);
        };
        perStage("BPM_PER_STAGE", {72, 128, 95});
        perStage("SYS_BP_PER_STAGE", {120, 160, 130});
        perStage("DIA_BP_PER_STAGE", {80, 85, 80});
        perStage("METS_PER_STAGE", {1.0, 4.6, 2.0});
        perStage("DP_PER_STAGE", {8640, 20480, 12350});
        for (int lead = 0; lead < 13; ++lead) {
            perStage("STLEVEL_PER_STAGE(" + std::to_string(lead) + ")", {0.1, -1.2 + 0.1 * lead, -0.4});
            perStage("STSLOPE_PER_STAGE(" + std::to_string(lead) + ")", {2.0, 15.0, 5.0});
        }
        auto trend = [&](const std::string& name, auto f) {
            auto* t = static_cast<TTrend*>(results->getResult(name));
            for (double x = 0; x <= seconds; x += 2)
                t->addPoint(x, f(x));
        };
        trend("BPM_TREND", [](double x) { return 72 + 56 * std::sin(x / 36 * 3.14159); });
        trend("METS_TREND", [](double x) { return 1 + 3.6 * std::sin(x / 36 * 3.14159); });
        trend("DP_TREND", [](double x) { return 8640 + 11840 * std::sin(x / 36 * 3.14159); });
        trend("SYS_BP_TREND", [](double x) { return 120 + 40 * std::sin(x / 36 * 3.14159); });
        trend("DIA_BP_TREND", [](double) { return 80.0; });
        for (int lead = 0; lead < 13; ++lead) {
            trend("STLEVEL_TREND(" + std::to_string(lead) + ")", [](double x) { return -1.2 * std::sin(x / 36 * 3.14159); });
            trend("STSLOPE_TREND(" + std::to_string(lead) + ")", [](double x) { return 15 * std::sin(x / 36 * 3.14159); });
        }

        // Averaged beats: 0.8 s of each lead per stage from the recording
        // around its largest lead II peak of the stage; CM5 the ruler step.
        std::vector<std::int16_t> beats;
        const int beatSamples = static_cast<int>(0.8 * rate);
        for (int k = 0; k < 3; ++k) {
            const int from = static_cast<int>(k * stageSeconds * rate);
            int peak = from;
            for (int i = from + 300; i < from + 2000; ++i)
                if (codes.leads[1][static_cast<std::size_t>(i)] > codes.leads[1][static_cast<std::size_t>(peak)])
                    peak = i;
            for (int i = 0; i < beatSamples; ++i) {
                for (const auto& lead : codes.leads)
                    beats.push_back(lead[static_cast<std::size_t>(peak - 300 + i)]);
                beats.push_back(i >= 200 && i < 600 ? oneMillivolt : 0);
            }
        }
        s->getAverages()->appendData(beats.data(), static_cast<int>(beats.size() * 2));

        TErgoEvent* event = s->getEventList()->addEvent();
        event->setPosition(15.0);
        event->setDuration(10.0);
        event->setDescription("Máxima depresión ST");
        TErgoEvent* hidden = s->getEventList()->addEvent();
        hidden->setPosition(20.0);
        hidden->setDescription("Evento no impreso");
        hidden->setShowReport(false);

        s->getRiskFactors() = {{"Tabaquismo", 0, "20 cigarrillos/día"}, {"Diabetes", 1, ""}, {"Hipertensión", -1, ""}};
        TErgoReportData* data = s->getReportData();
        for (const char* key : {"printProtocolTable", "printSTLevelTable", "printSTSlopeTable", "printProtocolGraphic",
                                "printSTLevelGraphic", "printSTSlopeGraphic", "printAveragedBeats", "printFullDisclosure"})
            data->setOption(key, "true");
        for (int lead = 0; lead < 13; ++lead)
            data->setOption("printLead(" + std::to_string(lead) + ")", "true");
        data->setOption("rhythmIndex", "1");
        return s;
    }

    std::unique_ptr<TFormErgoReport> makeForm()
    {
        auto form = std::make_unique<TFormErgoReport>();
        form->warn = [this](const QString& text) { warnings << text; };
        return form;
    }

    QString makePdf(TFormErgoReport& form, const QString& name)
    {
        form.prepare(study);
        form.report->prepare();
        const QString pdf = dir.filePath(name);
        form.report->prepared()->exportPdf(pdf, QStringLiteral("Informe"), QStringLiteral("Heltrix Ergometria"));
        return pdf;
    }

    // The texts of the prepared pages, page by page (no PDF written).
    QString preparedText(TFormErgoReport& form)
    {
        form.prepare(study);
        auto prepared = form.report->prepare();
        QString text;
        for (auto& page : prepared->pages()) {
            for (auto& object : page.objects)
                if (auto* memo = dynamic_cast<rpt::Memo*>(object.get()))
                    text += memo->text() + QLatin1Char('\n');
            text += QLatin1Char('\f');
        }
        return text;
    }

    static QString pageText(const QString& pdf, int page)
    {
        return pdfText(pdf, {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                             QString::number(page)});
    }

    static int pageCount(const QString& pdf) { return static_cast<int>(pdfText(pdf).count(QLatin1Char('\f'))); }

    QTemporaryDir dir;
    QStringList warnings;
};

// The longest run of dark pixels in a row or column of an image region.
int longestRun(const QImage& image, int fixed, int from, int to, bool row)
{
    int best = 0, run = 0;
    for (int i = from; i < to; ++i) {
        const QRgb p = row ? image.pixel(i, fixed) : image.pixel(fixed, i);
        if (qGray(p) < 100) {
            best = std::max(best, ++run);
        } else {
            run = 0;
        }
    }
    return best;
}

// The mean of the positions whose run passes a threshold (a thick line's centre).
double centreOf(const std::vector<int>& positions)
{
    double sum = 0;
    for (int p : positions)
        sum += p;
    return positions.empty() ? -1 : sum / static_cast<double>(positions.size());
}

}  // namespace

TEST_F(ErgoReport, EveryPageOfAThreeStageTestInSpanishAndEnglish)
{
    struct Case {
        const char* language;
        QStringList texts;
        // Words of the program's language (Spanish here) that no line of
        // the report in another language may print.
        QStringList foreign;
    };
    const Case cases[] = {
        {"es",
         {"Estudio Heltrix ECG Portátil", "Carlos Ibáñez", "Protocolo: Bruce", "166 / 141 lpm", "128 lpm (77% / 91%)",
          "Máx. Doble Producto: 20480", "Máx. METS: 4.6", "Máx. VO2: 16.1", "Tabaquismo", "20 cigarrillos/día",
          "Conclusiones", "Ritmo sinusal", "1º Reposo", "1º Esfuerzo", "1º Recuperación", "00:12", "00:24", "2.7", "10.0",
          "sin síntomas", "120/80", "160/85", "Nivel ST promedio (mm.)", "-1.2", "Pendiente ST promedio (mm/seg.)",
          "Tendencias", "Tendencia nivel ST (mm)", "Tendencia pendiente ST (mm/seg)", "Máxima depresión ST",
          "Máxima depresión ST (continuado)", "160/85 mmHg", "2.7 km/h - 10.0%", "ECG comprimido \"full disclosure\"", "( I )", "00:00 hs.",
          "Hoja 10"},
         {}},
        {"en",
         {"Heltrix ECG Portátil study", "Carlos Ibáñez", "Conclusions", "Protocol: Bruce", "Average ST level (mm)",
          "ST slope trend (mm/s)", "Trends", "Page 10", "Full-disclosure ECG", "1º Rest", "1º Exercise", "1º Recovery",
          "Smoking", "Yes", "(continued)"},
         {"Reposo", "Esfuerzo", "Recuperación", "Tabaquismo", "continuado", "Notch de línea", "Ruido muscular"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        db->setConfigString("language/report", c.language);
        QLocale::setDefault(QLocale::c());
        auto form = makeForm();
        study->getReportData()->setOption("printCompleteEvent", "true");
        const QString pdf = makePdf(*form, QStringLiteral("ergo-%1.pdf").arg(QLatin1String(c.language)));
        const QString text = pdfText(pdf);
        for (const QString& expected : c.texts)
            EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
        for (const QString& word : c.foreign)
            EXPECT_FALSE(text.contains(word)) << word.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Evento no impreso")));
        EXPECT_FALSE(text.contains(QStringLiteral("Hipertensión")));  // risk factor not set
        EXPECT_FALSE(text.contains(QLatin1Char('['))) << "a variable left unfilled";
        // Summary, conclusion, tables and trends, ST levels, ST slopes, two
        // pages of averaged beats, two event strips (the 10-s event in
        // strips of 7.5 s, one a page with all leads) and one page of full
        // disclosure.
        EXPECT_EQ(pageCount(pdf), 10);
        // Every page as a picture to look at (one run of the renderer).
        const QString base = picturesFolder() + QStringLiteral("/stress-test-%1").arg(QLatin1String(c.language));
        runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"), pdf, base});
        EXPECT_FALSE(QImage(base + QStringLiteral("-01.png")).isNull());
        EXPECT_FALSE(QImage(base + QStringLiteral("-10.png")).isNull());
        if (QLatin1String(c.language) == QLatin1String("en")) {
            EXPECT_TRUE(text.contains(QStringLiteral("Average ST level"))) << text.toStdString();
        }
    }
    db->setConfigString("language/report", "es");
}

TEST_F(ErgoReport, TrendChartsTakeTheirAxesFromTheRules)
{
    auto form = makeForm();
    const QString pdf = makePdf(*form, QStringLiteral("trends.pdf"));
    auto* bpm = dynamic_cast<TfrxTrendView*>(form->report->findObject(QStringLiteral("BPMTrendGraphic")));
    auto* bp = dynamic_cast<TfrxMinMaxTrendView*>(form->report->findObject(QStringLiteral("BPTrendGraphic")));
    ASSERT_TRUE(bpm && bp);
    EXPECT_EQ(bpm->getPointCount(), 19);
    EXPECT_DOUBLE_EQ(bpm->getXMax(), 36.0 / 86400.0);
    EXPECT_DOUBLE_EQ(bpm->getYMax(), 200);
    EXPECT_EQ(bp->getYLow().size(), 19u);
    EXPECT_DOUBLE_EQ(bp->getYHigh()[9], 120 + 40 * std::sin(18.0 / 36 * 3.14159));
    // The trends page: the heart rate's value labels step evenly up to 200
    // (chosen at drawing), the pressure's by 50 as given, clock times below.
    const QString text = pageText(pdf, 3);
    EXPECT_TRUE(text.contains(QStringLiteral("200"))) << text.toStdString();
    for (const char* label : {"50", "100", "150", "250", "300", "00:00:00", "00:00:10", "00:00:20", "00:00:30"})
        EXPECT_TRUE(text.contains(QLatin1String(label))) << label;
    EXPECT_DOUBLE_EQ(bp->getYStep(), 50);
}

TEST_F(ErgoReport, AveragedBeatsPrintAtTrueScale)
{
    auto form = makeForm();
    const QString pdf = makePdf(*form, QStringLiteral("beats.pdf"));
    // The grid's second page holds CM5; find its row by the lead's label.
    int page = 0;
    const QStringList pages = pdfText(pdf).split(QLatin1Char('\f'));
    for (int p = 1; p <= pages.size() && !page; ++p) {
        const QString& text = pages[p - 1];
        if (text.contains(QStringLiteral("CM5")) && text.contains(QStringLiteral("25 mm/seg - 10 mm/mV")) &&
            !text.contains(QStringLiteral("Filtro")) && !text.contains(QStringLiteral("Tendencia")))
            page = p;
    }
    ASSERT_GT(page, 0);
    const QString bbox = pdfText(pdf, {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page),
                                       QStringLiteral("-l"), QString::number(page)});
    const QRegularExpression word(QStringLiteral("yMin=\"([0-9.]+)\"[^>]*>CM5<"));
    const auto match = word.match(bbox);
    ASSERT_TRUE(match.hasMatch()) << bbox.toStdString();
    const double labelTopMM = match.captured(1).toDouble() * 25.4 / 72.0;
    const int dpi = 600;
    const double pxPerMM = dpi / 25.4;
    const QImage image = pdfPage(pdf, page, dpi, picturesFolder() + QStringLiteral("/stress-test-beats-600dpi"));
    ASSERT_FALSE(image.isNull());
    // The exercise stage's cell of the CM5 row (the label is centred in a
    // 30 mm box; the cell starts level with the box).
    const double cellLeft = 20 + 20 + 1.1 + 22;
    const double cellTop = labelTopMM - 15 + 1.5;
    const int x0 = static_cast<int>((cellLeft + 0.5) * pxPerMM), x1 = static_cast<int>((cellLeft + 19.3) * pxPerMM);
    const int y0 = static_cast<int>((cellTop + 1) * pxPerMM), y1 = static_cast<int>((cellTop + 29) * pxPerMM);
    std::vector<int> plateau, baseline, edges;
    for (int y = y0; y < y1; ++y) {
        const int run = longestRun(image, y, x0, x1, true);
        if (run > 8 * pxPerMM)
            plateau.push_back(y);
        else if (run > 3 * pxPerMM)
            baseline.push_back(y);
    }
    for (int x = x0; x < x1; ++x)
        if (longestRun(image, x, y0, y1, false) > 8 * pxPerMM)
            edges.push_back(x);
    ASSERT_FALSE(plateau.empty());
    ASSERT_FALSE(baseline.empty());
    ASSERT_GE(edges.size(), 2u);
    const double heightMM = (centreOf(baseline) - centreOf(plateau)) / pxPerMM;
    EXPECT_NEAR(heightMM, 10.0 * oneMillivolt / (4096.0 / 18.18), 0.1);  // 10 mm/mV within 1 %
    std::vector<int> rising, falling;
    for (int x : edges)
        (x < (edges.front() + edges.back()) / 2 ? rising : falling).push_back(x);
    const double widthMM = (centreOf(falling) - centreOf(rising)) / pxPerMM;
    EXPECT_NEAR(widthMM, 10.0, 0.1);  // 0.4 s at 25 mm/s within 1 %
}

TEST(FullDisclosureView, RowsSpanTheirSecondsAndLabelTenSecondMarks)
{
    ensureApplication();
    // A spike every second on a flat lead, 2 rows of 10 s.
    std::vector<short> lead(20 * rate, 0);
    for (int s = 0; s < 20; ++s)
        for (int i = 0; i < 5; ++i)
            lead[static_cast<std::size_t>(s * rate + 500 + i)] = millivolts(2.0);
    MemorySignal signal({lead}, {"II"}, rate);
    TfrxFullDisclosureView view;
    view.setSecondsPerRow(5);  // ignored
    view.setRowCount(0);       // ignored
    EXPECT_DOUBLE_EQ(view.getSecondsPerRow(), 30.0);
    EXPECT_EQ(view.getRowCount(), 40);
    view.setRowCount(2);
    view.setSecondsPerRow(10);
    view.setStartTime(0);
    view.setSignal(&signal, nullptr, 0);
    EXPECT_EQ(view.getSampleCount(), 20 * rate);
    view.setBounds(0, 0, 178.9, 40);
    const double pxPerMM = 600 / 25.4;
    QImage image(static_cast<int>(178.9 * pxPerMM) + 2, static_cast<int>(40 * pxPerMM) + 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    rpt::DrawContext context;
    context.painter = &painter;
    context.scaleX = context.scaleY = pxPerMM;
    context.printer = true;
    view.draw(context);
    painter.end();
    image.save(picturesFolder() + QStringLiteral("/full-disclosure-rows.png"));
    // Spike columns of the first row: 10 s over the width, so one second
    // is width / 10 (17.89 mm) apart.
    // Envelope columns 0.1 mm apart: columns closer than 1 mm are one spike.
    std::vector<double> spikes;
    std::vector<int> cluster;
    const int rowTop = static_cast<int>(2 * pxPerMM), rowBottom = static_cast<int>(19 * pxPerMM);
    for (int x = static_cast<int>(20 * pxPerMM); x < image.width(); ++x) {
        if (longestRun(image, x, rowTop, rowBottom, false) <= 2 * pxPerMM)
            continue;
        if (!cluster.empty() && x - cluster.back() > pxPerMM) {
            spikes.push_back(centreOf(cluster));
            cluster.clear();
        }
        cluster.push_back(x);
    }
    if (!cluster.empty())
        spikes.push_back(centreOf(cluster));
    ASSERT_GE(spikes.size(), 5u);
    for (std::size_t i = 1; i < spikes.size(); ++i)
        EXPECT_NEAR((spikes[i] - spikes[i - 1]) / pxPerMM, 17.89, 0.18);
    // A stored view reads back the same data.
    TfrxFullDisclosureView copy;
    copy.Persistidor = view.SaveToText();
    copy.LoadFromText();
    EXPECT_EQ(copy.getSamples(), view.getSamples());
    EXPECT_EQ(copy.getRowCount(), 2);
}

TEST(FullDisclosureView, EnvelopeKeepsEveryColumnsExtremes)
{
    std::vector<int> values(10000, 0);
    values[4321] = 900;
    values[8000] = -700;
    std::vector<int> lo, hi;
    TfrxFullDisclosureView::envelope(values, 700, lo, hi);
    ASSERT_EQ(hi.size(), 700u);
    EXPECT_EQ(*std::max_element(hi.begin(), hi.end()), 900);
    EXPECT_EQ(*std::min_element(lo.begin(), lo.end()), -700);
}

TEST(SingleBeatView, EmptyDrawsWhiteAndAStoredBeatReadsBack)
{
    ensureApplication();
    TfrxSingleBeatView view;
    view.setBounds(0, 0, 20, 30);
    QImage image(200, 300, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    rpt::DrawContext context;
    context.painter = &painter;
    context.scaleX = context.scaleY = 10;
    view.draw(context);
    painter.end();
    EXPECT_EQ(image.pixel(100, 150), qRgb(255, 255, 255));
    const double beat[4] = {0, 100, -50, 3};
    view.setBeat(beat, 4, 250, 12, -9.09, 9.09, 1.0);
    TfrxSingleBeatView copy;
    copy.Persistidor = view.SaveToText();
    copy.LoadFromText();
    EXPECT_EQ(copy.getSamples(), view.getSamples());
    view.setBeat(nullptr, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(view.getSampleCount(), 0);
}

// Twelve stages: more columns of averaged beats than a page is wide. Every
// cell and stage title lies on the paper, every stage's beat of every lead
// prints once, and every page of the grid names the stages of its columns
// above them.
TEST_F(ErgoReport, AveragedBeatsOfEveryStagePrintOnThePaperUnderTheirStageNames)
{
    TErgoProtocol* protocol = study->getProtocol();
    for (int k = 0; k < 9; ++k) {
        TErgoProtocolStage& stage = protocol->insertStage(2);
        stage.setPhase(StagePhase::EXERCISE);
        stage.setDuration(60);
    }
    ASSERT_EQ(protocol->getStageCount(), 12);
    // The beats of the nine new stages: later stretches of the recording,
    // and in CM5 (not recorded) the ruler raised by the stage's number.
    TSignal* averages = study->getAverages();
    const int beatSamples = static_cast<int>(0.8 * rate);
    std::vector<std::int16_t> more;
    for (int k = 3; k < 12; ++k)
        for (int i = 0; i < beatSamples; ++i) {
            for (int l = 0; l < 12; ++l)
                more.push_back(static_cast<std::int16_t>(study->getSignal()->getSample(l, k * 1500 + i)));
            more.push_back(static_cast<std::int16_t>((i >= 200 && i < 600 ? oneMillivolt : 0) + k));
        }
    averages->appendData(more.data(), static_cast<int>(more.size() * 2));
    // The first samples of each stage's beat of each lead, to know a cell by
    // (the first three stages share their CM5 ruler: one beat, three stages).
    std::map<std::vector<double>, std::vector<int>> stagesOf;
    for (int k = 0; k < 12; ++k)
        for (int l = 0; l < 13; ++l) {
            std::vector<double> first(40);
            averages->getChannel(l)->getSamples(k * beatSamples, 40, first.data());
            stagesOf[first].push_back(k);
        }

    auto form = makeForm();
    form->prepare(study);
    auto prepared = form->report->prepare();
    const QStringList names = {"1º Reposo", "1º Esfuerzo", "2º Esfuerzo", "3º Esfuerzo", "4º Esfuerzo",
                               "5º Esfuerzo", "6º Esfuerzo", "7º Esfuerzo", "8º Esfuerzo", "9º Esfuerzo",
                               "10º Esfuerzo", "1º Recuperación"};
    std::map<std::vector<double>, std::set<int>> printed;  // beats, by the stages they printed under
    int cellCount = 0;
    std::set<QString> titled;
    int gridPages = 0;
    for (int p = 0; p < prepared->pageCount(); ++p) {
        rpt::PreparedPage& page = prepared->pages()[static_cast<std::size_t>(p)];
        const QRectF paper(-page.margins.left(), -page.margins.top(), page.paperSize.width(), page.paperSize.height());
        std::map<long, QString> titleAt;  // stage titles by their left edge, in 1/100 mm
        std::vector<rpt::ReportObject*> cells;
        for (auto& object : page.objects) {
            if (auto* cell = dynamic_cast<TfrxSingleBeatView*>(object.get()))
                cells.push_back(cell);
            else if (auto* memo = dynamic_cast<rpt::Memo*>(object.get()); memo && names.contains(memo->text())) {
                titleAt[std::lround(memo->left() * 100)] = memo->text();
            }
        }
        if (cells.empty())
            continue;
        ++gridPages;
        for (const auto& [left, title] : titleAt)
            titled.insert(title);
        for (rpt::ReportObject* object : cells) {
            auto* cell = static_cast<TfrxSingleBeatView*>(object);
            EXPECT_TRUE(paper.contains(cell->bounds())) << "page " << p + 1 << " cell at " << cell->left() << ", "
                                                        << cell->top();
            ASSERT_GE(cell->getSampleCount(), 40);
            const std::vector<double> first(cell->getSamples().begin(), cell->getSamples().begin() + 40);
            ASSERT_TRUE(stagesOf.count(first)) << "a beat of no stage";
            ++cellCount;
            // The name of its stage stands above its column on this page.
            const auto title = titleAt.find(std::lround(cell->left() * 100));
            ASSERT_NE(title, titleAt.end()) << "no stage name over a column of page " << p + 1;
            const int stage = static_cast<int>(names.indexOf(title->second));
            const std::vector<int>& stages = stagesOf[first];
            EXPECT_NE(std::find(stages.begin(), stages.end(), stage), stages.end())
                << "the beat of another stage under " << title->second.toStdString();
            EXPECT_TRUE(printed[first].insert(stage).second) << "printed twice under " << title->second.toStdString();
        }
        for (auto& object : page.objects)
            if (auto* memo = dynamic_cast<rpt::Memo*>(object.get()); memo && names.contains(memo->text())) {
                EXPECT_TRUE(paper.contains(memo->bounds())) << memo->text().toStdString();
            }
    }
    EXPECT_EQ(cellCount, 12 * 13);
    for (const auto& [beat, stages] : stagesOf)
        EXPECT_EQ(printed[beat].size(), stages.size()) << "a stage's beat is missing";
    EXPECT_EQ(titled.size(), 12u);
    EXPECT_GE(gridPages, 2);
    const QString pdf = dir.filePath(QStringLiteral("twelve.pdf"));
    prepared->exportPdf(pdf, QStringLiteral("Informe"), QStringLiteral("Heltrix Ergometria"));
    int firstGridPage = 0;
    for (int p = 0; p < prepared->pageCount() && !firstGridPage; ++p)
        for (auto& object : prepared->pages()[static_cast<std::size_t>(p)].objects)
            if (dynamic_cast<TfrxSingleBeatView*>(object.get()))
                firstGridPage = p + 1;
    for (int p = firstGridPage; p < firstGridPage + gridPages; ++p)
        pdfPage(pdf, p, 100, picturesFolder() + QStringLiteral("/stress-test-twelve-stages-grid-%1").arg(p - firstGridPage + 1));
}

TEST_F(ErgoReport, PreparingTwiceGivesTheSameReport)
{
    auto form = makeForm();
    const QString first = pdfText(makePdf(*form, QStringLiteral("first.pdf")));
    const QString second = pdfText(makePdf(*form, QStringLiteral("second.pdf")));
    EXPECT_EQ(first, second);
    // An ST lead switched off empties its trend on the next preparation.
    study->getReportData()->setOption("printLead(3)", "false");
    makePdf(*form, QStringLiteral("third.pdf"));
    auto* trend = dynamic_cast<TfrxTrendView*>(form->report->findObject(QStringLiteral("STTrendGraphic3")));
    ASSERT_TRUE(trend);
    EXPECT_EQ(trend->getPointCount(), 0);
    auto* other = dynamic_cast<TfrxTrendView*>(form->report->findObject(QStringLiteral("STTrendGraphic4")));
    EXPECT_EQ(other->getPointCount(), 19);
}

TEST_F(ErgoReport, OptionsSwitchedOffAndOnRestoreTheirSections)
{
    auto form = makeForm();
    const QString full = preparedText(*form);
    struct Case {
        const char* option;
        const char* text;  // a text only that section prints
        int pages;         // pages the section takes
    };
    const Case cases[] = {{"printProtocolTable", "Veloc.", 0},
                          {"printSTLevelTable", "Nivel ST promedio", 0},
                          {"printSTSlopeTable", "Pendiente ST promedio", 0},
                          {"printProtocolGraphic", "Tendencias", 0},
                          {"printSTLevelGraphic", "Tendencia nivel ST", 1},
                          {"printSTSlopeGraphic", "Tendencia pendiente ST", 1},
                          {"printAveragedBeats", "", 2},
                          {"printFullDisclosure", "ECG comprimido", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_TRUE(full.contains(QString::fromUtf8(c.text)));
        study->getReportData()->setOption(c.option, "false");
        const QString off = preparedText(*form);
        if (*c.text) {
            EXPECT_FALSE(off.contains(QString::fromUtf8(c.text)));
        }
        EXPECT_EQ(off.count(QLatin1Char('\f')), full.count(QLatin1Char('\f')) - c.pages);
        study->getReportData()->setOption(c.option, "true");
        EXPECT_EQ(preparedText(*form), full);
    }
    // All four sections of the tables page off: the page goes, and comes back.
    for (const char* option : {"printProtocolTable", "printSTLevelTable", "printSTSlopeTable", "printProtocolGraphic"})
        study->getReportData()->setOption(option, "false");
    EXPECT_EQ(preparedText(*form).count(QLatin1Char('\f')), full.count(QLatin1Char('\f')) - 1);
    for (const char* option : {"printProtocolTable", "printSTLevelTable", "printSTSlopeTable", "printProtocolGraphic"})
        study->getReportData()->setOption(option, "true");
    EXPECT_EQ(preparedText(*form), full);
}

TEST_F(ErgoReport, EventStripsTileThePageForEachPreparation)
{
    auto form = makeForm();
    makePdf(*form, QStringLiteral("strips.pdf"));
    rpt::Band* band = form->report->findBand(QStringLiteral("DatosMaestros5"));
    ASSERT_TRUE(band);
    const double allLeads = band->height;
    // Three of thirteen leads: a third of the page; two columns of all: half.
    for (int lead = 3; lead < 13; ++lead)
        study->getReportData()->setOption("printLead(" + std::to_string(lead) + ")", "false");
    makePdf(*form, QStringLiteral("strips3.pdf"));
    EXPECT_NEAR(band->height * 3, allLeads, 0.5);
    rpt::ReportObject* strip = form->report->findObject(QStringLiteral("EventStripGraphic"));
    ASSERT_TRUE(strip);
    EXPECT_NEAR(strip->height(), band->height - 80 * rpt::mmPerUnit, 1e-9);
    for (int lead = 3; lead < 13; ++lead)
        study->getReportData()->setOption("printLead(" + std::to_string(lead) + ")", "true");
    study->getReportData()->setOption("printTwoColumns", "true");
    makePdf(*form, QStringLiteral("strips2.pdf"));
    EXPECT_NEAR(band->height * 2, allLeads, 0.5);
    EXPECT_NEAR(strip->height(), band->height - 80 * rpt::mmPerUnit, 1e-9);
    // Back to one column: the same geometry as the first time.
    study->getReportData()->setOption("printTwoColumns", "false");
    makePdf(*form, QStringLiteral("strips1.pdf"));
    EXPECT_DOUBLE_EQ(band->height, allLeads);
}

TEST_F(ErgoReport, BodyMassIndexReadsTheStoredFormsUnderEveryLocale)
{
    auto form = makeForm();
    form->prepare(study);
    auto answer = [&] {
        QString value;
        form->reportGetValue(QStringLiteral("patientImc"), value);
        return value;
    };
    for (const char* locale : bodyLocales) {
        LocaleGuard guard(locale);
        for (const StoredBodyCase& c : storedBodyCases()) {
            study->setProperty("patient/weight", c.weight);
            study->setProperty("patient/height", c.height);
            EXPECT_EQ(answer(), QString::fromLatin1(c.bodyMassIndex)) << c.weight << " / " << c.height << " in " << locale;
        }
        // No weight stored as a number of 0.
        study->setProperty("patient/weight", "0,0");
        EXPECT_EQ(answer(), QStringLiteral("---"));
    }
}

TEST_F(ErgoReport, StageValuesFollowTheirRules)
{
    auto form = makeForm();
    form->prepare(study);
    TErgoProtocol* protocol = study->getProtocol();
    // A stage of over an hour keeps its hours; 75.9 s prints 01:15.
    protocol->getStage(0).setDuration(3725);
    protocol->getStage(1).setDuration(75.9);
    form->report->prepare();
    const QString pdf = dir.filePath(QStringLiteral("long.pdf"));
    form->report->prepared()->exportPdf(pdf, QStringLiteral("x"), QStringLiteral("y"));
    const QString page = pdfText(pdf);
    EXPECT_TRUE(page.contains(QStringLiteral("1:02:05"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("01:15")));
    // A ramp whose visible stages are 0 and 2 prints rows for those two.
    protocol->setMode(ProtocolMode::RAMP);
    protocol->insertStage(3).setPhase(StagePhase::RECOVERY);
    for (int k = 0; k < 4; ++k)
        protocol->getStage(k).setStageVisible(k == 0 || k == 2);
    protocol->getStage(0).setComment("fila0");
    protocol->getStage(1).setComment("fila1");
    protocol->getStage(2).setComment("fila2");
    protocol->getStage(3).setComment("fila3");
    form->prepare(study);
    form->report->prepare();
    form->report->prepared()->exportPdf(pdf, QStringLiteral("x"), QStringLiteral("y"));
    const QString ramp = pdfText(pdf);
    EXPECT_TRUE(ramp.contains(QStringLiteral("fila0")));
    EXPECT_FALSE(ramp.contains(QStringLiteral("fila1")));
    EXPECT_TRUE(ramp.contains(QStringLiteral("fila2")));
    EXPECT_FALSE(ramp.contains(QStringLiteral("fila3")));
}

namespace {

// Where the conclusion page of the stress-test report prints its parts, in
// pixel rows of the page rendered at px pixels per millimetre.
struct ConclusionRows {
    int frameBottom = -1;  // end of the conclusion frame's left side
    int lastText = -1;     // lowest row of dark text between the frame's sides
    int signTop = -1;      // the signature, a red picture
    int signBottom = -1;
};

bool isRed(QRgb p) { return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80; }

ConclusionRows conclusionRows(const QImage& page, double px, double footerTop)
{
    ConclusionRows rows;
    // The frame's left side is the longest dark run down the page's margin.
    const int left = static_cast<int>(std::lround(20 * px));
    int longest = 0;
    for (int x = left - 3; x <= left + 3; ++x)
        for (int y = 0, run = 0; y < page.height(); ++y) {
            run = qGray(page.pixel(x, y)) < 100 ? run + 1 : 0;
            if (run > longest) {
                longest = run;
                rows.frameBottom = y;
            }
        }
    // Below the page header, above the footer, inside the frame's sides; a
    // row crossed by a long rule is the frame, not text.
    for (int y = static_cast<int>(20 * px); y < static_cast<int>(footerTop * px); ++y) {
        bool text = false;
        int run = 0, rule = 0;
        for (int x = left + static_cast<int>(px); x < static_cast<int>(199 * px); ++x) {
            const QRgb p = page.pixel(x, y);
            if (isRed(p)) {
                rows.signTop = rows.signTop < 0 ? y : rows.signTop;
                rows.signBottom = y;
            }
            const bool dark = qGray(p) < 100 && !isRed(p);
            run = dark ? run + 1 : 0;
            rule = std::max(rule, run);
            text = text || dark;
        }
        if (text && rule < 100 * px)
            rows.lastText = y;
    }
    return rows;
}

}  // namespace

// A long conclusion grows its framed box and pushes the signature under it
// down: from one line to the longest conclusion the editor's gate accepts,
// every line prints above the signature, the signature inside the frame and
// the frame above the page footer. One line more is refused, and would not
// have fitted.
TEST_F(ErgoReport, TheConclusionGrowsItsFrameAndPushesTheSignatureDown)
{
    const QString signFile = dir.filePath(QStringLiteral("sign.png"));
    QImage sign(300, 96, QImage::Format_RGB32);
    sign.fill(Qt::red);
    ASSERT_TRUE(sign.save(signFile));
    letterhead.printSign = "1";
    letterhead.sign = signFile.toStdString();
    saveLetterhead();
    // The summary and conclusion pages are enough.
    for (const char* key : {"printProtocolTable", "printSTLevelTable", "printSTSlopeTable", "printProtocolGraphic",
                            "printSTLevelGraphic", "printSTSlopeGraphic", "printAveragedBeats", "printFullDisclosure"})
        study->getReportData()->setOption(key, "false");
    auto conclusion = [](int lineCount) {
        QStringList lines;
        for (int n = 1; n <= lineCount; ++n)
            lines << QStringLiteral("Linea %1.").arg(n);  // short: many within the editor's length
        return conclusionRtf(lines, 20);
    };
    int longest = 0;
    while (longest < 200 && TFormErgoReport::conclusionFits(conclusion(longest + 1)))
        ++longest;
    // Far more than the box's designed height of about seventeen lines.
    ASSERT_GT(longest, 30);
    ASSERT_LT(longest, 200);

    const double px = 8.0;
    const double footerTop = 297.0 - 10.0 - 7.0;  // page height, bottom margin, footer band
    auto form = makeForm();
    int previousText = -1;
    for (int lineCount : {1, longest / 2, longest, longest + 1}) {
        SCOPED_TRACE(lineCount);
        study->setProperty("conclusion", conclusion(lineCount));
        form->prepare(study);
        auto prepared = form->report->prepare();
        ASSERT_GE(prepared->pageCount(), 2);
        const QImage page = renderPage(*prepared, 1);  // the conclusion starts the second
        const ConclusionRows rows = conclusionRows(page, px, footerTop);
        if (lineCount > longest) {
            // The refused conclusion's box (1 mm above its band's foot) would
            // reach the footer.
            EXPECT_GT(rows.frameBottom, (footerTop - 1.5) * px);
            continue;
        }
        ASSERT_GE(rows.signTop, 0);
        EXPECT_LT(rows.lastText, rows.signTop) << "text under or over the signature";
        EXPECT_LT(rows.lastText, rows.frameBottom) << "text out of the frame";
        EXPECT_LT(rows.signBottom, rows.frameBottom) << "signature out of the frame";
        EXPECT_LT(rows.frameBottom, footerTop * px) << "frame over the footer";
        EXPECT_GT(rows.lastText, previousText) << "the last line does not print";
        previousText = rows.lastText;
        page.save(picturesFolder() + QStringLiteral("/stress-test-conclusion-%1-lines.png").arg(lineCount));
    }
    EXPECT_TRUE(warnings.isEmpty());
}
