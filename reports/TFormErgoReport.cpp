// The filter chain has a member named like a Qt keyword: read it before Qt.
#include "signal/TECGFilter.h"

#include "reports/TFormErgoReport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/TTrend.h"
#include "analysis/TValue.h"
#include "analysis/TValueArray.h"
#include "platform/CNumber.h"
#include "platform/MessageCatalogue.h"
#include "platform/TextError.h"
#include "reports/ReportPlaceholders.h"
#include "reports/ReportText.h"
#include "reports/TFormReportProgress.h"
#include "reports/TfrxEcgView.h"
#include "reports/TfrxFullDisclosureView.h"
#include "reports/TfrxSignalView.h"
#include "reports/TfrxSingleBeatView.h"
#include "reports/TfrxTrendView.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportObjects.h"
#include "signal/TChannel.h"
#include "study/Letterhead.h"
#include "study/PatientMeasures.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoReportData.h"
#include "study/TErgoResultSet.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"

// Q_INIT_RESOURCE has to be used outside any namespace, so the templates' resource registration
// sits in this global helper, which templateFile calls before it names a resource path.
static void initErgoReportResources() { Q_INIT_RESOURCE(report_templates); }

namespace {

// Converts a configuration or study string, read as UTF-8, into a QString; the stored texts this
// form prints pass through here.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

constexpr double unitsPerMM = 1.0 / rpt::mmPerUnit;

// Elapsed seconds as minutes and seconds, with the hours in front from one
// hour on ("1:02:05"), so that long tests keep them.
QString elapsedText(double seconds)
{
    // Fractions are dropped and negative times clamp to zero: -3.7 s prints "00:00", 125.9 s
    // prints "02:05" and 3725 s prints "1:02:05".
    const long long s = std::max(0LL, static_cast<long long>(std::trunc(seconds)));
    if (s >= 3600)
        return QString::asprintf("%lld:%2.2lld:%2.2lld", s / 3600, s / 60 % 60, s % 60);
    return QString::asprintf("%2.2lld:%2.2lld", s / 60, s % 60);
}

// Parses a stored option and tolerates surrounding spaces: " 10 " gives 10 with ok true; "" or
// "ten" give 0 with ok false, so callers must check ok before they trust a 0.
int readInteger(const std::string& text, bool& ok)
{
    const QString t = fromUtf8(text).trimmed();
    const int v = t.toInt(&ok);
    return ok ? v : 0;
}

}  // namespace

// Loads all four templates (with and without CM5, and the Portuguese pair), then picks one as
// report by the "show/CM5" setting and the report language; the pick stays fixed for this object's
// life.
TFormErgoReport::TFormErgoReport(QWidget* owner)
    : QWidget(owner), report1(new rpt::Report), report2(new rpt::Report), PTreport1(new rpt::Report),
      PTreport2(new rpt::Report), report(nullptr)
{
    setObjectName(QStringLiteral("FormErgoReport"));
    TfrxCustomGraphicView::registerViewClasses();
    // Every template comes from our own files: the Portuguese ones are the
    // same layouts, their texts translated like any other language's.
    loadTemplate(report1, true);
    loadTemplate(report2, false);
    loadTemplate(PTreport1, true);
    loadTemplate(PTreport2, false);
    // Without a database the CM5 lead stays off, so a template without it is used.
    bool cm5 = false;
    if (ergoDatabase)
        ergoDatabase->getConfigBool("show/CM5", cm5);
    showCM5 = cm5;
    const bool portuguese = config("language/report") == "pt";
    // Portuguese with CM5 gives PTreport1; any other language without CM5 gives report2.
    report = portuguese ? (showCM5 ? PTreport1 : PTreport2) : (showCM5 ? report1 : report2);
    // The event strip band's layout as the template gives it.
    if (rpt::ReportObject* strip = report->findObject(QStringLiteral("memoEventStrip"))) {
        stripTop = strip->top();
        stripWidth = strip->width();
    }
    if (rpt::ReportObject* reference = report->findObject(QStringLiteral("memoReferenceStrip")))
        referenceHeight = reference->height();
    if (rpt::ReportObject* shape = report->findObject(QStringLiteral("shape1")))
        shapeLeft = shape->left();
    // Tests replace warn; the default shows a modal warning with no parent window.
    warn = [this](const QString& text) { QMessageBox::warning(nullptr, windowTitle(), text); };
}

// report only points at one of the four templates, so it is not deleted on its own.
TFormErgoReport::~TFormErgoReport()
{
    delete report1;
    delete report2;
    delete PTreport1;
    delete PTreport2;
}

QString TFormErgoReport::templateFile(bool withCM5)
{
    // Registration runs on every call, so the path can be loaded even from the static layout in
    // conclusionFits, which may run before any form exists.
    initErgoReportResources();
    return withCM5 ? QStringLiteral(":/reports/ErgoReport.xml") : QStringLiteral(":/reports/ErgoReportNoCM5.xml");
}

std::string TFormErgoReport::conclusionContent(const std::string& conclusion)
{
    // An empty conclusion becomes three lines that each hold a single space, so the box is
    // measured and printed with three lines' height rather than none.
    return conclusion.empty() ? std::string(" \n \n ") : conclusion;
}

bool TFormErgoReport::conclusionFits(const std::string& conclusion)
{
    // Both templates give the conclusion the same box.
    static const std::unique_ptr<rpt::Report> layout = [] {
        auto report = std::make_unique<rpt::Report>();
        report->loadFromFile(templateFile(true));
        return report;
    }();
    // Measures the same content that reportBeforePrint puts in the box, so an empty conclusion is
    // judged as its three blank lines.
    return richTextFits(*layout, {QStringLiteral("RichTextConclusion")}, conclusionContent(conclusion));
}

// Every handler captures this, so the form must outlive any preparation of its templates; the form
// owns and deletes them.
void TFormErgoReport::loadTemplate(rpt::Report* target, bool withCM5)
{
    target->loadFromFile(templateFile(withCM5));
    target->onBeforePrint = [this](rpt::ReportObject* object) { reportBeforePrint(object); };
    target->onGetValue = [this](const QString& name, QString& value) { return reportGetValue(name, value); };
    target->onProgressStart = [this](int progress) { report2ProgressStart(progress); };
    target->onProgress = [this](int progress) { report2Progress(progress); };
    target->onProgressStop = [this] { report2ProgressStop(); };
    bindDataSets(target);
}

