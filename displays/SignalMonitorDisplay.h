#pragma once
#include <QImage>

#include <vector>

#include "displays/IClippingFinder.h"
#include "displays/IPacemakerPulses.h"
#include "displays/TEcgDisplayControl.h"

class TBeatAverager;
class TSignal;

// The live monitor: a growing multi-lead signal on ECG paper. While a page
// holds fewer samples than the width has pixels it sweeps like a paper
// recorder (the newest samples overwrite the previous page from the left);
// otherwise it shows a window of per-column envelopes that scrolls with the
// newest samples. An inactive monitor shows the stretch in which its own
// leads were acquired. An optional panel at the left shows averaged beats and
// their ST values.
class TSignalMonitorDisplay : public TEcgDisplayControl {
    Q_OBJECT
public:
    using IPacemakerPulses = ::IPacemakerPulses;
    using IClippingFinder = ::IClippingFinder;

    explicit TSignalMonitorDisplay(QWidget* parent = nullptr);

    void setSignal(TSignal* signal);
    TSignal* getSignal() const { return signal; }
    void setAverage(TBeatAverager* averager);
    void setVisibleAverage(bool show);
    void setPacemakerPulses(IPacemakerPulses* pulses);
    void setClippingFinder(IClippingFinder* finder);
    void setStartTime(double seconds);
    double getStartTime() const { return startTime; }
    // Starts the scrolling window at the signal's present duration; no redraw.
    void startFromCurrentTime();
    void setViewTime(double seconds);
    // The span: seconds actually shown across the width.
    double getViewTime() const { return span; }
    void setHeightUnit(double unit);
    void setWidthUnit(double unit);
    double getWidthUnit() const { return widthUnit; }
    void setSampleMarks(bool on);
    void setActive(bool value) { active = value; }
    bool isActive() const { return active; }
    void setSignalStart(TDateTime start);
    void setShowAnnotations(bool show);
    void setSTLevel(int channel, double level) { stLevels[channel] = level; }
    double getSTLevel(int channel) const { return stLevels[channel]; }

    // Widths of the averages panel and of the signal area at the last draw.
    int getPanelWidth() const { return panelWidth; }
    int getSignalAreaWidth() const { return areaWidth; }

    void draw() override;

    // The ST value as the averages panel prints it.
    static QString stLabel(double level);

protected:
    int shownChannelCount() const override;
    QSize bitmapSize(int w, int h) const override;

private:
    // Seconds of the averaged beat; 0 unless the panel is shown with data.
    double averageSeconds() const;
    struct Layout;
    Layout layout() const;
    void drawSignal(QPainter& painter, const Layout& l);
    void drawSweep(QPainter& painter, const Layout& l, int n);
    void drawWindow(QPainter& painter, const Layout& l);
    void drawAverages(QPainter& painter, const Layout& l);
    void drawLeadNames(QPainter& painter, const Layout& l);

    TSignal* signal = nullptr;
    TBeatAverager* averager = nullptr;
    IPacemakerPulses* pacemaker = nullptr;
    IClippingFinder* clipping = nullptr;
    bool showAverages = false;
    double startTime = 0.0;
    double viewTime = 5.0;
    double span = 5.0;
    double heightUnit = 1.0;
    double widthUnit = 1.0;
    bool sampleMarks = false;
    TDateTime signalStart = 0.0;
    bool showAnnotations = true;
    bool active = false;
    double stLevels[maxChannels] = {};
    int panelWidth = 0;
    int areaWidth = 0;
    QImage gridBitmap;
};
