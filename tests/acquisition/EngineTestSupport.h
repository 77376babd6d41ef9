/*
 * Test support for the acquisition engine: a source that delivers nothing on its own, an observer
 * that records every callback, and a fixture that sets up a study database in a scratch folder.
 * Tests create a study with createStudy and build a TErgoManager over a FakeSource. They then push
 * samples in with feed or feedPasses, which append frames to the engine's raw signal and run its
 * data pass. TearDown closes any open study and releases the database. It clears the global
 * database pointer only if that pointer still points at this fixture's own database.
 */
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AcquisitionTestSupport.h"
#include "acquisition/IErgoManagerObserver.h"
#include "acquisition/TErgoManager.h"
#include "acquisition/TSource.h"
#include "signal/TBeat.h"
#include "signal/TSignal.h"
#include "study/BasicTypeLabels.h"
#include "study/FixedText.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "study/TRawFileBeatList.h"
#include "study/TRawFileSignal.h"
#include "study/TVclErgoDatabase.h"

// A source that never delivers by itself: the tests append frames to the
// engine's raw signal and run the data pass, as the driver would.
class FakeSource : public TSource {
public:
    // The default rate of 800 matches createStudy's default, so a study and its source agree on
    // the sample rate unless a test changes one of them.
    explicit FakeSource(int rate = 800) : rate_(rate) {}

    bool open(const char*) override { return true; }
    void start() override { running_ = true; }
    bool isRunning() override { return running_; }
    int getReaderStatus() override { return 0; }
    int getAvailableBytes() override { return 0; }
    int read(char*, int) override { return 0; }
    int getPacemakerPulse() override { return 0; }
    void restoreBaseline() override {}
    bool isRestoringBaseline(int) override { return false; }
    void setGroup(int group) override { group_ = group; }
    // Tests check isRunning after a stop the engine makes itself, so stop must clear the flag that
    // start sets.
    bool stop() override
    {
        running_ = false;
        return true;
    }
    bool checkDeviceType(const std::string&) override { return true; }
    // These figures match the fields createStudy writes: 13 channels, 12-bit resolution, a range
    // of ±9.09, and two bytes per signed short sample.
    int getChannelCount() override { return 13; }
    int getSampleRate() override { return rate_; }
    int getBytesPerSample() override { return 2; }
    int getResolution() override { return 12; }
    double getMinValue() override { return -9.09; }
    double getMaxValue() override { return 9.09; }
    std::string getErrorText() override { return {}; }
    int getGroup() override { return group_; }
    void abort() override {}
    int getReaderError() override { return 0; }

private:
    int rate_;
    int group_ = 1;
    bool running_ = false;
};

// What an engine told its observer, in order.
class RecordingObserver : public IErgoManagerObserver {
public:
    void onData() override { ++data; }
    // Stores a copy of each beat, so the record does not depend on what the engine later does with
    // its own.
    void onBeat(TBeat* beat) override { beats.push_back(*beat); }
    void onProtocolStart() override { events.push_back("start"); }
    void onStageChange() override { events.push_back("stage"); }
    void onProtocolEnd() override { events.push_back("end"); }
    void onMessage(const char* text) override { messages.emplace_back(text); }

    int data = 0;
    std::vector<TBeat> beats;
    std::vector<std::string> events;
    std::vector<std::string> messages;
};

// A study database in a scratch folder with one new study of the unit's
// 13 leads; the engine reads its settings through the database.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceLog::instance();
        std::filesystem::create_directories(env.dataHome() / "Ostelmar" / "HeltrixECGPortatil");
        assignBasicTypeLabels();
        db = std::make_unique<TVclErgoDatabase>();
        // Points the global database at this fixture's database, through which the engine reads
        // its settings.
        ergoDatabase = db.get();
    }

    void TearDown() override
    {
        if (study)
            db->closeStudy(study);
        study = nullptr;
        // Cleared only when it is still this fixture's database, so a test that installed another
        // one leaves it in place. Clearing it before the reset leaves no pointer to a freed
        // database.
        if (ergoDatabase == db.get())
            ergoDatabase = nullptr;
        db.reset();
    }

    TErgoStudy* createStudy(int rate = 800, ProtocolType type = ProtocolType::ECG)
    {
        TErgoDatabase::StudyData d;
        setField(d.studyDateTime, "20261214081500");
        setField(d.ECGSampleFormat, "signed short");
        setField(d.ECGSamplingRate, std::to_string(rate));
        setField(d.ECGChannels, "13");
        setField(d.ECGResolution, "12");
        setField(d.ECGGainMin, "-9.09");
        setField(d.ECGGainMax, "9.09");
        // Indexed by the enum's value, so these names must follow ProtocolType's order.
        const char* typeNames[] = {"TREADMILL", "ERGOMETER", "ECG", "GENERIC"};
        setField(d.protocolType, typeNames[static_cast<int>(type)]);
        study = db->createStudy(d);
        // Sets the type on the study's protocol as well as writing it into the study's fields.
        study->getProtocol()->setType(type);
        return study;
    }

    // Appends frames to the engine's raw signal as the driver would, then
    // runs the data pass. value(channel, sample index) gives each sample.
    static void feed(TErgoManager& engine, int frames, const std::function<short(int, int)>& value)
    {
        TSignal* raw = engine.getRawSignal();
        const int first = raw->getSampleCount();
        // Frame-major layout: frame i's 13 channel samples sit at indexes i*13 through i*13+12.
        std::vector<short> data(static_cast<size_t>(frames) * 13);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 13; ++c)
                data[static_cast<size_t>(i) * 13 + static_cast<size_t>(c)] = value(c, first + i);
        // The length is given in bytes: 53 frames make 689 shorts, or 1378 bytes.
        raw->appendData(data.data(), static_cast<int>(data.size() * sizeof(short)));
        engine.onData(nullptr);
    }

    // Feeds passes of rate / 15 frames until the raw signal holds `total`.
    static void feedPasses(TErgoManager& engine, int total, const std::function<short(int, int)>& value)
    {
        const int rate = engine.getRawSignal()->getSamplingRate();
        while (engine.getRawSignal()->getSampleCount() < total) {
            const int left = total - engine.getRawSignal()->getSampleCount();
            // At 800 Hz each pass is 800/15 = 53 frames by integer division, and the last pass is
            // cut to what is left. If the signal already holds total samples, nothing is fed.
            feed(engine, std::min(rate / 15, left), value);
        }
    }

    static TErgoProtocol restingProtocol(double seconds = 600.0)
    {
        TErgoProtocol p;
        p.setType(ProtocolType::ECG);
        p.setName("ECG");
        // A single stage of the given length, 600 seconds by default.
        p.insertStage(0).setDuration(seconds);
        return p;
    }

    ScratchEnvironment env;
    std::unique_ptr<TVclErgoDatabase> db;
    // Owned by db. TearDown closes it before the database goes, so a test that closes it itself
    // must set this to null.
    TErgoStudy* study = nullptr;
};