// Each data set gets three callbacks: the first restarts it, the second moves to the next row and
// the third reports that no rows are left; all of them keep their position in members of this
// form.
void TFormErgoReport::bindDataSets(rpt::Report* target)
{
    // The summary set has exactly one row: the restart makes it pending and the first advance
    // consumes it, so the end test is false once and then true.
    target->setDataSet(QStringLiteral("dataSummary"), {[this] { summaryRowPending = true; },
                                                        [this] { summaryRowPending = false; },
                                                        [this] { return !summaryRowPending; }});
    target->setDataSet(QStringLiteral("dataStageTable"),
                       {[this] {
                            // The restart also resets the per-phase numbering that stageName
                            // increments, so a second preparation numbers its stages from 1 again.
                            stageIndex = 0;
                            stageStartElapsed = 0;
                            phaseCounters[0] = phaseCounters[1] = phaseCounters[2] = 0;
                        },
                        [this] {
                            // Without a study or protocol the advance does nothing, and the end
                            // test then reports no rows.
                            TErgoProtocol* protocol = study ? study->getProtocol() : nullptr;
                            if (!protocol)
                                return;
                            const int count = protocol->getStageCount();
                            // A ramp prints stage 0 and each visible stage itself (not the
                            // stage after it, one row late).
                            do {
                                // The next row's start time is the sum of all earlier stage
                                // durations, hidden ones included: with three 60 s ramp stages and
                                // stage 1 hidden, the row after stage 0 is stage 2, which starts
                                // at 120 s.
                                stageStartElapsed += protocol->getStage(stageIndex).getDuration();
                                ++stageIndex;
                            } while (stageIndex < count && protocol->getMode() == ProtocolMode::RAMP &&
                                     !protocol->getStage(stageIndex).getStageVisible());
                        },
                        [this] {
                            TErgoProtocol* protocol = study ? study->getProtocol() : nullptr;
                            return !protocol || stageIndex >= protocol->getStageCount();
                        }});
    // Leads run from channel 0; without CM5 the last channel is left out, so a 13-channel signal
    // gives 12 rows.
    target->setDataSet(QStringLiteral("dataLeadTable"), {[this] { leadIndex = 0; }, [this] { ++leadIndex; },
                                                          [this] {
                                                              const int channels = study && study->getSignal()
                                                                                       ? study->getSignal()->getChannelCount()
                                                                                       : 0;
                                                              return leadIndex >= (showCM5 ? channels : channels - 1);
                                                          }});
    target->setDataSet(QStringLiteral("dataEventStrips"),
                       {[this] {
                            // The strips' duration follows the strip view's width (25 mm/s).
                            rpt::ReportObject* view = report->findObject(QStringLiteral("EventStripGraphic"));
                            // With no strip view the duration is 0, and then each event takes a
                            // single row.
                            stripDuration = view ? view->width() / 25.0 : 0;
                            eventOffset = 0;
                            // Starts at the first event that is marked to show in the report,
                            // which may be later than event 0.
                            nextPrintedEvent(0);
                        },
                        [this] {
                            TErgoEventList* events = study ? study->getEventList() : nullptr;
                            TErgoEvent* event = events ? events->getEvent(eventIndex) : nullptr;
                            // With complete events on, a long event takes several rows: a 25 s
                            // event with 10 s strips prints at offsets 0, 10 and 20 s before the
                            // set moves on.
                            if (printCompleteEvent && event && stripDuration > 0) {
                                eventOffset += stripDuration;
                                if (event->getDuration() > eventOffset)
                                    return;
                            }
                            eventOffset = 0;
                            nextPrintedEvent(eventIndex + 1);
                        },
                        [this] {
                            TErgoEventList* events = study ? study->getEventList() : nullptr;
                            // The rows end once the index reaches the event count, where
                            // nextPrintedEvent leaves it when no later event is shown.
                            return !events || eventIndex >= events->getCount();
                        }});
    // Each full-disclosure row is one page of signal, fdRowsPerPage times fdSecondsPerRow long: a
    // 900 s recording with 300 s pages gives three rows, the last one starting at 600 s.
    target->setDataSet(QStringLiteral("dataFullDisclosureSegments"),
                       {[this] { fdStart = fdBase; }, [this] { fdStart += fdRowsPerPage * fdSecondsPerRow; },
                        [this] { return fdStart - fdBase >= recordingDuration; }});
}

// Moves eventIndex to the first event at or after from whose show-in-report flag is set, or to the
// event count when there is none.
void TFormErgoReport::nextPrintedEvent(int from)
{
    TErgoEventList* events = study ? study->getEventList() : nullptr;
    const int count = events ? events->getCount() : 0;
    eventIndex = from;
    while (eventIndex < count && !events->getEvent(eventIndex)->getShowReport())
        ++eventIndex;
    if (eventIndex > count)
        eventIndex = count;
}

// A missing database or key yields an empty string, which callers treat as the default (for the
// language, not Portuguese).
std::string TFormErgoReport::config(const std::string& key) const
{
    std::string value;
    if (ergoDatabase)
        ergoDatabase->getConfigString(key, value);
    return value;
}

// The language is read from configuration on every call, so a change made between preparations
// takes effect.
QString TFormErgoReport::reportText(const char* source) const
{
    return translateReport(source, config("language/report"));
}

// Options come from the study's report data; without a study or data every option is empty, which
// isTrueOption and readInteger treat as off or unset.
std::string TFormErgoReport::option(const std::string& key) const
{
    TErgoReportData* data = study ? study->getReportData() : nullptr;
    return data ? data->getOption(key) : std::string();
}

// Returns null when the result is absent or of another kind, so a single value or a trend stored
// under the same name is never read as an array.
TValueArray* TFormErgoReport::arrayResult(const std::string& name) const
{
    if (!study || !study->getResultSet())
        return nullptr;
    TResult* result = study->getResultSet()->getResult(name);
    return result && result->getKind() == ResultKind::VALUE_ARRAY ? static_cast<TValueArray*>(result) : nullptr;
}

TTrend* TFormErgoReport::trendResult(const std::string& name) const
{
    if (!study || !study->getResultSet())
        return nullptr;
    TResult* result = study->getResultSet()->getResult(name);
    return result && result->getKind() == ResultKind::TREND ? static_cast<TTrend*>(result) : nullptr;
}

// A result the study lacks counts as 0 (printed "-" or "0" by its rule).
double TFormErgoReport::singleValue(const std::string& name) const
{
    if (!study || !study->getResultSet())
        return 0;
    TResult* result = study->getResultSet()->getResult(name);
    if (!result || result->getKind() != ResultKind::VALUE)
        return 0;
    return static_cast<TValue*>(result)->getValue();
}

