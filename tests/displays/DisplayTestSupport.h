/*
 * Test helpers for the display controls. They start one offscreen Qt application, size widgets and
 * send key, click and wheel events straight to them. They also build in-memory signals, beat
 * lists, clipping runs and pacemaker pulses to feed the displays, and read colours back from
 * rendered images. ensureApplication has to run before any widget is built, since Qt widgets need
 * an application object.
 */
#pragma once
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QResizeEvent>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "displays/DisplayTypes.h"
#include "displays/IClippingFinder.h"
#include "displays/IPacemakerPulses.h"
#include "signal/TBeat.h"
#include "signal/TBeatList.h"
#include "signal/TBufferedSignal.h"
#include "signal/TChannel.h"

// Widgets need an application object; one serves every test.
inline void ensureApplication()
{
    // Returns early when an application already exists, so every test may call it.
    if (QApplication::instance())
        return;
    // Run by hand as well as under ctest: never look for a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "test_displays";
    static char* argv[] = {name, nullptr};
    // Deleted by the test environment's tear-down, before Qt's own statics go.
    new QApplication(argc, argv);
}

// Sizes a control at once: a hidden widget would get its resize event only
// when shown.
inline void place(QWidget& widget, int width, int height)
{
    widget.resize(width, height);
    // The old size passed is the widget's size after the resize, so the new and old sizes match.
    QResizeEvent event(QSize(width, height), widget.size());
    QApplication::sendEvent(&widget, &event);
}

// Events as the user's keys, clicks and wheel send them.
inline void press(QWidget& w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&w, &event);
}

inline void click(QWidget& w, int x, int y, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Only the press is sent, with no release, so a handler that acts on release never sees this
    // click.
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(x, y), QPointF(x, y), Qt::LeftButton,
                     Qt::LeftButton, modifiers);
    QApplication::sendEvent(&w, &down);
}

inline void wheel(QWidget& w, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Always at (10, 10); the delta is the vertical angle delta, where 120 is one notch of a usual
    // wheel.
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

// A 12-bit signal over -9.09..+9.09 mV, as the acquisition unit delivers,
// whose channel c holds value(c, i) at sample i.
inline std::unique_ptr<TBufferedSignal<short>> makeSignal(int rate, int channels, int samples,
                                                         const std::function<int(int, int)>& value,
                                                         int resolution = 12)
{
    const int block = 256;
    // Whole blocks for the samples plus one spare block: 1000 samples give (4 + 1) x 256 = 1280,
    // and 0 samples give 256.
    const int buffer = ((samples + block - 1) / block + 1) * block;
    auto signal = std::make_unique<TBufferedSignal<short>>(block, buffer, channels, rate);
    signal->setResolution(resolution);
    signal->setAmplitudeRange(-9.09, 9.09);
    std::vector<std::vector<short>> data(static_cast<size_t>(channels), std::vector<short>(static_cast<size_t>(samples)));
    std::vector<const void*> pointers;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < samples; ++i)
            data[static_cast<size_t>(c)][static_cast<size_t>(i)] = static_cast<short>(value(c, i));
        pointers.push_back(data[static_cast<size_t>(c)].data());
    }
    // With no samples nothing is appended and the signal stays empty.
    if (samples > 0)
        signal->appendChannelData(pointers.data(), samples);
    return signal;
}

// Every channel gets the same start and stop, in seconds.
inline void setLeadTimes(TSignal& signal, double start, double stop)
{
    for (int c = 0; c < signal.getChannelCount(); ++c) {
        signal.getChannel(c)->startTime = static_cast<float>(start);
        signal.getChannel(c)->stopTime = static_cast<float>(stop);
    }
}

