// Before any Qt header: the filter chain has a member named like Qt's
// "signals" keyword.
#include "signal/TECGFilter.h"

#include "reports/TSessionStripReport.h"

#include <QDate>
#include <QLocale>
#include <QPrinter>

#include <cstdio>
#include <string>

#include "study/TErgoResultSet.h"
#include "analysis/TValueArray.h"
#include "reports/ReportPlaceholders.h"
#include "reports/TfrxSignalView.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportObjects.h"
#include "signal/TSignal.h"
#include "study/TErgoReportData.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatClassification.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"

namespace {

// A4 portrait; positions in millimetres (the strip box is 186.3 mm wide).
const char* const stripTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<report name="report">
  <page name="Page1" width="210" height="297" margins="15 10 5 10">
    <band name="Cabecera" kind="title" height="258.97">
      <memo name="Memo124" x="1.59" y="1.06" w="37.04" h="4.76" size="10" style="bold" wrap="false">[REPORT_NAME]</memo>
      <memo name="Memo125" x="57.68" y="1.06" w="130.18" h="4.76" size="10" style="bold" align="right" wrap="false">Estudio: [demo/patient/name] [demo/patient/surname]  -  [studyDateTime]</memo>
      <line name="Line66" x="1.59" y="6.35" w="185.2" h="0"/>
    <memo name="Memo130" x="2.12" y="15.88" w="138.6" h="4.76" size="10" style="bold" wrap="false">[currentDescription]</memo>
    <memo name="Memo234" x="161.9" y="13.76" w="26.46" h="3.7" size="8" align="right" wrap="false">[eventPasPad]</memo>
    <memo name="Memo233" x="161.9" y="17.2" w="26.46" h="3.7" size="8" align="right" wrap="false">[eventWorkLoad]</memo>
    <memo name="MemoCurrentStrip" x="2.12" y="22.23" w="186.27" h="236.0" frame="all"/>
    </band>
    <band name="Pie" kind="pagefooter" height="12.7">
      <memo name="Memo128" x="161.4" y="7.41" w="26" h="4.76" size="9" visible="false">Hoja [PAGE#]</memo>
      <memo name="Memo129" x="1.59" y="7.41" w="80" h="4.76" size="9" style="bold" wrap="false">Impreso: [DATE]</memo>
      <line name="Line68" x="0.53" y="6.35" w="186.3" h="0"/>
      <memo name="Memo16" x="1.59" y="1.06" w="80" h="4.76" size="9" wrap="false">25 mm/seg - 10 mm/mV</memo>
    </band>
  </page>
</report>
)";

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

// Null when the study, its result set or the named result is missing, or when the result is not a
// value array; the kind check is what makes the static_cast below valid.
TValueArray* valueArray(TErgoStudy* study, const char* name)
{
    if (!study || !study->getResultSet())
        return nullptr;
    TResult* result = study->getResultSet()->getResult(name);
    if (!result || result->getKind() != ResultKind::VALUE_ARRAY)
        return nullptr;
    return static_cast<TValueArray*>(result);
}

}  // namespace

// The hooks capture this; report_ is owned by this object, so they go away with it.
TSessionStripReport::TSessionStripReport() : report_(std::make_unique<rpt::Report>())
{
    report_->loadFromXml(stripTemplate);
    report_->onBeforePrint = [this](rpt::ReportObject* object) { reportBeforePrint(object); };
    report_->onGetValue = [this](const QString& name, QString& value) { return reportGetValue(name, value); };
}

TSessionStripReport::~TSessionStripReport() = default;

bool TSessionStripReport::hasStripView() const
{
    // The signal view is found by name, so its presence marks that createStripView has already
    // placed it.
    return report_->findObject(QStringLiteral("currentStripGraphic")) != nullptr;
}

double TSessionStripReport::createStripView(TErgoStudy* onStudy)
{
    study = onStudy;
    // The view is placed only once; later calls keep it, but still change the study and recompute
    // the duration.
    if (!hasStripView())
        putViewAtPlaceholder(*report_, QStringLiteral("MemoCurrentStrip"), QStringLiteral("TfrxSignalView"),
                             QStringLiteral("currentStripGraphic"), study);
    rpt::ReportObject* view = report_->findObject(QStringLiteral("currentStripGraphic"));
    // Width in millimetres at 25 mm per second: true scale on paper.
    stripDuration = view ? view->width() / 25.0 : 0;
    return stripDuration;
}

