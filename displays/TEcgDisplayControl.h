#pragma once
#include <QImage>
#include <QWidget>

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
    // Sizes the bitmap for a control of w x h pixels.
    void sizeBitmap(int w, int h);
    QColor color(const QString& name) const { return toQColor(colors.getColor(name)); }

    void paintEvent(QPaintEvent* event) override;

    TDisplayColorTable colors;
    bool visible[maxChannels];
    QImage bitmap;
};
