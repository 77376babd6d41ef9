#pragma once
#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "displays/EcgPaper.h"
#include "reports/TfrxCustomGraphicView.h"

class TBeatClassification;
class TBeatList;
class TSignal;
class TValueArray;

class ViewTextReader;
class ViewTextWriter;

// A beat mark a report view holds: the fused R time and the RR interval.
struct ReportBeat {
    double time = 0;
    double rr = 0;
};

namespace reportview {

// The copy of a time window of leads that the strip views keep: the samples
// and clipping flags of each lead, the beats and pacemaker pulses in the
// window, the signal's scale and the window's place. Both views write it
// first in their stored text, in this order.
struct LeadWindow {
    int leadCount = 0;
    int sampleCount = 0;
    std::vector<std::vector<std::int16_t>> samples;
    std::vector<std::vector<bool>> clipFlags;
    bool anyClipped = false;
    std::vector<ReportBeat> beats;
    std::vector<double> pacemakerPulses;
    int samplingRate = 0;
    int resolution = 0;
    double minAmplitude = 0;
    double maxAmplitude = 0;
    std::vector<std::string> leadNames;
    double startTime = 0;
    double duration = 10.0;
    double verticalOffset = 0;
    double amplitudeScale = 1.0;

    // Empties the window and answers the flagged channels of the filtered
    // signal (at most 16), each window sampleCount long.
    std::vector<int> beginLeads(TSignal* filtered, const bool leadMask[16]);
    // Copies lead ch of the filtered signal from sample start, flagging the
    // runs clipped in the raw signal.
    void addLead(TSignal* filtered, TSignal* raw, int ch, int start);
    // The signal's scale and the beats and pulses of the window.
    void endLeads(TSignal* filtered, TBeatList* beatList, TValueArray* pulses);

    void writeWindow(ViewTextWriter& w) const;
    // False when the text ended inside the samples, beats or pulses (the
    // window then keeps what was read).
    bool readWindow(ViewTextReader& r);
};

} // namespace reportview

// A block of ECG leads on a report page: millimetre grid, one trace per lead
// in one or two columns, lead names, calibration pulse, optional pacemaker
// and clock-time marks, and a note when the signal was clipped. It copies
// the samples it needs when it is fed and never reads the study again.
class TfrxEcgView : public TfrxCustomGraphicView, private reportview::LeadWindow {
public:
    TfrxEcgView();

    // The leads whose flag is set, among the filtered signal's channels.
    // Set start time and duration first.
    void setSignal(TSignal* filtered, TSignal* raw, TBeatList* beats, TBeatClassification* classification,
                   TValueArray* pacemakerPulses, const bool leadMask[16]);
    void setStartTime(double seconds) { startTime = seconds; }
    // Below 0.1 s the previous duration stays.
    void setDuration(double seconds);
    void setAmplitudeScale(double divisor) { amplitudeScale = divisor; }
    void setSignalStart(double days) { signalStart = days; }
    void setSingleColumn(bool flag) { singleColumn = flag; }
    void setShowTimeMarks(bool flag) { showTimeMarks = flag; }
    void setShowGrid(bool flag) { showGrid = flag; }
    void setShowCalibration(bool flag) { showCalibration = flag; }

    bool showPacemaker = false;
    QString clippingNote;
    // Each trace is cut at the edges of its own row, so that a small block
    // (the card) never runs one lead into another; not part of the stored
    // text, like the clipping note.
    bool clipToRows = false;
    // Written in a lead's row over the part of its window it was not recorded
    // (a study recorded lead group by lead group, or cut short): there the
    // lead has no trace, since a flat line would read as asystole. Set by
    // the caller, in the report language; not part of the stored text.
    ecgpaper::NotRecordedTexts notRecorded;

    void DrawContent(QPainter& canvas) override;
    std::string SaveToText() override;
    void LoadFromText() override;
    void AssignData(const TfrxCustomGraphicView& source) override;

    // Leads in the first column and rows of the fuller column when `leads`
    // are drawn in one or two columns.
    static int firstColumnLeadCount(int leads, bool oneColumn);
    static int rowCount(int leads, bool oneColumn);

    // Read access for the report windows and tests.
    int getLeadCount() const { return leadCount; }
    int getSampleCount() const { return sampleCount; }
    double getDuration() const { return duration; }
    double getStartTime() const { return startTime; }
    bool getSingleColumn() const { return singleColumn; }
    bool getShowGrid() const { return showGrid; }
    bool getShowCalibration() const { return showCalibration; }
    bool getShowTimeMarks() const { return showTimeMarks; }
    bool getAnyClipped() const { return anyClipped; }
    double getAmplitudeScale() const { return amplitudeScale; }
    const std::vector<std::string>& getLeadNames() const { return leadNames; }
    const std::vector<std::vector<std::int16_t>>& getSamples() const { return samples; }
    const std::vector<ReportBeat>& getBeats() const { return beats; }
    const std::vector<double>& getPacemakerPulses() const { return pacemakerPulses; }
    // The ranges of samples of a lead's window that it recorded.
    ecgpaper::SampleRanges recordedRanges(int lead) const;

protected:
    std::unique_ptr<TfrxCustomGraphicView> create() const override { return std::make_unique<TfrxEcgView>(); }

private:
    double signalStart = 0;
    bool singleColumn = false;
    bool showTimeMarks = true;
    bool showGrid = true;
    bool showCalibration = true;
    // Per lead, the ranges of samples of its window that the lead recorded;
    // empty (a view rebuilt from its text) when all of them count.
    std::vector<ecgpaper::SampleRanges> recordedSamples;
};

// Helpers the report views share.
namespace reportview {
// The valid beats from start time to start time + duration.
std::vector<ReportBeat> collectBeats(TBeatList* beats, double startTime, double duration);
// The pacemaker pulses from the bisection start up to start + duration.
std::vector<double> collectPulses(TValueArray* pulses, double startTime, double duration);
// Flags the clipped runs of a lead's window in a raw channel: runs outside
// -1916..1916 that end inside the window; true when one was flagged.
bool flagClipping(TSignal* raw, int channel, int start, int count, std::vector<bool>& flags);
// Pacemaker marks across the whole width, one row per lead.
void drawPacemakerMarks(QPainter& canvas, int X, int Y, int W, int H, double widthMM, double T, double startTime,
                        double verticalOffset, double minAmplitude, double maxAmplitude, double amplitudeScale,
                        int resolution, const std::vector<std::vector<std::int16_t>>& samples,
                        const std::vector<double>& pulses);
// Text whose top-left corner is at (x, y).
void textAt(QPainter& canvas, int x, int y, const QString& text);
// The integer mean of a lead's samples.
long long leadMean(const std::vector<std::int16_t>& lead);
}  // namespace reportview
