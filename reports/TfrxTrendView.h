#pragma once
#include <QRect>

#include <string>
#include <vector>

#include "reports/TfrxCustomGraphicView.h"

class TTrend;

// The chart both trend views share: a white plot with dotted grid lines,
// value labels on the left and clock-time labels below, the x axis in
// date-time days. The x label step is chosen at every drawing; the trend
// view also chooses its y step, the min/max view keeps the one it was given.
class TfrxTrendChart : public TfrxCustomGraphicView {
public:
    explicit TfrxTrendChart(const QString& className);

    void setXRange(double minimum, double maximum) { xMin = minimum, xMax = maximum; }
    void setYRange(double minimum, double maximum) { yMin = minimum, yMax = maximum; }
    void setSteps(double x, double y) { xStep = x, yStep = y; }
    void setYFormat(const std::string& format) { yFormat = format; }
    double getFirstX() const { return x.empty() ? 0.0 : x.front(); }
    double getLastX() const { return x.empty() ? 0.0 : x.back(); }

    int getPointCount() const { return static_cast<int>(x.size()); }
    double getXStep() const { return xStep; }
    double getYStep() const { return yStep; }
    double getXMin() const { return xMin; }
    double getXMax() const { return xMax; }
    double getYMin() const { return yMin; }
    double getYMax() const { return yMax; }
    const std::string& getYFormat() const { return yFormat; }
    QRect getPlotRect() const { return plotRect; }

    std::string caption;
    int colour = 0;
    int style = 0;

    void DrawContent(QPainter& canvas) override;

protected:
    // Whether the chart picks its own y step at each drawing.
    virtual bool choosesYStep() const = 0;
    virtual void drawData(QPainter& canvas, double sx, double sy) = 0;
    void copyChart(const TfrxTrendChart& source);

    std::vector<double> x;
    double xMin = 0, yMin = -1.0, xMax = 0, yMax = 1.0;
    double xStep = 10.0 / 86400.0, yStep = 1.0;
    std::string yFormat = "0.0";
    QRect plotRect, yLabelRect, xLabelRect;
};

// One result series against the clock time: a line (style 0) or bars.
class TfrxTrendView : public TfrxTrendChart {
public:
    TfrxTrendView();
    // The points of the trend, x as start + seconds / 86400. Axes unchanged.
    void setTrend(double start, TTrend* trend);
    const std::vector<double>& getY() const { return y; }

    std::string SaveToText() override;
    void LoadFromText() override;
    void AssignData(const TfrxCustomGraphicView& source) override;

protected:
    std::unique_ptr<TfrxCustomGraphicView> create() const override { return std::make_unique<TfrxTrendView>(); }
    bool choosesYStep() const override { return true; }
    void drawData(QPainter& canvas, double sx, double sy) override;

private:
    std::vector<double> y;
};

// Two series on the same x values as vertical bars from the low to the high
// value with a small circle at each end (blood pressure).
class TfrxMinMaxTrendView : public TfrxTrendChart {
public:
    TfrxMinMaxTrendView();
    // x and the low values from the low trend, the high values from the
    // high trend at the same index (0 where it has fewer points).
    void setTrends(double start, TTrend* low, TTrend* high);
    const std::vector<double>& getYLow() const { return yLow; }
    const std::vector<double>& getYHigh() const { return yHigh; }

    std::string SaveToText() override;
    void LoadFromText() override;
    void AssignData(const TfrxCustomGraphicView& source) override;

protected:
    std::unique_ptr<TfrxCustomGraphicView> create() const override { return std::make_unique<TfrxMinMaxTrendView>(); }
    bool choosesYStep() const override { return false; }
    void drawData(QPainter& canvas, double sx, double sy) override;

private:
    std::vector<double> yLow, yHigh;
};

// A number in a "0" / "0.0" / "0.00" pattern (as many decimals as zeros
// after the point), in the program's number format.
QString formatNumberPattern(double value, const std::string& pattern);
