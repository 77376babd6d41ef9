#pragma once
#include <QImage>
#include <QWidget>

#include <vector>

#include "displays/DisplayTypes.h"
#include "displays/TDisplayColorTable.h"

// What the ECG displays have in common as widgets: everything is drawn into an
// off-screen bitmap that painting only copies, a named colour table, one
// visible flag per channel, and the keys and focus of a control that is
// driven from the keyboard.
class TEcgDisplayControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxChannels = 16;

    TEcgDisplayControl(QWidget* parent, TDisplayColorTable colors);

    // Sets the entry to the colour's decimal value (-1: empty); redraws.
    virtual void setColorCode(const QString& name, TColor color);
    const TDisplayColorTable& getColorTable() const { return colors; }

    bool getVisibleChannel(int channel) const { return visible[channel]; }
    void setVisibleChannel(int channel, bool value);
    // Channels that exist in what the display shows and whose flag is set.
    int getVisibleChannelCount() const;

    // Draws the bitmap now and repaints.
    void updateGraphic();
    virtual void draw() = 0;

    const QImage& getBitmap() const { return bitmap; }

protected:
    // Channels of what is shown, 0 without data.
    virtual int shownChannelCount() const = 0;
    // The bitmap's size for a control of w x h pixels.
    virtual QSize bitmapSize(int w, int h) const = 0;
    // Places the control's own children (its scroll bar) and recomputes
    // what follows from its size; runs on a resize before the redraw.
    virtual void sizeChanged() {}
    QColor color(const QString& name) const { return toQColor(colors.getColor(name)); }
    // The colour kept in a member; -1 draws in the default of the name.
    QColor cachedColor(TColor value, const char* name) const;

    // Background, Signal, Grid and ClippedSignal, kept in members as the
    // monitor and the strip read them on every column.
    struct PaperColors {
        TColor background = 0xFFFFFF;
        TColor signal = 0;
        TColor grid = 0xC0C0C0;
        TColor clipped = 0x0000FF;
    } paper;

    void paintEvent(QPaintEvent* event) override;
    // A new size is a new picture: the bitmap is sized and drawn at once, so
    // no control ever shows a picture drawn for another size.
    void resizeEvent(QResizeEvent* event) final;
    void mousePressEvent(QMouseEvent* event) override;

    // The selected beat's rectangles: "SignalSelect" 2-pixel outline over a
    // "BackSelect" fill, hatched for a false beat, framed when focused.
    void drawSelectionFrames(QPainter& painter, const std::vector<QRect>& rects, bool valid);

    TDisplayColorTable colors;
    bool visible[maxChannels];
    QImage bitmap;
};
