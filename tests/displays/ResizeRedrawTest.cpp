#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <memory>

#include "ClassTestSupport.h"
#include "DisplayTestSupport.h"
#include "displays/BeatClassDisplay.h"
#include "displays/CompressedEcgDisplay.h"
#include "displays/LinearEcgDisplay.h"
#include "displays/SignalMonitorDisplay.h"

namespace {

// Data every control can show: two leads with a spike a second over a
// minute, a beat at every spike, all beats in one class.
struct Recording {
    Recording()
    {
        ensureTypeLabels();
        signal = makeSignal(250, 2, 60 * 250, [](int c, int i) { return i % 250 < 10 ? 300 + 100 * c : 0; });
        setLeadTimes(*signal, 0.0, 60.0);
        beats = std::make_unique<VectorBeatList>(signal.get());
        for (int s = 0; s < 59; ++s)
            beats->add(s, 0.6);
        classification = std::make_unique<MemoryBeatClassification>(signal.get(), beats.get());
        TBeatClass* normal = classification->createClass(1);
        normal->setLabel(0, nullptr);
        for (int i = 0; i < beats->getCount(); ++i)
            normal->addBeat(i);
    }
    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<VectorBeatList> beats;
    std::unique_ptr<MemoryBeatClassification> classification;
};

struct ControlCase {
    const char* name;
    std::function<TEcgDisplayControl*(QWidget*, Recording&)> make;
};

const ControlCase controls[] = {
    {"strip",
     [](QWidget* parent, Recording& r) {
         auto* strip = new TLinearEcgDisplay(parent);
         strip->setBeatList(r.beats.get());
         strip->setSignal(r.signal.get());
         return strip;
     }},
    {"monitor",
     [](QWidget* parent, Recording& r) {
         auto* monitor = new TSignalMonitorDisplay(parent);
         monitor->setSignal(r.signal.get());
         return monitor;
     }},
    {"compressed",
     [](QWidget* parent, Recording& r) {
         auto* display = new TCompressedEcgDisplay(parent);
         display->setBeatList(r.beats.get());
         display->setSignal(r.signal.get());
         return display;
     }},
    {"gallery",
     [](QWidget* parent, Recording& r) {
         auto* gallery = new TBeatClassDisplay(parent);
         gallery->setBeatClassification(r.classification.get());
         return gallery;
     }},
};

// A control laid out while its window is hidden gets its size only when the
// window is shown, and grows again with the window: each time its picture
// must be the one drawn for its new size, with no call from its owner.
TEST(ResizeRedraw, EveryControlDrawsItselfForEachNewSize)
{
    ensureApplication();
    for (const ControlCase& c : controls) {
        SCOPED_TRACE(c.name);
        Recording recording;
        QWidget window;
        window.resize(300, 200);
        TEcgDisplayControl* control = c.make(&window, recording);
        control->setGeometry(0, 0, 60, 60);
        control->setGeometry(0, 0, 700, 300);
        window.show();
        QApplication::processEvents();
        for (const QSize size : {QSize(700, 300), QSize(900, 420)}) {
            if (control->size() != size) {
                window.resize(size);
                control->resize(size);
                QApplication::processEvents();
            }
            const QImage shown = control->getBitmap();
            EXPECT_GE(shown.width(), size.width() - 20);
            EXPECT_GE(shown.height(), size.height() - 20);
            control->updateGraphic();
            EXPECT_TRUE(shown == control->getBitmap()) << "a stale picture at " << size.width() << " x "
                                                       << size.height();
        }
    }
}

}  // namespace
