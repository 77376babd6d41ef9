#pragma once
#include <string>
#include <vector>

#include "reports/TfrxCustomGraphicView.h"

// Counts over equal bins of a value range as bars shaded from half to full
// intensity of one colour by their height, with a dotted grid and value
// labels below. Its bins come from its stored text or an assigned view.
class TfrxHistogramView : public TfrxCustomGraphicView {
public:
    TfrxHistogramView();

    int getBinCount() const { return static_cast<int>(bins.size()); }
    const std::vector<int>& getBins() const { return bins; }

    void DrawContent(QPainter& canvas) override;
    std::string SaveToText() override;
    void LoadFromText() override;
    void AssignData(const TfrxCustomGraphicView& source) override;

    // The stored fields, for the views' owners and tests.
    std::vector<int> bins;
    double xMin = 0;
    double xMax = 1.0;
    double binWidth = 0.1;
    double labelStep = 0.1;
    int colour = 0;  // blue in bits 16-23, green 8-15, red 0-7
    std::string labelFormat = "0.0";
    std::string caption;

protected:
    std::unique_ptr<TfrxCustomGraphicView> create() const override { return std::make_unique<TfrxHistogramView>(); }
};
