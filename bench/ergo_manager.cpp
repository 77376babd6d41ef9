// One data pass of a recording engine: 1/15 s of the unit's 13 channels at
// 800 Hz (53 frames) into the raw signal, then the QRS copy at 250 Hz and its
// detection, the display chain with its three stages, the template low-pass,
// the half-rate copy, the beats into the averager and the study, and the
// samples appended to the study's signal file. The 12 leads are the PTB
// recording the unit emulator plays (all of them live, the worst case), the
// unit's heart rate in channel 13. Twenty seconds are fed before timing so
// that the detector and the averager run in their steady state.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/TErgoManager.h"
#include "acquisition/TSource.h"
#include "analysis/TBeatClassification.h"
#include "signal/TSignal.h"
#include "study/FixedText.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "tools/ecgunit/UnitRecording.h"
#include "tools/qrseval/OfflineClassification.h"

namespace {

// A source that delivers nothing by itself: the benchmark appends frames.
class BenchSource : public TSource {
public:
    bool open(const char*) override { return true; }
    void start() override {}
    bool isRunning() override { return false; }
    int getReaderStatus() override { return 0; }
    int getAvailableBytes() override { return 0; }
    int read(char*, int) override { return 0; }
    int getPacemakerPulse() override { return 0; }
    void restoreBaseline() override {}
    bool isRestoringBaseline(int) override { return false; }
    void setGroup(int) override {}
    bool stop() override { return true; }
    bool checkDeviceType(const std::string&) override { return true; }
    int getChannelCount() override { return 13; }
    int getSampleRate() override { return 800; }
    int getBytesPerSample() override { return 2; }
    int getResolution() override { return 12; }
    double getMinValue() override { return -9.09; }
    double getMaxValue() override { return 9.09; }
    std::string getErrorText() override { return {}; }
    int getGroup() override { return 1; }
    void abort() override {}
    int getReaderError() override { return 0; }
};

struct Rig {
    Rig()
    {
        root = std::filesystem::temp_directory_path() / ("bench-ergo-manager-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "db");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        offline_classification::assignLabels();
        db = std::make_unique<TVclErgoDatabase>((root / "db").string());
        ergoDatabase = db.get();
        TErgoDatabase::StudyData d;
        setField(d.ECGSampleFormat, "signed short");
        setField(d.ECGSamplingRate, "800");
        setField(d.ECGChannels, "13");
        setField(d.ECGResolution, "12");
        setField(d.ECGGainMin, "-9.09");
        setField(d.ECGGainMax, "9.09");
        setField(d.protocolType, "ECG");
        study = db->createStudy(d);
        study->getProtocol()->setType(ProtocolType::ECG);
        protocol.setType(ProtocolType::ECG);
        protocol.insertStage(0).setDuration(24 * 3600.0);
        recording = std::make_unique<UnitRecording>(UnitRecording::fromRecord(ECG_DATA_DIR "/ptbdb/s0010_re"));
        engine = std::make_unique<TErgoManager>(&source, study, &protocol, nullptr);
        engine->start(true);
        engine->buildDisplayChain(true, true, true);
        engine->startProtocol("20261214120000");
        frames.resize(53 * 13);
    }
    ~Rig()
    {
        engine->endProtocol();
        engine->reset();
        engine.reset();
        db->closeStudy(study);
        ergoDatabase = nullptr;
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // One pass: 53 frames appended, then the engine's data pass.
    void pass()
    {
        for (int i = 0; i < 53; ++i, ++instant) {
            const auto& codes = recording->codesAt(instant);
            for (int c = 0; c < 12; ++c)
                frames[static_cast<size_t>(i * 13 + c)] = static_cast<short>(codes[static_cast<size_t>(c)] - 2048);
            frames[static_cast<size_t>(i * 13 + 12)] = static_cast<short>(recording->heartRateAt(instant));
        }
        engine->getRawSignal()->appendData(frames.data(), static_cast<int>(frames.size() * sizeof(short)));
        engine->onData(nullptr);
    }

    std::filesystem::path root;
    std::unique_ptr<TVclErgoDatabase> db;
    TErgoStudy* study = nullptr;
    TErgoProtocol protocol;
    BenchSource source;
    std::unique_ptr<UnitRecording> recording;
    std::unique_ptr<TErgoManager> engine;
    std::vector<short> frames;
    std::size_t instant = 0;
};

void BM_RecordingEnginePass(benchmark::State& state)
{
    if (!std::filesystem::exists(ECG_DATA_DIR "/ptbdb/s0010_re.hea")) {
        state.SkipWithError("no PTB record");
        return;
    }
    Rig rig;
    for (int i = 0; i < 20 * 15; ++i)
        rig.pass();
    for (auto _ : state)
        rig.pass();
    state.SetLabel("53 frames x 13 channels at 800 Hz (1/15 s)");
}
BENCHMARK(BM_RecordingEnginePass)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
