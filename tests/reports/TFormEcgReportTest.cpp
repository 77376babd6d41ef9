#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QProcess>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "EcgStudyFixture.h"
#include "MemorySignal.h"
#include "ReportTestSupport.h"
#include "dialogs/CatalogueTranslator.h"
#include "platform/MessageCatalogue.h"
#include "reports/ReportText.h"
#include "reports/TFormEcgReport.h"
#include "reports/TfrxEcgView.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportObjects.h"
#include "support/NotRecordedMarks.h"
#include "support/ProgramLanguageGuard.h"

namespace {

constexpr double pageMargin = 5.0;
// The full-page ECG view on paper (the placeholder's bounds).
constexpr double viewLeft = pageMargin + 0.3;
constexpr double viewTop = pageMargin + 21.4;
constexpr double viewWidth = 286.3;
constexpr double viewHeight = 152.6;

class EcgReport : public EcgStudyFixture {
protected:
    void SetUp() override
    {
        EcgStudyFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TFormEcgReport>();
        form->warn = [this](const QString& text) { warnings << text; };
    }

    // Prepares the report of the study (with the card page or without) and
    // writes it as PDF.
    QString makePdf(const QString& name, bool card)
    {
        form->prepare(study);
        form->report1->findPage(QStringLiteral("Page2"))->visible = card;
        form->report1->prepare();
        const QString pdf = dir.filePath(name);
        form->report1->prepared()->exportPdf(pdf, QStringLiteral("Informe ECG"), QStringLiteral("Heltrix Ergometria"));
        return pdf;
    }