double TFormErgoReport::stageValue(const std::string& name) const
{
    TValueArray* values = arrayResult(name);
    // A negative stage index reads stage 0; a missing array reads 0.
    return values ? values->getValue(static_cast<std::uint32_t>(std::max(0, stageIndex))) : 0;
}

// The study must not be null, since it is dereferenced throughout. Every setting is read again so
// that a repeated preparation reflects changed options, and all of them are set before
// setUpTemplate, which depends on them.
void TFormErgoReport::prepare(TErgoStudy* newStudy)
{
    study = newStudy;
    // The letterhead is reread so that a change to the database's default institution shows in the
    // next report.
    letterhead = ergoDatabase ? Letterhead::toPrint(*ergoDatabase) : ConfigurationKeys::InstitutionData{};
    speedUnits = config("workingUnits/treadmillSpeed");
    inclineUnits = config("workingUnits/treadmillIncline");
    workloadUnits = config("workingUnits/ergometerWorkload");
    lineNotchType = config("filter/lineNotchType");
    const bool treadmill = study->getProtocol() && study->getProtocol()->getType() == ProtocolType::TREADMILL;
    // Treadmill protocols use their own low-pass setting; any other type, or no protocol at all,
    // uses the ergometer one.
    lowPassType = config(treadmill ? "filter/lowPassTypeTreadmill" : "filter/lowPassTypeErgometer");

    printProtocolTable = isTrueOption(option("printProtocolTable"));
    printSTLevelTable = isTrueOption(option("printSTLevelTable"));
    printSTSlopeTable = isTrueOption(option("printSTSlopeTable"));
    printProtocolGraphic = isTrueOption(option("printProtocolGraphic"));
    printSTLevelGraphic = isTrueOption(option("printSTLevelGraphic"));
    printSTSlopeGraphic = isTrueOption(option("printSTSlopeGraphic"));
    printAveragedBeats = isTrueOption(option("printAveragedBeats"));
    printCompleteEvent = isTrueOption(option("printCompleteEvent"));
    printTwoColumns = isTrueOption(option("printTwoColumns"));
    printFullDisclosure = isTrueOption(option("printFullDisclosure"));
    const int channels = study->getSignal() ? study->getSignal()->getChannelCount() : 0;
    for (int i = 0; i < 16; ++i)
        printedLeads[i] = i < channels && isTrueOption(option("printLead(" + std::to_string(i) + ")"));
    bool ok = false;
    // ok is tested together with the value, so an unreadable option, which reads as 0, never
    // counts as ten minutes.
    const bool tenMinutes = readInteger(option("fullDisclosureMinutesPerPage"), ok) == 10 && ok;
    // Ten minutes a page means 40 rows of 15 s (600 s); anything else means 30 rows of 10 s (300
    // s).
    fdRowsPerPage = tenMinutes ? 40 : 30;
    fdSecondsPerRow = tenMinutes ? 15.0 : 10.0;
    const int channel = readInteger(option("fullDisclosurePrintChannelIndex"), ok);
    // A channel the signal does not have prints the first one.
    fdChannel = ok && channel > 0 && channel < channels ? channel : 0;
    bool okFactor = false;
    // Parsed with the C locale so that "2.5" reads the same whatever the system's decimal
    // separator is; an empty, unreadable or non-positive factor gives 2.5.
    const double factor = QLocale::c().toDouble(fromUtf8(option("fullDisclosureHeightFactor")).trimmed(), &okFactor);
    fdHeightFactor = okFactor && factor > 0 ? factor : 2.5;
    fdBase = 0;
    // Serves as the x range of the trends and as the end of the full-disclosure pages.
    recordingDuration = study->getSignal() ? study->getSignal()->getDuration() : 0;
    filterLineNotch = isTrueOption(option("filterLineNotch"));
    filterLowPass = isTrueOption(option("filterLowPass"));
    filterBaseline = isTrueOption(option("filterBaseline"));

    // The template is set up before the filter chain is built; the chain is only read once views
    // are fed during the report's own preparation.
    setUpTemplate();

    // A new chain for this preparation; the views are fed from it while
    // the report is prepared, so it lives until the next one.
    filterChain.reset();
    filteredSignal = nullptr;
    if (study->getSignal()) {
        // The chain reads the raw signal and the beat list; its output is what the event and
        // reference strips draw, while full disclosure draws the raw signal.
        filterChain = std::make_unique<TECGFilter>(study->getSignal(), study->getBeatList());
        filterChain->setNotchType(lineNotchType);
        filterChain->setLowpassType(lowPassType);
        filterChain->setFilters(filterLineNotch, filterLowPass, filterBaseline);
        filteredSignal = filterChain->getOutput();
    }
    // Translation runs last, over the template as it has been set up for this study.
    translateTemplate();
}

