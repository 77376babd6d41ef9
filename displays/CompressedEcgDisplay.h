#pragma once
#include <vector>

#include "displays/IPacemakerPulses.h"
#include "displays/TEcgDisplayControl.h"

class QScrollBar;
class TBeat;
class TBeatList;
class TBeatClassification;
class TSignal;

// Full disclosure of a long recording: the window holds a number of lines,
// each showing line-length seconds of every visible lead, continuing one
// another like the lines of a page. Amplitudes are scaled to each lead's
// strip, beats are coloured by class, the selected beat is framed and every
// line carries its time of day. A vertical scroll bar moves line by line.
class TCompressedEcgDisplay : public TEcgDisplayControl {
    Q_OBJECT
public:
    using IPacemakerPulses = ::IPacemakerPulses;

    static constexpr int scrollBarWidth = 20;

    explicit TCompressedEcgDisplay(QWidget* parent = nullptr);

    void setSignal(TSignal* signal);
    TSignal* getSignal() const { return signal; }
    void setBeatList(TBeatList* beats);
    void setBeatClassification(TBeatClassification* classification);
    void setPacemakerPulses(IPacemakerPulses* pulses);
    void setStartTime(double seconds);
    double getStartTime() const { return startTime; }
    void setLineLength(double seconds);
    double getLineLength() const { return lineLength; }
    void setLineCount(int count);
    int getLineCount() const { return lineCount; }
    void setChannelHeight(int channel, double height) { channelHeights[channel] = height; }
    double getChannelHeight(int channel) const { return channelHeights[channel]; }
    void setSignalStart(TDateTime start);
    int getSelectedBeat() const { return selectedBeat; }

    void setColorCode(const QString& name, TColor color) override;
    void changed();
    void updateScroll();
    void selectionChanged();
    TRect section2graphic(const TBeat& beat) const;
    QScrollBar* getScrollBar() const { return scrollBar; }
    // Seconds of the day of the first line's label: the time at the start
    // rounded up to ten seconds.
    static long long firstTimeLabel(TDateTime signalStart, double startTime);

    void draw() override;

    // 1 enables beat selection by mouse and keys.
    int mouseMode = 0;

signals:
    void OnSelectBeat();

protected:
    int shownChannelCount() const override;
    QSize bitmapSize(int w, int h) const override;
    void sizeChanged() override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Layout;
    Layout layout() const;
    void drawSelection(QPainter& painter, const Layout& l);
    void drawSignal(QPainter& painter, const Layout& l);
    void drawPacemaker(QPainter& painter, const Layout& l);
    void drawTimeLabels(QPainter& painter, const Layout& l);
    std::vector<std::vector<TColor>> lineColors(const Layout& l);
    void scrollBarMoved(int position);
    bool hasBeats() const;
    void select(const TBeat& beat);

    TSignal* signal = nullptr;
    TBeatList* beats = nullptr;
    TBeatClassification* classification = nullptr;
    IPacemakerPulses* pacemaker = nullptr;
    int selectedBeat = -1;
    double startTime = 0.0;
    double lineLength = 10.0;
    int lineCount = 10;
    double channelHeights[maxChannels];
    TDateTime signalStart = 0.0;
    QScrollBar* scrollBar;
};