    QTemporaryDir dir;
    std::unique_ptr<TFormEcgReport> form;
    QStringList warnings;
};

TEST_F(EcgReport, SpanishAndEnglishReportsOfARealTwelveLeadRecord)
{
    struct Case {
        const char* language;
        const char* studyDate;
        const char* patient;
        const char* referred;
        const char* filterLine;
        const char* conclusionTitle;
        const char* scale;
        const char* cardScale;
    };
    const Case cases[] = {
        {"es", "Fecha del estudio", "Paciente: Ana Pérez", "Referido por",
         "Filtro: notch de línea: no, ruido muscular: 40hz, corrección de línea de base: sí", "Conclusiones",
         "25 mm/seg - 10 mm/mV", "25 mm/seg - 5 mm/mV"},
        {"en", "Study date", "Patient: Ana Pérez", "Referred by",
         "Filter: line notch: no, muscle noise: 40hz, baseline correction: yes", "Conclusions", "25 mm/s - 10 mm/mV",
         "25 mm/s - 5 mm/mV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        db->setConfigString("language/report", c.language);
        const QString pdf = makePdf(QStringLiteral("ecg-%1.pdf").arg(QLatin1String(c.language)), true);
        ASSERT_EQ(form->report1->prepared()->pageCount(), 2);
        const QStringList pages = pdfText(pdf).split(QLatin1Char('\f'));
        ASSERT_GE(pages.size(), 2);
        const QString& page1 = pages[0];
        for (const char* expected :
             {c.studyDate, c.patient, c.referred, "Hospital Central de Córdoba", "Servicio de Cardiología",
              "Av. Colón 1234", "HC-20417", "23.456.789", "54", "68", "1.64", "Dr. Juan Gómez", "72 BPM",
              c.scale, "Ritmo sinusal, frecuencia 72 lpm.", "Eje eléctrico normal."})
            EXPECT_TRUE(page1.contains(QString::fromUtf8(expected))) << expected << "\n" << page1.toStdString();
        // The filter line, label and text in the report language.
        EXPECT_TRUE(page1.contains(QString::fromUtf8(c.filterLine))) << page1.toStdString();
        // The twelve leads by name in the strip; CM5, printed by the options
        // but not shown on this station ("show/CM5" absent), is left out.
        const QStringList words = page1.split(QRegularExpression(QStringLiteral("\\s+")));
        for (const char* lead : {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"})
            EXPECT_TRUE(words.contains(QLatin1String(lead))) << lead;
        EXPECT_FALSE(words.contains(QStringLiteral("CM5")));
        // Hidden memos print nothing.
        EXPECT_FALSE(page1.contains(QStringLiteral("PA:")));
        // The card page: letterhead, patient, conclusion.
        const QString& page2 = pages[1];
        for (const char* expected : {c.patient, c.conclusionTitle, "Hospital Central de Córdoba",
                                     "Ritmo sinusal, frecuencia 72 lpm.", c.cardScale})
            EXPECT_TRUE(page2.contains(QString::fromUtf8(expected))) << expected << "\n" << page2.toStdString();
        for (int p = 1; p <= 2; ++p)
            pdfPage(pdf, p, 150, picturesFolder() + QStringLiteral("/resting-ecg-%1-page%2").arg(QLatin1String(c.language)).arg(p));
    }
    EXPECT_TRUE(warnings.isEmpty());
}

// The program's windows in one language and the report in the other: every
// line of the report speaks the report's language, the filter line too.
TEST_F(EcgReport, EveryLinePrintsInTheReportLanguageWhateverTheProgramSpeaks)
{
    ProgramLanguageGuard guard;
    struct Case {
        const char* program;
        const char* report;
        const char* filterLine;
        std::vector<const char*> foreign;  // words of the program's language
    };
    const Case cases[] = {
        {"es", "en", "Filter: line notch: no, muscle noise: 40hz, baseline correction: yes",
         {"Filtro", "notch de línea", "ruido muscular", "corrección", "Presencia", "Fecha", "Edad", "Peso"}},
        {"en", "es", "Filtro: notch de línea: no, ruido muscular: 40hz, corrección de línea de base: sí",
         {"Filter", "line notch", "muscle noise", "baseline", "yes", "Saturated", "Study date", "Age", "Weight"}},
        {"es", "pt", "Filtro: notch de linha: não, ruído muscular: 40hz, correção da linha de base: sim",
         {"notch de línea", "ruido muscular", "corrección", "Presencia"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " program, " + c.report + " report");
        CatalogueTranslator::setProgramLanguage(QString::fromLatin1(c.program));
        db->setConfigString("language/report", c.report);
        const QString name = QStringLiteral("ecg-%1-from-%2").arg(QLatin1String(c.report), QLatin1String(c.program));
        const QString pdf = makePdf(name + QStringLiteral(".pdf"), true);
        const QString text = pdfText(pdf);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.filterLine))) << text.toStdString();
        for (const char* word : c.foreign)
            EXPECT_FALSE(text.contains(QString::fromUtf8(word))) << word << "\n" << text.toStdString();
        for (int p = 1; p <= 2; ++p)
            pdfPage(pdf, p, 150, picturesFolder() + QStringLiteral("/resting-%1-page%2").arg(name).arg(p));
    }
}

// A station started with its language from the environment (LANGUAGE=es,
// LANG=C.UTF-8) and no language stored: start-up sets the locale from the
// language in force, so the report prints the study date in Spanish. Qt
// reads the system locale once per process, so the check runs in a child
// process started with that environment.
TEST_F(EcgReport, PrintsTheStudyDateInTheLanguageTheEnvironmentChose)
{
    if (!qEnvironmentVariableIsSet("HELTRIX_TEST_LANGUAGE_FROM_ENVIRONMENT")) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LC_ALL", "LC_TIME", "LC_MESSAGES"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("es"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("HELTRIX_TEST_LANGUAGE_FROM_ENVIRONMENT"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=EcgReport.PrintsTheStudyDateInTheLanguageTheEnvironmentChose")});
        ASSERT_TRUE(child.waitForFinished(300000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    // What start-up does with no language stored.
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::setProgramLanguage(QString::fromStdString(MessageCatalogue::systemLanguage()));
    form->prepare(study);
    QString value;
    ASSERT_TRUE(form->report1GetValue(QStringLiteral("studyDateTime"), value));
    EXPECT_EQ(value, QStringLiteral("14/12/26"));
    const QString pdf = makePdf(QStringLiteral("ecg-language-from-environment.pdf"), false);
    EXPECT_TRUE(pdfText(pdf).contains(QStringLiteral("14/12/26"))) << pdfText(pdf).toStdString();
    pdfPage(pdf, 1, 150, picturesFolder() + QStringLiteral("/resting-ecg-language-from-environment"));
}

// A page in one language never orders the day and month of another: a
// Spanish page of an English-speaking station reads "14/12/26", not
// "12/14/26", which a Spanish reader takes for a day that does not exist
// (or, early in a month, for another day).
TEST_F(EcgReport, PrintsItsDatesInTheOrderOfItsOwnLanguage)
{
    const ProgramLanguageGuard guard;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        const char* language;
        QString date;
    };
    for (const Case& c : {Case{"es", QStringLiteral("14/12/26")}, Case{"en", QStringLiteral("12/14/26")},
                          Case{"pt", QStringLiteral("14/12/2026")}}) {
        SCOPED_TRACE(c.language);
        db->setConfigString("language/report", c.language);
        form->prepare(study);
        QString value;
        ASSERT_TRUE(form->report1GetValue(QStringLiteral("studyDateTime"), value));
        EXPECT_EQ(value, c.date);
        ASSERT_TRUE(form->report1GetValue(QStringLiteral("recordingDateTime"), value));
        EXPECT_TRUE(value.startsWith(c.date + QLatin1Char(' '))) << value.toStdString();
    }
}