void TFormErgoReport::setUpTemplate()
{
    // Every change goes to the template picked in the constructor; the other three stay as they
    // were loaded.
    rpt::Report& r = *report;
    // A template without an object the set-up needs is refused with its
    // name, before anything is changed.
    static const char* const bands[] = {
        "bandStageTableGenericHeader", "bandStageTableGenericDetail", "bandStageTableTreadmillHeader",
        "bandStageTableTreadmillDetail", "bandStageTableErgometerHeader", "bandStageTableErgometerDetail",
        "bandSTTableHeader", "bandSTTableDetail", "bandSTSlopeTableHeader", "bandSTSlopeTableDetail", "bandGraphics",
        "DatosMaestros5"};
    static const char* const objects[] = {"memoBPMTrend", "memoBPTrend", "memoMETSTrend", "memoDPTrend",
                                          "memoBeatAverage", "memoEventStrip", "memoReferenceStrip", "shape1",
                                          "MemoFullDisclosure"};
    // The checks cover each band and object the set-up changes and each page it shows or hides;
    // the TextError reaches the caller of prepare.
    for (const char* name : bands)
        if (!r.findBand(QString::fromLatin1(name)))
            throw TextError(std::string("la plantilla del informe no tiene la banda ") + name);
    for (const char* name : objects)
        if (!r.findObject(QString::fromLatin1(name)) )
            throw TextError(std::string("la plantilla del informe no tiene el objeto ") + name);
    for (const char* name : {"Page2", "Page3", "Page4", "Page5", "Page7"})
        if (!r.findPage(QString::fromLatin1(name)))
            throw TextError(std::string("la plantilla del informe no tiene la página ") + name);
    // Every section is set both ways: an option switched off and on again
    // shows its section again.
    auto showBand = [&](const char* name, bool visible) {
        if (rpt::Band* band = r.findBand(QString::fromLatin1(name)))
            band->visible = visible;
    };
    // Without a protocol the type counts as ECG, so all three stage tables are hidden.
    const ProtocolType type = study->getProtocol() ? study->getProtocol()->getType() : ProtocolType::ECG;
    showBand("bandStageTableGenericHeader", printProtocolTable && type == ProtocolType::GENERIC);
    showBand("bandStageTableGenericDetail", printProtocolTable && type == ProtocolType::GENERIC);
    showBand("bandStageTableTreadmillHeader", printProtocolTable && type == ProtocolType::TREADMILL);
    showBand("bandStageTableTreadmillDetail", printProtocolTable && type == ProtocolType::TREADMILL);
    showBand("bandStageTableErgometerHeader", printProtocolTable && type == ProtocolType::ERGOMETER);
    showBand("bandStageTableErgometerDetail", printProtocolTable && type == ProtocolType::ERGOMETER);
    showBand("bandSTTableHeader", printSTLevelTable);
    showBand("bandSTTableDetail", printSTLevelTable);
    showBand("bandSTSlopeTableHeader", printSTSlopeTable);
    showBand("bandSTSlopeTableDetail", printSTSlopeTable);
    showBand("bandGraphics", printProtocolGraphic);

    if (printProtocolGraphic) {
        // Each placeholder memo is replaced by a view of the given class under the given name, and
        // reportBeforePrint later recognises the view by that name.
        putViewAtPlaceholder(r, QStringLiteral("memoBPMTrend"), QStringLiteral("TfrxTrendView"), QStringLiteral("BPMTrendGraphic"), study);
        putViewAtPlaceholder(r, QStringLiteral("memoBPTrend"), QStringLiteral("TfrxMinMaxTrendView"), QStringLiteral("BPTrendGraphic"), study);
        putViewAtPlaceholder(r, QStringLiteral("memoMETSTrend"), QStringLiteral("TfrxTrendView"), QStringLiteral("METSTrendGraphic"), study);
        putViewAtPlaceholder(r, QStringLiteral("memoDPTrend"), QStringLiteral("TfrxTrendView"), QStringLiteral("DPTrendGraphic"), study);
    }
    // Thirteen lead slots, 0 to 12; slot 12 is the CM5 channel and is skipped when the template
    // without CM5 is in use.
    for (int i = 0; i <= 12; ++i) {
        if (i == 12 && !showCM5)
            continue;
        if (printSTLevelGraphic)
            putViewAtPlaceholder(r, QStringLiteral("MemoSTTrend%1").arg(i), QStringLiteral("TfrxTrendView"),
                                 QStringLiteral("STTrendGraphic%1").arg(i), study);
        if (printSTSlopeGraphic)
            putViewAtPlaceholder(r, QStringLiteral("MemoSTSlopeTrend%1").arg(i), QStringLiteral("TfrxTrendView"),
                                 QStringLiteral("STSlopeTrendGraphic%1").arg(i), study);
    }
    if (printAveragedBeats)
        putViewAtPlaceholder(r, QStringLiteral("memoBeatAverage"), QStringLiteral("TfrxSingleBeatView"),
                             QStringLiteral("BeatAverageGraphic"), study);
    // The event strips are sized and given their views at every preparation; no option here turns
    // that section off.
    sizeEventStrips();
    if (printFullDisclosure)
        putViewAtPlaceholder(r, QStringLiteral("MemoFullDisclosure"), QStringLiteral("TfrxFullDisclosureView"),
                             QStringLiteral("FullDisclosureGraphic"), study);

    auto showPage = [&](const char* name, bool visible) {
        if (rpt::Page* page = r.findPage(QString::fromLatin1(name)))
            page->visible = visible;
    };
    // Page2 shows when any of its four sections does; each of the other pages follows one option.
    showPage("Page7", printFullDisclosure);
    showPage("Page5", printAveragedBeats);
    showPage("Page4", printSTSlopeGraphic);
    showPage("Page3", printSTLevelGraphic);
    showPage("Page2", printProtocolTable || printSTLevelTable || printSTSlopeTable || printProtocolGraphic);
}

