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
class TErgoStudy;
class TValueArray;

// Holds the resting-ECG report's template and turns one open study into
// that report: it answers the template's variables, feeds the ECG views and
// pictures just before they print, shows the page progress, and translates
// the template into the report language at every preparation. Never shown.
class TFormEcgReport : public QWidget {
    Q_OBJECT
public:
    explicit TFormEcgReport(QWidget* owner = nullptr);
    ~TFormEcgReport() override;

    // Binds the study and readies the template; may run again.
    void prepare(TErgoStudy* study);

    // The template; the caller shows or hides "Page2" (the card), prepares,
    // previews, prints and exports it.
    rpt::Report* report1;
    rpt::Report* report;

    // Handlers bound to the template.
    void report1BeforePrint(rpt::ReportObject* object);
    bool report1GetValue(const QString& name, QString& value);
    void reportProgressStart(int progress);
    void reportProgress(int progress);
    void reportProgressStop();

    // Shows a warning (a message box unless replaced, as tests do).
    std::function<void(const QString& text)> warn;

    // The card's small ECG block: 25 mm/s like the page, at half the page's
    // gain so that its short rows keep their leads apart; its label says so.
    static constexpr double cardMillimetresPerSecond = 25.0;
    static constexpr double cardMillimetresPerMillivolt = 5.0;

    // The file of the template: a resource of the program.
    static QString templateFile();
    // Whether a conclusion (the study's stored rich text) prints whole in
    // the report's conclusion boxes, page and card.
    static bool conclusionFits(const std::string& conclusion);

private:
    std::string config(const std::string& key) const;
    // A Spanish source text as the report prints it: in the report's
    // language, whatever language the program's windows speak.
    QString reportText(const char* source) const;
    // The notch and low-pass settings, the low-pass key by protocol type.
    void readFilterSettings(std::string& notch, std::string& lowPass) const;
    void loadPicture(rpt::ReportObject* object, const std::string& file, const QString& warning);
    void feedEcgView(rpt::ReportObject* object, bool card);
    void placeMiddleRule(rpt::ReportObject* rule);
    void translateTemplate();
    TValueArray* arrayResult(const char* name) const;

    // The channel of the thirteenth lead, "CM5".
    static constexpr int cm5Channel = 12;

    TErgoStudy* study = nullptr;
    bool printedLeads[16] = {};
    bool filterLineNotch = false;
    bool filterLowPass = false;
    bool filterBaseline = false;
    std::string lineNotchType;
    std::string lowPassType;
    // The database's default letterhead, read at every preparation.
    ConfigurationKeys::InstitutionData letterhead;
    double stripStartTime = 0;
    int eventIndex = 0;
    int stageIndex = 0;
};