// A conclusion either prints whole, page and card, or the report's gate
// refuses it: for each conclusion the gate accepts, its last line changes
// the printed pages (a line cut off by its box would not). Short lines one
// to eleven, a 14-point paragraph and the fixture's own conclusion.
TEST_F(EcgReport, EveryConclusionTheGateAcceptsPrintsWhole)
{
    struct Case {
        QString name;
        QStringList paragraphs;
        int halfPoints;
    };
    std::vector<Case> cases;
    QStringList lines;
    for (int n = 1; n <= 11; ++n) {
        lines << QStringLiteral("Linea %1 de la conclusion.").arg(n);
        cases.push_back({QStringLiteral("lines-%1").arg(n), lines, 20});
    }
    QString paragraph;
    for (int i = 0; i < 9; ++i)
        paragraph += QStringLiteral("Ritmo sinusal con frecuencia normal y eje electrico conservado. ");
    cases.push_back({QStringLiteral("paragraph-14pt"), {paragraph + QStringLiteral("FIN DEL INFORME.")}, 28});
    cases.push_back({QStringLiteral("short-14pt"), {QStringLiteral("Sin cambios. FIN DEL INFORME.")}, 28});

    int accepted = 0, refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const std::string whole = conclusionRtf(c.paragraphs, c.halfPoints);
        if (!TFormEcgReport::conclusionFits(whole)) {
            ++refused;
            continue;
        }
        ++accepted;
        // The same conclusion less its last line.
        QStringList shorter = c.paragraphs;
        QString& last = shorter.last();
        if (last.endsWith(QStringLiteral("FIN DEL INFORME.")))
            last.chop(16);
        else
            shorter.removeLast();
        std::vector<QImage> pages[2];
        for (int k = 0; k < 2; ++k) {
            study->setProperty("conclusion", k == 0 ? whole : conclusionRtf(shorter, c.halfPoints));
            form->prepare(study);
            form->report1->findPage(QStringLiteral("Page2"))->visible = true;
            auto prepared = form->report1->prepare();
            ASSERT_EQ(prepared->pageCount(), 2);
            pages[k] = {renderPage(*prepared, 0), renderPage(*prepared, 1)};
        }
        EXPECT_TRUE(pages[0][0] != pages[1][0]) << "page: the last line is cut";
        EXPECT_TRUE(pages[0][1] != pages[1][1]) << "card: the last line is cut";
        pages[0][0].save(picturesFolder() + QStringLiteral("/conclusion-%1-page.png").arg(c.name));
        pages[0][1].copy(0, 0, pages[0][1].width(), pages[0][1].height() / 3)
            .save(picturesFolder() + QStringLiteral("/conclusion-%1-card.png").arg(c.name));
    }
    // Both answers occur: eleven lines and the long paragraph cannot print
    // whole in the page's box, a few lines can.
    EXPECT_GE(accepted, 3);
    EXPECT_GE(refused, 2);
    EXPECT_FALSE(TFormEcgReport::conclusionFits(conclusionRtf(lines, 20)));
    EXPECT_FALSE(TFormEcgReport::conclusionFits(conclusionRtf({paragraph + QStringLiteral("FIN DEL INFORME.")}, 28)));
}

// The card's twelve leads in rows of 11.3 mm: rows of leads with 3 mV spikes
// (taller than a row at any usual gain) alternate with rows of flat leads.
// On the rendered card a flat lead's row holds its baseline and label only:
// no neighbour's trace runs into it (past its name). Its label states the
// gain it prints.
TEST_F(EcgReport, TheCardKeepsEachLeadInItsRowAndStatesItsScale)
{
    auto big = [](int i) { return (i % 6 + i / 6) % 2 == 0; };
    std::vector<std::vector<short>> leads(12);
    for (int l = 0; l < 12; ++l)
        for (int i = 0; i < 10000; ++i) {
            const int phase = i % 500;
            const short spike = phase < 40 ? millivolts(3.0) : phase >= 250 && phase < 290 ? millivolts(-3.0) : 0;
            leads[static_cast<std::size_t>(l)].push_back(big(l) ? spike : 0);
        }
    db->closeStudy(study);
    study = makeStudy("Luis", "Spikes", leads);
    study->getReportData()->setOption("filterLowPass", "false");
    study->getReportData()->setOption("filterBaseline", "false");
    study->getReportData()->setOption("filterLineNotch", "false");
    const QString pdf = makePdf(QStringLiteral("card.pdf"), true);
    EXPECT_TRUE(pdfText(pdf).split(QLatin1Char('\f')).value(1).contains(QStringLiteral("25 mm/seg - 5 mm/mV")));
    const int dpi = 300;
    const double px = dpi / 25.4;
    const QImage page = pdfPage(pdf, 2, dpi, picturesFolder() + QStringLiteral("/resting-ecg-card-rows"));
    ASSERT_FALSE(page.isNull());
    const double cardLeft = 10 + 92.3, cardTop = 10 + 1.1, cardWidth = 102.9, rowHeight = 67.7 / 6;
    int flatRows = 0;
    for (int l = 0; l < 12; ++l) {
        if (big(l))
            continue;
        ++flatRows;
        const double left = cardLeft + (l / 6) * cardWidth / 2, top = cardTop + (l % 6) * rowHeight;
        const double baseline = top + rowHeight / 2;
        int intruding = 0;
        for (int y = static_cast<int>((top + 0.4) * px); y < static_cast<int>((top + rowHeight - 0.4) * px); ++y) {
            if (std::abs(y / px - baseline) < 0.6)
                continue;
            for (int x = static_cast<int>((left + 11) * px); x < static_cast<int>((left + cardWidth / 2 - 2) * px); ++x)
                if (qGray(page.pixel(x, y)) < 128)
                    ++intruding;
        }
        EXPECT_EQ(intruding, 0) << "ink of a neighbouring lead in the row of lead " << l;
    }
    EXPECT_EQ(flatRows, 6);
}