// Sizes the event-strip band so that a whole number of strips fills the page body, then lays out
// the strip, its reference strip and the shape inside it.
void TFormErgoReport::sizeEventStrips()
{
    rpt::Report& r = *report;
    rpt::Band* band = r.findBand(QStringLiteral("DatosMaestros5"));
    rpt::ReportObject* stripMemo = r.findObject(QStringLiteral("memoEventStrip"));
    rpt::ReportObject* referenceMemo = r.findObject(QStringLiteral("memoReferenceStrip"));
    rpt::ReportObject* shape = r.findObject(QStringLiteral("shape1"));
    rpt::Page* page = band ? r.pageOf(stripMemo) : nullptr;
    // A missing piece leaves the strips as they are; setUpTemplate has already checked that the
    // named objects exist.
    if (!band || !stripMemo || !referenceMemo || !shape || !page)
        return;
    // The share of the page each strip takes: all printed leads of the
    // signal fill a page; fewer leads let up to three strips share it.
    const int channels = study->getSignal() ? study->getSignal()->getChannelCount() : 0;
    int n = 0;
    for (int i = 0; i < channels && i < 16; ++i)
        n += printedLeads[i] ? 1 : 0;
    // Integer division decides the strips per page: with 12 channels, 12 printed leads give 100, 6
    // give 50, 5 give 12/5 = 2 and so also 50, and 4 give 33.33.
    double pct = n > 0 ? 100.0 / (channels / n) : 100.0;  // no lead chosen: one empty strip a page
    if (printTwoColumns)
        pct *= 0.5;
    // No more than three strips fit a page: two columns with 4 of 12 leads would give 16.67, which
    // is raised to 33.33.
    if (pct < 33.33)
        pct = 33.33;
    // The strips tile the page body (the page less its header and footer)
    // exactly, so that no gap is left under the last one.
    double body = page->printableSize().height();
    for (const auto& b : page->bands())
        if (b->kind() == rpt::Band::Kind::PageHeader || b->kind() == rpt::Band::Kind::PageFooter)
            body -= b->height;
    // The small epsilon makes 100 / 33.33 = 3.0003 count as three strips, and 100 / 50 stays at
    // two.
    const int perPage = std::max(1, static_cast<int>(std::floor(100.0 / pct + 1e-6)));
    // Rounded down to a tenth so that the strips together never exceed the body: a body of 250
    // with three strips a page gives 83.3 each.
    band->height = std::floor(body / perPage * 10.0) / 10.0;
    // Description line above, reference strip (80 units in all) below.
    const double stripHeight = band->height - 80 * rpt::mmPerUnit;
    putViewAtPlaceholder(r, QStringLiteral("memoEventStrip"), QStringLiteral("TfrxSignalView"),
                         QStringLiteral("EventStripGraphic"), study);
    putViewAtPlaceholder(r, QStringLiteral("memoReferenceStrip"), QStringLiteral("TfrxEcgView"),
                         QStringLiteral("ReferenceStripGraphic"), study);
    // Placed from the template's own layout at every preparation: nothing
    // left over from the last report's sizes.
    const double strip = stripTop;
    // The memo frames reach one unit beyond their views on each side and are placed from the
    // stripTop kept by the constructor, so repeated preparations give the same layout.
    stripMemo->setBounds(0 - rpt::mmPerUnit, strip - rpt::mmPerUnit, stripWidth + 2 * rpt::mmPerUnit,
                         stripHeight + 2 * rpt::mmPerUnit);
    const double b = strip + stripHeight;
    referenceMemo->setBounds(0 - rpt::mmPerUnit, b + 2 * rpt::mmPerUnit - rpt::mmPerUnit, stripWidth + 2 * rpt::mmPerUnit,
                             referenceHeight + 2 * rpt::mmPerUnit);
    // The shape's top follows the reference strip, and its left is reset to the template's own.
    shape->setTop(b + 3 * rpt::mmPerUnit);
    shape->setLeft(shapeLeft);
    if (rpt::ReportObject* view = r.findObject(QStringLiteral("EventStripGraphic")))
        view->setBounds(0, strip, stripWidth, stripHeight);
    if (rpt::ReportObject* view = r.findObject(QStringLiteral("ReferenceStripGraphic")))
        view->setBounds(0, b + 2 * rpt::mmPerUnit, stripWidth, referenceHeight);
    // The shape lies over the reference strip's middle third: it goes after it.
    auto& objects = band->objects();
    // The band holds its objects through owning pointers, so the shape is moved, not copied, to
    // the end of the list.
    auto shapeAt = std::find_if(objects.begin(), objects.end(), [&](auto& o) { return o.get() == shape; });
    if (shapeAt != objects.end()) {
        auto owned = std::move(*shapeAt);
        objects.erase(shapeAt);
        objects.push_back(std::move(owned));
    }
}

// Rewrites the template's memos into the report language; it runs at every preparation, after the
// set-up.
void TFormErgoReport::translateTemplate()
{
    translateReportMemos(*report, config("language/report"));
}

// ---------------------------------------------------------------- before print

void TFormErgoReport::loadPicture(rpt::ReportObject* object, const std::string& file, const QString& warning)
{
    // A file that cannot be opened is reported through warn, with the given message in front.
    loadLetterheadPicture(object, fromUtf8(file), warning, warn);
}

void TFormErgoReport::feedTrend(rpt::ReportObject* object, const std::string& trend, double yMin, double yMax,
                                double xStep, double yStep, const char* format)
{
    // Objects that are not trend views are ignored. The x axis counts days: recordingDuration /
    // 86400 spans the whole recording, and a step of 60 / 86400 marks each minute.
    auto* view = dynamic_cast<TfrxTrendView*>(object);
    if (!view)
        return;
    view->setXRange(0, recordingDuration / 86400.0);
    view->setYRange(yMin, yMax);
    view->setSteps(xStep, yStep);
    // A null format keeps the view's own y format.
    if (format)
        view->setYFormat(format);
    view->setTrend(0, trendResult(trend));
}

void TFormErgoReport::feedStTrend(rpt::ReportObject* object, const char* prefix, const char* trend, double yRange,
                                  double yStep)
{
    auto* view = dynamic_cast<TfrxTrendView*>(object);
    if (!view)
        return;
    int lead = -1;
    // The lead is the number after the prefix in the object's name: "STTrendGraphic7" gives lead 7
    // and reads the trend "STLEVEL_TREND(7)"; a name with no number, or one outside 0 to 15,
    // leaves the view unfed.
    if (std::sscanf(object->name().toLatin1().constData() + std::strlen(prefix), "%d", &lead) != 1 || lead < 0 ||
        lead >= 16)
        return;
    if (!printedLeads[lead]) {
        // Not printed: empty, whatever an earlier report showed in it.
        view->setTrend(0, nullptr);
        return;
    }
    // The y range is symmetric around zero, from -yRange to yRange, with an x step of half an
    // hour.
    feedTrend(object, std::string(trend) + "(" + std::to_string(lead) + ")", -yRange, yRange, 1800.0 / 86400.0, yStep,
              nullptr);
}

void TFormErgoReport::feedBeat(rpt::ReportObject* object)
{
    auto* view = dynamic_cast<TfrxSingleBeatView*>(object);
    if (!view)
        return;
    TSignal* signal = study->getSignal();
    TSignal* averages = study->getAverages();
    // A missing signal or averages, or an unprinted lead, gives an empty beat view.
    if (!signal || !averages || leadIndex < 0 || leadIndex >= 16 || !printedLeads[leadIndex] ||
        leadIndex >= averages->getChannelCount()) {
        view->setBeat(nullptr, 0, 0, 0, 0, 0, 0);
        return;
    }
    // The averages hold one 0.8 s beat per stage, back to back, so stage 2 starts at 1.6 s; both
    // sample counts use the raw signal's rate.
    const int start = signal->timeToSample(stageIndex * 0.8);
    const int count = signal->timeToSample(0.8);
    std::vector<double> samples(static_cast<std::size_t>(count), 0.0);
    // A stage without its averaged beat prints flat.
    const int available = std::clamp(averages->getSampleCount() - start, 0, count);
    if (available > 0)
        averages->getChannel(leadIndex)->getSamples(start, available, samples.data());
    view->setBeat(samples.data(), count, signal->getSamplingRate(), averages->getResolution(), signal->getMinAmplitude(),
                  signal->getMaxAmplitude(), 1.0);
}

