#pragma once
#include <QRect>
#include <QStringList>

#include <utility>
#include <vector>

#include "displays/IClippingFinder.h"
#include "displays/IPacemakerPulses.h"
#include "displays/TEcgDisplayControl.h"

class QScrollBar;
class TBeat;
class TBeatList;
class TBeatClassification;
class TSignal;

// A stored multi-lead recording as a scrollable strip of ECG paper: a window
// of span seconds from the start time, beats coloured by class, clipped runs
// in their own colour, a calibration pulse, time-of-day labels, and either a
// caliper (mouse mode 0) or beat selection by mouse and keys (mouse mode 1).
class TLinearEcgDisplay : public TEcgDisplayControl {
    Q_OBJECT
public:
    using IPacemakerPulses = ::IPacemakerPulses;
    using IClippingFinder = ::IClippingFinder;
    // 1 joins the samples with straight lines; any other value draws a
    // cubic curve through them, one value per pixel column.
    using TInterpolateMode = int;

    static constexpr int scrollBarHeight = 20;

    explicit TLinearEcgDisplay(QWidget* parent = nullptr);

    void setSignal(TSignal* signal);
    TSignal* getSignal() const { return signal; }
    void setBeatList(TBeatList* beats);
    void setBeatClassification(TBeatClassification* classification);
    void setPacemakerPulses(IPacemakerPulses* pulses);
    void setClippingFinder(IClippingFinder* finder);
    void setSelectedBeatId(int index);
    int getSelectedBeatId() const { return selectedBeat; }
    void setStartTime(double seconds);
    double getStartTime() const { return startTime; }
    void setViewTime(double seconds);
    double getViewTime() const { return viewTime; }
    double getSpan() const { return span; }
    void setHeightUnit(double unit);
    void setWidthUnit(double unit);
    void setInterpolateMode(TInterpolateMode mode);
    void setSampleMarks(bool on);
    void setShowAnnotations(bool show);
    void setShowCalibrator(bool show);
    void setHighlight(double from, double to);
    void setSignalStart(TDateTime start);
    double getVerticalOffset() const { return verticalOffset; }

    void setScrollBounds();
    void updateScroll();
    // The stretch the visible leads were recorded over, as the scroll range
    // takes it (their latest start and latest stop times); false without a
    // signal or when the leads carry no recording times.
    bool getRecordedSpan(double& from, double& to) const;
    // The window centred on the time given, then slid inside that recorded
    // stretch (the whole signal when the leads have none) when it is at
    // least as long as the span, else opened at the stretch's start: a strip
    // placed for a beat shows its own leads' recording, never half flat
    // paper. Keys and scroll bar still walk the whole signal.
    void placeAround(double centre);
    TRect section2graphic(const TBeat& beat) const;
    void computeChannelDataMean();
    int getChannelMean(int channel) const { return channelMeans[channel]; }
    QScrollBar* getScrollBar() const { return scrollBar; }
    int getScrollMax() const { return scrollMax; }
    int getPageSize() const { return pageSize; }

    // Seconds between time labels: the first of 1, 5, 10 and 30 that leaves
    // room for a label textWidth pixels wide, else 60.
    static int timeLabelInterval(int textWidth, double span, int width);
    // The whole seconds of day-or-recording time from t0 over span that carry
    // a label every interval seconds, with their texts; none before time 0,
    // where nothing was recorded.
    static std::vector<std::pair<long long, QString>> timeLabels(double t0, double span, int interval);
    // The caliper's two lines for a pointer moved dx, dy pixels.
    static QStringList caliperTexts(int dx, int dy, int width, double span);

    void draw() override;
    void drawHighlight();
    void drawSelection();
    void drawAnnotation();
    void drawPacemaker();

    // 0 caliper, 1 beat selection.
    int mouseMode = 0;

signals:
    void OnSelectBeat();
    void OnScrollChange();

protected:
    int shownChannelCount() const override;
    QSize bitmapSize(int w, int h) const override;
    void sizeChanged() override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Layout;
    Layout layout() const;
    void drawGrid(QPainter& painter, const Layout& l);
    void drawSignal(QPainter& painter, const Layout& l);
    void drawExpanded(QPainter& painter, const Layout& l, const std::vector<TColor>& columns);
    void drawCubic(QPainter& painter, const Layout& l, const std::vector<TColor>& columns);
    void drawCompressed(QPainter& painter, const Layout& l, const std::vector<TColor>& columns);
    void drawTimeLabels(QPainter& painter, const Layout& l);
    void drawNameLabels(QPainter& painter, const Layout& l);
    // Where drawn channel k's name is written, in the painter's font made
    // bold; empty when the lead has no name.
    QRect nameLabelRect(const QPainter& painter, const Layout& l, size_t k) const;
    // A note in the row of each lead over the part of the window it was not
    // recorded: there it has no trace, and a flat line would read as asystole.
    void drawNotRecorded(QPainter& painter, const Layout& l);
    void drawFC(QPainter& painter);
    void drawHighlight(QPainter& painter, const Layout& l);
    void drawSelection(QPainter& painter, const Layout& l);
    void drawAnnotation(QPainter& painter, const Layout& l);
    void drawPacemaker(QPainter& painter, const Layout& l);
    void drawCaliper(QPainter& painter);
    void paintLayer(void (TLinearEcgDisplay::*layer)(QPainter&, const Layout&));
    std::vector<TColor> beatColumnColors(const Layout& l);
    TColor beatColor(const TBeat& beat) const;
    bool hasBeats() const;
    void selectAndRaise(int index);
    void scrollBarMoved(int position);
    void applyScrollPosition(int position, bool raise);
    // Sets the start time and puts the scroll bar's thumb on it.
    void moveStartTime(double seconds);
    void setScrollRange(int minimum, int maximum, int position);
    void updateSmallChange();

    TSignal* signal = nullptr;
    TBeatList* beats = nullptr;
    TBeatClassification* classification = nullptr;
    IPacemakerPulses* pacemaker = nullptr;
    IClippingFinder* clipping = nullptr;
    int selectedBeat = -1;
    double startTime = 0.0;
    double viewTime = 10.0;
    double span = 10.0;
    double verticalOffset = 0.0;
    TInterpolateMode interpolateMode = 1;
    bool sampleMarks = false;
    double heightUnit = 1.0;
    double widthUnit = 1.0;
    TDateTime signalStart = 0.0;
    bool showAnnotations = true;
    bool showCalibrator = true;
    bool caliperActive = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double highlightFrom = 0.0;
    double highlightTo = 0.0;
    int channelMeans[maxChannels] = {};
    QScrollBar* scrollBar;
    // The scroll range as the strip counts it: position q is the start time
    // (q - 50) / 10 and the window of page positions ends at scrollMax.
    int scrollMin = 0;
    int scrollMax = 0;
    int pageSize = 0;
};