// A plain beat list in memory.
class VectorBeatList : public TBeatList {
public:
    explicit VectorBeatList(TSignal* s = nullptr) : signal(s) {}
    TSignal* getSignal() override { return signal; }
    int getCount() override { return static_cast<int>(beats.size()); }
    // An index out of range returns false and leaves out untouched, so the next beat after the
    // last and the previous beat before the first are both false.
    bool getBeat(int i, TBeat& out) override
    {
        if (i < 0 || i >= getCount())
            return false;
        out = beats[static_cast<size_t>(i)];
        return true;
    }
    bool getNextBeat(int i, TBeat& out) override { return getBeat(i + 1, out); }
    bool getPreviousBeat(int i, TBeat& out) override { return getBeat(i - 1, out); }
    bool getFirstBeat(TBeat& out) override { return getBeat(0, out); }
    bool getLastBeat(TBeat& out) override { return getBeat(getCount() - 1, out); }
    int addBeat(const TBeat& beat) override
    {
        beats.push_back(beat);
        // The stored index is the beat's position, which updateBeat, excludeBeat and includeBeat
        // use to find it again.
        beats.back().index = getCount() - 1;
        return getCount() - 1;
    }
    void updateBeat(const TBeat& beat) override { beats[static_cast<size_t>(beat.index)] = beat; }
    void excludeBeat(int i) override { beats[static_cast<size_t>(i)].classCode = -1; }
    // Including sets class code 0, so a beat excluded and then included loses any class code it
    // had before.
    void includeBeat(int i) override { beats[static_cast<size_t>(i)].classCode = 0; }

    // A beat of the given window; RR values set, R time at the middle.
    int add(double time, double duration, bool valid = true, int classCode = 0)
    {
        TBeat beat(0, signal);
        beat.time = time;
        beat.duration = duration;
        beat.valid = valid;
        beat.classCode = classCode;
        // Without a signal one lead value is still set.
        const int leads = signal ? signal->getChannelCount() : 1;
        for (int lead = 0; lead < leads; ++lead)
            beat.setLeadValue(lead, TBeat::FusedR, time + duration / 2);
        return addBeat(beat);
    }

private:
    TSignal* signal;
    std::vector<TBeat> beats;
};

class FixedClipping : public IClippingFinder {
public:
    explicit FixedClipping(std::vector<std::pair<int, int>> r) : runs(std::move(r)) {}
    // The channel is ignored. The first run overlapping [from, to) is returned, cut to that range:
    // the run 500..525 read over 510..520 gives 510..520. A run that only touches an end is
    // skipped, since e <= from or s >= to.
    bool findClipping(int, int from, int to, int& start, int& end) override
    {
        for (const auto& [s, e] : runs) {
            if (e <= from || s >= to)
                continue;
            start = std::max(s, from);
            end = std::min(e, to);
            return true;
        }
        return false;
    }

private:
    std::vector<std::pair<int, int>> runs;
};

class FixedPulses : public IPacemakerPulses {
public:
    explicit FixedPulses(std::vector<double> t) : times(std::move(t)) {}
    int getCount() override { return static_cast<int>(times.size()); }
    // Pulses are visible until setVisible(false) is called.
    bool isVisible() override { return shown; }
    void setVisible(bool v) override { shown = v; }
    double getTime(int i) override { return times[static_cast<size_t>(i)]; }

private:
    std::vector<double> times;
    bool shown = true;
};

inline QRgb rgbOf(TColor c)
{
    return toQColor(c).rgb();
}

inline bool pixelIs(const QImage& image, int x, int y, TColor c)
{
    // Compares with the colour's opaque RGB value, so the image must be drawn in exactly that
    // colour.
    return image.pixel(x, y) == rgbOf(c);
}

// Rows of column x that hold the colour, top to bottom.
inline std::vector<int> rowsOf(const QImage& image, int x, TColor c)
{
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) == rgbOf(c))
            rows.push_back(y);
    return rows;
}

// Counts every pixel of the image that has exactly the colour.
inline int countColor(const QImage& image, TColor c)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == rgbOf(c))
                ++n;
    return n;
}