void TFormErgoReport::feedEventStrip(rpt::ReportObject* object)
{
    auto* view = dynamic_cast<TfrxSignalView*>(object);
    TErgoEventList* events = study->getEventList();
    TErgoEvent* event = events ? events->getEvent(eventIndex) : nullptr;
    // Nothing is set on an object that is not a signal view, or when no filtered signal was built.
    if (!view || !filteredSignal)
        return;
    view->setSignalStart(0);
    view->setDuration(stripDuration);
    double scale = 1.0;
    // ecgScaleText is optional: a text of 20 mm/mV gives a scale of 0.5 and 10 mm/mV gives 1,
    // while an empty, unreadable or non-positive text keeps 1.
    if (ecgScaleText) {
        bool ok = false;
        const double mmPerMV = ecgScaleText().trimmed().toDouble(&ok);
        if (ok && mmPerMV > 0)
            scale = 10.0 / mmPerMV;
    }
    view->setAmplitudeScale(scale);
    // The strip starts at the event's position plus the offset of a continued row.
    view->setStartTime((event ? event->getPosition() : 0) + eventOffset);
    view->twoColumns = printTwoColumns;
    view->clippingNote = reportText("Presencia de señal saturada");
    bool mask[16];
    for (int i = 0; i < 16; ++i)
        mask[i] = event ? printedLeads[i] : false;
    view->setSignal(filteredSignal, study->getSignal(), study->getBeatList(), study->getBeatClassification(),
                    arrayResult("PACEMAKER_PULSES"), mask);
}

void TFormErgoReport::feedReferenceStrip(rpt::ReportObject* object)
{
    auto* view = dynamic_cast<TfrxEcgView*>(object);
    TErgoEventList* events = study->getEventList();
    TErgoEvent* event = events ? events->getEvent(eventIndex) : nullptr;
    if (!view || !filteredSignal)
        return;
    view->setAmplitudeScale(0.5);
    // Three strips' length around the event strip: a 10 s strip for an event at 60 s shows 50 to
    // 80 s.
    view->setDuration(3 * stripDuration);
    view->setStartTime((event ? event->getPosition() : 0) + eventOffset - stripDuration);
    view->setSignalStart(0);
    bool ok = false;
    const int rhythm = readInteger(option("rhythmIndex"), ok);
    bool mask[16] = {};
    // Only the rhythm lead prints; an unset, zero or out-of-range index falls back to channel 0.
    if (event)
        mask[ok && rhythm > 0 && rhythm < 16 ? rhythm : 0] = true;
    view->setSingleColumn(true);
    view->setShowTimeMarks(false);
    view->setShowGrid(false);
    view->setShowCalibration(false);
    view->clippingNote.clear();
    view->setSignal(filteredSignal, study->getSignal(), study->getBeatList(), study->getBeatClassification(),
                    arrayResult("PACEMAKER_PULSES"), mask);
}

void TFormErgoReport::feedFullDisclosure(rpt::ReportObject* object)
{
    auto* view = dynamic_cast<TfrxFullDisclosureView*>(object);
    if (!view)
        return;
    view->setSignalStart(0);
    view->setStartTime(fdStart);
    view->setRowCount(fdRowsPerPage);
    view->setSecondsPerRow(fdSecondsPerRow);
    view->setHeightFactor(fdHeightFactor);
    // Draws the raw signal and the single channel chosen in prepare.
    view->setSignal(study->getSignal(), arrayResult("PACEMAKER_PULSES"), fdChannel);
}

void TFormErgoReport::reportBeforePrint(rpt::ReportObject* object)
{
    // Before any study is bound, nothing is fed.
    if (!study)
        return;
    const QString& name = object->name();
    // Objects are recognised by name alone; anything not listed here prints as the template has
    // it.
    if (name == QLatin1String("PictureLogo")) {
        loadPicture(object, letterhead.logo, tr("Advertencia: no se pudo abrir el archivo con el logo de la institución: "));
    } else if (name == QLatin1String("PictureSign")) {
        // A hidden signature returns at once, so no picture is loaded for it.
        if (!letterhead.printsSign()) {
            object->setVisible(false);
            return;
        }
        loadPicture(object, letterhead.sign, tr("Advertencia: no se pudo abrir el archivo con la imagen de la rúbrica: "));
    } else if (name == QLatin1String("RichTextConclusion")) {
        // Set afresh from the study each time: the conclusion never grows
        // from one preparation to the next.
        if (auto* rich = dynamic_cast<rpt::RichText*>(object)) {
            rich->setContent(conclusionContent(study->getProperty("conclusion")));
        }
    } else if (name == QLatin1String("BPMTrendGraphic")) {
        feedTrend(object, "BPM_TREND", 0, 200, 60.0 / 86400.0, 10, "0");
    } else if (name == QLatin1String("BPTrendGraphic")) {
        if (auto* view = dynamic_cast<TfrxMinMaxTrendView*>(object)) {
            view->setXRange(0, recordingDuration / 86400.0);
            view->setYRange(0, 300);
            view->setSteps(60.0 / 86400.0, 50);
            view->setYFormat("0");
            view->setTrends(0, trendResult("DIA_BP_TREND"), trendResult("SYS_BP_TREND"));
        }
    } else if (name == QLatin1String("METSTrendGraphic")) {
        feedTrend(object, "METS_TREND", 0, 20, 60.0 / 86400.0, 5, "0.0");
    } else if (name == QLatin1String("DPTrendGraphic")) {
        feedTrend(object, "DP_TREND", 0, 30000, 60.0 / 86400.0, 500, "0");
    } else if (name.startsWith(QLatin1String("STTrendGraphic"))) {
        // ST level trends span plus and minus 4 in steps of 0.5; ST slope trends span plus and
        // minus 100 in steps of 10.
        feedStTrend(object, "STTrendGraphic", "STLEVEL_TREND", 4, 0.5);
    } else if (name.startsWith(QLatin1String("STSlopeTrendGraphic"))) {
        feedStTrend(object, "STSlopeTrendGraphic", "STSLOPE_TREND", 100, 10);
    } else if (name == QLatin1String("BeatAverageGraphic")) {
        feedBeat(object);
    } else if (name == QLatin1String("EventStripGraphic")) {
        feedEventStrip(object);
    } else if (name == QLatin1String("ReferenceStripGraphic")) {
        feedReferenceStrip(object);
    } else if (name == QLatin1String("FullDisclosureGraphic")) {
        feedFullDisclosure(object);
    } else if (name == QLatin1String("Memo230")) {
        // Memo230 is stretched from its own top down to 1120 units.
        object->setHeight(1120 * rpt::mmPerUnit - object->top());
    }
}

// ---------------------------------------------------------------- values

QString TFormErgoReport::stageName()
{
    // Each call counts one more stage of its phase, so it must run once per row; in stage mode the
    // second exercise stage prints "2º" before the phase name, and in ramp mode only the name
    // prints.
    TErgoProtocol* protocol = study->getProtocol();
    if (!protocol || stageIndex < 0 || stageIndex >= protocol->getStageCount())
        return QString();
    const StagePhase phase = protocol->getStage(stageIndex).getPhase();
    QString name;
    int number = 0;
    switch (phase) {
    case StagePhase::REST:
        name = reportText("Reposo");
        number = ++phaseCounters[0];
        break;
    case StagePhase::EXERCISE:
        name = reportText("Esfuerzo");
        number = ++phaseCounters[1];
        break;
    case StagePhase::RECOVERY:
        name = reportText("Recuperación");
        number = ++phaseCounters[2];
        break;
    }
    if (protocol->getMode() == ProtocolMode::STAGE)
        return QStringLiteral("%1º %2").arg(number).arg(name);
    return name;
}

int TFormErgoReport::eventStage() const
{
    TErgoEventList* events = study->getEventList();
    TErgoEvent* event = events ? events->getEvent(eventIndex) : nullptr;
    TErgoProtocol* protocol = study->getProtocol();
    if (!event || !protocol)
        return -1;
    // -1 means there is no current event or no protocol.
    return protocol->getStageIndexAt(event->getPosition());
}

bool TFormErgoReport::reportGetValue(const QString& name, QString& value)
{
    // Returning false leaves the name to the report engine; true means value holds the text.
    if (!study)
        return false;
    if (name == QLatin1String("REPORT_NAME")) {
        // A fixed name, which is not translated.
        value = QStringLiteral("Heltrix ECG Portátil");
        return true;
    }
    const std::string key = name.toStdString();
    // Values the user typed into the report data override any computed value of the same name.
    if (TErgoReportData* data = study->getReportData(); data && data->hasUserData(key)) {
        value = fromUtf8(data->getUserData(key));
        return true;
    }
    const QLocale locale = reportLocale(config("language/report"));
    TErgoProtocol* protocol = study->getProtocol();
    const ProtocolType type = protocol ? protocol->getType() : ProtocolType::ECG;
    const bool stageMode = protocol && protocol->getMode() == ProtocolMode::STAGE;
    auto number = [](double v, const char* pattern) { return formatNumberPattern(v, pattern); };
    auto positive = [&](double v, const char* pattern) { return v > 0 ? number(v, pattern) : QStringLiteral("-"); };

    if (name.contains(QLatin1String("demo/"))) {
        // The property name is whatever follows "demo/": "demo/name" reads the property "name"; an
        // empty property prints "---".
        const QString text = trimmedProperty(fromUtf8(study->getProperty(name.mid(name.indexOf(QLatin1String("demo/")) + 5).toStdString())));
        value = text.isEmpty() ? QStringLiteral("---") : text;
    } else if (name == QLatin1String("studyDateTime")) {
        const QDateTime when = readDateTime(study->getStudyDateTime());
        value = when.isValid() ? locale.toString(when.date(), QLocale::ShortFormat) : QStringLiteral("???");
    } else if (name == QLatin1String("recordingDateTime")) {
        const QDateTime when = readDateTime(study->getRecordingDateTime());
        value = when.isValid() ? locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                     locale.toString(when.time(), QLocale::ShortFormat)
                               : QStringLiteral("???");
    } else if (name == QLatin1String("speedUnits")) {
        value = fromUtf8(speedUnits);
    } else if (name == QLatin1String("inclineUnits")) {
        value = fromUtf8(inclineUnits);
    } else if (name == QLatin1String("workloadUnits")) {
        value = fromUtf8(workloadUnits);
    } else if (name == QLatin1String("institution/name")) {
        value = fromUtf8(letterhead.name);
    } else if (name == QLatin1String("institution/department")) {
        value = fromUtf8(letterhead.department);
    } else if (name == QLatin1String("institution/data")) {
        value = fromUtf8(letterhead.data0) + QLatin1Char('\n') + fromUtf8(letterhead.data1);
    } else if (name == QLatin1String("protocolName")) {
        value = protocol ? fromUtf8(protocol->getName()) : QString();
    } else if (name == QLatin1String("PREDICTED_MAX_BPM") || name == QLatin1String("PREDICTED_SUBMAX_BPM") ||
               name == QLatin1String("MAX_BPM")) {
        value = number(singleValue(key), "0");
    } else if (name == QLatin1String("PREDICTED_MAX_BPM_PERCENT") || name == QLatin1String("PREDICTED_SUBMAX_BPM_PERCENT")) {
        // Dropping the 8-character "_PERCENT" gives the predicted value's name: a maximum of 150
        // against a predicted 180 prints 83.
        const double predicted = singleValue(key.substr(0, key.size() - 8));
        value = predicted > 0 ? number(singleValue("MAX_BPM") * 100.0 / predicted, "0") : QStringLiteral("-");
    } else if (name == QLatin1String("MAX_SYS_BP") || name == QLatin1String("MAX_DIA_BP") || name == QLatin1String("MAX_DP")) {
        // positive prints "-" for zero or less, so a result the study lacks shows as a dash.
        value = positive(singleValue(key), "0");
    } else if (name == QLatin1String("MAX_METS") || name == QLatin1String("MAX_VO2")) {
        value = positive(singleValue(key), "0.0");
    } else if (name == QLatin1String("stageName")) {
        value = stageName();
    } else if (name == QLatin1String("stageStartTime")) {
        value = elapsedText(stageStartElapsed);
    } else if (name == QLatin1String("stageDuration")) {
        // Ramp protocols print "-" for the stage duration.
        value = stageMode && stageIndex < protocol->getStageCount()
                    ? elapsedText(protocol->getStage(stageIndex).getDuration())
                    : QStringLiteral("-");
    } else if (name == QLatin1String("stageSpeed") || name == QLatin1String("stageIncline") ||
               name == QLatin1String("stageWorkload")) {
        const bool speed = name == QLatin1String("stageSpeed"), incline = name == QLatin1String("stageIncline");
        // Speed and incline apply only to treadmill protocols, workload only to ergometer ones;
        // any other case prints "-".
        const bool applies = (speed || incline) ? type == ProtocolType::TREADMILL : type == ProtocolType::ERGOMETER;
        if (!applies || !protocol || stageIndex >= protocol->getStageCount()) {
            value = QStringLiteral("-");
        } else {
            const TErgoProtocolStage& stage = protocol->getStage(stageIndex);
            value = number(speed     ? stage.getParameter("speed", speedUnits)
                           : incline ? stage.getParameter("incline", inclineUnits)
                                     : stage.getParameter("workload", workloadUnits),
                           "0.0");
        }
    } else if (name == QLatin1String("METS_PER_STAGE")) {
        value = positive(stageValue(key), "0.0");
    } else if (name == QLatin1String("DP_PER_STAGE") || name == QLatin1String("SYS_BP_PER_STAGE") ||
               name == QLatin1String("DIA_BP_PER_STAGE")) {
        value = positive(stageValue(key), "0");
    } else if (name == QLatin1String("BPM_PER_STAGE")) {
        value = number(stageValue(key), "0");
    } else if (name == QLatin1String("stageComment")) {
        value = protocol && stageIndex < protocol->getStageCount() ? fromUtf8(protocol->getStage(stageIndex).getComment())
                                                                    : QString();
    } else if (name.startsWith(QLatin1String("STLEVEL_PER_STAGE")) || name.startsWith(QLatin1String("STSLOPE_PER_STAGE"))) {
        int lead = -1;
        // Both prefixes are 17 characters long, so the lead is read from what follows them:
        // "STLEVEL_PER_STAGE(3)" gives lead 3; an unprinted lead shows "-".
        const bool read = std::sscanf(key.c_str() + 17, "(%d)", &lead) == 1;
        value = read && lead >= 0 && lead < 16 && printedLeads[lead] ? number(stageValue(key), "0.0") : QStringLiteral("-");
    } else if (name == QLatin1String("eventDescription")) {
        TErgoEventList* events = study->getEventList();
        TErgoEvent* event = events ? events->getEvent(eventIndex) : nullptr;
        value = event ? fromUtf8(event->getDescription()) : QString();
        // A row after the event's first strip is marked as continued.
        if (event && eventOffset != 0)
            value += reportText(" (continuado)");
    } else if (name == QLatin1String("eventWorkLoad")) {
        value.clear();
        // Uses the stage the current event falls in; a protocol that is neither treadmill nor
        // ergometer prints nothing.
        if (protocol && protocol->getStageCount() > 0) {
            const TErgoProtocolStage& stage = protocol->getStage(eventStage());
            if (type == ProtocolType::TREADMILL)
                value = QString::asprintf("%3.1f %s - %3.1f%%", stage.getParameter("speed", speedUnits), speedUnits.c_str(),
                                          stage.getParameter("incline", inclineUnits));
            else if (type == ProtocolType::ERGOMETER)
                value = QString::asprintf("%3.1f %s", stage.getParameter("workload", workloadUnits), workloadUnits.c_str());
        }
    } else if (name == QLatin1String("eventPasPad")) {
        value.clear();
        TValueArray* sys = arrayResult("SYS_BP_PER_STAGE");
        TValueArray* dia = arrayResult("DIA_BP_PER_STAGE");
        const int stage = eventStage();
        // Values of 140 and 90 print "140/90 mmHg"; if either is zero or less, nothing prints.
        if (sys && dia && sys->getCount() > 0 && dia->getCount() > 0 && stage >= 0) {
            const int s = static_cast<int>(sys->getValue(static_cast<std::uint32_t>(stage)));
            const int d = static_cast<int>(dia->getValue(static_cast<std::uint32_t>(stage)));
            if (s > 0 && d > 0)
                value = QString::asprintf("%i/%i mmHg", s, d);
        }
    } else if (name == QLatin1String("fullDisclosurePageStartTime")) {
        const long long s = static_cast<long long>(std::trunc(fdStart));
        // The page start prints as hours and minutes: 3900 s gives "01:05".
        value = QString::asprintf("%2.2lld:%2.2lld", s / 3600, s / 60 % 60);
    } else if (name == QLatin1String("fullDisclosureLead") || name == QLatin1String("leadName")) {
        TSignal* signal = study->getSignal();
        // leadName follows the lead table's row, fullDisclosureLead the full-disclosure channel
        // chosen in prepare.
        const int channel = name == QLatin1String("leadName") ? leadIndex : fdChannel;
        value = signal && channel >= 0 && channel < signal->getChannelCount()
                    ? QString::fromUtf8(signal->getChannel(channel)->getName())
                    : QString();
    } else if (name == QLatin1String("patientImc")) {
        // A weight of 0 gives an index of 0: no weight was stored.
        const auto imc = bodyMassIndex(study->getProperty("patient/weight"), study->getProperty("patient/height"));
        value = imc && *imc != 0 ? QString::asprintf("%5.2f", *imc) : QStringLiteral("---");
    } else if (name == QLatin1String("riskFactorName") || name == QLatin1String("riskFactorState") ||
               name == QLatin1String("riskFactorComment")) {
        QStringList lines;
        for (const auto& factor : study->getRiskFactors()) {
            // Factors with a negative state are skipped in all three lists alike, so names, states
            // and comments stay aligned line by line.
            if (factor.state < 0)
                continue;
            if (name == QLatin1String("riskFactorName"))
                lines << reportText(factor.name.c_str());
            else if (name == QLatin1String("riskFactorState"))
                lines << (factor.state == 0 ? reportText("Sí") : reportText("No"));
            else
                lines << fromUtf8(factor.comment);
        }
        value = lines.join(QLatin1Char('\n'));
    } else if (name == QLatin1String("filter")) {
        auto yesNo = [this](bool on) { return reportText(on ? "Sí" : "No"); };
        // The three switches are the options read in prepare, as given to the filter chain.
        value = fillPrintf(reportText("Notch de línea: %s, Ruido muscular: %s, Corrección de línea de base: %s"),
                           {yesNo(filterLineNotch), yesNo(filterLowPass), yesNo(filterBaseline)});
    } else {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- progress

void TFormErgoReport::report2ProgressStart(int progress)
{
    // Progress is passed to TFormReportProgress's static functions; no state is kept here.
    TFormReportProgress::preparationStarted(progress);
}

void TFormErgoReport::report2Progress(int progress)
{
    TFormReportProgress::pagePrepared(progress);
}

void TFormErgoReport::report2ProgressStop()
{
    TFormReportProgress::preparationStopped();
}