// A study recorded lead group by lead group and cut short: leads I to III
// recorded throughout, aVR to aVF for the first 4 s, the chest leads never.
// Page and card print no unrecorded stretch as a flat line: each carries
// the note in the report's language.
TEST_F(EcgReport, LeadsNotRecordedPrintTheNoteOnPageAndCard)
{
    float start[13] = {}, stop[13] = {};
    for (int c = 0; c < 3; ++c)
        stop[c] = static_cast<float>(seconds);
    for (int c = 3; c < 6; ++c)
        stop[c] = 4.0f;
    study->getSignal()->setChannelTimes(start, stop);
    for (const char* language : {"es", "pt"}) {
        SCOPED_TRACE(language);
        db->setConfigString("language/report", language);
        const QString pdf = makePdf(QStringLiteral("not-recorded-%1.pdf").arg(QLatin1String(language)), true);
        const QStringList pages = pdfText(pdf).split(QLatin1Char('\f'));
        ASSERT_GE(pages.size(), 2);
        const QString note = QString::fromUtf8(language == std::string("es") ? "No registrada" : "Não registrada");
        // The page: six chest leads, the last seconds of aVR, aVL and aVF,
        // and CM5 (never recorded) when the page prints it.
        const bool cm5 = pages[0].split(QRegularExpression(QStringLiteral("\\s+"))).contains(QStringLiteral("CM5"));
        EXPECT_EQ(pages[0].count(note), cm5 ? 10 : 9) << pages[0].toStdString();
        // The card shows each lead's last seconds: only the chest leads.
        EXPECT_EQ(pages[1].count(note), 6) << pages[1].toStdString();
        for (int p = 1; p <= 2; ++p)
            pdfPage(pdf, p, 150,
                    picturesFolder() + QStringLiteral("/not-recorded-%1-page%2").arg(QLatin1String(language)).arg(p));
    }
}

// Lead group 2 chosen for 0.4 s in the middle of group 1: leads I to III
// leave a stretch narrower than the note between their two, aVR to aVF
// print their short stretch at the end of their row after a wide blank.
// Each row shows the last seconds of its lead's own recording. The narrow
// stretch takes the short mark, the first wide blank the note that explains
// it, and no text stands over the trace or outside its row.
TEST_F(EcgReport, AStretchTooNarrowForTheNoteIsMarkedAndTheMarkExplainedOnce)
{
    for (int c = 0; c < 3; ++c)
        study->getSignal()->getChannel(c)->setWindows({{0, 6.0f}, {6.4f, static_cast<float>(seconds)}});
    for (int c = 3; c < 6; ++c)
        study->getSignal()->getChannel(c)->setWindows({{6.0f, 6.4f}});
    for (int c = 6; c < 12; ++c)
        study->getSignal()->getChannel(c)->setWindows({{0, static_cast<float>(seconds)}});
    for (const char* language : {"es", "en"}) {
        SCOPED_TRACE(language);
        db->setConfigString("language/report", language);
        const ecgpaper::NotRecordedTexts texts = ecgpaper::notRecordedTexts(
            [language](const char* source) { return translateReport(source, language); });
        const QString pdf = makePdf(QStringLiteral("narrow-not-recorded-%1.pdf").arg(QLatin1String(language)), false);
        constexpr double dpi = 200;
        const QImage page = inkPage(pdf, dpi, picturesFolder() + QStringLiteral("/narrow-not-recorded-") +
                                                  QLatin1String(language));
        ASSERT_FALSE(page.isNull());
        const std::vector<PrintedWord> notes = expectNotesOnBlankPaper(pdf, page, dpi, texts);
        auto count = [&notes](const QString& text) {
            return std::count_if(notes.begin(), notes.end(), [&](const PrintedWord& n) { return n.text == text; });
        };
        EXPECT_EQ(count(texts.mark), 3);
        EXPECT_EQ(count(texts.explained), 1);
        EXPECT_EQ(count(texts.note), 2);
    }
}

