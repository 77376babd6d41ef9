#pragma once
#include <QString>

#include <memory>

namespace rpt {
class Report;
class ReportObject;
class PreparedReport;
}
class TErgoStudy;
class TfrxSignalView;
class QPrinter;

// The one-page A4 strip that a recording prints: the last seconds of ECG
// at 25 mm/s and 10 mm/mV under the study's header, the description of the
// printed stage or event, its workload and its blood pressure. The session
// window sets the values before each print; the study gives the signal.
class TSessionStripReport {
public:
    TSessionStripReport();
    ~TSessionStripReport();

    // Puts the signal view in place of the strip placeholder (once) and
    // answers the seconds of ECG that the strip covers at 25 mm/s.
    double createStripView(TErgoStudy* study);
    bool hasStripView() const;

    // Values of the next print.
    TErgoStudy* study = nullptr;
    double stripDuration = 0;
    double stripStart = 0;
    QString description;
    QString workload;
    // Empty: the last blood pressure pair the study stored.
    QString pressure;
    bool filterLineNotch = false, filterLowPass = false, filterBaseline = false;

    // Prepares the page anew from the study.
    std::shared_ptr<rpt::PreparedReport> prepare();
    // Prepares and prints on the printer; false when the printer refused.
    bool print(QPrinter& printer);

    rpt::Report& report() { return *report_; }

    // "sys/dia mmHg" of the last stage with a stored pair, else empty.
    static QString lastPressure(TErgoStudy* study);

private:
    void reportBeforePrint(rpt::ReportObject* object);
    bool reportGetValue(const QString& name, QString& value);

    std::unique_ptr<rpt::Report> report_;
};
