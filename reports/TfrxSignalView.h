#pragma once
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "reports/TfrxEcgView.h"

// One time window of several leads on a white page section: grid, traces in
// one or two columns with a calibration pulse, lead names, clock-time marks,
// a mark and the RR interval at every beat, the mean heart rate, optional
// pacemaker marks and a note when the signal was clipped. Every lead shows
// the same window from the start time.
class TfrxSignalView : public TfrxCustomGraphicView, private reportview::LeadWindow {
public:
    TfrxSignalView();

    void setSignal(TSignal* filtered, TSignal* raw, TBeatList* beats, TBeatClassification* classification,
                   TValueArray* pacemakerPulses, const bool leadMask[16]);
    void setStartTime(double seconds) { startTime = seconds; }
    void setDuration(double seconds);
    void setAmplitudeScale(double divisor) { amplitudeScale = divisor; }
    void setSignalStart(double days) { signalStart = days; }

    bool showPacemaker = false;
    bool twoColumns = false;
    QString clippingNote;

    void DrawContent(QPainter& canvas) override;
    std::string SaveToText() override;
    void LoadFromText() override;
    void AssignData(const TfrxCustomGraphicView& source) override;

    int getLeadCount() const { return leadCount; }
    int getSampleCount() const { return sampleCount; }
    double getDuration() const { return duration; }
    double getSignalStart() const { return signalStart; }
    bool getAnyClipped() const { return anyClipped; }
    const std::vector<ReportBeat>& getBeats() const { return beats; }

protected:
    std::unique_ptr<TfrxCustomGraphicView> create() const override { return std::make_unique<TfrxSignalView>(); }

private:
    double signalStart = 0;
};