// Labels one line high print at their own size: in Spanish, English and
// Portuguese no label of the page or the card is wider than its box (a wider one
// would be narrowed to fit, "Weight" smaller than "Height").
TEST_F(EcgReport, OneLineLabelsFitTheirBoxesInEveryLanguage)
{
    QImage device(1, 1, QImage::Format_RGB32);
    device.setDotsPerMeterX(10000);
    device.setDotsPerMeterY(10000);
    for (const char* language : {"es", "en", "pt"}) {
        db->setConfigString("language/report", language);
        form->prepare(study);
        form->report1->findPage(QStringLiteral("Page2"))->visible = true;
        auto prepared = form->report1->prepare();
        for (auto& page : prepared->pages())
            for (auto& object : page.objects) {
                auto* memo = dynamic_cast<rpt::Memo*>(object.get());
                if (!memo || memo->text().isEmpty() || memo->text().contains(QLatin1Char('\n')) || memo->rotation)
                    continue;
                QFont font(memo->fontFamily);
                font.setPointSizeF(memo->fontSize);
                font.setBold(memo->bold);
                font.setItalic(memo->italic);
                const QFontMetricsF metrics(font, &device);
                if (metrics.height() / 10.0 * 2 <= memo->height())
                    continue;  // room for a second line
                const double textMM = metrics.horizontalAdvance(memo->text()) / 10.0;
                EXPECT_LE(textMM, memo->width() - 4 * rpt::mmPerUnit)
                    << language << ": " << memo->name().toStdString() << " \"" << memo->text().toStdString() << "\"";
            }
    }
}

// Nothing written prints over the page's ECG: the heart rate, the filter
// line and the scale stand outside the twelve-lead block.
TEST_F(EcgReport, NoTextPrintsOverThePagesEcg)
{
    form->prepare(study);
    auto prepared = form->report1->prepare();
    ASSERT_GE(prepared->pageCount(), 1);
    QRectF ecg;
    for (auto& object : prepared->pages()[0].objects)
        if (object->name() == QLatin1String("EcgStripGraphic"))
            ecg = object->bounds();
    ASSERT_FALSE(ecg.isEmpty());
    for (auto& object : prepared->pages()[0].objects)
        if (auto* memo = dynamic_cast<rpt::Memo*>(object.get()); memo && !memo->text().trimmed().isEmpty()) {
            EXPECT_FALSE(memo->bounds().intersects(ecg)) << memo->name().toStdString() << " \""
                                                          << memo->text().toStdString() << "\"";
        }
}

// The rule across the ECG parts upper rows from lower ones: it lies on a row
// boundary whatever the number of printed leads, never across a trace.
TEST_F(EcgReport, TheMiddleRuleLiesBetweenRowsForEveryLeadCount)
{
    db->setConfigBool("show/CM5", true);  // thirteen leads can print
    for (int printed : {12, 13, 11, 6}) {
        for (int i = 0; i < 16; ++i)
            study->getReportData()->setOption("printLead(" + std::to_string(i) + ")", i < printed ? "true" : "false");
        form->prepare(study);
        auto prepared = form->report1->prepare();
        ASSERT_GE(prepared->pageCount(), 1);
        QRectF ecg, rule;
        for (auto& object : prepared->pages()[0].objects) {
            if (object->name() == QLatin1String("EcgStripGraphic"))
                ecg = object->bounds();
            if (object->name() == QLatin1String("Memo1"))
                rule = object->bounds();
        }
        ASSERT_FALSE(ecg.isEmpty());
        ASSERT_FALSE(rule.isEmpty());
        const int leads = std::min(printed, study->getSignal()->getChannelCount());
        const int rows = TfrxEcgView::rowCount(leads, false);
        const double rowHeight = ecg.height() / rows;
        const double fromTop = rule.center().y() - ecg.top();
        const double offBoundary = std::abs(fromTop - std::round(fromTop / rowHeight) * rowHeight);
        EXPECT_LT(offBoundary, 0.5) << printed << " leads in " << rows << " rows";
        EXPECT_GT(fromTop, 0.2 * ecg.height()) << printed << " leads";
        EXPECT_LT(fromTop, 0.8 * ecg.height()) << printed << " leads";
    }
}

