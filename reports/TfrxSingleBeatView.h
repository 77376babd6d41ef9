#pragma once
#include <string>
#include <vector>

#include "reports/TfrxCustomGraphicView.h"

// One averaged beat of one lead on a white millimetre grid, at 25 mm/s and
// 10 mm/mV divided by the amplitude scale. Holds its own copy of the samples.
class TfrxSingleBeatView : public TfrxCustomGraphicView {
public:
    TfrxSingleBeatView();

    // A copy of count raw samples; no samples empties the view.
    void setBeat(const double* samples, int count, int samplingRate, int resolution, double minAmplitude,
                 double maxAmplitude, double amplitudeScale);

    int getSampleCount() const { return static_cast<int>(samples.size()); }
    const std::vector<double>& getSamples() const { return samples; }
    int getSamplingRate() const { return samplingRate; }

    void DrawContent(QPainter& canvas) override;
    std::string SaveToText() override;
    void LoadFromText() override;
    void AssignData(const TfrxCustomGraphicView& source) override;

protected:
    std::unique_ptr<TfrxCustomGraphicView> create() const override { return std::make_unique<TfrxSingleBeatView>(); }

private:
    std::vector<double> samples;
    int samplingRate = 0;
    int resolution = 0;
    double minAmplitude = 0;
    double maxAmplitude = 0;
    double amplitudeScale = 1.0;
};