std::shared_ptr<rpt::PreparedReport> TSessionStripReport::prepare()
{
    // Uses whatever study was last set, which may still be null.
    if (!hasStripView())
        createStripView(study);
    return report_->prepare();
}

bool TSessionStripReport::print(QPrinter& printer)
{
    // Every print prepares the report again.
    return prepare()->print(printer);
}

QString TSessionStripReport::lastPressure(TErgoStudy* study)
{
    TValueArray* sys = valueArray(study, "SYS_BP_PER_STAGE");
    TValueArray* dia = valueArray(study, "DIA_BP_PER_STAGE");
    if (!sys || !dia)
        return {};
    // Scans from the last stage back and takes the first with both pressures positive: sys {120,
    // 140, 0} and dia {80, 90, 0} give "140/90 mmHg". Values are rounded, so 139.6 prints as 140.
    for (int i = static_cast<int>(sys->getCount()) - 1; i >= 0; --i) {
        const double s = sys->getValue(static_cast<std::uint32_t>(i));
        const double d = dia->getValue(static_cast<std::uint32_t>(i));
        if (s > 0 && d > 0)
            return QStringLiteral("%1/%2 mmHg").arg(qRound(s)).arg(qRound(d));
    }
    return {};
}

void TSessionStripReport::reportBeforePrint(rpt::ReportObject* object)
{
    auto* view = dynamic_cast<TfrxSignalView*>(object);
    // Only the signal view named currentStripGraphic gets data; other objects, or a study without
    // a signal, leave it as it is.
    if (!view || object->name() != QLatin1String("currentStripGraphic") || !study || !study->getSignal())
        return;
    view->setDuration(stripDuration);
    view->setStartTime(stripStart);
    view->setSignalStart(0);
    view->showPacemaker = studyHasPacemaker(study);
    // A lead is drawn only for an existing channel (at most 16) whose printLead(i) is "true" in
    // any case; without report data every lead is off.
    bool mask[16] = {};
    TErgoReportData* data = study->getReportData();
    const int channels = study->getSignal()->getChannelCount();
    for (int i = 0; i < channels && i < 16; ++i)
        mask[i] = data && QString::fromStdString(data->getOption("printLead(" + std::to_string(i) + ")"))
                              .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    // A new filter chain is built for each print, using the filter flags held by this object at
    // that time.
    TECGFilter filter(study->getSignal(), study->getBeatList());
    filter.setFilters(filterLineNotch, filterLowPass, filterBaseline);
    view->setSignal(filter.getOutput(), study->getSignal(), study->getBeatList(), study->getBeatClassification(),
                    valueArray(study, "PACEMAKER_PULSES"), mask);
}

bool TSessionStripReport::reportGetValue(const QString& name, QString& value)
{
    // Order matters: the report name and print date are fixed before the study check, and user
    // data below overrides every later name.
    if (name == QLatin1String("REPORT_NAME")) {
        value = QStringLiteral("Heltrix ECG Portátil");
        return true;
    }
    if (name == QLatin1String("DATE")) {
        value = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
        return true;
    }
    if (!study)
        return false;
    TErgoReportData* data = study->getReportData();
    // User data of the same name replaces the computed value, e.g. a typed "eventWorkLoad" prints
    // instead of workload.
    if (data && data->hasUserData(name.toStdString())) {
        value = fromUtf8(data->getUserData(name.toStdString()));
        return true;
    }
    if (name.contains(QLatin1String("demo/"))) {
        // mid(5) drops the "demo/" prefix, so "demo/patient/name" reads the study property
        // "patient/name"; blank values print as "---".
        const QString property = fromUtf8(study->getProperty(name.mid(5).toStdString()));
        value = property.trimmed().isEmpty() ? QStringLiteral("---") : property;
        return true;
    }
    if (name == QLatin1String("studyDateTime")) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        const char* text = study->getStudyDateTime();
        const QDate date = text && std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) == 6
                               ? QDate(y, mo, d)
                               : QDate();
        value = date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QStringLiteral("???");
        return true;
    }
    if (name == QLatin1String("currentDescription")) {
        value = description;
        return true;
    }
    if (name == QLatin1String("eventWorkLoad")) {
        value = workload;
        return true;
    }
    if (name == QLatin1String("eventPasPad")) {
        // A pressure set on this object wins; when it is empty the last stage's pressure is used,
        // which may itself be empty.
        value = pressure.isEmpty() ? lastPressure(study) : pressure;
        return true;
    }
    // False leaves the name unresolved by this method.
    return false;
}