TEST_F(EcgReport, WithoutTheCardOnlyTheFirstPagePrints)
{
    makePdf(QStringLiteral("one.pdf"), false);
    EXPECT_EQ(form->report1->prepared()->pageCount(), 1);
}

// Centre of the dark run that crosses row y..y+window in column x, in pixels.
double runCentre(const QImage& image, int x, int yFrom, int yTo, int threshold = 100)
{
    int first = -1, last = -1;
    for (int y = yFrom; y <= yTo; ++y)
        if (qGray(image.pixel(x, y)) < threshold) {
            if (first < 0)
                first = y;
            last = y;
        } else if (first >= 0) {
            break;
        }
    return first < 0 ? -1 : (first + last) / 2.0;
}

// Columns in a horizontal range whose dark run from the band's top spans at
// least minHeight pixels: the vertical strokes of a trace or pulse.
std::vector<int> tallColumns(const QImage& image, int xFrom, int xTo, int yFrom, int yTo, int minHeight)
{
    std::vector<int> columns;
    for (int x = xFrom; x <= xTo; ++x) {
        int run = 0, best = 0;
        for (int y = yFrom; y <= yTo; ++y) {
            run = qGray(image.pixel(x, y)) < 100 ? run + 1 : 0;
            best = std::max(best, run);
        }
        if (best >= minHeight)
            columns.push_back(x);
    }
    return columns;
}

// Groups of neighbouring columns, as their centres.
std::vector<double> strokeCentres(const std::vector<int>& columns)
{
    std::vector<double> centres;
    std::size_t i = 0;
    while (i < columns.size()) {
        std::size_t j = i;
        while (j + 1 < columns.size() && columns[j + 1] - columns[j] <= 2)
            ++j;
        centres.push_back((columns[i] + columns[j]) / 2.0);
        i = j + 1;
    }
    return centres;
}

TEST_F(EcgReport, GridAndCalibrationPulseMeasureTwentyFiveMillimetresPerSecondAndTenPerMillivolt)
{
    const QString pdf = makePdf(QStringLiteral("scale.pdf"), false);
    const int dpi = 600;
    const double px = dpi / 25.4;
    const QImage page = pdfPage(pdf, 1, dpi, dir.filePath(QStringLiteral("scale")));
    ASSERT_FALSE(page.isNull());
    auto* view = dynamic_cast<TfrxEcgView*>(form->report1->findObject(QStringLiteral("EcgStripGraphic")));
    ASSERT_NE(view, nullptr);
    // A column of the two is half the view wide and shows the view's duration.
    EXPECT_NEAR(viewWidth / 2 / view->getDuration(), 25.0, 0.25);

    // The grid's 1 mm dots along a row near the view's top: their pitch over
    // the whole width.
    const int y0 = static_cast<int>(viewTop * px);
    std::vector<double> dots;
    int dotRow = -1;
    for (int y = y0 - 3; y < y0 + static_cast<int>(2 * px) && dotRow < 0; ++y) {
        int count = 0;
        for (int x = static_cast<int>(viewLeft * px); x < static_cast<int>((viewLeft + viewWidth) * px); ++x)
            if (qGray(page.pixel(x, y)) < 100 && qGray(page.pixel(x - 1, y)) >= 100)
                ++count;
        if (count > 200)
            dotRow = y;
    }
    ASSERT_GE(dotRow, 0);
    std::vector<int> dark;
    for (int x = static_cast<int>(viewLeft * px) + 2; x < static_cast<int>((viewLeft + viewWidth) * px) - 2; ++x)
        if (qGray(page.pixel(x, dotRow)) < 100)
            dark.push_back(x);
    dots = strokeCentres(dark);
    ASSERT_GT(dots.size(), 250u);
    const double span = (dots.back() - dots.front()) / px;
    const double pitch = span / std::round(span);
    EXPECT_NEAR(pitch, 1.0, 0.01) << "grid millimetre";

    // Calibration pulse of the first lead, right after its trace in the left
    // column: its rising and falling strokes, and the height between the
    // centres of its bottom and top.
    const double rowHeight = viewHeight / 6;
    const int bandTop = static_cast<int>(viewTop * px);
    const int bandBottom = static_cast<int>((viewTop + rowHeight) * px);
    const int columnEnd = static_cast<int>((viewLeft + viewWidth / 2) * px);
    const auto strokes = strokeCentres(
        tallColumns(page, columnEnd - static_cast<int>(7 * px), columnEnd, bandTop, bandBottom, static_cast<int>(8 * px)));
    ASSERT_EQ(strokes.size(), 2u);
    // Rising 0.05 s and falling 0.15 s into the 0.2 s pulse: 2.5 mm apart.
    EXPECT_NEAR((strokes[1] - strokes[0]) / px, 2.5, 0.1);
    const int topX = static_cast<int>((strokes[0] + strokes[1]) / 2);
    const int bottomX = static_cast<int>(strokes[1] + 0.6 * px);
    const double top = runCentre(page, topX, bandTop, bandBottom);
    const double bottom = runCentre(page, bottomX, static_cast<int>(top + 2 * px), bandBottom);
    ASSERT_GT(top, 0);
    ASSERT_GT(bottom, 0);
    EXPECT_NEAR((bottom - top) / px, 10.0, 0.1) << "1 mV pulse";
}

