// Draws each control over a real recording into a PNG under the build
// folder, so a person can check that it looks like an ECG on standard paper
// (25 mm/s, 10 mm/mV, 1 mm and 5 mm squares).
#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>
#include <memory>

#include "DisplayTestSupport.h"
#include "displays/CompressedEcgDisplay.h"
#include "displays/LinearEcgDisplay.h"
#include "displays/SignalMonitorDisplay.h"
#include "RecordLoader.h"

namespace {

const std::string kRecord = std::string(ECG_DATA_DIR) + "/mitdb/101";

struct Recording {
    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<VectorBeatList> beats;
};

// The record at the acquisition unit's scale (12 bits over +-9.09 mV), its
// first `seconds` only, with a beat window from 0.25 s before each annotated
// beat to 0.25 s before the next.
Recording loadRecording(double seconds)
{
    LoadedRecord record = loadRecordCodes(kRecord, seconds);
    const int samples = static_cast<int>(record.codes.front().size());
    Recording out;
    out.signal = makeSignal(record.rate, static_cast<int>(record.codes.size()), samples, [&](int c, int i) {
        return record.codes[static_cast<size_t>(c)][static_cast<size_t>(i)];
    });
    for (size_t s = 0; s < record.names.size(); ++s)
        out.signal->getChannel(static_cast<int>(s))->setName(record.names[s].c_str());
    setLeadTimes(*out.signal, 0.0, static_cast<double>(samples) / record.rate);
    out.beats = std::make_unique<VectorBeatList>(out.signal.get());
    const std::vector<double>& r = record.beatTimes;
    for (size_t i = 0; i + 1 < r.size(); ++i) {
        int index = out.beats->add(r[i] - 0.25, r[i + 1] - r[i]);
        TBeat beat;
        out.beats->getBeat(index, beat);
        beat.setLeadValue(0, TBeat::FusedR, r[i]);
        if (i > 0) {
            beat.setValue(TBeat::RR, r[i] - r[i - 1]);
            beat.setValue(TBeat::ReferenceRR, (r[i] - r[0]) / static_cast<double>(i));
        }
        out.beats->updateBeat(beat);
    }
    return out;
}

std::string pictureDir()
{
    std::string dir = std::string(ECG_BINARY_DIR) + "/displays-pictures";
    std::filesystem::create_directories(dir);
    return dir;
}

void save(const QImage& image, const std::string& name)
{
    const std::string path = pictureDir() + "/" + name;
    ASSERT_TRUE(image.save(QString::fromStdString(path))) << path;
    // A picture of the background alone would mean nothing was drawn.
    EXPECT_GT(countColor(image, 0), 200) << path;
}

class RenderedPictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kRecord + ".hea"))
            GTEST_SKIP() << "no record at " << kRecord;
        ensureApplication();
    }
};

TEST_F(RenderedPictures, LinearStripOfTwoLeads)
{
    Recording rec = loadRecording(60);
    TLinearEcgDisplay strip;
    place(strip, 1000, 420);
    strip.setSignalStart(45000.5);  // noon
    strip.setSignal(rec.signal.get());
    strip.setBeatList(rec.beats.get());
    strip.setViewTime(5.0);  // 25 mm/s on 1000 pixels
    strip.setStartTime(20.0);
    strip.mouseMode = 1;
    strip.setSelectedBeatId(30);
    save(strip.getBitmap(), "linear-strip.png");

    strip.setViewTime(2.0);  // fewer samples than columns: joined samples
    strip.setWidthUnit(0.4);
    save(strip.getBitmap(), "linear-strip-expanded.png");
}

TEST_F(RenderedPictures, LiveMonitorWindowAndSweep)
{
    Recording rec = loadRecording(12.3);
    TSignalMonitorDisplay monitor;
    place(monitor, 1000, 400);
    monitor.setActive(true);
    monitor.setSignal(rec.signal.get());
    save(monitor.getBitmap(), "monitor-window.png");

    // Twice as wide: a page holds fewer samples than columns and sweeps.
    place(monitor, 2000, 500);
    monitor.updateGraphic();
    save(monitor.getBitmap(), "monitor-sweep.png");
}

TEST_F(RenderedPictures, CompressedFullDisclosure)
{
    Recording rec = loadRecording(300);
    TCompressedEcgDisplay display;
    place(display, 1020, 800);
    display.setSignalStart(45000.5);
    display.setSignal(rec.signal.get());
    display.setBeatList(rec.beats.get());
    display.setVisibleChannel(1, false);
    display.setStartTime(60);
    save(display.getBitmap(), "compressed.png");
}

}  // namespace
