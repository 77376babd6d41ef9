#pragma once
#include <QRect>

#include <string>
#include <vector>

#include "reports/TfrxCustomGraphicView.h"

// Labels of a chart axis: a date-time format ("hh:nn", "dd/mm/yyyy") labels
// date-times (days), any other a number pattern ("0.0").
QString formatAxisLabel(double value, const std::string& format);

// (x, y) points as dots, a line or bars on a white chart with dotted grid
// lines and labelled axes; label steps as stored. Fed only from its stored
// text or an assigned view.
class TfrxPlotView : public TfrxCustomGraphicView {
public:
    TfrxPlotView();

    void DrawContent(QPainter& canvas) override;
    std::string SaveToText() override;
    void LoadFromText() override;
    void AssignData(const TfrxCustomGraphicView& source) override;

    std::vector<double> x, y;
    double xMin = -1, yMin = -1, xMax = 1, yMax = 1;
    double xStep = 1.0, yStep = 1.0;
    std::string xFormat = "0.0", yFormat = "0.0", caption;
    int colour = 0;
    int style = 0;  // 0 dots, 1 line, other bars

protected:
    std::unique_ptr<TfrxCustomGraphicView> create() const override { return std::make_unique<TfrxPlotView>(); }
};

// A surface of z values over x positions and depth rows, drawn as a mesh in
// an oblique projection whose depth runs 40 mm right and 40 mm up.
class TfrxPlot3DView : public TfrxCustomGraphicView {
public:
    TfrxPlot3DView();

    void DrawContent(QPainter& canvas) override;
    std::string SaveToText() override;
    void LoadFromText() override;
    void AssignData(const TfrxCustomGraphicView& source) override;

    int columnCount = 0, rowCount = 0;
    std::vector<double> x, y, z;  // z row after row
    double xMin = -1, yMin = -1, xMax = 1, yMax = 1, zMin = -1, zMax = 1;
    double xStep = 1.0, yStep = 1.0, zStep = 1.0;
    std::string xFormat = "0.0", yFormat = "0.0", zFormat = "0.0", caption;
    int colour = 0;
    int style = 0;  // 0 mesh, other nothing

protected:
    std::unique_ptr<TfrxCustomGraphicView> create() const override { return std::make_unique<TfrxPlot3DView>(); }
};