TEST_F(EcgReport, TracesOnPaperMeasureTwentyFiveMillimetresPerSecondAndTenPerMillivolt)
{
    // Every lead a 1 mV square wave of 1 Hz: edges every 0.5 s.
    std::vector<std::vector<short>> leads(12);
    for (auto& lead : leads)
        for (int i = 0; i < 10000; ++i)
            lead.push_back(i % 1000 < 500 ? 0 : millivolts(1.0));
    db->closeStudy(study);
    study = makeStudy("Luis", "Square", leads);
    study->getReportData()->setOption("filterLowPass", "false");
    study->getReportData()->setOption("filterBaseline", "false");
    const QString pdf = makePdf(QStringLiteral("square.pdf"), false);
    const int dpi = 600;
    const double px = dpi / 25.4;
    const QImage page = pdfPage(pdf, 1, dpi, dir.filePath(QStringLiteral("square")));
    ASSERT_FALSE(page.isNull());
    page.copy(QRect(0, 0, page.width(), static_cast<int>(60 * px)))
        .scaled(page.width() / 3, static_cast<int>(20 * px))
        .save(picturesFolder() + QStringLiteral("/square-wave-strip.png"));

    const double rowHeight = viewHeight / 6;
    const int bandTop = static_cast<int>(viewTop * px);
    const int bandBottom = static_cast<int>((viewTop + rowHeight) * px);
    // The trace's own strokes, short of the calibration pulse at the end.
    const int from = static_cast<int>((viewLeft + 1) * px);
    const int to = static_cast<int>((viewLeft + viewWidth / 2 - 8) * px);
    const auto edges = strokeCentres(tallColumns(page, from, to, bandTop, bandBottom, static_cast<int>(8 * px)));
    ASSERT_GE(edges.size(), 8u);
    const double spacing = (edges.back() - edges.front()) / px / static_cast<double>(edges.size() - 1);
    EXPECT_NEAR(spacing, 12.5, 0.125) << "0.5 s between edges";
    // Levels between two edges: 1 mV apart.
    const double high = runCentre(page, static_cast<int>((edges[0] + edges[1]) / 2), bandTop, bandBottom);
    const double low = runCentre(page, static_cast<int>((edges[1] + edges[2]) / 2), bandTop, bandBottom);
    ASSERT_GT(high, 0);
    ASSERT_GT(low, 0);
    EXPECT_NEAR(std::abs(low - high) / px, 10.0, 0.1);
}

TEST_F(EcgReport, ValuesDatesAndOverriddenPressures)
{
    db->setConfigString("language/report", "es");
    form->prepare(study);
    QString value;
    auto answer = [&](const char* name) {
        value.clear();
        return form->report1GetValue(QString::fromUtf8(name), value) ? value : QStringLiteral("<none>");
    };
    EXPECT_EQ(answer("REPORT_NAME"), QStringLiteral("Heltrix ECG Portátil"));
    EXPECT_EQ(answer("demo/patient/name"), QStringLiteral("Ana"));
    study->setProperty("patient/city", "  Córdoba \t");
    EXPECT_EQ(answer("demo/patient/city"), QStringLiteral("Córdoba"));
    study->setProperty("patient/state", "   ");
    EXPECT_EQ(answer("demo/patient/state"), QStringLiteral("---"));
    EXPECT_EQ(answer("studyDateTime"), QStringLiteral("14/12/26"));
    std::strcpy(study->getStudyDateTime(), "20261399000000");
    EXPECT_EQ(answer("studyDateTime"), QStringLiteral("???"));
    EXPECT_EQ(answer("BPM_PER_STAGE"), QStringLiteral("72 BPM"));
    EXPECT_EQ(answer("SYS_BP_PER_STAGE"), QStringLiteral("-"));
    study->getReportData()->setUserData("SYS_BP_PER_STAGE", "130");
    EXPECT_EQ(answer("SYS_BP_PER_STAGE"), QStringLiteral("130"));
    EXPECT_EQ(answer("institution/data"),
              QStringLiteral("Av. Colón 1234 - Tel. 0351 555-0100\ncardiologia@hospital.example"));
    EXPECT_EQ(answer("ecgDescription"), QString());  // the study has no events
    EXPECT_EQ(answer("NO_SUCH_NAME"), QStringLiteral("<none>"));
}

