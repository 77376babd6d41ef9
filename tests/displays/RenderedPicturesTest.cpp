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
#include "signal/TBeatAverager.h"
#include "ClassTestSupport.h"
#include "RecordLoader.h"
#include "displays/BeatClassDisplay.h"

namespace {

const std::string kRecord = std::string(ECG_DATA_DIR) + "/mitdb/101";
// Ventricular bigeminy: two classes side by side.
const std::string kBigeminy = std::string(ECG_DATA_DIR) + "/mitdb/119";

struct Recording {
    std::unique_ptr<TBufferedSignal<short>> signal;
    std::unique_ptr<VectorBeatList> beats;
    std::unique_ptr<MemoryBeatClassification> classification;
};

// The record at the acquisition unit's scale (12 bits over +-9.09 mV), its
// first `seconds` only, with a beat window from 0.25 s before each annotated
// beat to 0.25 s before the next.
// With classes, the beats are grouped by their reference annotation: N, V,
// supraventricular (A, a, J, S) and the rest.
Recording loadRecording(double seconds, const std::string& path = kRecord, bool classes = false)
{
    LoadedRecord record = loadRecordCodes(path, seconds);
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
        for (int lead = 0; lead < out.signal->getChannelCount(); ++lead) {
            beat.setLeadValue(lead, TBeat::FusedR, r[i]);
            beat.setLeadValue(lead, TBeat::RPeak, r[i]);
            beat.setLeadValue(lead, TBeat::QRSPolarity, 1);
        }
        if (i > 0) {
            beat.setValue(TBeat::RR, r[i] - r[i - 1]);
            beat.setValue(TBeat::ReferenceRR, (r[i] - r[0]) / static_cast<double>(i));
        }
        out.beats->updateBeat(beat);
    }
    if (classes) {
        ensureTypeLabels();
        out.classification = std::make_unique<MemoryBeatClassification>(out.signal.get(), out.beats.get());
        struct Group { int type; std::vector<int> codes; } groups[] = {
            {0, {1}}, {1, {5}}, {3, {4, 7, 8, 9}}};
        for (size_t g = 0; g < 3; ++g)
            out.classification->createClass(static_cast<int>(g) + 1)->setLabel(groups[g].type, nullptr);
        out.classification->createClass(4)->setLabel(4, nullptr);
        for (int i = 0; i < out.beats->getCount(); ++i) {
            int id = 4;
            for (size_t g = 0; g < 3; ++g)
                for (int code : groups[g].codes)
                    if (record.beatCodes[static_cast<size_t>(i)] == code)
                        id = static_cast<int>(g) + 1;
            out.classification->getClass(id)->addBeat(i);
        }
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

TEST_F(RenderedPictures, LinearStripWithBeatClasses)
{
    Recording rec = loadRecording(120, kBigeminy, true);
    TLinearEcgDisplay strip;
    place(strip, 1000, 420);
    strip.setSignal(rec.signal.get());
    strip.setBeatList(rec.beats.get());
    strip.setBeatClassification(rec.classification.get());
    strip.setViewTime(5.0);
    strip.setStartTime(60.0);
    save(strip.getBitmap(), "linear-strip-classes.png");
    EXPECT_GT(countColor(strip.getBitmap(), 0x800080), 100);
}

TEST_F(RenderedPictures, BeatClassGallery)
{
    Recording rec = loadRecording(600, kBigeminy, true);
    TBeatClassDisplay gallery;
    place(gallery, 420, 300);
    gallery.setCellSize(100);
    gallery.setColorCode("Ventricular", 0x800080);
    gallery.setBeatClassification(rec.classification.get());
    save(gallery.getBitmap(), "gallery.png");
}

TEST_F(RenderedPictures, LiveMonitorWindowAndSweep)
{
    Recording rec = loadRecording(12.3);
    TBeatAverager averager(rec.signal.get(), rec.beats.get(), 20.0);
    TBeat beat;
    for (int i = 0; rec.beats->getBeat(i, beat); ++i)
        averager.addBeat(beat);
    TSignalMonitorDisplay monitor;
    place(monitor, 1000, 400);
    monitor.setActive(true);
    monitor.setSignal(rec.signal.get());
    save(monitor.getBitmap(), "monitor-window.png");

    monitor.setAverage(&averager);
    monitor.setVisibleAverage(true);
    monitor.setSTLevel(0, -0.12);
    monitor.updateGraphic();
    save(monitor.getBitmap(), "monitor-averages.png");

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
