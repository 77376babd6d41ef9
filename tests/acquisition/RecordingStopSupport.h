#pragma once
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "platform/StorageError.h"

// What the engine tells when the study refuses a write: for each stop, the
// error number of a refused write of a file (-1 for any other refusal), the
// file it names and the text the user reads.
class StopObserver : public RecordingObserver {
public:
    void onRecordingStopped(const TextError& error) override
    {
        const auto* storage = dynamic_cast<const StorageError*>(&error);
        stops.push_back(storage && storage->kind() == StorageError::Kind::writing ? storage->number() : -1);
        paths.push_back(storage ? storage->path() : std::string());
        texts.push_back(userErrorText(error));
    }
    std::vector<int> stops;
    std::vector<std::string> paths;
    std::vector<std::string> texts;
};

// A resting recording of a new 800 Hz study from a fake source, under way.
class RecordingStopFixture : public EngineFixture {
protected:
    void TearDown() override
    {
        recorder.reset();
        EngineFixture::TearDown();
    }
    // Two seconds recorded in group 1.
    TErgoManager& startRecording()
    {
        createStudy();
        recorder = std::make_unique<TErgoManager>(&source, study, &protocol, nullptr);
        recorder->addObserver(&observer);
        recorder->start(true);
        recorder->startProtocol("20261214103000");
        recorder->activateGroup(1);
        feedPasses(*recorder, 2 * 800, wave);
        return *recorder;
    }
    static short wave(int c, int i) { return static_cast<short>((i * 7 + c * 31) % 400 - 200); }
    // Appends frames to the raw signal that no data pass has taken yet, as
    // the driver leaves them for End.
    static void leaveFramesForEnd(TErgoManager& engine)
    {
        std::vector<short> frames(200 * 13, 5);
        engine.getRawSignal()->appendData(frames.data(), static_cast<int>(frames.size() * sizeof(short)));
    }

    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    StopObserver observer;
    std::unique_ptr<TErgoManager> recorder;
};