TEST_F(EcgReport, BodyMassIndexReadsTheStoredFormsUnderEveryLocale)
{
    form->prepare(study);
    for (const char* locale : bodyLocales) {
        LocaleGuard guard(locale);
        for (const StoredBodyCase& c : storedBodyCases()) {
            study->setProperty("patient/weight", c.weight);
            study->setProperty("patient/height", c.height);
            QString value;
            ASSERT_TRUE(form->report1GetValue(QStringLiteral("patientImc"), value));
            EXPECT_EQ(value, QString::fromLatin1(c.bodyMassIndex)) << c.weight << " / " << c.height << " in " << locale;
        }
    }
}

TEST_F(EcgReport, LogoAndSignatureAreReadAfreshAndHiddenWhenMissing)
{
    const QString logoFile = dir.filePath(QStringLiteral("logo.png"));
    QImage logo(20, 20, QImage::Format_RGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(logoFile));
    letterhead.logo = logoFile.toStdString();
    letterhead.printSign = "10";
    letterhead.sign = dir.filePath(QStringLiteral("no-such-sign.png")).toStdString();
    saveLetterhead();
    form->prepare(study);
    auto* picture = dynamic_cast<rpt::Picture*>(form->report1->findObject(QStringLiteral("PictureLogo")));
    auto* sign = dynamic_cast<rpt::Picture*>(form->report1->findObject(QStringLiteral("PictureSign")));
    ASSERT_TRUE(picture && sign);
    form->report1BeforePrint(picture);
    EXPECT_EQ(picture->image().pixelColor(0, 0), QColor(Qt::red));
    form->report1BeforePrint(sign);
    EXPECT_FALSE(sign->isVisible());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].endsWith(QStringLiteral("no-such-sign.png")));
    // The same file name with a new picture prints the new picture.
    logo.fill(Qt::green);
    ASSERT_TRUE(logo.save(logoFile));
    form->report1BeforePrint(picture);
    EXPECT_EQ(picture->image().pixelColor(0, 0), QColor(Qt::green));
    // No logo chosen any more: nothing of the last one prints.
    letterhead.logo.clear();
    saveLetterhead();
    form->prepare(study);
    form->report1BeforePrint(picture);
    EXPECT_TRUE(picture->image().isNull());
    // A printSign that does not begin with "1" hides the signature.
    letterhead.printSign = "0";
    saveLetterhead();
    form->prepare(study);
    sign->setVisible(true);
    form->report1BeforePrint(sign);
    EXPECT_FALSE(sign->isVisible());
}

TEST_F(EcgReport, ViewsArePutInPlaceOnceAndSizedFromTheirPlaceholders)
{
    form->prepare(study);
    form->prepare(study);
    int views = 0;
    for (rpt::ReportObject* object : form->report1->allObjects())
        if (dynamic_cast<TfrxEcgView*>(object))
            ++views;
    EXPECT_EQ(views, 2);
    auto* strip = form->report1->findObject(QStringLiteral("EcgStripGraphic"));
    auto* memo = form->report1->findObject(QStringLiteral("MemoEcgStrip"));
    ASSERT_TRUE(strip && memo);
    EXPECT_DOUBLE_EQ(strip->width(), 286.3);
    // The placeholder grew once by one report unit on every side.
    EXPECT_NEAR(memo->width(), 286.3 + 2 * rpt::mmPerUnit, 1e-9);
    EXPECT_NEAR(memo->left(), 0.3 - rpt::mmPerUnit, 1e-9);
    form->report1BeforePrint(strip);
    auto* view = static_cast<TfrxEcgView*>(strip);
    EXPECT_NEAR(view->getDuration(), 286.3 / 50, 1e-12);
    // Every printed lead of the options, CM5 only where the station shows it.
    EXPECT_EQ(view->getLeadCount(), 12);
    db->setConfigBool("show/CM5", true);
    form->prepare(study);
    form->report1BeforePrint(strip);
    EXPECT_EQ(view->getLeadCount(), 13);
    auto* card = static_cast<TfrxEcgView*>(form->report1->findObject(QStringLiteral("EcgCardGraphic")));
    form->report1BeforePrint(card);
    EXPECT_EQ(card->getLeadCount(), 12);  // CM5 never on the card
    EXPECT_FALSE(card->getShowGrid());
    EXPECT_FALSE(card->getShowCalibration());
    EXPECT_NEAR(card->getDuration(), 102.9 / 50, 1e-12);
}

}  // namespace
