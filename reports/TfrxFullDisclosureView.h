#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "reports/TfrxCustomGraphicView.h"

class TSignal;
class TValueArray;

// One lead over a long stretch of the recording as stacked rows of a fixed
// number of seconds, the clock time of each row at its left, the date on
// top and optional pacemaker marks. Rows with more samples than pixel
// columns are drawn as a minimum/maximum envelope.
class TfrxFullDisclosureView : public TfrxCustomGraphicView {
public:
    TfrxFullDisclosureView();

    void setStartTime(double seconds) { startTime = seconds; }
    // Below 10 s the value is ignored.
    void setSecondsPerRow(double seconds);
    // Ignored unless above 0.
    void setRowCount(int rows);
    void setHeightFactor(double factor) { heightFactor = factor; }
    void setSignalStart(double days) { signalStart = days; }
    // rowCount x secondsPerRow of the channel from the start time (set the
    // four values above first).
    void setSignal(TSignal* signal, TValueArray* pacemakerPulses, int channel);

    bool showPacemaker = false;

    int getLaneCount() const { return laneCount; }
    int getSampleCount() const { return sampleCount; }
    int getRowCount() const { return rowCount; }
    double getSecondsPerRow() const { return secondsPerRow; }
    double getStartTime() const { return startTime; }
    const std::vector<std::vector<std::int16_t>>& getSamples() const { return samples; }
    const std::vector<double>& getPacemakerPulses() const { return pacemakerPulses; }

    void DrawContent(QPainter& canvas) override;
    std::string SaveToText() override;
    void LoadFromText() override;
    void AssignData(const TfrxCustomGraphicView& source) override;

    // n samples reduced into m columns of minimum and maximum (n >= m).
    static void envelope(const std::vector<int>& values, int m, std::vector<int>& minimum, std::vector<int>& maximum);

protected:
    std::unique_ptr<TfrxCustomGraphicView> create() const override { return std::make_unique<TfrxFullDisclosureView>(); }

private:
    int laneCount = 0;
    int sampleCount = 0;
    // Samples that hold recording: past the recording's end nothing is drawn.
    int recordedCount = 0;
    std::vector<std::vector<std::int16_t>> samples;
    std::vector<double> pacemakerPulses;
    int samplingRate = 0;
    int resolution = 0;
    double minAmplitude = 0;
    double maxAmplitude = 0;
    double startTime = 0;
    double secondsPerRow = 30.0;
    int rowCount = 40;
    double heightFactor = 2.5;
    double signalStart = 0;
};
