#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "platform/StorageError.h"
#include "study/FolderLock.h"

namespace {

// What the engine tells when the study refuses a write, as the user reads it.
class StopObserver : public RecordingObserver {
public:
    void onRecordingStopped(const TextError& error) override { stops.push_back(userErrorText(error)); }
    std::vector<std::string> stops;
};

// What is done to the study's folder while it records, and why the study
// then refuses its writes.
struct Refusal {
    const char* name;
    std::function<void(const std::filesystem::path& folder, int id)> make;
    std::function<std::string(const std::filesystem::path& folder, int id)> why;
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

std::string signalName(int id)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08d.ecg", id);
    return name;
}

const Refusal refusals[] = {
    {"FolderRenamed",
     [](const std::filesystem::path& folder, int) {
         std::filesystem::rename(folder, folder.string() + "-moved");
     },
     [](const std::filesystem::path& folder, int) { return FolderLock::movedText(folder.string()); }},
    {"SignalFileReplaced",
     [](const std::filesystem::path& folder, int id) {
         std::ofstream(folder / "replacement") << "another file";
         std::filesystem::rename(folder / "replacement", folder / signalName(id));
     },
     [](const std::filesystem::path&, int id) {
         return "El archivo de señal del estudio " + std::to_string(id) +
                " fue reemplazado o eliminado mientras estaba abierto: no se puede guardar ningún cambio.";
     }},
};

class RecordingARefusedStudy : public EngineFixture, public ::testing::WithParamInterface<Refusal> {
protected:
    void TearDown() override
    {
        // The folder back where the database looks for it, for its close.
        if (std::filesystem::exists(folder().string() + "-moved"))
            std::filesystem::rename(folder().string() + "-moved", folder());
        EngineFixture::TearDown();
    }
    std::filesystem::path folder() const { return env.dataHome() / "Ostelmar" / "HeltrixECGPortatil"; }
    static short wave(int c, int i) { return static_cast<short>((i * 7 + c * 31) % 400 - 200); }
};

} // namespace

// The study's folder is renamed, or its signal file replaced, in the middle
// of a recording: the study refuses every write from then on. The data pass
// throws nothing; the recording stops there as on a full disk, the source is
// stopped and the observers are told once why, in the program's language.
// Later passes and End add nothing and throw nothing.
TEST_P(RecordingARefusedStudy, StopsTheRecordingAtTheFirstRefusedWrite)
{
    createStudy();
    const int id = study->getId();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    StopObserver observer;
    engine.addObserver(&observer);
    engine.start(true);
    engine.startProtocol("20261214103000");
    engine.activateGroup(1);
    feedPasses(engine, 2 * 800, wave);
    ASSERT_TRUE(engine.isRecording());
    const int before = study->getSignal()->getSampleCount();

    GetParam().make(folder(), id);
    EXPECT_NO_THROW(feedPasses(engine, 3 * 800, wave));
    EXPECT_FALSE(engine.isRecording());
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(observer.stops, std::vector<std::string>({GetParam().why(folder(), id)}));
    EXPECT_EQ(study->getSignal()->getSampleCount(), before);
    EXPECT_TRUE(observer.messages.empty());

    EXPECT_NO_THROW(feedPasses(engine, 4 * 800, wave));
    EXPECT_NO_THROW(engine.deactivateGroup(1));
    EXPECT_NO_THROW(engine.endProtocol());
    EXPECT_EQ(study->getSignal()->getSampleCount(), before);
    EXPECT_EQ(observer.stops.size(), 1u);
    EXPECT_EQ(observer.events, std::vector<std::string>({"start"}));
    EXPECT_TRUE(engine.reset());
}

// End is the first to find the study refusing (the samples of its last pass
// and its stage): it throws nothing and ends as a recording cut short.
TEST_P(RecordingARefusedStudy, AnEndThatFindsItRefusedStopsAsACutRecording)
{
    createStudy();
    const int id = study->getId();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    StopObserver observer;
    engine.addObserver(&observer);
    engine.start(true);
    engine.startProtocol("20261214103000");
    engine.activateGroup(1);
    feedPasses(engine, 2 * 800, wave);
    const int before = study->getSignal()->getSampleCount();

    GetParam().make(folder(), id);
    std::vector<short> frames(200 * 13, 5);
    engine.getRawSignal()->appendData(frames.data(), static_cast<int>(frames.size() * sizeof(short)));
    EXPECT_NO_THROW(engine.endProtocol());
    EXPECT_FALSE(engine.isRecording());
    EXPECT_EQ(observer.stops, std::vector<std::string>({GetParam().why(folder(), id)}));
    EXPECT_EQ(study->getSignal()->getSampleCount(), before);
    EXPECT_EQ(observer.events, std::vector<std::string>({"start"}));
    EXPECT_TRUE(engine.reset());
}

INSTANTIATE_TEST_SUITE_P(Refusals, RecordingARefusedStudy, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });
