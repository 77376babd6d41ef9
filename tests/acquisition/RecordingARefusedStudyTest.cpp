#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "RecordingStopSupport.h"
#include "study/FolderLock.h"
#include "support/StudyFolderTampering.h"

namespace {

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

const Refusal refusals[] = {
    {"FolderRenamed", [](const std::filesystem::path& folder, int) { moveFolderAside(folder); },
     [](const std::filesystem::path& folder, int) { return FolderLock::movedText(folder.string()); }},
    {"SignalFileReplaced", replaceSignalFile,
     [](const std::filesystem::path&, int id) {
         return "El archivo de señal del estudio " + std::to_string(id) +
                " fue reemplazado o eliminado mientras estaba abierto: no se puede guardar ningún cambio.";
     }},
};

class RecordingARefusedStudy : public RecordingStopFixture, public ::testing::WithParamInterface<Refusal> {
protected:
    void TearDown() override
    {
        // The folder back where the database looks for it, for its close.
        bringFolderBack(folder());
        RecordingStopFixture::TearDown();
    }
    std::filesystem::path folder() const { return env.dataHome() / "Ostelmar" / "HeltrixECGPortatil"; }
};

} // namespace

// The study's folder is renamed, or its signal file replaced, in the middle
// of a recording: the study refuses every write from then on. The data pass
// throws nothing; the recording stops there as on a full disk, the source is
// stopped and the observers are told once why, in the program's language.
// Later passes and End add nothing and throw nothing.
TEST_P(RecordingARefusedStudy, StopsTheRecordingAtTheFirstRefusedWrite)
{
    TErgoManager& engine = startRecording();
    const int id = study->getId();
    ASSERT_TRUE(engine.isRecording());
    const int before = study->getSignal()->getSampleCount();

    GetParam().make(folder(), id);
    EXPECT_NO_THROW(feedPasses(engine, 3 * 800, wave));
    EXPECT_FALSE(engine.isRecording());
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(observer.texts, std::vector<std::string>({GetParam().why(folder(), id)}));
    EXPECT_EQ(study->getSignal()->getSampleCount(), before);
    EXPECT_TRUE(observer.messages.empty());

    EXPECT_NO_THROW(feedPasses(engine, 4 * 800, wave));
    EXPECT_NO_THROW(engine.deactivateGroup(1));
    EXPECT_NO_THROW(engine.endProtocol());
    EXPECT_EQ(study->getSignal()->getSampleCount(), before);
    EXPECT_EQ(observer.texts.size(), 1u);
    EXPECT_EQ(observer.events, std::vector<std::string>({"start"}));
    EXPECT_TRUE(engine.reset());
}

// End is the first to find the study refusing (the samples of its last pass
// and its stage): it throws nothing and ends as a recording cut short.
TEST_P(RecordingARefusedStudy, AnEndThatFindsItRefusedStopsAsACutRecording)
{
    TErgoManager& engine = startRecording();
    const int id = study->getId();
    const int before = study->getSignal()->getSampleCount();

    GetParam().make(folder(), id);
    leaveFramesForEnd(engine);
    EXPECT_NO_THROW(engine.endProtocol());
    EXPECT_FALSE(engine.isRecording());
    EXPECT_EQ(observer.texts, std::vector<std::string>({GetParam().why(folder(), id)}));
    EXPECT_EQ(study->getSignal()->getSampleCount(), before);
    EXPECT_EQ(observer.events, std::vector<std::string>({"start"}));
    EXPECT_TRUE(engine.reset());
}

INSTANTIATE_TEST_SUITE_P(Refusals, RecordingARefusedStudy, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });
