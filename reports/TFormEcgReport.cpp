// The filter chain has a member named like a Qt keyword: read it before Qt.
#include "signal/TECGFilter.h"

#include "reports/TFormEcgReport.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>

#include "analysis/TValueArray.h"
#include "platform/CNumber.h"
#include "platform/MessageCatalogue.h"
#include "reports/ReportPlaceholders.h"
#include "reports/ReportText.h"
#include "reports/TFormReportProgress.h"
#include "reports/TfrxEcgView.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportObjects.h"
#include "study/ConfigurationKeys.h"
#include "study/Letterhead.h"
#include "study/PatientMeasures.h"
#include "study/StageHeartRate.h"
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

// Q_INIT_RESOURCE must be used outside any namespace, so it sits in this static function.
// templateFile calls it before each use of the resource path.
static void initReportResources() { Q_INIT_RESOURCE(report_templates); }

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace

// report is a second pointer to report1, which this form owns and deletes in its destructor. The
// view classes are registered before loading so that the template's view objects can be created.
// The engine callbacks route back into this form, and warn shows warnings in message boxes titled
// like the window.
TFormEcgReport::TFormEcgReport(QWidget* owner) : QWidget(owner), report1(new rpt::Report), report(report1)
{
    setObjectName(QStringLiteral("FormEcgReport"));
    TfrxCustomGraphicView::registerViewClasses();
    report1->loadFromFile(templateFile());
    report1->onBeforePrint = [this](rpt::ReportObject* object) { report1BeforePrint(object); };
    report1->onGetValue = [this](const QString& name, QString& value) { return report1GetValue(name, value); };
    report1->onProgressStart = [this](int progress) { reportProgressStart(progress); };
    report1->onProgress = [this](int progress) { reportProgress(progress); };
    report1->onProgressStop = [this] { reportProgressStop(); };
    warn = [this](const QString& text) { QMessageBox::warning(nullptr, windowTitle(), text); };
}

TFormEcgReport::~TFormEcgReport() { delete report1; }

QString TFormEcgReport::templateFile()
{
    initReportResources();
    return QStringLiteral(":/reports/EcgReport.xml");
}

bool TFormEcgReport::conclusionFits(const std::string& conclusion)
{
    // This separate copy of the template is loaded once, on the first call, and kept for the
    // process. It measures conclusions without touching the report being prepared.
    static const std::unique_ptr<rpt::Report> layout = [] {
        auto report = std::make_unique<rpt::Report>();
        report->loadFromFile(templateFile());
        return report;
    }();
    // The conclusion must fit both the page's conclusion object and the card's.
    return richTextFits(*layout, {QStringLiteral("RichTextConclusion"), QStringLiteral("CardTextConclusion")},
                        conclusion);
}

std::string TFormEcgReport::config(const std::string& key) const
{
    std::string value;
    // With no database, every key reads as an empty string.
    if (ergoDatabase)
        ergoDatabase->getConfigString(key, value);
    return value;
}

QString TFormEcgReport::reportText(const char* source) const
{
    return translateReport(source, config("language/report"));
}

void TFormEcgReport::readFilterSettings(std::string& notch, std::string& lowPass) const
{
    notch = config("filter/lineNotchType");
    // A treadmill protocol uses its own low-pass key. Any other protocol, a study without a
    // protocol, or no study reads the ergometer key.
    const bool treadmill = study && study->getProtocol() && study->getProtocol()->getType() == ProtocolType::TREADMILL;
    lowPass = config(treadmill ? "filter/lowPassTypeTreadmill" : "filter/lowPassTypeErgometer");
}

TValueArray* TFormEcgReport::arrayResult(const char* name) const
{
    // Answers null when the study, its result set or the named result is missing, or when the
    // result holds no value array.
    if (!study || !study->getResultSet())
        return nullptr;
    TResult* result = study->getResultSet()->getResult(name);
    if (!result || result->getKind() != ResultKind::VALUE_ARRAY)
        return nullptr;
    return static_cast<TValueArray*>(result);
}

void TFormEcgReport::prepare(TErgoStudy* newStudy)
{
    // newStudy must not be null, because its report data is read below without a check.
    study = newStudy;
    readFilterSettings(lineNotchType, lowPassType);
    letterhead = ergoDatabase ? Letterhead::toPrint(*ergoDatabase) : ConfigurationKeys::InstitutionData{};
    TErgoReportData* data = study->getReportData();
    const int channels = study->getSignal() ? study->getSignal()->getChannelCount() : 0;
    // All 16 flags are cleared first so that no lead of an earlier study prints. Only the channels
    // the signal has, up to 16, are then read from the study's "printLead(i)" options.
    for (int i = 0; i < 16; ++i)
        printedLeads[i] = false;
    if (data) {
        for (int i = 0; i < channels && i < 16; ++i)
            printedLeads[i] = isTrueOption(data->getOption("printLead(" + std::to_string(i) + ")"));
        filterLineNotch = isTrueOption(data->getOption("filterLineNotch"));
        filterLowPass = isTrueOption(data->getOption("filterLowPass"));
        filterBaseline = isTrueOption(data->getOption("filterBaseline"));
        stripStartTime = readCNumber(data->getOption("ecgStripStartTime"));
    } else {
        filterLineNotch = filterLowPass = filterBaseline = false;
        stripStartTime = 0;
    }
    // Channel 12 is a lead ("CM5") only on stations set to show it; elsewhere
    // it carries the unit's heart rates, which the page must not print as a
    // flat lead, whatever the study's options say.
    if (!ergoDatabase || !ConfigurationKeys::readShowCM5(*ergoDatabase))
        printedLeads[cm5Channel] = false;
    // A view already named like these is left alone, so preparing again adds no second view.
    putViewAtPlaceholder(*report1, QStringLiteral("memoEcgStrip"), QStringLiteral("TfrxEcgView"),
                         QStringLiteral("EcgStripGraphic"), study);
    putViewAtPlaceholder(*report1, QStringLiteral("memoEcgCard"), QStringLiteral("TfrxEcgView"),
                         QStringLiteral("EcgCardGraphic"), study);
    // Memos are translated from their source texts into the report language only after the views
    // are placed.
    translateTemplate();
}

void TFormEcgReport::translateTemplate()
{
    translateReportMemos(*report1, config("language/report"));
}

void TFormEcgReport::loadPicture(rpt::ReportObject* object, const std::string& file, const QString& warning)
{
    loadLetterheadPicture(object, fromUtf8(file), warning, warn);
}

void TFormEcgReport::feedEcgView(rpt::ReportObject* object, bool card)
{
    auto* view = dynamic_cast<TfrxEcgView*>(object);
    if (!view || !study || !study->getSignal())
        return;
    // Both columns at 25 mm per second: a column is half the view's width.
    view->setDuration(view->width() / 50.0);
    // Example: a view 200 mm wide shows 4 s in each column.
    view->setStartTime(stripStartTime);
    view->setSignalStart(0);
    std::string notch, lowPass;
    // The notch and low-pass types are read again here, at print time, while the on/off switches
    // come from prepare.
    readFilterSettings(notch, lowPass);
    TECGFilter chain(study->getSignal(), study->getBeatList());
    chain.setNotchType(notch);
    chain.setLowpassType(lowPass);
    chain.setFilters(filterLineNotch, filterLowPass, filterBaseline);
    bool mask[16];
    if (card) {
        for (bool& flag : mask)
            flag = true;
        // The card prints every channel except the CM5 one, whatever the lead options say. Its
        // duration and scale come from the card's own speed and gain instead of the strip's.
        mask[cm5Channel] = false;
        view->setDuration(view->width() / (2 * cardMillimetresPerSecond));
        // 1 mV is drawn as high as 0.4 s of a column is wide, over the scale.
        view->setAmplitudeScale(0.4 * cardMillimetresPerSecond / cardMillimetresPerMillivolt);
        view->clipToRows = true;
        view->setSingleColumn(false);
        view->setShowGrid(false);
        view->setShowCalibration(false);
    } else {
        // The strip prints exactly the leads chosen in prepare, with CM5 already cleared there
        // where the station does not show it.
        for (int i = 0; i < 16; ++i)
            mask[i] = printedLeads[i];
    }
    view->setShowTimeMarks(false);
    view->clippingNote = reportText("Presencia de señal saturada");
    const std::string language = config("language/report");
    // The texts for leads that were not recorded are translated into the report language, like the
    // clipping note.
    view->notRecorded =
        ecgpaper::notRecordedTexts([&language](const char* source) { return translateReport(source, language); });
    view->setSignal(chain.getOutput(), study->getSignal(), study->getBeatList(), study->getBeatClassification(),
                    arrayResult("PACEMAKER_PULSES"), mask);
}

void TFormEcgReport::placeMiddleRule(rpt::ReportObject* rule)
{
    // The rule parts the upper rows of leads from the lower ones, so it lies
    // on the row boundary nearest the strip's middle: with an odd row count
    // (the thirteenth lead at the foot of the second column) the middle
    // would run through a trace.
    const auto* strip = dynamic_cast<const TfrxEcgView*>(report1->findObject(QStringLiteral("EcgStripGraphic")));
    if (!strip)
        return;
    int leads = 0;
    for (bool printed : printedLeads)
        leads += printed ? 1 : 0;
    const int rows = TfrxEcgView::rowCount(leads, strip->getSingleColumn());
    const double rowHeight = strip->height() / rows;
    // rows / 2 is integer division. With 7 rows of 20 units, the boundary lies 3 rows (60 units)
    // below the strip's top, and the rule is centred on it by half its own height.
    rule->setTop(strip->top() + rowHeight * (rows / 2) - rule->height() / 2);
}

void TFormEcgReport::report1BeforePrint(rpt::ReportObject* object)
{
    const QString& name = object->name();
    // Objects are told apart by their template names; any other object prints as the template has
    // it.
    if (name == QLatin1String("PictureLogo") || name == QLatin1String("CardLogo")) {
        loadPicture(object, letterhead.logo, tr("Advertencia: no se pudo abrir el archivo con el logo de la institución: "));
    } else if (name == QLatin1String("PictureSign")) {
        // The signature is hidden, before any file is read, whenever the letterhead does not print
        // it.
        if (!letterhead.printsSign()) {
            object->setVisible(false);
            return;
        }
        loadPicture(object, letterhead.sign, tr("Advertencia: no se pudo abrir el archivo con la imagen de la rúbrica: "));
    } else if (name == QLatin1String("RichTextConclusion") || name == QLatin1String("CardTextConclusion")) {
        // With no study, both conclusion objects are given empty content.
        if (auto* rich = dynamic_cast<rpt::RichText*>(object))
            rich->setContent(study ? study->getProperty("conclusion") : std::string());
    } else if (name == QLatin1String("EcgStripGraphic")) {
        feedEcgView(object, false);
    } else if (name == QLatin1String("EcgCardGraphic")) {
        feedEcgView(object, true);
    } else if (name == QLatin1String("Memo1")) {
        placeMiddleRule(object);
    } else if (name == QLatin1String("Memo22")) {
        // The card's scale label states the card's own speed and gain, in
        // the report language's wording of the page's label.
        if (auto* memo = dynamic_cast<rpt::Memo*>(object)) {
            QString label = memo->text();
            // The lookaheads replace only the digits right before "mm/s" and "mm/mV", spaces
            // allowed. A label such as "25 mm/s 10 mm/mV" keeps its wording, with the card's two
            // values in place of 25 and 10.
            label.replace(QRegularExpression(QStringLiteral("\\d+(?=\\s*mm/s)")),
                          QString::number(cardMillimetresPerSecond));
            label.replace(QRegularExpression(QStringLiteral("\\d+(?=\\s*mm/mV)")),
                          QString::number(cardMillimetresPerMillivolt));
            memo->setText(label);
        }
    }
}

bool TFormEcgReport::report1GetValue(const QString& name, QString& value)
{
    // Without a study every name answers false, as does every name not handled below.
    if (!study)
        return false;
    // Dates use the locale of the report language, not that of the program's windows.
    const QLocale locale = reportLocale(config("language/report"));
    if (name == QLatin1String("REPORT_NAME")) {
        value = QStringLiteral("Heltrix ECG Portátil");
        return true;
    }
    if (name.contains(QLatin1String("demo/"))) {
        // The five characters of "demo/" are cut from the front, so "demo/patient/name" reads the
        // property "patient/name". A blank value prints "---".
        const QString text = trimmedProperty(fromUtf8(study->getProperty(name.mid(5).toUtf8().toStdString())));
        value = text.isEmpty() ? QStringLiteral("---") : text;
        return true;
    }
    if (name == QLatin1String("studyDateTime")) {
        const QDateTime when = readDateTime(study->getStudyDateTime());
        value = when.isValid() ? locale.toString(when.date(), QLocale::ShortFormat) : QStringLiteral("???");
        return true;
    }
    if (name == QLatin1String("recordingDateTime")) {
        const QDateTime when = readDateTime(study->getRecordingDateTime());
        value = when.isValid() ? locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                     locale.toString(when.time(), QLocale::ShortFormat)
                               : QStringLiteral("???");
        return true;
    }
    if (name == QLatin1String("institution/name")) {
        value = fromUtf8(letterhead.name);
        return true;
    }
    if (name == QLatin1String("institution/department")) {
        value = fromUtf8(letterhead.department);
        return true;
    }
    if (name == QLatin1String("institution/data")) {
        value = fromUtf8(letterhead.data0) + QLatin1Char('\n') + fromUtf8(letterhead.data1);
        return true;
    }
    if (name == QLatin1String("ecgDescription")) {
        TErgoEventList* events = study->getEventList();
        // eventIndex picks the event whose description is printed; it is translated like the other
        // report texts.
        TErgoEvent* event = events ? events->getEvent(eventIndex) : nullptr;
        // A study without that event prints nothing here.
        value = event ? reportText(event->getDescription().c_str()) : QString();
        return true;
    }
    if (name == QLatin1String("patientImc")) {
        const auto imc = bodyMassIndex(study->getProperty("patient/weight"), study->getProperty("patient/height"));
        // "%5.2f" pads to five characters: 9.5 prints " 9.50". A missing index prints "---".
        value = imc ? QString::asprintf("%5.2f", *imc) : QStringLiteral("---");
        return true;
    }
    if (name == QLatin1String("SYS_BP_PER_STAGE") || name == QLatin1String("DIA_BP_PER_STAGE")) {
        TErgoReportData* data = study->getReportData();
        const std::string key = name.toStdString();
        // Data the user entered for this stage overrides the computed array value.
        if (data && data->hasUserData(key)) {
            value = fromUtf8(data->getUserData(key));
            return true;
        }
        TValueArray* values = arrayResult(key.c_str());
        const double v = values ? values->getValue(static_cast<std::uint32_t>(stageIndex)) : 0;
        // A missing array, or a value of 0 or below, prints "-". Other values round to the nearest
        // whole number, so 132.6 prints 133.
        value = v > 0 ? QString::number(std::lround(v)) : QStringLiteral("-");
        return true;
    }
    if (name == QLatin1String("HEART_AXIS")) {
        const std::string axis = study->getSignal() ? study->getSignal()->getHeartAxis() : std::string();
        // A signal without an axis leaves the field empty; otherwise the axis goes into the
        // translated label.
        value = axis.empty() ? QString() : fillPrintf(reportText("Eje eléctrico: %sº"), {fromUtf8(axis)});
        return true;
    }
    if (name == QLatin1String("filter")) {
        // The filter types read in prepare are printed. A filter that is switched off prints the
        // report language's "no".
        value = fillPrintf(reportText("notch de línea: %s, ruido muscular: %s, corrección de línea de base: %s"),
                           {filterLineNotch ? fromUtf8(lineNotchType) : reportText("no"),
                            filterLowPass ? fromUtf8(lowPassType) : reportText("no"),
                            filterBaseline ? reportText("sí") : reportText("no")});
        return true;
    }
    if (name == QLatin1String("BPM_PER_STAGE")) {
        const long rate = stageHeartRate(*study, stageIndex);
        // A rate of 0 or below prints a single space.
        value = rate > 0 ? QString::number(rate) + QStringLiteral(" BPM") : QStringLiteral(" ");
        return true;
    }
    return false;
}

void TFormEcgReport::reportProgressStart(int progress)
{
    // The engine's progress is forwarded to the shared progress window's static functions.
    TFormReportProgress::preparationStarted(progress);
}

void TFormEcgReport::reportProgress(int progress)
{
    TFormReportProgress::pagePrepared(progress);
}

void TFormEcgReport::reportProgressStop()
{
    TFormReportProgress::preparationStopped();
}
