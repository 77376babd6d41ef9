#pragma once
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "study/ConfigurationKeys.h"

namespace rpt {
class Report;
class ReportObject;
}
class TECGFilter;
class TErgoStudy;
class TSignal;
class TTrend;
class TValueArray;

// Holds the stress-test report's templates and turns one open study into
// that report (summary and conclusion, stage and ST tables with trend
// charts, ST trends per lead, averaged beats per lead and stage, event
// strips and full disclosure): it sets the template up from the report
// options, serves the data sets of the repeating bands, answers the
// variables and feeds the views just before they print. Never shown.
class TFormErgoReport : public QWidget {
    Q_OBJECT
public:
    explicit TFormErgoReport(QWidget* owner = nullptr);
    ~TFormErgoReport() override;

    // Binds the study and readies the chosen template; may run again, and
    // each run sets every section from the options as they are now.
    void prepare(TErgoStudy* study);

    // The templates with and without CM5, and those chosen for the report
    // language "pt" (the same layouts: the texts come from the catalogue).
    rpt::Report* report1;
    rpt::Report* report2;
    rpt::Report* PTreport1;
    rpt::Report* PTreport2;
    // The template chosen at construction from "show/CM5" and the report
    // language; the caller prepares, previews, prints and exports it.
    rpt::Report* report;

    void reportBeforePrint(rpt::ReportObject* object);
    bool reportGetValue(const QString& name, QString& value);
    void report2ProgressStart(int progress);
    void report2Progress(int progress);
    void report2ProgressStop();

    // Shows a warning (a message box unless replaced, as tests do).
    std::function<void(const QString& text)> warn;
    // The millimetres per millivolt of the ECG view the user is looking at
    // ("5", "10", "15", "20"); the report view sets it. Empty: 10 mm/mV.
    std::function<QString()> ecgScaleText;

    // The template files of the two lead sets (resources of the program).
    static QString templateFile(bool withCM5);
    // The conclusion's rich text as the report prints it (two blank lines
    // when there is none).
    static std::string conclusionContent(const std::string& conclusion);
    // Whether a conclusion prints whole in the report's conclusion box.
    static bool conclusionFits(const std::string& conclusion);

    bool getShowCM5() const { return showCM5; }
    double getStripDuration() const { return stripDuration; }

private:
    void loadTemplate(rpt::Report* target, bool withCM5);
    void bindDataSets(rpt::Report* target);
    void setUpTemplate();
    void sizeEventStrips();
    void translateTemplate();
    std::string config(const std::string& key) const;
    // A Spanish source text as the report prints it: in the report's
    // language, whatever language the program's windows speak.
    QString reportText(const char* source) const;
    std::string option(const std::string& key) const;
    TValueArray* arrayResult(const std::string& name) const;
    TTrend* trendResult(const std::string& name) const;
    double singleValue(const std::string& name) const;
    double stageValue(const std::string& name) const;
    void loadPicture(rpt::ReportObject* object, const std::string& file, const QString& warning);
    void feedTrend(rpt::ReportObject* object, const std::string& trend, double yMin, double yMax, double xStep,
                   double yStep, const char* format);
    void feedStTrend(rpt::ReportObject* object, const char* prefix, const char* trend, double yRange, double yStep);
    void feedBeat(rpt::ReportObject* object);
    void feedEventStrip(rpt::ReportObject* object);
    void feedReferenceStrip(rpt::ReportObject* object);
    void feedFullDisclosure(rpt::ReportObject* object);
    QString stageName();
    int eventStage() const;
    void nextPrintedEvent(int from);

    bool showCM5 = false;
    TErgoStudy* study = nullptr;
    std::string speedUnits, inclineUnits, workloadUnits;
    // The database's default letterhead, read at every preparation.
    ConfigurationKeys::InstitutionData letterhead;
    bool printProtocolTable = false, printSTLevelTable = false, printSTSlopeTable = false;
    bool printProtocolGraphic = false, printSTLevelGraphic = false, printSTSlopeGraphic = false;
    bool printAveragedBeats = false, printCompleteEvent = false, printTwoColumns = false, printFullDisclosure = false;
    bool printedLeads[16] = {};
    int fdRowsPerPage = 30;
    double fdSecondsPerRow = 10.0;
    int fdChannel = 0;
    double fdHeightFactor = 2.5;
    double fdBase = 0;
    double recordingDuration = 0;
    bool filterLineNotch = false, filterLowPass = false, filterBaseline = false;
    std::string lineNotchType, lowPassType;
    std::unique_ptr<TECGFilter> filterChain;
    TSignal* filteredSignal = nullptr;

    bool summaryRowPending = false;
    int stageIndex = 0;
    double stageStartElapsed = 0;
    int phaseCounters[3] = {};
    int leadIndex = 0;
    int eventIndex = 0;
    double eventOffset = 0;
    double stripDuration = 0;
    double fdStart = 0;

    // The event strip band's layout in the template, before any preparation
    // changed it: each preparation sizes it afresh from these.
    double stripTop = 0;
    double stripWidth = 0;
    double referenceHeight = 0;
    double shapeLeft = 0;
};
